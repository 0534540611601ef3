/*
 * Turns a sorted list of map points into the bytes of one of five formats, picked by write_map.
 * Each writer first checks the point count through check_points. The ggr and cpt writers draw on
 * the same spans, so both show the segments the bake shows; the SVG writer emits the points as
 * stops directly. The PNG strip is built from baked_table and handed to stb, whose callback
 * append_bytes collects the output into a string. Numbers in text formats go through fixed, so the
 * locale of the process never changes a decimal point.
 */
#include "tools/huegrade/writers.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <stb_image_write.h>

#include "persist/map_file.h"
#include "gradients/color.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 characters is cut to fit the buffer; a negative return from vsnprintf
// gives an empty string.
std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return std::string(buf, static_cast<size_t>(std::max(0, std::min<int>(n, sizeof buf - 1))));
}

// `v` with `decimals` digits after a '.', as "%.*f" prints it in the C
// locale, whatever locale the process runs in.
std::string fixed(double v, int decimals)
{
    char buf[64];
    // to_chars never consults the locale. A value too long for 64 characters fails here instead of
    // being cut.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        throw std::runtime_error("number too long to write");
    return std::string(buf, r.ptr);
}

// Spans between consecutive points at distinct positions, with the constant
// stretches below the first and above the last: a span starts from the last
// point at its left position and ends at the first point at its right one,
// as the bake does.
struct Span {
    int left, right;
    uint32_t from, to;
};

// Positions are clamped to 0-255 first. Example: red at 40, green at 40 and blue at 200 give
// [0,40] red to red, [40,200] green to blue (the later of the two points at 40), and [200,255]
// blue to blue.
std::vector<Span> spans(const std::vector<MapPoint>& points)
{
    std::vector<Span> out;
    auto pos = [](const MapPoint& p) { return std::clamp<int32_t>(p.position, 0, 255); };
    if (pos(points.front()) > 0)
        out.push_back({0, pos(points.front()), points.front().color, points.front().color});
    for (size_t j = 0; j + 1 < points.size(); ++j)
        if (pos(points[j + 1]) > pos(points[j]))
            out.push_back({pos(points[j]), pos(points[j + 1]), points[j].color, points[j + 1].color});
    // Points all at 0 still yield one span [0,255] in the last colour, so every list of points
    // gives at least one span.
    if (pos(points.back()) < 255 || out.empty())
        out.push_back({pos(points.back()) < 255 ? pos(points.back()) : 0, 255, points.back().color, points.back().color});
    return out;
}

// Channels scaled to 0-1 with six decimals; alpha is always written as 1.
std::string ggr_color(uint32_t c)
{
    return fixed(channel(c, 0) / 255.0, 6) + " " + fixed(channel(c, 1) / 255.0, 6) + " " + fixed(channel(c, 2) / 255.0, 6) +
           " 1.000000";
}

std::string hex(uint32_t c)
{
    return format("#%02x%02x%02x", channel(c, 0), channel(c, 1), channel(c, 2));
}

std::string slash(uint32_t c)
{
    return format("%d/%d/%d", channel(c, 0), channel(c, 1), channel(c, 2));
}

// Control characters become spaces. The apostrophe is kept, because the result only ever goes
// inside double quotes.
std::string xml_escape(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
        }
    }
    return out;
}

// Names go on one line of their own.
std::string one_line(const std::string& s)
{
    std::string out;
    for (char ch : s)
        out += (ch == '\n' || ch == '\r') ? ' ' : ch;
    return out;
}

void check_points(const std::vector<MapPoint>& points)
{
    if (points.empty() || points.size() > static_cast<size_t>(kMaxMapPoints))
        throw std::invalid_argument("a map holds 1 to 256 points");
}

// stb's write callback: `context` is the std::string that encode_png passes, and each chunk is
// appended to it in order.
void append_bytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

bool writable(Format f)
{
    return f == Format::Hgd || f == Format::Ggr || f == Format::Svg || f == Format::Cpt || f == Format::Png;
}

