"""The module with heap blocks only 8-byte aligned, called on a stack 4 bytes
off 16-byte alignment: any SSE access that needs 16 faults here as it would on
a real processor. 32-bit Wine runs every stack offset (tests/windows), but its
heap cannot be held to the worst alignment msvcrt may give: that part only
this rig shows."""

import random
import unittest

import blob as ref
from effect_host import EffectModule


def exercise(module, frame_offset):
    """One session through every operation and every pixel loop."""
    rng = random.Random(51)
    module.retr_func()
    module.describe()
    instances = [module.create_instance() for _ in range(2)]
    maps = [{"enabled": 1, "points": [(rng.randrange(256), rng.getrandbits(32), j) for j in range(5)]}
            for _ in range(8)]
    for instance in instances:
        for key_mode in ref.KEY_MODES:
            for output_mode in ref.OUTPUT_MODES:
                instance.load_config(ref.make_blob(maps, key_mode, output_mode, 1, rng.randrange(256)))
                pixels = [rng.getrandbits(32) for _ in range(13)]
                instance.render(pixels, 13, 1, beat=rng.random() < 0.3, frame_offset=frame_offset)
        instance.load_config(ref.make_blob(maps, 3, 9, 2, 100))
        for frame in range(40):     # crossfades
            instance.render([rng.getrandbits(32) for _ in range(8)], 8, 1, beat=frame % 17 == 0,
                            frame_offset=frame_offset)
        instance.bake_map(3)
        instance.load_config(instance.save_config())
        instance.get_description()
    for instance in instances:
        instance.destroy()
    module.unload()


class TestAlignment(unittest.TestCase):
    def test_an_8_byte_aligned_heap(self):
        module = EffectModule(stack_offset=4, heap_alignment=8)
        text = (module.dll.text_start, module.dll.text_start + len(module.dll.text_bytes))
        blocks = module.emu.record_blocks(*text)
        exercise(module, frame_offset=4)
        checker = module.emu.checkers[0]
        # The decode the checks rest on covered every block that ran.
        self.assertEqual(checker.verify_sync(blocks), [])
        self.assertTrue(checker.sites, "no aligned-SSE instruction found to check")
        self.assertTrue(sum(checker.checked.values()), "no aligned-SSE instruction was checked")


if __name__ == "__main__":
    unittest.main()
