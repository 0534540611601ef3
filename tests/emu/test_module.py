"""The shipped 32-bit module, run in the emulator through the host's interface.

Unless a test says otherwise the rig calls with ESP only 4 mod 16 and its heap
gives blocks only 8-byte aligned, as a 32-bit host and msvcrt may.
"""

import random
import struct
import unittest

import reference as ref
from effect_host import EffectModule, LinkerMap
from win32_stubs import FIXED_TIME

RAMP = [k << 16 for k in range(256)]    # key mode 0 and Replace: pixel k shows entry k

# Where keys and byte lanes turn: channel sums 509/510/765, top bytes around
# the signed boundary, single extreme channels.
EDGE_PIXELS = [0x00000000, 0x00FFFFFF, 0xFFFFFFFF, 0x80FFFFFF, 0x7F000000, 0x80000000, 0x00FFFE00,
               0x00FFFF00, 0x00FEFFFF, 0x0000FF00, 0x000000FF, 0x00FF0000, 0x01010101, 0xFF808080,
               0x7F7F7F7F, 0x00FDFFFF]


def fresh_module(**options):
    module = EffectModule(**options)
    module.retr_func()
    return module


def random_points(rng, count, top_bytes=False):
    points = []
    for ident in range(count):
        color = rng.getrandbits(32 if top_bytes else 24)
        points.append((rng.randrange(256), color, ident))
    return points


def read_table(instance, beat=False):
    """The frame table through a ramp frame; settings must be key 0, Replace."""
    result, out = instance.render(RAMP, 256, 1, beat=beat)
    assert result == 0
    return out


def zero_points_words(blob):
    out = bytearray(blob)
    for i in range(8):
        out[16 + 60 * i + 8:16 + 60 * i + 12] = bytes(4)
    return bytes(out)


def significant(blob):
    """A blob without what carries no meaning: the points words and whatever
    follows the NUL of a file name."""
    out = bytearray(zero_points_words(blob))
    for i in range(8):
        at = 16 + 60 * i + 12
        name = out[at:at + 48]
        end = name.find(0)
        if end >= 0:
            out[at + end:at + 48] = bytes(48 - end)
    return bytes(out)


class ModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module = fresh_module()

    def new_instance(self):
        instance = self.module.create_instance()
        self.assertIsNotNone(instance)
        return instance


class TestHostBoundary(ModuleTest):
    def test_export(self):
        module = EffectModule()
        emu = module.emu
        first = module.retr_func() + (module.identifier_address,)
        second = module.retr_func() + (module.identifier_address,)
        self.assertEqual(first, second)
        result, ident, factory, ident_address = first
        self.assertEqual((result, ident), (1, "Huegrade"))
        self.assertTrue(module.dll.contains(factory))
        self.assertTrue(module.dll.contains(ident_address))
        # A process seeds its generator once, however often the export runs.
        self.assertEqual(emu.import_calls["msvcrt.dll!time"], 1)
        for name, args in emu.call_log:
            if name == "USER32.dll!GetClassInfoExA":
                self.assertEqual(args[0], module.dll.base)
                self.assertEqual(emu.read_cstr(args[1]), b"PaletteClass")

    def test_factory_with_buffer_only_describes(self):
        heap = self.module.emu.heap
        before = (heap.allocations, dict(heap.live))
        result, data = self.module.describe(64)
        self.assertEqual(result, 0)
        self.assertEqual(data[:17], b"Trans / Huegrade\0")
        self.assertEqual(data[17:], b"\xee" * 47)
        self.assertEqual((heap.allocations, heap.live), before)

    def test_slots_of_a_new_instance(self):
        instance = self.new_instance()
        windows = self.module.emu.stubs.windows
        self.assertEqual(instance.get_description(), "Trans / Huegrade")
        blob = instance.save_config()
        # Without an open settings dialog the map-file slots do nothing.
        for index in range(8):
            instance.bake_map(index)
            instance.load_map_file(index)
            instance.save_map_file(index)
        dialog = instance.open_config(windows.host_window)
        self.assertEqual(windows.window(dialog).parent, windows.host_window)
        # With it open and the file dialogs cancelled, nothing either.
        for index in range(8):
            instance.load_map_file(index)
            instance.save_map_file(index)
        self.assertEqual(instance.save_config(), blob)
        self.assertEqual(instance.get_description(), "Trans / Huegrade")
        self.assertEqual(instance.destroy(), instance.this)
        windows.destroy(dialog)

    def test_pixel_count_is_the_signed_32_bit_product(self):
        instance = self.new_instance()
        instance.load_config(ref.make_blob(ref.default_maps(), 4, 9, 0, 77))
        table = ref.bake(ref.DEFAULT_MAP)
        rng = random.Random(3)
        cases = [(0, 0, 0), (0, 7, 0), (7, 0, 0), (-1, 7, 0), (7, -1, 0), (-2, -3, 6), (65536, 65536, 0),
                 (65536, 32768, 0), (-2**31, 1, 0), (5, 3, 15)]
        for width, height, count in cases:
            pixels = [rng.getrandbits(32) for _ in range(24)]
            result, out = instance.render(pixels, width, height)
            expected = ref.recolor(table, pixels[:count], 4, 9, 77) + pixels[count:]
            self.assertEqual((result, out), (0, expected), (width, height))

    def test_instances_keep_their_own_state(self):
        a, b = self.new_instance(), self.new_instance()
        self.assertNotEqual(a.this, b.this)
        a.load_config(ref.make_blob([{"enabled": 1, "points": [(10, 0xFF0000, 0)]}] * 8))
        b.load_config(ref.make_blob([{"enabled": 1, "points": [(10, 0x0000FF, 0)]}] * 8))
        self.assertEqual(a.render([1, 2, 3], 3, 1), (0, [0xFF0000] * 3))
        self.assertEqual(b.render([1, 2, 3], 3, 1), (0, [0x0000FF] * 3))
        a.destroy()
        self.assertEqual(b.get_description(), "Trans / Huegrade")
        self.assertEqual(b.render([1, 2, 3], 3, 1), (0, [0x0000FF] * 3))


