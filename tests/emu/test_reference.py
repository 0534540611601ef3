"""The Python models pinned to worked examples, so that the module and its
model cannot agree on a wrong answer."""

import unittest

import reference as ref


def rgb(r, g, b, top=0):
    return (top << 24) | (r << 16) | (g << 8) | b


class TestPixelModel(unittest.TestCase):
    def test_keys(self):
        cases = [
            (rgb(255, 255, 255), [255] * 6),
            (rgb(128, 128, 128), [128, 128, 128, 192, 128, 128]),
            (rgb(255, 0, 255), [255, 0, 255, 255, 255, 170]),
            (rgb(0, 1, 1), [0, 1, 1, 1, 1, 0]),
            (rgb(1, 2, 3), [1, 2, 3, 3, 3, 2]),
            (rgb(0, 0, 0, 255), [0] * 6),
        ]
        for pixel, keys in cases:
            self.assertEqual([ref.key(pixel, m) for m in ref.KEY_MODES], keys, hex(pixel))

    def test_outputs(self):
        white, black = rgb(255, 255, 255), rgb(0, 0, 0)
        cases = [  # (entry, pixel, mode, level, result)
            (white, white, 7, 0, rgb(254, 254, 254)),
            (rgb(255, 0, 0), black, 4, 0, rgb(127, 0, 0)),
            (black, rgb(18, 52, 86, 127), 4, 0, rgb(9, 26, 43, 63)),
            (rgb(128, 128, 128), rgb(128, 128, 128), 1, 0, white),
            (rgb(32, 48, 16), rgb(16, 32, 48), 5, 0, rgb(0, 0, 32)),
            (rgb(32, 48, 16), rgb(16, 32, 48), 6, 0, rgb(16, 16, 0)),
            (white, white, 9, 0, white),
            (white, white, 9, 1, rgb(254, 254, 254)),
            (white, white, 9, 255, rgb(254, 254, 254)),
            (white, black, 9, 128, rgb(127, 127, 127)),
            (white, black, 9, 255, rgb(254, 254, 254)),
            (rgb(18, 52, 86), rgb(101, 67, 33, 127), 9, 0, rgb(101, 67, 33, 127)),
            (rgb(18, 52, 86), rgb(101, 67, 33, 127), 9, 128, rgb(59, 59, 59, 63)),
            (rgb(18, 52, 86), rgb(101, 67, 33, 127), 9, 255, rgb(17, 51, 85)),
            (black, rgb(18, 52, 86, 64), 2, 0, rgb(18, 52, 86, 64)),
            (black, rgb(18, 52, 86, 128), 2, 0, rgb(18, 52, 86)),
            (white, rgb(18, 52, 86, 64), 3, 0, rgb(18, 52, 86, 64)),
            (white, rgb(18, 52, 86, 192), 3, 0, rgb(18, 52, 86)),
            (rgb(52, 86, 120, 18), rgb(52, 86, 120, 18), 8, 0, 0),
            (white, rgb(52, 86, 120, 18), 8, 0, rgb(203, 169, 135, 18)),
            (rgb(171, 205, 239), rgb(18, 52, 86, 127), 0, 0, rgb(171, 205, 239)),
        ]
        for entry, pixel, mode, level, result in cases:
            self.assertEqual(ref.combine(entry, pixel, mode, level), result,
                             f"mode {mode} level {level} entry {entry:08x} pixel {pixel:08x}")


