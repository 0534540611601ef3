// CSS gradients as a browser draws them: the first linear-, radial- or
// conic-gradient() in a piece of text (a declaration, a whole rule, a
// fallback line before it), its colour stops read by the rules of CSS, and
// the colours interpolated in the gradient's colour space. The direction,
// shape and size are geometry, not colours: the gradient is read along its
// line, ray or turn from its first stop to its last (of a repeating one, one
// period), wherever on the line they stand, run on to the line's end where a
// hard stop there would leave the end colour no width. Transparency is
// interpolated premultiplied, as browsers do, and the result composed over
// black, what a visualization's effect stands on; the palette forms of
// map_text compose their 8-digit colours the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gradients/gradient.h"

// Interpolation spaces, and how a hue goes from one stop to the next.
enum CssSpace : int { kCssSrgb, kCssSrgbLinear, kCssLab, kCssOklab, kCssLch, kCssOklch, kCssHsl, kCssHwb, kCssXyz65, kCssXyz50 };
enum CssHue : int { kHueShorter, kHueLonger, kHueIncreasing, kHueDecreasing };

// Colour stops a gradient may hold after its hints are drawn out (each as
// nine stops, as browsers draw a hint): a cap on what any text can make the
// reader keep.
constexpr size_t kMaxCssStops = 4096;

// Whether the text holds a gradient function outside comments, so that paste
// reads it as CSS before trying it as a list of hex colours.
bool holds_css_gradient(const uint8_t* data, size_t size);

// The colour of a Gradient::Kind::Css at t in 0-1, composed over black.
Rgba sample_css(const Gradient& g, double t);