class TestPresetBlob(ModuleTest):
    def saved(self, instance):
        return ref.parse_blob(instance.save_config())

    def test_new_instance_saves_the_defaults(self):
        blob = self.new_instance().save_config()
        self.assertEqual(len(blob), 688)
        self.assertEqual(zero_points_words(blob), ref.make_blob(ref.default_maps()))

    def test_loads_over_a_used_instance(self):
        rng = random.Random(7)
        rich = []
        for i in range(8):
            points = ref.sort_points(random_points(rng, rng.randrange(1, 12), top_bytes=True))
            # A name may carry remnants of a longer one after its NUL.
            name = b"map%d.hgd\0" % i + bytes(rng.randrange(1, 256) for _ in range(rng.randrange(30)))
            rich.append({"enabled": rng.randrange(2), "points": points, "name": name})
        settings = dict(key_mode=4, output_mode=9, cycle_mode=2, adjust_level=77)
        unsorted = [dict(m, points=list(reversed(m["points"]))) for m in rich]
        header_only = [dict(m, points=[], count=0) for m in rich]
        negative = [dict(m) for m in rich]
        negative[3] = dict(rich[3], points=[], count=-5, enabled=1)
        negative_result = [dict(m) for m in rich]
        negative_result[3] = {"enabled": 0, "points": list(ref.DEFAULT_MAP)}
        defaults = ref.make_blob(ref.default_maps())
        cases = [  # (label, blob loaded, blob saved afterwards)
            ("as stored", ref.make_blob(rich, **settings), ref.make_blob(rich, **settings)),
            ("points sorted by the bake", ref.make_blob(unsorted, **settings), ref.make_blob(rich, **settings)),
            ("points words ignored", ref.make_blob(rich, **settings, points_word=0xDEADBEEF),
             ref.make_blob(rich, **settings)),
            ("bytes after the points ignored", ref.make_blob(rich, **settings) + b"\x77" * 100,
             ref.make_blob(rich, **settings)),
            ("empty", b"", defaults),
            ("495 bytes", bytes(range(256)) + bytes(range(239)), defaults),
            ("496 bytes, every count 0", ref.make_blob(header_only, **settings),
             ref.make_blob(ref.default_maps(), **settings)),
            ("count -5 in Map 4", ref.make_blob(negative, **settings), ref.make_blob(negative_result, **settings)),
        ]
        for label, blob, expected in cases:
            with self.subTest(label):
                instance = self.new_instance()
                instance.load_config(ref.make_blob(unsorted, 1, 2, 1, 3))
                instance.load_config(blob)
                saved = instance.save_config()
                if label == "as stored":
                    self.assertEqual(zero_points_words(saved), expected)
                else:
                    self.assertEqual(significant(saved), significant(expected))

    def test_first_enabled_map_is_shown(self):
        colors = [0x00100000 * (i + 1) for i in range(8)]
        for enabled, shown in (([0, 0, 1, 0, 1, 0, 0, 0], 2), ([0] * 8, 0), ([0] * 7 + [1], 7)):
            maps = [{"enabled": e, "points": [(0, c, 0)]} for e, c in zip(enabled, colors)]
            instance = self.new_instance()
            instance.load_config(ref.make_blob(maps))
            self.assertEqual(read_table(instance), [colors[shown]] * 256, enabled)

    def test_damaged_blobs_are_read_within_their_length(self):
        # What such maps become is open; the reader must stay inside the blob
        # (it ends right before unmapped memory) and leave a consistent state.
        good = [{"enabled": 1, "points": [(0, 0xFF, 0), (255, 0xFF00, 1)]} for _ in range(8)]
        truncated = ref.make_blob(good)[:-7]
        huge = bytearray(ref.make_blob(good))
        struct.pack_into("<i", huge, 16 + 60 * 2 + 4, 0x7FFFFFFF)
        wrapping = bytearray(ref.make_blob(good))
        struct.pack_into("<i", wrapping, 16 + 60 * 5 + 4, 0x15555556)   # 12 * count wraps 32 bits
        unterminated = bytearray(ref.make_blob(good))
        unterminated[16 + 12:16 + 60] = b"x" * 48
        bad_positions = ref.make_blob([{"enabled": 1, "points": [(-1000, 0xFF, 0), (5000, 0xFF00, 1),
                                                                 (-1, 0xFFFFFFFF, 2), (256, 1, 3)]}] * 8)
        for label, blob in (("truncated", truncated), ("huge count", bytes(huge)),
                            ("wrapping count", bytes(wrapping)), ("unterminated name", bytes(unterminated)),
                            ("positions off the scale", bad_positions)):
            with self.subTest(label):
                instance = self.new_instance()
                instance.load_config(blob)
                saved = self.saved(instance)
                self.assertTrue(all(len(m["points"]) >= 1 for m in saved["maps"]))
                self.assertTrue(all(0 in m["name"] for m in saved["maps"]))
                read_table(instance)
                instance.destroy()


