#!/usr/bin/env python3
"""Summarises a `make bench` run of the pixel stage.

Reads, from the bench folder:
  pixel.json          pixel_bench's Google Benchmark output (native), whose
                      context names the processor, whether its gathers are
                      fast, the path the module's choice kept per pair and
                      what its trial took
  module*.txt         apehost --bench --caps auto,plain,... through the 64-bit
                      DLL under wine64: every cap's copy in one process, with
                      the path each copy kept per pair; several runs are
                      taken best of all, pair by pair
Writes report.md there: first the table of each forced path and the module's
own choice through the DLL (median and worst pair), then per pair the own
choice against each forced path, then the native tables, each headed by the
processor; and a PNG plot of Mpixel/s per pair at 1920x1080 for each path,
drawn by gnuplot.

  tools/bench-report.py BENCH_DIR PLOT.png
"""

import json
import re
import statistics
import subprocess
import sys
from pathlib import Path

KEYS = ["Red", "Green", "Blue", "HalfSum", "MaxChannel", "ThirdSum"]
OUTPUTS = ["Replace", "Additive", "Maximum", "Minimum", "Half", "Subtractive1", "Subtractive2", "Multiply", "Xor",
           "Adjustable"]
# The pairs the goals call cheap: the channel keys with these outputs.
CHEAP_OUTPUTS = {"Replace", "Additive", "Maximum", "Minimum", "Subtractive1", "Subtractive2", "Xor"}
CHANNEL_KEYS = {"Red", "Green", "Blue"}
MODULE_KEYS = ["red-channel", "green-channel", "blue-channel", "rgb-sum-half", "maximal-channel", "rgb-average"]
MODULE_OUTPUTS = ["replace", "additive", "maximum", "minimum", "50-50", "subtractive-1", "subtractive-2",
                  "multiply", "xor", "adjustable"]
PATHS = ["naive", "plain", "sse2", "avx2-nogather", "avx2", "avx512", "chosen"]
# The paths a HUEGRADE_SIMD value can force, narrowest first.
FORCED = ["plain", "sse2", "avx2-nogather", "avx2", "avx512"]
SIZES = ["640x480", "1920x1080", "3840x2160", "128x64"]


def native_results(path):
    """({(path, size, key, output): counters}, context) from pixel_bench's JSON."""
    data = json.loads(Path(path).read_text())
    results = {}
    for bench in data["benchmarks"]:
        parts = bench["name"].split("/")
        if len(parts) < 4:
            continue
        results[tuple(parts[:4])] = bench
    return results, data.get("context", {})


def module_results(folder):
    """({cap: {(key, output): (mpixel, ratio, path, fastest ratio, first us, extra us, kept after)}},
    {cap: {figure: (best, median, worst)}}, processor, runs) from apehost --bench's output, best of the runs."""
    found, spreads, processor = {}, {}, ""
    files = sorted(Path(folder).glob("module*.txt"))
    for file in files:
        cap = None
        for line in file.read_text().splitlines():
            fields = line.split()
            if line.startswith("processor"):
                processor = line.split(None, 1)[1].strip()
            elif line.startswith("cap "):
                cap = fields[1]
                found.setdefault(cap, {})
            elif cap and len(fields) == 9 and fields[0] in MODULE_KEYS and fields[1] in MODULE_OUTPUTS:
                pair = (KEYS[MODULE_KEYS.index(fields[0])], OUTPUTS[MODULE_OUTPUTS.index(fields[1])])
                row = (float(fields[2]), float(fields[3]), fields[5], float(fields[4]), float(fields[6]),
                       float(fields[7]), int(fields[8]))
                old = found[cap].get(pair)
                if old:
                    # Best of the runs: the faster figure of each, the path
                    # of the last run.
                    row = (max(row[0], old[0]), min(row[1], old[1]), row[2], min(row[3], old[3]),
                           min(row[4], old[4]), min(row[5], old[5]), row[6])
                found[cap][pair] = row
    for cap, pairs in found.items():
        spreads[cap] = {name: summary({p: v[i] for p, v in pairs.items()})
                        for i, name in ((1, "medians"), (3, "fastest"), (4, "first"), (5, "extra"), (6, "kept"))}
    return found, spreads, processor, len(files)


