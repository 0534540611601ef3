// Maps as text: what the gradient editor copies and pastes, and what
// `huegrade convert` reads from a .txt file, so that both make the same map
// of the same text. Three forms, tried in this order:
//  - a CSS gradient (gradients/css_gradient.h), read as a browser draws it,
//    so that a gradient is never read as the list of its hex colours;
//  - lines of "position #RRGGBB", positions 0-255: exactly these points;
//  - a list of colours as palette sites and design tools export them
//    ("#e63946, #f1faee", "e63946-f1faee-a8dadc", one colour a line, a share
//    link ending in "264653-2a9d8f", CSS custom properties or SCSS variables
//    "--charcoal: #264653ff;", a JSON object of names and colours), spread
//    evenly from 0 to 255 in their order. Colours are "#rgb", "#rgba",
//    "#rrggbb", "#rrggbbaa" or bare words of exactly 6 or 8 hex digits
//    ("bad" or "cafe" is no colour); 8-digit ones are composed over black.
//    Names (before ":"), selectors (before "{") and comments are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gradients/gradient.h"
#include "gradients/read_status.h"

// Text larger than this is refused unread: a map of 256 points as text
// takes about 3 KiB.
constexpr size_t kMaxMapTextBytes = size_t{64} << 10;

// Appends the CSS gradient (Gradient::Kind::Css) or one gradient of the
// points (Gradient::Kind::Points, ids 0 to n-1 in the order given), named
// `stem`, or returns false with the status:
// no colours, anything but the two forms, more than kMaxMapPoints points,
// or more than kMaxMapTextBytes bytes.
bool read_map_text(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                   ReadStatus& status);

// What the forms look like, for messages: "a CSS gradient, lines of ... or a list of ...".
extern const char kMapTextForms[];
