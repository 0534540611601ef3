/*
 * Converts colours between RGB and HSV, finds colour names, packs colours into 0x00RRGGBB words
 * and parses hex digits and colour options. The included X11 list is packed at compile time into
 * one block of names reached by 16-bit offsets, which find_x11 searches by halving. That search,
 * like the one over kCssOnly, only works if the names are sorted in byte order as they read after
 * normalisation. Every name lookup first goes through normalized, and css_color tries the CSS-only
 * table before X11, so its entries win.
 */
#include "gradients/color.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// One table record; `name` ends with a NUL, and the packing and searches rely on that.
struct NamedColor {
    const char* name;
    uint8_t r, g, b;
};

constexpr NamedColor kX11Source[] = {
#include "gradients/x11_colors.inc"
};
constexpr size_t kX11Count = std::size(kX11Source);

// Each name's length plus one for its terminator, so the packed block has exactly the room the
// names need: "red" and "tan" give 8.
constexpr size_t x11_name_bytes()
{
    size_t n = 0;
    for (const NamedColor& c : kX11Source)
        n += std::char_traits<char>::length(c.name) + 1;
    return n;
}

// The same table packed at compile time: the names one after another, each
// found by a 16-bit offset, instead of a pointer (and its relocation) each.
struct PackedColors {
    char names[x11_name_bytes()];
    uint16_t offset[kX11Count];
    uint8_t rgb[kX11Count][3];
};

// Records where each name starts before copying it and its terminator, so offset[i] and rgb[i]
// stay parallel to kX11Source[i]: names "aa" and "b" get offsets 0 and 3.
constexpr PackedColors pack_x11()
{
    PackedColors t{};
    size_t at = 0;
    for (size_t i = 0; i < kX11Count; ++i) {
        t.offset[i] = static_cast<uint16_t>(at);
        for (const char* p = kX11Source[i].name; *p; ++p)
            t.names[at++] = *p;
        t.names[at++] = '\0';
        t.rgb[i][0] = kX11Source[i].r;
        t.rgb[i][1] = kX11Source[i].g;
        t.rgb[i][2] = kX11Source[i].b;
    }
    return t;
}

constexpr PackedColors kX11 = pack_x11();
static_assert(x11_name_bytes() < 65536, "offsets are 16-bit");

// Narrows lo to the first entry whose name is not below `key`, then checks for an exact match; lo
// equal to kX11Count means the key sorts after every name.
bool find_x11(const std::string& key, uint8_t rgb[3])
{
    size_t lo = 0, hi = kX11Count;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (key.compare(kX11.names + kX11.offset[mid]) > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == kX11Count || key != kX11.names + kX11.offset[lo])
        return false;
    std::memcpy(rgb, kX11.rgb[lo], 3);
    return true;
}

// CSS differs from X11 here; looked up first.
constexpr NamedColor kCssOnly[] = {
    {"aqua", 0, 255, 255},     {"crimson", 220, 20, 60}, {"fuchsia", 255, 0, 255},
    {"gray", 128, 128, 128},   {"green", 0, 128, 0},     {"grey", 128, 128, 128},
    {"indigo", 75, 0, 130},    {"lime", 0, 255, 0},      {"maroon", 128, 0, 0},
    {"olive", 128, 128, 0},    {"purple", 128, 0, 128},  {"rebeccapurple", 102, 51, 153},
    {"silver", 192, 192, 192}, {"teal", 0, 128, 128},
};