class TestBakeModel(unittest.TestCase):
    def test_worked_examples(self):
        black, white = 0, rgb(255, 255, 255)
        blue, red, green = rgb(0, 0, 255), rgb(255, 0, 0), rgb(0, 255, 0)
        t = ref.bake(ref.DEFAULT_MAP)
        self.assertEqual([t[0], t[1], t[2], t[128], t[129], t[254], t[255]],
                         [0, 0, rgb(1, 1, 1), rgb(127, 127, 127), rgb(128, 128, 128),
                          rgb(253, 253, 253), rgb(254, 254, 254)])
        self.assertTrue(all(t[k] == rgb(k - 1, k - 1, k - 1) for k in range(2, 256)))

        t = ref.bake([(0, black, 0), (128, white, 1)])
        self.assertEqual((t[64], t[127]), (rgb(127, 127, 127), rgb(253, 253, 253)))
        self.assertEqual(t[128:], [white] * 128)

        t = ref.bake([(0, blue, 0), (3, black, 1)])
        self.assertEqual(t[:4], [blue, rgb(0, 0, 170), rgb(0, 0, 85), black])
        self.assertEqual(t[4:], [black] * 252)

        self.assertEqual(ref.bake([(100, rgb(18, 52, 86), 0)]), [rgb(18, 52, 86)] * 256)
        self.assertEqual(ref.bake([(255, rgb(18, 52, 86), 0)]), [rgb(18, 52, 86)] * 256)

        points = [(255, white, 3), (100, red, 2), (0, black, 0), (100, blue, 1)]
        t = ref.bake(points)
        self.assertEqual([t[98], t[99], t[100], t[254], t[255]],
                         [rgb(0, 0, 249), rgb(0, 0, 252), red, rgb(255, 252, 252), rgb(255, 254, 254)])
        self.assertEqual([p[1] for p in ref.sort_points(points)], [black, blue, red, white])

        t = ref.bake([(50, green, 0), (50, blue, 1)])
        self.assertEqual(t, [blue] * 50 + [green] * 206)

        t = ref.bake([(0, green, 0), (0, blue, 1), (200, red, 2)])
        self.assertEqual([t[0], t[1], t[199]], [green, rgb(0, 254, 0), rgb(253, 1, 0)])
        self.assertEqual(t[200:], [red] * 56)
        self.assertNotIn(blue, t)

        t = ref.bake([(0, black, 0), (255, blue, 1), (255, red, 2)])
        self.assertEqual((t[128], t[255]), (rgb(0, 0, 127), rgb(0, 0, 254)))
        self.assertNotIn(red, t)


class TestCycleModel(unittest.TestCase):
    def test_crossfade_weights(self):
        self.assertEqual(ref.blend(rgb(255, 128, 0), rgb(0, 128, 255), 64), rgb(191, 128, 63))
        self.assertEqual(ref.blend(0, rgb(255, 255, 255), 8), rgb(7, 7, 7))
        self.assertEqual(ref.blend(0, rgb(255, 255, 255), 248), rgb(247, 247, 247))

    def test_sequential_walk(self):
        tables = [[i] * 256 for i in range(8)]
        enabled = [1, 0, 1, 0, 0, 1, 0, 0]
        c = ref.Cycler(tables, enabled, 2, ref.Lcg())
        c.frame_table(True)
        self.assertEqual((c.current, c.next), (0, 2))
        for _ in range(32):
            c.frame_table(False)
        self.assertEqual(c.current, 2)
        c.frame_table(True)
        self.assertEqual(c.next, 5)
        c.frame_table(True)
        self.assertEqual(c.next, 0)

    def test_fade_from_black_to_white(self):
        white = rgb(255, 255, 255)
        c = ref.Cycler([[0] * 256, [white] * 256] + [[0] * 256] * 6, [1, 1, 0, 0, 0, 0, 0, 0], 2, ref.Lcg())
        c.frame_table(True)
        self.assertEqual(c.frame_table(False)[0], rgb(7, 7, 7))
        for _ in range(31):     # the 32nd frame after the beat
            last = c.frame_table(False)
        self.assertEqual(last[0], white)
        self.assertEqual(c.current, c.next)

    def test_generator(self):
        g = ref.Lcg(1)
        self.assertEqual([g.draw() for _ in range(3)], [41, 18467, 6334])


if __name__ == "__main__":
    unittest.main()
