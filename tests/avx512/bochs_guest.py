"""Runs the pixel loops' guest program (guest.cpp) in Bochs and judges its report.

Bochs emulates a whole PC, with processor models that have AVX-512 VBMI
(corei7_icelake_u) or AVX-512 without it (corei7_skylake_x). Each run boots a
floppy boot sector (boot.S) into 32-bit protected mode, where the runtime stub
(stub.S) sets the vector state up as an operating system does and calls
guest_main(job, report) with a cdecl frame; the debugger then reads the report
back from guest memory.

Guest physical memory (flat, no paging):
  0x200000  stub            0x201000  mailbox (stub <-> driver)
  0x201100  job             0x202000  report (16 KB)
  0x21fff0  top of stack    0x220000  the guest program (up to 384 KB)
  16-48 MB  the guest's test data, made inside the guest
Bochs 2.7 loads at most four preloaded images and only the first 128 KB of
each correctly, so the stub's block and the program go in 128 KB pieces.

  bochs_guest.py --build-dir DIR --model corei7_icelake_u --expect-path avx512 [--suites ...]
"""

import argparse
import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

BLOCK = 0x20000
STUB = 0x200000
MBOX = 0x201000
JOB = 0x201100
REPORT = 0x202000
REPORT_SIZE = 0x4000
STACK_TOP = 0x21FFF0
GUEST = 0x220000

SUITES = {"choice": 1, "pairs": 2, "bytes": 4, "colours": 8, "unchecked": 16}
PASSED, FAILED = 0x600DC0DE, 0xBAD0BAD0
PATHS = ["plain", "sse2", "avx2-nogather", "avx2", "avx512"]

BOCHSRC = """\
megs: 64
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/bochs/VGABIOS-lgpl-latest
cpu: model={model}, count=1, reset_on_triple_fault=0, ips=100000000
floppya: 1_44={floppy}, status=inserted
boot: floppy
floppy_bootsig_check: disabled=0
display_library: rfb, options="timeout=0"
log: {log}
panic: action=fatal
error: action=report
info: action=ignore
debug: action=ignore
magic_break: enabled=1
clock: sync=none, time0=1
mouse: enabled=0
"""


def symbol(binary, name, nm="nm"):
    out = subprocess.run([nm, binary], capture_output=True, text=True, check=True).stdout
    match = re.search(r"^([0-9a-f]+) \w %s$" % re.escape(name), out, re.M)
    if not match:
        raise SystemExit(f"{name} not in {binary}")
    return int(match.group(1), 16)


def first_section(binary):
    """The address of the image's first section: where its flat bytes go."""
    out = subprocess.run(["i686-w64-mingw32-objdump", "-h", binary], capture_output=True, text=True,
                         check=True).stdout
    return int(re.search(r"^\s+0 \S+\s+[0-9a-f]+\s+([0-9a-f]+)", out, re.M).group(1), 16)


class Memory:
    """Preloaded guest RAM, one image per 128 KB block (at most four)."""

    def __init__(self):
        self.blocks = {}

    def poke(self, address, data):
        while data:
            block = address & ~(BLOCK - 1)
            n = min(len(data), block + BLOCK - address)
            if block not in self.blocks:
                if len(self.blocks) == 4:
                    raise SystemExit("Bochs preloads at most four 128 KB images")
                self.blocks[block] = bytearray(BLOCK)
            self.blocks[block][address - block:address - block + n] = data[:n]
            address += n
            data = data[n:]