def summary(ratios):
    values = sorted(ratios.values())
    return values[0], statistics.median(values), values[-1]


def cheap(pair):
    return pair[0] in CHANNEL_KEYS and pair[1] in CHEAP_OUTPUTS


def machine_line(processor, gathers):
    return f"Processor: {processor or 'unknown'}; gathers {gathers or 'not measured'}.\n"


def choice_table(pairs):
    """Per pair: the path taken and its time over the fastest forced path's."""
    rows = ["| key \\ output | " + " | ".join(OUTPUTS) + " |", "|---|" + "---|" * len(OUTPUTS)]
    for key in KEYS:
        cells = []
        for output in OUTPUTS:
            value = pairs.get((key, output))
            cells.append("%s (%.2f)" % value if value else "-")
        rows.append(f"| {key} | " + " | ".join(cells) + " |")
    return "\n".join(rows) + "\n"


def choice_summary(over):
    values = sorted(over.values())
    slow = sum(1 for v in values if v > 1.10)
    return (f"chosen over fastest forced: median {statistics.median(values):.2f}, worst {values[-1]:.2f}; "
            f"{slow} of {len(values)} pairs more than 10% slower")


def module_report(module, spreads, runs, head):
    """The table of each forced path and the module's own choice, then the
    own choice per pair against each forced path."""
    caps = [c for c in ["auto"] + FORCED if c in module] + [c for c in module if c not in FORCED and c != "auto"]
    lines = ["### Through slot 1 of dist/x64/huegrade.ape under wine64, 1920x1080: each path forced, and the "
             "module's own choice (auto)\n", head,
             f"Ratio to a memcpy of the frame in the same run, median and worst of the 60 pairs, from the medians "
             f"of the rounds (the goals' measure) and from the fastest rounds; best of {runs} run(s), pair by pair. "
             "The first frame of each pair; what the pair's first rounds took beyond as many rounds at its "
             "median (the module's trial, and the caches' first fill; a busy machine's noise shows here first); "
             "the frame after which the module had kept a path.\n",
             "| HUEGRADE_SIMD | medians of rounds: median / worst | fastest rounds: median / worst | "
             "first frame: median / worst | first rounds' extra: median / worst | path kept after |",
             "|---|---|---|---|---|---|"]
    for cap in caps:
        sp = spreads[cap]
        kept = sp["kept"]
        lines.append(f"| {cap} | {sp['medians'][1]:.2f} / {sp['medians'][2]:.2f} | {sp['fastest'][1]:.2f} / "
                     f"{sp['fastest'][2]:.2f} | {sp['first'][1]:.0f} / {sp['first'][2]:.0f} µs | "
                     f"{sp['extra'][1]:.0f} / {sp['extra'][2]:.0f} µs | "
                     + (f"{kept[1]:.0f} frames (at most {kept[2]:.0f})" if kept[2] > 0 else "-") + " |")
    lines.append("")
    auto = module.get("auto")
    forced = [c for c in FORCED if c in module]
    if not auto or not forced:
        return lines
    # Times relative to each copy's own memcpy, so that a busy moment weighs
    # on both sides alike.
    over = {1: {}, 3: {}}
    for index in over:
        for pair, value in auto.items():
            over[index][pair] = value[index] / min(module[c][pair][index] for c in forced if pair in module[c])
    lines.append("### Through the module, per pair: the path it kept, and each copy's ratio to memcpy, "
                 "fastest rounds (medians of rounds)\n")
    lines.append(head)
    for index, how in ((3, "fastest rounds"), (1, "medians of rounds")):
        lines.append(f"- {how}: " + choice_summary(over[index]) + ".")
    lines.append("")
    lines.append("| key | output | kept | after | auto | " + " | ".join(forced) + " | auto / fastest forced |")
    lines.append("|---|---|---|---|---|" + "---|" * len(forced) + "---|")
    for key in KEYS:
        for output in OUTPUTS:
            pair = (key, output)
            if pair not in auto:
                continue
            a = auto[pair]
            cells = []
            for c in forced:
                v = module[c].get(pair)
                cells.append("%.2f (%.2f)" % (v[3], v[1]) if v else "-")
            lines.append(f"| {key} | {output} | {a[2]} | {a[6]} | {a[3]:.2f} ({a[1]:.2f}) | " + " | ".join(cells) +
                         f" | {over[3][pair]:.2f} ({over[1][pair]:.2f}) |")
    lines.append("")
    return lines


