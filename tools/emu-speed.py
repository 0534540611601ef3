#!/usr/bin/python3
"""How fast the 32-bit module runs in the emulator rig (tests/emu).

Prints the start-up time, render throughput in Mpixel/s for the SSE2 and the
plain pixel loops, the emulated instructions per second, and the imports the
module called (the ones that need stand-ins).

Run:  /usr/bin/python3 tools/emu-speed.py [path/to/huegrade.ape]
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "emu"))

import capstone  # noqa: E402
import reference as ref  # noqa: E402
from effect_host import MODULE_PATH, VISDATA_SIZE, EffectModule, pack_pixels  # noqa: E402
from unicorn import UC_HOOK_BLOCK  # noqa: E402

WIDTH, HEIGHT = 256, 256
MODES = [(0, 0), (3, 9), (4, 2), (5, 7)]   # cheap to dear pairs


def instruction_counter(module):
    """Counts executed instructions by block; slows the run, so timed apart."""
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
    lengths = {}
    total = [0]

    def on_block(uc, address, size, _):
        n = lengths.get((address, size))
        if n is None:
            n = lengths[(address, size)] = sum(1 for _ in md.disasm_lite(bytes(uc.mem_read(address, size)), address))
        total[0] += n

    module.emu.uc.hook_add(UC_HOOK_BLOCK, on_block)
    return total


def render_seconds(instance, pixels, repeats=3):
    """Best time of the render call alone, frame and host buffers in place."""
    emu, host = instance.emu, instance.emu.host
    frame = host.alloc(pack_pixels(pixels))
    visdata = host.alloc(VISDATA_SIZE)
    fbout = host.alloc(4 * len(pixels))
    best = None
    for _ in range(repeats):
        emu.write_bytes(frame, pack_pixels(pixels))
        start = time.perf_counter()
        instance.call_slot("render", visdata, 0, frame, fbout, WIDTH, HEIGHT)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def measure(path, sse2):
    rng = random.Random(1)
    pixels = [rng.getrandbits(32) for _ in range(WIDTH * HEIGHT)]
    maps = [{"enabled": 1, "points": [(k, rng.getrandbits(24), k) for k in range(0, 256, 17)]}] * 8
    rows = []
    for key_mode, output_mode in MODES:
        blob = ref.make_blob(maps, key_mode, output_mode, 0, 100)
        timed = EffectModule(path, sse2=sse2)
        counted = EffectModule(path, sse2=sse2)
        for module in (timed, counted):
            module.retr_func()
        a, b = timed.create_instance(), counted.create_instance()
        a.load_config(blob)
        b.load_config(blob)
        seconds = render_seconds(a, pixels)
        total = instruction_counter(counted)
        b.render(pixels, WIDTH, HEIGHT)
        rows.append((key_mode, output_mode, WIDTH * HEIGHT / seconds / 1e6, total[0] / seconds / 1e6,
                     total[0] / (WIDTH * HEIGHT)))
    return rows


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else MODULE_PATH
    start = time.perf_counter()
    EffectModule(path).retr_func()
    first = time.perf_counter() - start
    start = time.perf_counter()
    module = EffectModule(path)
    module.retr_func()
    again = time.perf_counter() - start
    print(f"start-up (load, entry point, export): first {first * 1e3:.0f} ms, later {again * 1e3:.0f} ms")

    for sse2 in (True, False):
        print(f"{'SSE2' if sse2 else 'plain'} loops, {WIDTH}x{HEIGHT} frame:")
        for key_mode, output_mode, mpix, mips, per_pixel in measure(path, sse2):
            print(f"  key {key_mode} output {output_mode}: {mpix:5.2f} Mpixel/s, {mips:5.1f} M instructions/s, "
                  f"{per_pixel:4.1f} instructions/pixel")

    instance = module.create_instance()
    instance.load_config(instance.save_config())
    instance.render([1, 2, 3], 3, 1, beat=True)
    instance.destroy()
    module.unload()
    print("imports called:", ", ".join(sorted(module.emu.import_calls)))
    print("imports bound but never called:",
          ", ".join(sorted(f"{d}!{n}" for d, n in module.dll.imports if f"{d}!{n}" not in module.emu.import_calls)))


if __name__ == "__main__":
    main()