// Drops spaces and underscores and lowers only ASCII A-Z, so "Light Sky_Blue" becomes
// "lightskyblue"; every other byte passes unchanged.
std::string normalized(std::string_view name)
{
    std::string out;
    for (char ch : name) {
        if (ch == ' ' || ch == '_')
            continue;
        out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    return out;
}

// The same lower-bound search as find_x11, through std::lower_bound: the comparator holds while an
// entry's name sorts below the key.
template <size_t N>
bool find(const NamedColor (&table)[N], const std::string& key, uint8_t rgb[3])
{
    const auto it = std::lower_bound(std::begin(table), std::end(table), key,
                                     [](const NamedColor& c, const std::string& k) { return k.compare(c.name) > 0; });
    if (it == std::end(table) || key != it->name)
        return false;
    rgb[0] = it->r;
    rgb[1] = it->g;
    rgb[2] = it->b;
    return true;
}

bool is_digit(unsigned char ch)
{
    return ch >= '0' && ch <= '9';
}

// Up to three digits as a number; -1 for anything else.
int small_number(std::string_view digits)
{
    // Returns at most 999, so each caller checks its own upper bound.
    if (digits.empty() || digits.size() > 3)
        return -1;
    int n = 0;
    for (char ch : digits) {
        if (!is_digit(static_cast<unsigned char>(ch)))
            return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

double clamp01(double v)
{
    // NaN maps to 0 here because std::clamp would pass NaN through, since every comparison with it
    // is false.
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

}  // namespace

// Hue is a fraction of a turn. Grey and black leave h and s at 0. For (1, 0.5, 0), red is largest,
// delta is 1, and h is 0.5 / 6 ≈ 0.083, which is 30 degrees.
Hsv rgb_to_hsv(const Rgba& c)
{
    const double mx = std::max({c.r, c.g, c.b});
    const double mn = std::min({c.r, c.g, c.b});
    Hsv out;
    out.v = mx;
    const double delta = mx - mn;
    if (mx <= 0 || delta <= 0)
        return out;
    out.s = delta / mx;
    double h;
    if (c.r == mx)
        h = (c.g - c.b) / delta;
    else if (c.g == mx)
        h = 2 + (c.b - c.r) / delta;
    else
        h = 4 + (c.r - c.g) / delta;
    h /= 6;
    // Red largest with blue above green gives a negative hue, which wraps: (1, 0, 0.5) gives
    // -0.083, then 0.917.
    if (h < 0)
        h += 1;
    out.h = h;
    return out;
}

Rgba hsv_to_rgb(const Hsv& c, double alpha)
{
    const double s = clamp01(c.s), v = clamp01(c.v);
    if (s <= 0)
        return {v, v, v, alpha};
    // Wraps any finite hue into one turn, so 1.25 becomes 0.25 and -0.25 becomes 0.75.
    double h = std::isfinite(c.h) ? c.h - std::floor(c.h) : 0.0;
    h *= 6;
    // Rounding can make h reach 6: a hue just below zero wraps to exactly 1.0. The min keeps that
    // case in the last sector.
    const int sector = std::min(static_cast<int>(h), 5);
    const double f = h - sector;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (sector) {
    case 0: return {v, t, p, alpha};
    case 1: return {q, v, p, alpha};
    case 2: return {p, v, t, alpha};
    case 3: return {p, q, v, alpha};
    case 4: return {t, p, v, alpha};
    default: return {v, p, q, alpha};
    }
}

bool x11_color(std::string_view name, uint8_t rgb[3])
{
    const std::string key = normalized(name);
    // Handles "grayN" and "greyN" before the table. N is scaled to a byte rounding half up, so
    // gray50 gives (50*255+50)/100 = 128. N above 100 is refused. Plain "gray", or more than three
    // digits, falls to the table.
    if (key.size() > 4 && (key.compare(0, 4, "gray") == 0 || key.compare(0, 4, "grey") == 0)
        && small_number(std::string_view(key).substr(4)) >= 0) {
        const int n = small_number(std::string_view(key).substr(4));
        if (n > 100)
            return false;
        rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>((n * 255 + 50) / 100);
        return true;
    }
    return find_x11(key, rgb);
}

bool css_color(std::string_view name, uint8_t rgb[3])
{
    const std::string key = normalized(name);
    return find(kCssOnly, key, rgb) || find_x11(key, rgb);
}

// With `over`, each channel is a linear blend weighted by alpha. Red at alpha 0.5 over white gives
// r 1 and g, b 0.5, and lround(127.5) = 128 makes 0xFF8080.
uint32_t to_color_word(const Rgba& c, const std::optional<Rgba>& over)
{
    double r = clamp01(c.r), g = clamp01(c.g), b = clamp01(c.b);
    if (over) {
        const double a = clamp01(c.a);
        r = r * a + clamp01(over->r) * (1 - a);
        g = g * a + clamp01(over->g) * (1 - a);
        b = b * a + clamp01(over->b) * (1 - a);
    }
    auto byte = [](double v) { return static_cast<uint32_t>(std::lround(v * 255.0)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

bool parse_hex_digits(std::string_view digits, uint8_t rgba[4])
{
    const size_t n = digits.size();
    if (n != 3 && n != 4 && n != 6 && n != 8)
        return false;
    // With one digit a channel, multiplying by 17 repeats the digit, so "f" gives 255 and "8"
    // gives 136. Alpha is set first because the 3- and 6-digit forms fill only three bytes.
    const size_t per = n <= 4 ? 1 : 2;  // digits a channel
    rgba[3] = 255;
    for (size_t i = 0; i < n; i += per) {
        int v = 0;
        for (size_t j = i; j < i + per; ++j) {
            const char ch = digits[j];
            // Or-ing 0x20 lowers ASCII A-F so both cases are read.
            const int d = is_digit(static_cast<unsigned char>(ch)) ? ch - '0'
                          : (ch | 0x20) >= 'a' && (ch | 0x20) <= 'f' ? (ch | 0x20) - 'a' + 10
                                                                     : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        rgba[i / per] = static_cast<uint8_t>(per == 1 ? v * 17 : v);
    }
    return true;
}

std::optional<Rgba> parse_color_option(std::string_view text)
{
    uint8_t rgb[4];
    if (!text.empty() && text[0] == '#') {
        // Only "#rgb" and "#rrggbb" pass this length check, so alpha forms are refused even though
        // parse_hex_digits reads them.
        if (text.size() != 4 && text.size() != 7)
            return std::nullopt;
        if (!parse_hex_digits(text.substr(1), rgb))
            return std::nullopt;
    } else if (text.find(',') != std::string_view::npos) {
        int values[3], n = 0;
        size_t start = 0;
        // Each part must be one to three bare digits, so "1, 2, 3" fails on " 2".
        while (n < 3) {
            const size_t end = std::min(text.find(',', start), text.size());
            const int part = small_number(text.substr(start, end - start));
            if (part < 0)
                return std::nullopt;
            values[n++] = part;
            if (values[n - 1] > 255)
                return std::nullopt;
            start = end + 1;
            if (end == text.size())
                break;
        }
        // start passes the text's end only when the third part ran to the end. "1,2,3,4" stops at
        // 6 of its 7 characters and is refused; "1,2" leaves n at 2.
        if (n != 3 || start <= text.size())
            return std::nullopt;
        for (int i = 0; i < 3; ++i)
            rgb[i] = static_cast<uint8_t>(values[i]);
    } else if (!css_color(text, rgb)) {
        return std::nullopt;
    }
    // Every parsed option is opaque.
    return Rgba{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0};
}
