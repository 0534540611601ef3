// Colours as the readers see them: floating-point RGBA in 0-1, with the
// conversions and colour names that the gradient formats use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

// Hue, saturation and value, all three in 0-1.
struct Hsv {
    double h = 0, s = 0, v = 0;
};

Hsv rgb_to_hsv(const Rgba& c);
Rgba hsv_to_rgb(const Hsv& c, double alpha);

// X11 names (what GMT colour tables use): case and spaces ignored, "grayN"
// and "greyN" for N in 0-100 included. Bytes in red, green, blue order.
bool x11_color(std::string_view name, uint8_t rgb[3]);

// CSS names for SVG: the X11 table with the few names CSS defines otherwise
// (gray, green, maroon, purple) and those X11 lacks (lime, teal, ...).
bool css_color(std::string_view name, uint8_t rgb[3]);

// The colour word 0x00RRGGBB of a colour: transparency dropped, or with
// `over` given, the colour composed over that opaque colour. Each channel
// rounds to the nearest byte.
uint32_t to_color_word(const Rgba& c, const std::optional<Rgba>& over);

// Hex digits without their "#": "rgb", "rgba", "rrggbb" or "rrggbbaa", as
// red, green, blue and alpha bytes (alpha 255 when not given); false for
// any other count or a character that is no hex digit.
bool parse_hex_digits(std::string_view digits, uint8_t rgba[4]);

// "#rrggbb", "#rgb", "r,g,b" (bytes) or a CSS name, for --over and the like.
std::optional<Rgba> parse_color_option(std::string_view text);

inline int channel(uint32_t word, int i)  // 0 red, 1 green, 2 blue
{
    return static_cast<int>((word >> (16 - 8 * i)) & 0xFFu);
}