def report(native, context, module, spreads, runs, module_processor):
    lines = []
    processor = context.get("processor", "")
    gathers = context.get("gathers", "")
    head = machine_line(processor, gathers)
    present = [p for p in PATHS if any(k[0] == p for k in native)]
    opencv = {size: native.get(("opencv", size, "gray", "colormap")) for size in SIZES}
    if module:
        lines += module_report(module, spreads, runs, machine_line(module_processor or processor, gathers))

    lines.append("### Native, ratio to memcpy per size (best / median / worst of the 60 pairs)\n")
    lines.append(head)
    lines.append("| path | " + " | ".join(SIZES) + " | cyc/px at 128x64 (median pair) |")
    lines.append("|---|" + "---|" * (len(SIZES) + 1))
    for path in present:
        cells = []
        for size in SIZES:
            ratios = {(k, o): native[(path, size, k, o)]["x_memcpy"] for k in KEYS for o in OUTPUTS
                      if (path, size, k, o) in native}
            cells.append("%.2f / %.2f / %.2f" % summary(ratios) if ratios else "-")
        cycles = [native[(path, "128x64", k, o)].get("cyc/px") for k in KEYS for o in OUTPUTS
                  if (path, "128x64", k, o) in native]
        cycles = [c for c in cycles if c is not None]
        lines.append(f"| {path} | " + " | ".join(cells) + " | %s |" %
                     ("%.2f" % statistics.median(cycles) if cycles else "-"))
    if any(opencv.values()):
        cells = ["%.2f" % opencv[s]["x_memcpy"] if opencv[s] else "-" for s in SIZES]
        cyc = opencv["128x64"].get("cyc/px") if opencv["128x64"] else None
        lines.append("| OpenCV (gray, user map, BGRA) | " + " | ".join(cells) + " | %s |" %
                     ("%.2f" % cyc if cyc else "-"))
    lines.append("")

    chosen = context.get("chosen", "").split()
    if len(chosen) == len(KEYS) * len(OUTPUTS):
        for size in ("1920x1080", "128x64"):
            over = {}
            for i, (k, o) in enumerate((k, o) for k in KEYS for o in OUTPUTS):
                forced = [native[(p, size, k, o)]["Mpixel/s"] for p in FORCED if (p, size, k, o) in native]
                taken = native.get(("chosen", size, k, o))
                if forced and taken:
                    over[(k, o)] = (chosen[i], max(forced) / taken["Mpixel/s"])
            if over:
                lines.append(f"### Native {size}: the path the module's choice kept per pair (its trial on 1920x1080 frames), "
                             "its time over the fastest forced path's\n")
                lines.append(head)
                lines.append(choice_summary({p: v[1] for p, v in over.items()}) + ".\n")
                lines.append(choice_table(over))
    if context.get("trial"):
        lines.append(f"The module's trial of its paths, natively, {context['trial']}.\n")

    for path in present:
        lines.append(f"### Native {path}, 1920x1080: Mpixel/s and ratio to memcpy per pair\n")
        lines.append(head)
        lines.append(pair_table({(k, o): (native[(path, "1920x1080", k, o)]["Mpixel/s"],
                                           native[(path, "1920x1080", k, o)]["x_memcpy"])
                                 for k in KEYS for o in OUTPUTS if (path, "1920x1080", k, o) in native}))

    return "\n".join(lines)


