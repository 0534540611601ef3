"""Negative controls of what only this rig checks: builds of a tiny stand-in
module that each break one rule. The rig has to reject every one of them, and
pass the build that breaks none, or its verdicts on the real module mean
nothing. Wrong calling conventions (cdecl slots and window procedures, a
virtual destructor shifting the slots) are caught by the 32-bit Windows host
(tests/windows, CallChecks)."""

import os
import subprocess
import unittest

from effect_host import REPO, EffectModule
from pe_emulator import MisalignedAccess, MissingImport

SOURCE = os.path.join(os.path.dirname(__file__), "controls", "standin.cpp")
BUILD_DIR = os.path.join(REPO, "build", "emu-controls")
COMPILER = "i686-w64-mingw32-g++"
FLAGS = ["-std=c++17", "-O2", "-msse2", "-Wall", "-shared", "-static", "-static-libgcc",
         "-static-libstdc++", "-Wl,--no-undefined", "-s"]

VARIANTS = {
    "good": [],
    "aligned_stack": ["-mincoming-stack-boundary=4"],   # assumes a 16-byte aligned stack
    "sse_member": ["-DCONTROL_SSE_MEMBER"],             # assumes new gives 16-byte alignment
    "extra_import": ["-DCONTROL_EXTRA_IMPORT"],
}


def build_controls():
    os.makedirs(BUILD_DIR, exist_ok=True)
    jobs = {}
    for name, flags in VARIANTS.items():
        out = os.path.join(BUILD_DIR, f"{name}.ape")
        if os.path.exists(out) and os.path.getmtime(out) > os.path.getmtime(SOURCE) and \
                os.path.getmtime(out) > os.path.getmtime(__file__):
            continue
        jobs[name] = subprocess.Popen([COMPILER, *FLAGS, *flags, "-o", out, SOURCE],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for name, job in jobs.items():
        output, _ = job.communicate(timeout=300)
        if job.returncode:
            raise RuntimeError(f"building the {name} control failed:\n{output}")
    return {name: os.path.join(BUILD_DIR, f"{name}.ape") for name in VARIANTS}


def exercise(path, stack_offset=4, heap_alignment=8):
    """What a host does with a module: every operation once, then unload."""
    module = EffectModule(path, stack_offset=stack_offset, heap_alignment=heap_alignment)
    result, _, _ = module.retr_func()
    assert result == 1
    module.describe()
    instance = module.create_instance()
    pixels = list(range(0x00102030, 0x00102030 + 37 * 0x010101, 0x010101))
    result, out = instance.render(pixels, 37, 1, beat=True, frame_offset=stack_offset)
    assert result == 0
    assert out == [p ^ 0x00FFFFFF for p in pixels], "the stand-in's render gave wrong pixels"
    instance.get_description()
    instance.load_config(b"")
    instance.save_config()
    instance.destroy(1)
    module.unload()


class TestControls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.builds = build_controls()

    def test_the_contract_keeping_build_passes(self):
        for offset in (0, 4, 8, 12):
            with self.subTest(stack_offset=offset):
                exercise(self.builds["good"], stack_offset=offset)

    def test_assumed_stack_alignment_is_caught(self):
        exercise(self.builds["aligned_stack"], stack_offset=0)    # the alignment it assumed
        for offset in (4, 8, 12):
            with self.subTest(stack_offset=offset):
                with self.assertRaisesRegex(MisalignedAccess, "not 16-byte aligned"):
                    exercise(self.builds["aligned_stack"], stack_offset=offset)

    def test_assumed_heap_alignment_is_caught(self):
        exercise(self.builds["sse_member"], heap_alignment=16)    # the alignment it assumed
        with self.assertRaisesRegex(MisalignedAccess, "not 16-byte aligned"):
            exercise(self.builds["sse_member"], heap_alignment=8)

    def test_import_without_stand_in_is_named(self):
        with self.assertRaises(MissingImport) as caught:
            exercise(self.builds["extra_import"])
        self.assertEqual(caught.exception.name, "KERNEL32.dll!Beep")


if __name__ == "__main__":
    unittest.main()
