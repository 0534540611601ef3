"""Naive models of the effect, one byte and one step at a time, written from the
mode tables, the baking steps, the cycling steps and the blob layout. The
module inside the emulator is held against them."""

import struct

# -- pixels -----------------------------------------------------------------

KEY_MODES = range(6)
OUTPUT_MODES = range(10)


def byte(word, i):
    return (word >> (8 * i)) & 0xFF


def key(p, key_mode):
    r, g, b = byte(p, 2), byte(p, 1), byte(p, 0)
    if key_mode == 0:
        return r
    if key_mode == 1:
        return g
    if key_mode == 2:
        return b
    if key_mode == 3:
        return min((r + g + b) // 2, 255)
    if key_mode == 4:
        return max(r, g, b)
    if key_mode == 5:
        return (r + g + b) // 3
    raise ValueError(key_mode)


def _signed8(v):
    return v - 256 if v >= 128 else v


def combine(t, p, output_mode, level=0):
    out = 0
    for i in range(4):
        tb, pb = byte(t, i), byte(p, i)
        if output_mode == 0:
            v = tb
        elif output_mode == 1:
            v = min(tb + pb, 255)
        elif output_mode in (2, 3):
            if i == 3:
                v = (tb | pb) if _signed8(pb) > _signed8(tb) else 0
            else:
                v = max(tb, pb) if output_mode == 2 else min(tb, pb)
        elif output_mode == 4:
            v = (tb + pb) // 2
        elif output_mode == 5:
            v = max(pb - tb, 0)
        elif output_mode == 6:
            v = max(tb - pb, 0)
        elif output_mode == 7:
            v = tb * pb // 256
        elif output_mode == 8:
            v = tb ^ pb
        elif output_mode == 9:
            v = min(tb * level // 256 + pb * (256 - level) // 256, 255)
        else:
            raise ValueError(output_mode)
        out |= v << (8 * i)
    return out


def recolor(table, pixels, key_mode, output_mode, level=0):
    if key_mode not in KEY_MODES or output_mode not in OUTPUT_MODES:
        return list(pixels)
    return [combine(table[key(p, key_mode)], p, output_mode, level) for p in pixels]


# -- maps ---------------------------------------------------------------------

def blend(a, b, weight):
    """Per byte (b * weight + a * (256 - weight)) / 256."""
    return sum(((byte(b, i) * weight + byte(a, i) * (256 - weight)) // 256) << (8 * i) for i in range(4))


def _signed32(v):
    return v - (1 << 32) if v & 0x80000000 else v


def sort_points(points):
    """Points are (position, color, id); ordered by position, then signed color."""
    return sorted(points, key=lambda pt: (pt[0], _signed32(pt[1])))


def bake(points):
    """The 256-entry table of a map whose positions all lie in 0-255."""
    pts = sort_points(points)
    table = [None] * 256
    p0, c0 = pts[0][0], pts[0][1]
    for k in range(p0):
        table[k] = c0
    for (a, ca, _), (b, cb, _) in zip(pts, pts[1:]):
        d = b - a
        if d == 0:
            continue
        step = 65536 // d
        for k in range(d + 1):
            table[a + k] = blend(ca, cb, min(k * step // 256, 256))
    pl, cl = pts[-1][0], pts[-1][1]
    if pl < 255:
        for k in range(pl, 256):
            table[k] = cl
    elif all(pt[0] == 255 for pt in pts):
        table[255] = cl
    return table


DEFAULT_MAP = [(0, 0x000000, 0), (255, 0xFFFFFF, 1)]


# -- random generator and cycling ----------------------------------------------

class Lcg:
    def __init__(self, seed=1):
        self.state = seed & 0xFFFFFFFF

    def draw(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


class Cycler:
    """The first stage of render: which table a frame shows."""

    def __init__(self, tables, enabled, cycle_mode, rng, current=0):
        self.tables = tables
        self.enabled = enabled
        self.cycle_mode = cycle_mode
        self.rng = rng
        self.current = current
        self.next = current
        self.fade = 0
        self.editing = False

    def frame_table(self, beat):
        self.next %= 8
        if self.cycle_mode == 0 or self.editing:
            self.fade = 0
            return self.tables[self.current]
        self.fade = min(self.fade + 8, 256)
        if beat:
            if any(self.enabled):
                self.current = self.next
                while True:
                    if self.cycle_mode == 1:
                        self.next = self.rng.draw() % 8
                    else:
                        self.next = (self.next + 1) % 8
                    if self.enabled[self.next]:
                        break
            self.fade = 0
        if self.fade == 256:
            self.current = self.next
            return list(self.tables[self.next])
        if self.fade == 0 or self.current == self.next:
            return list(self.tables[self.current])
        return [blend(a, b, self.fade) for a, b in zip(self.tables[self.current], self.tables[self.next])]


# -- preset blob ----------------------------------------------------------------

HEADER_SIZE = 496
MAP_HEADER_SIZE = 60
NAME_SIZE = 48


def make_blob(maps, key_mode=0, output_mode=0, cycle_mode=0, adjust_level=0, points_word=0):
    """maps: eight dicts with enabled, points [(position, color, id)], optional
    name (bytes) and count (to store a count other than len(points))."""
    out = bytearray(struct.pack("<4i", key_mode, output_mode, cycle_mode, adjust_level))
    for m in maps:
        name = m.get("name", b"")
        count = m.get("count", len(m["points"]))
        out += struct.pack("<iiI", m["enabled"], count, points_word)
        out += name + bytes(NAME_SIZE - len(name))
    for m in maps:
        for position, color, ident in m["points"]:
            out += struct.pack("<iIi", position, color, ident)
    return bytes(out)


def parse_blob(blob):
    key_mode, output_mode, cycle_mode, adjust_level = struct.unpack_from("<4i", blob, 0)
    maps = []
    at = HEADER_SIZE
    for i in range(8):
        h = 16 + MAP_HEADER_SIZE * i
        enabled, count, _word = struct.unpack_from("<iiI", blob, h)
        name = blob[h + 12:h + 12 + NAME_SIZE]
        points = [struct.unpack_from("<iIi", blob, at + 12 * j) for j in range(max(count, 0))]
        at += 12 * max(count, 0)
        maps.append({"enabled": enabled, "points": points, "name": name})
    if at != len(blob):
        raise ValueError(f"blob of {len(blob)} bytes, records end at {at}")
    return {"key_mode": key_mode, "output_mode": output_mode, "cycle_mode": cycle_mode,
            "adjust_level": adjust_level, "maps": maps}


def default_maps():
    return [{"enabled": int(i == 0), "points": list(DEFAULT_MAP)} for i in range(8)]
