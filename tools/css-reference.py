#!/usr/bin/python3
"""The browser's colours of the CSS gradient corpus, kept as test fixtures.

    tools/css-reference.py [CORPUS_DIR]     (default tests/tools/css)

Renders every CORPUS_DIR/*.css headless in Debian's Chromium (installed first
when missing) and writes CORPUS_DIR/browser.txt: one line per gradient, its
name and the 256 colours the browser drew from the first stop to the last,
key k at k/255 of the way, along the gradient line (linear), the ray (radial)
or the turn (conic), as the reader's map runs. `make test` compares the
readers' maps with that file and needs no browser.

How it reads a browser's drawing:
- The page is black: a gradient's transparency shows composed over black, as
  the reader composes it.
- The geometry of each text is replaced (direction, shape, size, start angle)
  and its stops and interpolation kept, but every stop position rescaled so
  that the first stop's resolved position becomes 0% and the last one's 100%
  (stops all at one place are left as written; a hard stop at an end inside
  the line keeps that end, so the end colour's stripe is drawn): positions
  outside 0-100% are then drawn inside the strip, and a repeating gradient
  shows one period. One
  strip 2,551 pixels wide holds that line: pixel x samples t = (x + 0.5) /
  2551, so key k sits at x = 10k within 0.0002 of k/255. A radial gradient is
  drawn as a circle of radius 2,551 centred on the strip's left end; a conic
  one in a square, read around a ring at radii 150-390.
- Chromium dithers smooth gradients (neighbours differ by 1): each key is the
  mean of the 8 rows of its column (or of the ring's radii), rounded.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

STRIP_W, STRIP_H, CONIC = 2551, 8, 801
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ensure_tools():
    missing = [p for p, cmd in (("chromium", "chromium"), ("imagemagick", "convert")) if not shutil.which(cmd)]
    if missing:
        subprocess.check_call([os.path.join(ROOT, "tools/apt-get.sh"), "install", "-y", "--no-install-recommends"]
                              + missing)


def strip_comments(text):
    return re.sub(r"/\*.*?(\*/|$)", " ", text, flags=re.S)


def gradient_of(text):
    """(kind, repeating, [args]) of the first gradient function, commas at depth 0 splitting the args."""
    text = strip_comments(text)
    m = re.search(r"(?<![\w-])(-(?:webkit|moz|o|ms)-)?(repeating-)?(linear|radial|conic)-gradient\(", text, re.I)
    if not m:
        raise ValueError("no gradient")
    args, depth, cur = [], 0, ""
    for ch in text[m.end():]:
        if ch == "(":
            depth += 1
        elif ch == ")":
            if depth == 0:
                break
            depth -= 1
        if ch == "," and depth == 0:
            args.append(cur.strip())
            cur = ""
        else:
            cur += ch
    args.append(cur.strip())
    return m.group(3).lower(), bool(m.group(2)), args


GEOMETRY = re.compile(r"^(to|in|at|from|circle|ellipse|closest-side|closest-corner|farthest-side|farthest-corner|"
                      r"contain|cover|top|bottom|left|right|center)\b|^[-+.\d]", re.I)
POSITION = re.compile(r"^([-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?)(%|deg|grad|rad|turn)?$", re.I)
TURNS = {"%": 0.01, "deg": 1 / 360, "grad": 1 / 400, "rad": 1 / (2 * math.pi), "turn": 1}


def words(arg):
    """The blank-separated words of a stop, functions (rgb(...)) kept whole."""
    out, depth, cur = [], 0, ""
    for ch in arg:
        depth += ch == "("
        depth -= ch == ")"
        if ch.isspace() and depth == 0:
            if cur:
                out.append(cur)
            cur = ""
        else:
            cur += ch
    return out + ([cur] if cur else [])


def position(word):
    """A stop position as a fraction of the line (of the turn), or None for a colour."""
    m = POSITION.match(word)
    if not m or (not m.group(2) and float(m.group(1)) != 0):
        return None
    return float(m.group(1)) * TURNS[(m.group(2) or "%").lower()]


def resolved(parsed):
    """Every position of the stop list (each position of a stop, each hint) as
    CSS resolves it: the first defaults to 0% and the last to 100%, none stands
    before an earlier one, runs without one spread evenly."""
    entries = []
    for ws in parsed:
        placed = [p for _, p in ws if p is not None]
        entries += placed if placed else [None]
    if entries[0] is None:
        entries[0] = 0.0
    if entries[-1] is None:
        entries[-1] = 1.0
    highest = entries[0]
    for i, p in enumerate(entries):
        if p is not None:
            highest = entries[i] = max(p, highest)
    i = 1
    while i < len(entries):
        j = i
        while entries[j] is None:
            j += 1
        for k in range(i, j):
            entries[k] = entries[i - 1] + (entries[j] - entries[i - 1]) * (k - i + 1) / (j - i + 1)
        i = j + 1
    return entries


def spanned(stops, conic, repeating):
    """The stops rewritten so that the map's span is the line's start to its
    end. The span runs from the first stop's resolved position to the last
    one's, except that a hard stop at an end inside the line (the end colour
    with no width between the stops) runs it on to that end, 0% or 100%, where
    the end colour's stripe stops; a repeating gradient keeps one period, first
    stop to last. Rescaling every position by one increasing map commutes with
    CSS's clamping, spreading and hints, so the browser still does all of them.
    Stops all at one place are left on the 0%-100% line, as the reader leaves
    them."""
    parsed = [[(w, position(w)) for w in words(s)] for s in stops]
    colours = [i for i, ws in enumerate(parsed) if any(p is None for _, p in ws)]
    first, last = parsed[colours[0]], parsed[colours[-1]]
    if all(p is None for _, p in first):
        first.append(("0%", 0.0))
    if all(p is None for _, p in last):
        last.append(("100%", 1.0))
    at = resolved(parsed)
    p0, p1 = at[0], at[-1]
    if p1 - p0 <= 0:
        return [" ".join(w for w, _ in ws) for ws in parsed]
    if not repeating and at[1] == p0 and p0 > 0:
        p0 = 0.0
    if not repeating and at[-2] == p1 and p1 < 1:
        p1 = 1.0
    scale, unit = (360, "deg") if conic else (100, "%")

    def rescaled(p):
        return ("%.6f" % ((p - p0) / (p1 - p0) * scale)).rstrip("0").rstrip(".") + unit
    return [" ".join(w if p is None else rescaled(p) for w, p in ws) for ws in parsed]


def render_of(text):
    kind, repeating, args = gradient_of(text)
    method = ""
    stops = list(args)
    for _ in range(2):
        if stops and GEOMETRY.match(stops[0]):
            m = re.search(r"\bin\s+[\w-]+(\s+(shorter|longer|increasing|decreasing)\s+hue)?", stops[0], re.I)
            if m:
                method = " " + m.group(0)
            stops.pop(0)
    stops = ", ".join(spanned(stops, kind == "conic", repeating))
    # The strip (the ring) holds one period of a repeating gradient, so it is
    # drawn repeating as written.
    rep = "repeating-" if repeating else ""
    if kind == "linear":
        return "strip", f"{rep}linear-gradient(to right{method}, {stops})"
    if kind == "radial":
        return "strip", f"{rep}radial-gradient(circle {STRIP_W}px at 0px {STRIP_H // 2}px{method}, {stops})"
    c = CONIC / 2
    return "conic", f"{rep}conic-gradient(from 0deg at {c}px {c}px{method}, {stops})"


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests/tools/css")
    ensure_tools()
    names = sorted(n[:-4] for n in os.listdir(corpus) if n.endswith(".css"))
    cases, y, conic_x = [], 0, 0
    for name in names:
        with open(os.path.join(corpus, name + ".css"), encoding="utf-8") as f:
            shape, css = render_of(f.read())
        cases.append((name, shape, css))
    # Strips first, one under the other; then the conic squares in a row.
    boxes = []
    for case in cases:
        if case[1] == "strip":
            boxes.append((case, 0, y, STRIP_W, STRIP_H))
            y += STRIP_H
    for case in cases:
        if case[1] == "conic":
            boxes.append((case, conic_x, y, CONIC, CONIC))
            conic_x += CONIC
    height = y + (CONIC if conic_x else 0)
    page = ["<!doctype html><html><head><style>html,body{margin:0;background:#000;overflow:hidden}"
            "div{position:absolute}</style></head><body>"]
    for (name, shape, css), x, top, w, h in boxes:
        page.append(f'<div style="left:{x}px;top:{top}px;width:{w}px;height:{h}px;background:{css}"></div>')
    page.append("</body></html>")
    with tempfile.TemporaryDirectory() as tmp:
        html, png = os.path.join(tmp, "page.html"), os.path.join(tmp, "shot.png")
        with open(html, "w") as f:
            f.write("\n".join(page))
        win_w = max(STRIP_W, conic_x)
        flags = ["--headless", "--disable-gpu", "--force-color-profile=srgb", "--hide-scrollbars",
                 "--force-device-scale-factor=1", f"--window-size={win_w},{height}", f"--screenshot={png}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        subprocess.run(["chromium"] + flags + ["file://" + html], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        ppm = subprocess.run(["convert", png, "ppm:-"], check=True, stdout=subprocess.PIPE).stdout
    # Binary PPM: "P6", width, height, maximum (255), one blank, the pixels.
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    if not fields or int(fields.group(1)) != win_w:
        sys.exit("the screenshot is no 8-bit PPM of the window's width")
    pixels = ppm[fields.end():]
    if len(pixels) != win_w * height * 3:
        sys.exit(f"the screenshot is {len(pixels)} bytes, not {win_w} x {height} pixels")

    def at(x, y):
        i = (y * win_w + x) * 3
        return pixels[i:i + 3]

    lines = ["# Chromium's colours of each gradient of this folder at t = k/255, made by tools/css-reference.py:"
             " name, then 256 RRGGBB"]
    for (name, shape, css), x0, top, w, h in boxes:
        keys = []
        for k in range(256):
            if shape == "strip":
                samples = [at(x0 + 10 * k, top + r) for r in range(h)]
            else:
                a = math.radians(360 * min(max(k / 255, 0.3 / 360), 359.7 / 360))
                c = CONIC / 2
                samples = [at(x0 + int(c + r * math.sin(a)), top + int(c - r * math.cos(a))) for r in range(150, 391, 10)]
            keys.append("".join("%02X" % round(sum(p[i] for p in samples) / len(samples)) for i in range(3)))
        lines.append(name + " " + " ".join(keys))
    with open(os.path.join(corpus, "browser.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(boxes)} gradients -> {os.path.join(corpus, 'browser.txt')}")


if __name__ == "__main__":
    main()
