"""The shipped 32-bit module's heap in the emulator, which counts every block
the module holds: 32-bit Wine runs the same calls (tests/windows) but cannot
tell what stays allocated. The rig calls with ESP only 4 mod 16 and its heap
gives blocks only 8-byte aligned, as a 32-bit host and msvcrt may."""

import random
import unittest

from blob import make_blob
from effect_host import EffectModule

RAMP = [k << 16 for k in range(256)]    # key mode 0 and Replace: pixel k shows entry k


def random_points(rng, count):
    return [(rng.randrange(256), rng.getrandbits(24), ident) for ident in range(count)]


class TestDestruction(unittest.TestCase):
    def setUp(self):
        self.module = EffectModule()
        self.module.retr_func()

    def test_everything_is_freed(self):
        heap = self.module.emu.heap
        baseline = dict(heap.live)
        instances = [self.module.create_instance() for _ in range(3)]
        rng = random.Random(41)
        for instance in instances:
            maps = [{"enabled": 1, "points": random_points(rng, rng.randrange(1, 30))} for _ in range(8)]
            instance.load_config(make_blob(maps, cycle_mode=1))
            instance.render(RAMP, 256, 1, beat=True)
        for instance in (instances[1], instances[0], instances[2]):
            self.assertEqual(instance.destroy(1), instance.this)
        self.assertEqual(heap.live, baseline)

    def test_destroy_without_freeing_the_instance(self):
        heap = self.module.emu.heap
        baseline = dict(heap.live)
        instance = self.module.create_instance()
        self.assertEqual(instance.destroy(0), instance.this)
        self.assertEqual(set(heap.live) - set(baseline), {instance.this})

    def test_unload_after_use(self):
        instance = self.module.create_instance()
        instance.render(RAMP, 256, 1)
        instance.destroy()
        self.assertTrue(self.module.unload())


if __name__ == "__main__":
    unittest.main()