class TestBaking(ModuleTest):
    def tables_of(self, instance, maps):
        """Each map's table, shown in turn as the first enabled map."""
        tables = []
        for i in range(8):
            enabled = [dict(m, enabled=int(j == i)) for j, m in enumerate(maps)]
            instance.load_config(ref.make_blob(enabled))
            tables.append(read_table(instance))
        return tables

    def test_tables_match_the_model(self):
        rng = random.Random(11)
        blue, red = 0x0000FF, 0xFF0000
        maps = [
            {"enabled": 1, "points": list(ref.DEFAULT_MAP)},
            {"enabled": 1, "points": [(255, 0xFFFFFF, 3), (100, red, 2), (0, 0, 0), (100, blue, 1)]},
            {"enabled": 1, "points": [(0, 0x00FF00, 0), (0, blue, 1), (200, red, 2)]},
            {"enabled": 1, "points": [(0, 0, 0), (255, blue, 1), (255, red, 2)]},
            {"enabled": 1, "points": [(255, 0x123456, 0), (255, 0x654321, 1)]},
        ]
        while len(maps) < 8:
            maps.append({"enabled": 1, "points": random_points(rng, rng.randrange(1, 9), top_bytes=True)})
        instance = self.new_instance()
        tables = self.tables_of(instance, maps)
        for i, m in enumerate(maps):
            self.assertEqual(tables[i], ref.bake(m["points"]), f"map {i + 1}: {m['points']}")
        self.assertEqual(tables[0][255], 0xFEFEFE)

    def test_random_maps(self):
        rng = random.Random(12)
        instance = self.new_instance()
        for round_ in range(3):
            maps = [{"enabled": 1, "points": random_points(rng, rng.randrange(1, 20), top_bytes=round_ == 2)}
                    for _ in range(8)]
            # Shared positions make the ordering by color matter.
            maps[0]["points"] += [(p, c ^ 0x800000, i + 100) for p, c, i in maps[0]["points"]]
            tables = self.tables_of(instance, maps)
            saved = ref.parse_blob(instance.save_config())["maps"]
            for i, m in enumerate(maps):
                self.assertEqual(tables[i], ref.bake(m["points"]), f"map {i + 1}")
                self.assertEqual([(p, c) for p, c, _ in saved[i]["points"]],
                                 [(p, c) for p, c, _ in ref.sort_points(m["points"])])

    def test_bake_map_slot_rebakes_the_same_table(self):
        rng = random.Random(13)
        maps = [{"enabled": 1, "points": random_points(rng, 6)} for _ in range(8)]
        instance = self.new_instance()
        instance.load_config(ref.make_blob(maps))
        before = (read_table(instance), instance.save_config())
        for i in range(8):
            instance.bake_map(i)
        self.assertEqual((read_table(instance), instance.save_config()), before)


