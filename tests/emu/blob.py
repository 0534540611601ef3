"""The preset blob, written from its layout: 16 bytes of settings, eight
60-byte map headers (enabled, count, a pointer word, a 48-byte name), then
every map's 12-byte point records."""

import struct

KEY_MODES = range(6)
OUTPUT_MODES = range(10)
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