def run(args):
    build = args.build_dir
    stub_elf = os.path.join(build, "stub.elf")
    guest_exe = os.path.join(build, "guest.exe")
    memory = Memory()
    memory.poke(STUB, open(os.path.join(build, "stub.bin"), "rb").read())
    guest = open(os.path.join(build, "guest.bin"), "rb").read()
    # The zero-initialised data after the image lies in a block loaded from
    # an image as well, so it starts zeroed whatever the BIOS left there.
    start = first_section(guest_exe)
    guest_end = symbol(guest_exe, "__bss_end__", "i686-w64-mingw32-nm")
    if start < GUEST or guest_end > GUEST + 3 * BLOCK:
        raise SystemExit(f"the guest image ({start:#x}-{guest_end:#x}) is not where the driver loads it")
    memory.poke(start, guest.ljust(guest_end - start, b"\0"))
    suites = 0
    for name in args.suites.split(","):
        if name:
            suites |= SUITES[name]
    simd = args.simd.encode()[:15].ljust(16, b"\0")
    memory.poke(JOB, struct.pack("<IIII", suites, args.seed, args.adjust_level_step, args.colours) + simd)
    # cdecl: [return address][job][report], the stack only 4-byte aligned at
    # the call, as a host may call: the loops must realign what they spill.
    esp = (STACK_TOP - 64) & ~0xF
    esp -= 12 + 4
    memory.poke(esp, struct.pack("<III", symbol(stub_elf, "stop32"), JOB, REPORT))
    memory.poke(MBOX, struct.pack("<IIII", 0, symbol(guest_exe, "_guest_main", "i686-w64-mingw32-nm"), esp, args.xcr0))

    folder = tempfile.mkdtemp(prefix="bochs-avx512-")
    try:
        floppy = os.path.join(folder, "boot.img")
        with open(floppy, "wb") as f:
            f.write(open(os.path.join(build, "boot.bin"), "rb").read().ljust(1474560, b"\0"))
        images = []
        for i, block in enumerate(sorted(memory.blocks)):
            name = os.path.join(folder, f"ram{i}.bin")
            open(name, "wb").write(bytes(memory.blocks[block]).rstrip(b"\0") or b"\0")
            images.append(f"optramimage{i + 1}: file={name}, address={block:#x}")
        log = os.path.join(folder, "bochs.log")
        rc = os.path.join(folder, "bochsrc")
        open(rc, "w").write(BOCHSRC.format(model=args.model, floppy=floppy, log=log) + "\n".join(images) + "\n")
        commands = os.path.join(folder, "commands")
        mailbox, report = os.path.join(folder, "mailbox.bin"), os.path.join(folder, "report.bin")
        open(commands, "w").write("\n".join([
            "c", "ptime", "c", "ptime",
            f'writemem "{mailbox}" {MBOX:#x} 64',
            f'writemem "{report}" {REPORT:#x} {REPORT_SIZE}',
            "quit"]) + "\n")
        # The rfb display opens a listener on port 5900: in a network
        # namespace of its own each run has its own, and none is exposed.
        # Without one, runs take turns for the port.
        prefix = ["unshare", "-n"] if args.unshare else []
        with open(os.path.join(build, "bochs.lock"), "w") as lock:
            if not args.unshare:
                fcntl.flock(lock, fcntl.LOCK_EX)
            start = time.time()
            done = subprocess.run(prefix + ["bochs", "-q", "-f", rc, "-rc", commands], cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=args.timeout)
            wall = time.time() - start
        console = done.stdout + done.stderr
        ticks = [int(t) for t in re.findall(r"ptime: (\d+)", console)]
        if not os.path.exists(mailbox) or not os.path.exists(report):
            print(console[-3000:])
            print(open(log).read()[-3000:] if os.path.exists(log) else "(no log)")
            raise SystemExit("FAIL: Bochs stopped before the results could be read")
        box = open(mailbox, "rb").read()
        rep = open(report, "rb").read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    status, vector, error, eip, eax = struct.unpack_from("<5I", box, 0x10)
    cpuid7 = struct.unpack_from("<3I", box, 0x24)
    xcr0 = struct.unpack_from("<I", box, 0x38)[0]
    fields = struct.unpack_from("<6I", rep, 0)
    rstatus, cpu_path, forced, failures, calls, pixels = fields
    chosen = struct.unpack_from(f"<{len(PATHS)}I", rep, 24)
    log_length = struct.unpack_from("<I", rep, 24 + 4 * len(PATHS))[0]
    text = rep[28 + 4 * len(PATHS):28 + 4 * len(PATHS) + log_length].decode(errors="replace")
    instructions = ticks[1] - ticks[0] if len(ticks) >= 2 else 0

    vbmi = cpuid7[1] >> 1 & 1
    avx512 = all(cpuid7[0] >> bit & 1 for bit in (16, 30, 31))
    print(f"model {args.model}: cpuid 7 ebx={cpuid7[0]:#010x} ecx={cpuid7[1]:#010x} "
          f"(AVX512F/BW/VL {'yes' if avx512 else 'no'}, VBMI {'yes' if vbmi else 'no'}), XCR0={xcr0:#x}")
    print(text.rstrip())
    print(f"guest: {instructions} instructions, {wall:.1f} s wall, {calls} AVX-512 loop calls, "
          f"{pixels} pixels through them")
    problems = []
    if args.expect_fault is not None:
        # The negative control: the model must really lack what the loops use.
        print(f"guest stopped: status {status}, exception {vector} at {eip:#x}")
        if status != 2 or vector != args.expect_fault:
            problems.append(f"expected exception {args.expect_fault}")
        for problem in problems:
            print("FAIL:", problem)
        print("PASS" if not problems else "FAIL")
        return 0 if not problems else 1
    if status != 1:
        problems.append(f"the guest stopped on exception {vector} (error {error:#x}) at {eip:#x}")
    elif rstatus not in (PASSED, FAILED) or eax != rstatus:
        problems.append(f"no report (status {rstatus:#x}, eax {eax:#x})")
    elif rstatus != PASSED or failures:
        problems.append(f"{failures} failures")
    if status == 1 and PATHS[cpu_path] != args.expect_path:
        problems.append(f"the processor check found {PATHS[cpu_path]}, expected {args.expect_path}")
    if status == 1 and args.expect_path != "avx512" and (forced == 4 or chosen[4]):
        problems.append("the AVX-512 path was offered where the processor check should refuse it")
    for problem in problems:
        print("FAIL:", problem)
    print("PASS" if not problems else "FAIL")
    return 0 if not problems else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, help="folder with stub.bin, stub.elf, boot.bin, guest.bin, guest.exe")
    parser.add_argument("--model", default="corei7_icelake_u")
    parser.add_argument("--expect-path", required=True, choices=PATHS)
    parser.add_argument("--suites", default="choice,pairs,bytes,colours")
    parser.add_argument("--seed", type=int, default=20261217)
    parser.add_argument("--adjust-level-step", type=int, default=1)
    parser.add_argument("--colours", type=int, default=0, help="random colours per key mode (0: all 2^24)")
    parser.add_argument("--simd", default="", help="HUEGRADE_SIMD as the guest's module code sees it")
    parser.add_argument("--xcr0", type=lambda v: int(v, 0), default=0xE7,
                        help="the register states the guest's 'operating system' enables")
    parser.add_argument("--expect-fault", type=int, help="the exception the guest must stop on (6: #UD)")
    parser.add_argument("--timeout", type=int, default=900)
    args = parser.parse_args()
    args.unshare = shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "-n", "true"], capture_output=True).returncode == 0
    if not shutil.which("bochs"):
        print("bochs is not installed (tools/install-deps.sh installs it)")
        return 1
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
