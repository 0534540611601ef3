#!/usr/bin/python3
"""llvm-mca's estimate of the vector pixel loops, per pair, in cycles per pixel.

For processors no machine here has (AVX-512 VBMI), an estimate is what there
is: the 32-bit DLL's own code for the AVX2 and AVX-512 files (mingw-w64 -O2,
as shipped) goes to llvm-mca for each -mcpu named, and each pair's cycles per
pixel are printed: the AVX2 loops' body per 8 pixels; the AVX-512 loops'
lookup body per 64 pixels plus four passes of their combination body per 16
(Replace has none). Steady state only, everything in the first-level cache:
no frame traffic, no call or chunk overhead.

  tools/mca-pixel-loops.py [--cpu icelake-server,tigerlake,znver3] [--pairs]
"""

import argparse
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
FLAGS = ["-std=c++20", "-O2", "-fno-exceptions", "-fno-rtti", "-fno-asynchronous-unwind-tables",
         "-fno-unwind-tables", f"-I{ROOT}"]
KEYS = ["KeyRed", "KeyGreen", "KeyBlue", "KeyHalfSum", "KeyMaxChannel", "KeyThirdSum"]
AVX512_KEYS = ["ChannelKey<2>", "ChannelKey<1>", "ChannelKey<0>", "LaneKey<(anonymous namespace)::HalfSumLane>",
               "LaneKey<(anonymous namespace)::MaxChannelLane>", "LaneKey<(anonymous namespace)::ThirdSumLane>"]
OUTS = ["OutReplace", "OutAdditive", "OutMaximum", "OutMinimum", "OutHalf", "OutSubtractive1", "OutSubtractive2",
        "OutMultiply", "OutXor", "OutAdjustable"]
KEY_NAMES = ["Red", "Green", "Blue", "(R+G+B)/2", "Maximal", "(R+G+B)/3"]
OUT_NAMES = ["Replace", "Additive", "Maximum", "Minimum", "50/50", "Subtractive 1", "Subtractive 2", "Multiply",
             "XOR", "Adjustable"]


def functions(assembly):
    """{demangled name: [lines]} of a GAS listing."""
    labels = re.compile(r"^(_\w+):$")
    names, bodies, current = [], {}, None
    for line in assembly.splitlines():
        match = labels.match(line)
        if match:
            current = match.group(1)
            names.append(current)
            bodies[current] = []
        elif current:
            bodies[current].append(line)
    demangled = subprocess.run(["c++filt", "-_"], input="\n".join(names), capture_output=True, text=True,
                               check=True).stdout.splitlines()
    return {d: bodies[n] for n, d in zip(names, demangled)}


def loop_body(lines):
    """The instructions of the longest vector loop: from a local label to a
    jump back to it, with ymm or zmm registers and no call inside (the AVX2
    loops' scalar tail is a loop too)."""
    best = []
    labels = {line[:-1]: i for i, line in enumerate(lines) if re.match(r"^L\w+:$", line)}
    for i, line in enumerate(lines):
        match = re.match(r"^\s+j\w+\s+(L\w+)$", line)
        if match and labels.get(match.group(1), len(lines)) < i:
            body = [l for l in lines[labels[match.group(1)] + 1:i + 1]
                    if l.startswith("\t") and not l.strip().startswith(".")]
            vector = any("mm" in l for l in body) and not any(l.split()[0].startswith("call") for l in body)
            if vector and len(body) > len(best):
                best = body
    return best


def cycles(body, cpu):
    """Cycles per iteration, or NaN where the model lacks an instruction."""
    done = subprocess.run(["llvm-mca", "-mtriple=i686-unknown-unknown", f"-mcpu={cpu}", "-iterations=400"],
                          input="\n".join(body) + "\n", capture_output=True, text=True)
    if done.returncode:
        return float("nan")
    return int(re.search(r"Total Cycles:\s+(\d+)", done.stdout).group(1)) / 400


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpu", default="icelake-server,tigerlake,znver3")
    parser.add_argument("--pairs", action="store_true", help="print every pair, not only the summary")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        listings = {}
        for name in ("avx2", "avx512"):
            out = Path(folder) / f"{name}.s"
            subprocess.run(["i686-w64-mingw32-g++", *FLAGS, "-S", str(ROOT / f"render/pixel_pipeline_{name}.cpp"),
                            "-o", str(out)], check=True)
            listings[name] = functions(out.read_text())
    avx2, avx512 = listings["avx2"], listings["avx512"]

    def find(listing, *parts):
        matches = [lines for name, lines in listing.items() if all(p in name for p in parts)]
        if not matches:
            raise SystemExit(f"no function with {parts}")
        return loop_body(max(matches, key=len))

    for cpu in args.cpu.split(","):
        per_path = {"avx2 (gather)": [], "avx2-nogather": [], "avx512": []}
        rows = []
        for k, key in enumerate(KEYS):
            lookup = cycles(find(avx512, "look_up_blocks<(anonymous namespace)::" + AVX512_KEYS[k] + " >"), cpu)
            for o, out in enumerate(OUTS):
                gather = cycles(find(avx2, "Avx2Loop<(anonymous namespace)::Gather>::For<(anonymous namespace)::"
                                     + key + ", (anonymous namespace)::" + out + ">::run"), cpu) / 8
                loads = cycles(find(avx2, "Avx2Loop<(anonymous namespace)::Loads>::For<(anonymous namespace)::"
                                    + key + ", (anonymous namespace)::" + out + ">::run"), cpu) / 8
                combine = 0 if out == "OutReplace" else cycles(
                    find(avx512, "combine_vectors<(anonymous namespace)::" + out + ">"), cpu)
                wide = (lookup + 4 * combine) / 64
                per_path["avx2 (gather)"].append(gather)
                per_path["avx2-nogather"].append(loads)
                per_path["avx512"].append(wide)
                rows.append((KEY_NAMES[k], OUT_NAMES[o], gather, loads, wide))
        print(f"llvm-mca -mcpu={cpu}: cycles per pixel, best / median / worst of the 60 pairs")
        for path, values in per_path.items():
            print(f"  {path:14} {min(values):.3f} / {statistics.median(values):.3f} / {max(values):.3f}"
                  f"   ({statistics.median(values) * 64:.1f} cycles per 64 pixels, median)")
        if args.pairs:
            print(f"  {'key':10} {'output':14} {'avx2':>6} {'nogath':>6} {'avx512':>6}")
            for row in rows:
                print(f"  {row[0]:10} {row[1]:14} {row[2]:6.3f} {row[3]:6.3f} {row[4]:6.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
