#!/usr/bin/python3
"""The browser's colours of the CSS gradient corpus, kept as test fixtures.

    tools/css-reference.py [CORPUS_DIR]     (default tests/tools/css)

Renders every CORPUS_DIR/*.css headless in Debian's Chromium (installed first
when missing) and writes CORPUS_DIR/browser.txt: one line per gradient, its
name and the 256 colours the browser drew at t = k/255, k = 0..255, along the
gradient line (linear), the ray (radial) or the turn (conic). `make test`
compares the readers' maps with that file and needs no browser.

How it reads a browser's drawing:
- The page is black: a gradient's transparency shows composed over black, as
  the reader composes it.
- The geometry of each text is replaced (direction, shape, size, start angle)
  and its stops and interpolation kept, so that one strip 2,551 pixels wide
  holds the line from 0% to 100%: pixel x samples t = (x + 0.5) / 2551, so key
  k sits at x = 10k within 0.0002 of k/255. A radial gradient is drawn as a
  circle of radius 2,551 centred on the strip's left end; a conic one in a
  square, read around a ring at radii 150-390.
- Chromium dithers smooth gradients (neighbours differ by 1): each key is the
  mean of the 8 rows of its column (or of the ring's radii), rounded.
- browser-render.txt names cases the page cannot derive from their text (a
  repeating gradient, drawn over a wider strip so that the window holds one
  period).
"""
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
    if repeating:
        raise ValueError("a repeating gradient needs a line in browser-render.txt")
    stops = ", ".join(stops)
    if kind == "linear":
        return "strip", STRIP_W, f"linear-gradient(to right{method}, {stops})"
    if kind == "radial":
        return "strip", STRIP_W, f"radial-gradient(circle {STRIP_W}px at 0px {STRIP_H // 2}px{method}, {stops})"
    c = CONIC / 2
    return "conic", CONIC, f"conic-gradient(from 0deg at {c}px {c}px{method}, {stops})"


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests/tools/css")
    ensure_tools()
    overrides = {}
    with open(os.path.join(corpus, "browser-render.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, width, css = line.split(None, 2)
                overrides[name] = ("strip", int(width), css.strip())
    names = sorted(n[:-4] for n in os.listdir(corpus) if n.endswith(".css"))
    cases, y, conic_x, conic_y = [], 0, 0, None
    for name in names:
        with open(os.path.join(corpus, name + ".css"), encoding="utf-8") as f:
            shape, width, css = overrides.get(name) or render_of(f.read())
        cases.append([name, shape, width, css])
    # Strips first, one under the other; then the conic squares in a row.
    boxes = []
    for case in cases:
        if case[1] == "strip":
            boxes.append((case, 0, y, case[2], STRIP_H))
            y += STRIP_H
    for case in cases:
        if case[1] == "conic":
            boxes.append((case, conic_x, y, CONIC, CONIC))
            conic_x += CONIC
    height = y + (CONIC if conic_x else 0)
    page = ["<!doctype html><html><head><style>html,body{margin:0;background:#000;overflow:hidden}"
            "div{position:absolute}</style></head><body>"]
    for (name, shape, width, css), x, top, w, h in boxes:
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

    import math
    lines = ["# Chromium's colours of each gradient of this folder at t = k/255, made by tools/css-reference.py:"
             " name, then 256 RRGGBB"]
    for (name, shape, width, css), x0, top, w, h in boxes:
        keys = []
        for k in range(256):
            if shape == "strip":
                # Over a strip wider than the window (one period of a repeating
                # gradient drawn at `width`), the same columns as over 2,551.
                x = round(STRIP_W * k / 255 - 0.5)
                x = min(max(x, 0), STRIP_W - 1)
                samples = [at(x0 + x, top + r) for r in range(h)]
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