class PixelPaths:
    """Every (key, output) pair on random frames against the model."""
    sse2 = True          # what the processor reports
    environment = {}
    loops_taken = True   # whether the SSE2 loops must run

    @classmethod
    def setUpClass(cls):
        cls.module = fresh_module(sse2=cls.sse2, environment=cls.environment)
        # The SSE2 loops: their object's code up to the function that picks one.
        linker_map = LinkerMap(cls.module.dll)
        start, _ = linker_map.objects.get("pixel_pipeline_sse2.cpp.obj", (None, None))
        end = linker_map.symbols.get("sse2_pixel_loop(int, int)")
        cls.sse2_blocks = cls.module.emu.record_blocks(start, end) if start and end else None

    def test_every_pair(self):
        rng = random.Random(21 + self.sse2)
        # A point on every key: each entry its own color, so no key error hides.
        points = [(k, rng.getrandbits(32), k) for k in range(256)]
        maps = [{"enabled": 1, "points": points}] * 8
        instance = self.module.create_instance()
        instance.load_config(ref.make_blob(maps))
        table = read_table(instance)
        sizes = [1, 3, 4, 5, 7, 8, 37, 64]
        for key_mode in ref.KEY_MODES:
            for output_mode in ref.OUTPUT_MODES:
                level = rng.choice([0, 1, 128, 255, rng.randrange(256)])
                instance.load_config(ref.make_blob(maps, key_mode, output_mode, 0, level))
                count = rng.choice(sizes)
                pixels = [rng.choice(EDGE_PIXELS) if rng.random() < 0.3 else rng.getrandbits(32)
                          for _ in range(count)]
                result, out = instance.render(pixels, count, 1, frame_offset=rng.choice([0, 4, 8, 12]))
                self.assertEqual(result, 0)
                expected = ref.recolor(table, pixels, key_mode, output_mode, level)
                self.assertEqual([f"{p:08x}" for p in out], [f"{p:08x}" for p in expected],
                                 f"key {key_mode} output {output_mode} level {level}")
        if self.sse2_blocks is not None:
            self.assertEqual(bool(self.sse2_blocks), self.loops_taken, "the pixel loops taken were not the expected ones")
        # Asked once per process, not per frame.
        self.assertEqual(self.module.emu.cpuid_leaves[1], 1)

    def test_modes_out_of_range_change_nothing(self):
        rng = random.Random(22)
        instance = self.module.create_instance()
        pixels = [rng.getrandbits(32) for _ in range(9)]
        for key_mode, output_mode in ((6, 0), (0, 10), (-1, 0), (0, -1), (0x7FFFFFFF, 3)):
            instance.load_config(ref.make_blob(ref.default_maps(), key_mode, output_mode))
            self.assertEqual(instance.render(pixels, 9, 1), (0, pixels), (key_mode, output_mode))

    def test_pixels_as_rows(self):
        # width x height pixels in one run; nothing past them is touched (guards).
        rng = random.Random(23)
        instance = self.module.create_instance()
        instance.load_config(ref.make_blob(ref.default_maps(), 4, 7))
        table = ref.bake(ref.DEFAULT_MAP)
        pixels = [rng.getrandbits(32) for _ in range(7 * 5)]
        result, out = instance.render(pixels, 7, 5)
        self.assertEqual(out, ref.recolor(table, pixels, 4, 7))
        result, out = instance.render(pixels, 3, 5)
        self.assertEqual(out, ref.recolor(table, pixels[:15], 4, 7) + pixels[15:])


class TestPixelsSse2(PixelPaths, unittest.TestCase):
    sse2 = True