std::string write_hgd(const std::vector<MapPoint>& points)
{
    check_points(points);
    // The buffer is sized by map_file_size, and encode_map_file then fills every byte of it.
    std::string out(map_file_size(static_cast<int32_t>(points.size())), '\0');
    encode_map_file(points.data(), static_cast<int32_t>(points.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string write_ggr(const std::string& name, const std::vector<MapPoint>& points)
{
    check_points(points);
    const std::vector<Span> s = spans(points);
    // The header is the name on one line, followed by the number of segments that follow.
    std::string out = "GIMP Gradient\nName: " + one_line(name) + "\n" + std::to_string(s.size()) + "\n";
    for (size_t i = 0; i < s.size(); ++i) {
        const Span& span = s[i];
        // GIMP gives a boundary to the segment on its left, the bake to the
        // one on its right: a hard step ends its left segment a hair early.
        auto edge = [&](size_t j) {
            const double at = s[j].right / 255.0;
            return j + 1 < s.size() && s[j].to != s[j + 1].from ? at - 1e-7 : at;
        };
        // Example: spans [0,128] red and [128,255] blue. The first segment ends at 128/255 - 1e-7,
        // because the colours differ there. The second starts at that same edge, so the segments
        // meet with no gap, and the middle value is the midpoint of each segment.
        const double l = i == 0 ? span.left / 255.0 : edge(i - 1), r = edge(i);
        out += fixed(l, 9) + " " + fixed((l + r) / 2, 9) + " " + fixed(r, 9) + " " + ggr_color(span.from) + " " +
               ggr_color(span.to) + " 0 0 0 0\n";
    }
    return out;
}

std::string write_svg(const std::string& name, const std::vector<MapPoint>& points)
{
    check_points(points);
    const std::string id = xml_escape(name);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"32\" viewBox=\"0 0 256 32\">\n"
                      "  <defs>\n    <linearGradient id=\"" + id + "\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">\n";
    // When every point sits at 255, this is false and every one of them is written.
    const bool some_below_top = std::clamp<int32_t>(points.front().position, 0, 255) < 255;
    bool top_written = false;
    for (const MapPoint& p : points) {
        const int pos = std::clamp<int32_t>(p.position, 0, 255);
        // Of several points at the top the bake shows only the first.
        if (pos == 255 && some_below_top && top_written)
            continue;
        top_written = top_written || pos == 255;
        // Rounded down, so that a hard step never moves past its entry.
        const double offset = std::floor(pos * 1e9 / 255.0) / 1e9;
        out += "      <stop offset=\"" + fixed(offset, 9) + "\" stop-color=\"" + hex(p.color) + "\"/>\n";
    }
    out += "    </linearGradient>\n  </defs>\n  <rect width=\"256\" height=\"32\" fill=\"url(#" + id + ")\"/>\n</svg>\n";
    return out;
}

std::string write_cpt(const std::string& name, const std::vector<MapPoint>& points)
{
    check_points(points);
    std::string out = "# " + one_line(name) + "\n# COLOR_MODEL = RGB\n";
    for (const Span& span : spans(points))
        out += format("%d\t", span.left) + slash(span.from) + format("\t%d\t", span.right) + slash(span.to) + "\n";
    // B, F and N are the background, foreground and no-data colours of a GMT table: the first
    // point's colour, the last point's colour and a fixed grey.
    out += "B\t" + slash(points.front().color) + "\nF\t" + slash(points.back().color) + "\nN\t128/128/128\n";
    return out;
}

std::string encode_png(const uint8_t* rgba, int width, int height)
{
    std::string out;
    // The stride is width * 4, so rows must be packed with no padding.
    if (!stbi_write_png_to_func(append_bytes, &out, width, height, 4, rgba, width * 4))
        throw std::runtime_error("PNG encoding failed");
    return out;
}

std::string write_png_strip(const std::vector<MapPoint>& points, int height)
{
    check_points(points);
    const MapTable table = baked_table(points);
    // One row holds kMapTableSize pixels of 4 bytes each. Every row is the same, and alpha is
    // always 255.
    std::vector<uint8_t> rgba(static_cast<size_t>(kMapTableSize) * 4 * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int k = 0; k < kMapTableSize; ++k) {
            uint8_t* px = &rgba[(static_cast<size_t>(y) * kMapTableSize + k) * 4];
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = static_cast<uint8_t>(channel(table.entry[k], ch));
            px[3] = 255;
        }
    return encode_png(rgba.data(), kMapTableSize, height);
}

std::string write_map(Format f, const std::string& name, const std::vector<MapPoint>& points)
{
    switch (f) {
    case Format::Hgd: return write_hgd(points);
    case Format::Ggr: return write_ggr(name, points);
    case Format::Svg: return write_svg(name, points);
    case Format::Cpt: return write_cpt(name, points);
    case Format::Png: return write_png_strip(points);
    // Any format that writable refuses ends here as an exception.
    default: throw std::invalid_argument(std::string("cannot write a ") + format_name(f));
    }
}

// Example: "My grad/2.0" becomes "My_grad_2.0" and "..x" becomes "__x". Bytes of 0x80 and above
// each become '_', and the result stops at 100 characters.
std::string safe_file_name(const std::string& name)
{
    std::string out;
    for (char ch : name) {
        const unsigned char u = static_cast<unsigned char>(ch);
        out += (std::isalnum(u) && u < 0x80) || ch == '-' || ch == '_' || ch == '.' ? ch : '_';
        if (out.size() >= 100)
            break;
    }
    while (!out.empty() && out.front() == '.')
        out.front() = '_';
    return out.empty() ? "gradient" : out;
}