def pair_table(pairs):
    rows = ["| key \\ output | " + " | ".join(OUTPUTS) + " |", "|---|" + "---|" * len(OUTPUTS)]
    for key in KEYS:
        cells = []
        for output in OUTPUTS:
            value = pairs.get((key, output))
            cells.append("%.0f (%.2f)" % value if value else "-")
        rows.append(f"| {key} | " + " | ".join(cells) + " |")
    return "\n".join(rows) + "\n"


def plot(native, module, out, folder):
    # Of the module only its own choice: the forced paths are the native lines.
    module = {cap: {pair: value[:2] for pair, value in pairs.items()} for cap, pairs in module.items()
              if cap == "auto"}
    data = Path(folder).resolve() / "plot.dat"
    paths = [p for p in PATHS if ("%s" % p, "1920x1080", "Red", "Replace") in native]
    columns = []
    with open(data, "w") as f:
        f.write("# pair " + " ".join(paths) + " " + " ".join(f"module-{p}" for p in module) + "\n")
        for i, (key, output) in enumerate((k, o) for k in KEYS for o in OUTPUTS):
            values = [native[(p, "1920x1080", key, output)]["Mpixel/s"] for p in paths]
            values += [module[p].get((key, output), (0, 0))[0] for p in module]
            f.write(f"{i} " + " ".join("%.1f" % v for v in values) + "\n")
    opencv = native.get(("opencv", "1920x1080", "gray", "colormap"))
    memcpy = None
    sse2 = native.get(("sse2", "1920x1080", "Red", "Replace"))
    if sse2:
        memcpy = sse2["Mpixel/s"] * sse2["x_memcpy"]
    titles = {"naive": "naive loop (switch inside)", "plain": "plain loops", "sse2": "SSE2",
              "avx2-nogather": "AVX2 without gathers", "avx2": "AVX2 gather", "avx512": "AVX-512 VBMI",
              "chosen": "chosen by measuring",
              "auto": "chosen by measuring"}
    plots = []
    for n, p in enumerate(paths):
        plots.append(f"'{data}' using 1:{n + 2} with linespoints pt 7 ps 0.6 title '{titles[p]} (native)'")
    for n, p in enumerate(module):
        plots.append(f"'{data}' using 1:{len(paths) + n + 2} with points pt 6 ps 0.8 "
                     f"title '{titles[p]} (DLL under wine64)'")
    if opencv:
        plots.append(f"{opencv['Mpixel/s']:.1f} with lines dt 2 lw 2 title 'OpenCV gray + user map'")
    if memcpy:
        plots.append(f"{memcpy:.1f} with lines dt 3 lw 2 title 'memcpy of the frame'")
    tics = ", ".join(f"'{k}' {10 * i + 4.5}" for i, k in enumerate(KEYS))
    script = f"""
set terminal pngcairo size 1300,760 font 'sans,11'
set output '{Path(out).resolve()}'
set title 'Pixel stage at 1920x1080, one core: Mpixel/s per pair (10 output modes under each key mode)'
set ylabel 'Mpixel/s'
set xlabel 'key mode (output modes Replace ... Adjustable within each group)'
set xtics ({tics})
set grid ytics
set key below horizontal maxcols 3
set xrange [-1:60]
set yrange [0:*]
set for [i=1:5] arrow from 10*i-0.5, graph 0 to 10*i-0.5, graph 1 nohead dt 3 lc rgb '#aaaaaa'
plot {", ".join(plots)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True, cwd=folder)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, out = Path(sys.argv[1]), sys.argv[2]
    native, context = native_results(folder / "pixel.json") if (folder / "pixel.json").is_file() else ({}, {})
    module, spreads, processor, runs = module_results(folder)
    (folder / "report.md").write_text(report(native, context, module, spreads, runs, processor))
    if native:
        plot(native, module, out, folder)
        print(f"wrote {folder / 'report.md'} and {out}")
    else:
        print(f"wrote {folder / 'report.md'} (no native figures: no plot)")


if __name__ == "__main__":
    main()