class TestPixelsPlain(PixelPaths, unittest.TestCase):
    sse2 = False
    loops_taken = False


class TestPixelsCappedPlain(PixelPaths, unittest.TestCase):
    """HUEGRADE_SIMD=plain keeps an SSE2 processor on the plain loops."""
    sse2 = True
    environment = {"HUEGRADE_SIMD": "plain"}
    loops_taken = False


class TestPixelsCapAboveTheProcessor(PixelPaths, unittest.TestCase):
    """A cap above what the processor has changes nothing: an SSE2 processor
    without AVX takes the SSE2 loops."""
    sse2 = True
    environment = {"HUEGRADE_SIMD": "avx2"}
    loops_taken = True


class TestCycling(unittest.TestCase):
    def run_frames(self, cycle_mode, enabled, frames=160, seed=31, reload_at=None):
        rng = random.Random(seed)
        module = fresh_module()
        generator = ref.Lcg(FIXED_TIME)    # seeded by the export from time()
        maps = [{"enabled": e, "points": random_points(rng, rng.randrange(1, 5))} for e in enabled]
        instance = module.create_instance()
        instance.load_config(ref.make_blob(maps, cycle_mode=cycle_mode))
        tables = [ref.bake(m["points"]) for m in maps]
        first = next((i for i, e in enumerate(enabled) if e), 0)
        model = ref.Cycler(tables, enabled, cycle_mode, generator, current=first)
        # Gaps between beats: within a fade, right at its end, and settled;
        # the first fade always runs to its end.
        beats = {1, 35}
        at = 35
        while at < frames:
            at += rng.choice([1, 2, 3, 8, 20, 31, 32, 33, 45])
            beats.add(at)
        for frame in range(frames):
            beat = frame in beats
            if frame == reload_at:
                # A preset load shows its first enabled map and keeps the fade position.
                instance.load_config(ref.make_blob(maps, cycle_mode=cycle_mode))
                model.current = model.next = first
            if rng.random() < 0.1:
                self.assertEqual(instance.render([], 0, 1, beat=beat), (0, []))
                model.frame_table(beat)
                continue
            expected = model.frame_table(beat)
            self.assertEqual(read_table(instance, beat), expected,
                             f"frame {frame}, beat {beat}, current {model.current}, next {model.next}, "
                             f"fade {model.fade}")

    def test_random(self):
        self.run_frames(1, [1, 0, 1, 1, 0, 0, 1, 0])

    def test_random_over_all_maps(self):
        self.run_frames(1, [1] * 8, frames=120, seed=37)

    def test_random_with_one_map(self):
        self.run_frames(1, [0, 0, 1, 0, 0, 0, 0, 0], frames=80, seed=32)

    def test_sequential(self):
        self.run_frames(2, [1, 0, 1, 0, 0, 1, 0, 0], seed=33, reload_at=70)

    def test_other_values_step_in_sequence(self):
        self.run_frames(5, [0, 1, 1, 0, 0, 0, 0, 1], frames=100, seed=34)

    def test_no_map_enabled(self):
        self.run_frames(2, [0] * 8, frames=60, seed=35)

    def test_off(self):
        self.run_frames(0, [1] * 8, frames=40, seed=36)


class TestDestruction(ModuleTest):
    def test_everything_is_freed(self):
        heap = self.module.emu.heap
        baseline = dict(heap.live)
        instances = [self.new_instance() for _ in range(3)]
        rng = random.Random(41)
        for instance in instances:
            maps = [{"enabled": 1, "points": random_points(rng, rng.randrange(1, 30))} for _ in range(8)]
            instance.load_config(ref.make_blob(maps, cycle_mode=1))
            instance.render(RAMP, 256, 1, beat=True)
        for instance in (instances[1], instances[0], instances[2]):
            self.assertEqual(instance.destroy(1), instance.this)
        self.assertEqual(heap.live, baseline)

    def test_destroy_without_freeing_the_instance(self):
        heap = self.module.emu.heap
        baseline = dict(heap.live)
        instance = self.new_instance()
        self.assertEqual(instance.destroy(0), instance.this)
        self.assertEqual(set(heap.live) - set(baseline), {instance.this})

    def test_unload_after_use(self):
        module = fresh_module()
        instance = module.create_instance()
        instance.render(RAMP, 256, 1)
        instance.destroy()
        self.assertTrue(module.unload())


if __name__ == "__main__":
    unittest.main()
