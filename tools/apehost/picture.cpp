/*
 * Draws, converts and lays out Pictures of packed 0x00RRGGBB words: a procedural test card, image
 * loading and PNG saving through stb, resampling, and contact sheets. Per-pixel colour math works
 * in floating-point Rgb and is packed only at the end. The file and resize paths unpack words into
 * 3-byte RGB buffers for stb and pack the results back, so any top byte is lost. contact_sheet
 * ties the rest together: it resizes each tile, blits it onto a filled background and writes
 * labels with draw_text, which turns stb_easy_font quads into clipped filled rectangles.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace {

struct Rgb {
    float r, g, b;  // 0-1
};

// Clamps each channel to 0-1, scales it to 0-255 rounding half away from zero, and puts red in
// bits 16-23. For example {0.5, 1, 0} gives 128, 255, 0, i.e. 0x80FF00. Out-of-range values
// saturate rather than wrap.
uint32_t pack(Rgb c)
{
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// Anti-aliased coverage of a disc edge one pixel wide.
float coverage(float distance, float radius)
{
    // Ramps from 1 to 0 across the pixel that straddles the edge: with radius 42, a distance of
    // 41.5 or less gives 1, 42 gives 0.5, and 42.5 or more gives 0.
    return std::clamp(radius - distance + 0.5f, 0.0f, 1.0f);
}

// Each channel is a triangle wave over six sextants, clipped to 0-1, and the offsets 4 and 2 shift
// green and blue by a third of a turn. At h = 0 red's term is |0 - 3| - 1 = 2, clamped to 1, while
// green's |4 - 3| - 1 and blue's |2 - 3| - 1 are 0, giving pure red. At h = 1/3 green reaches 1
// and the others 0. A whole turn wraps back, so h = 1 is red again.
Rgb hue(float h)  // h in turns
{
    auto channel = [h](float offset) {
        float x = std::fabs(std::fmod(h * 6.0f + offset, 6.0f) - 3.0f) - 1.0f;
        return std::clamp(x, 0.0f, 1.0f);
    };
    return {channel(0.0f), channel(4.0f), channel(2.0f)};
}

// Linear interpolation per channel: t = 0 keeps a and t = 1 gives b. t is not clamped.
Rgb mix(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Light-like blend, so overlapping discs add up to white.
Rgb screen(Rgb a, Rgb b, float t)
{
    // Each channel is one minus the product of the inverses, so 0.5 with 0.5 gives 0.75 and
    // nothing ever darkens. t then fades from the original colour towards that result.
    Rgb s = {1 - (1 - a.r) * (1 - b.r), 1 - (1 - a.g) * (1 - b.g), 1 - (1 - a.b) * (1 - b.b)};
    return mix(a, s, t);
}

// Fills the half-open box [x0, x1) × [y0, y1) with one packed colour. The box is first clipped to
// the picture, so callers may pass boxes that hang off an edge, as the highlight frame and centred
// labels do.
void fill_rect(Picture& p, int x0, int y0, int x1, int y1, uint32_t color)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width);
    y1 = std::min(y1, p.height);
    for (int y = y0; y < y1; ++y)
        std::fill(&p.pixels[static_cast<size_t>(y) * p.width + x0], &p.pixels[static_cast<size_t>(y) * p.width + x1],
                  color);
}

// Copies src opaquely with its top-left corner at (x0, y0), skipping rows and columns that fall
// outside dst; nothing is blended.
void blit(Picture& dst, const Picture& src, int x0, int y0)
{
    for (int y = 0; y < src.height; ++y) {
        if (y0 + y < 0 || y0 + y >= dst.height)
            continue;
        for (int x = 0; x < src.width; ++x)
            if (x0 + x >= 0 && x0 + x < dst.width)
                dst.pixels[static_cast<size_t>(y0 + y) * dst.width + x0 + x] =
                    src.pixels[static_cast<size_t>(y) * src.width + x];
    }
}

constexpr int kTextScale = 2;
// Glyphs are drawn at twice the library's units, so a line of text is 14 pixels tall;
// contact_sheet sizes its title and label strips from this.
constexpr int kTextHeight = 7 * kTextScale;

// Scaled by kTextScale so it matches the width that draw_text paints.
int text_width(const std::string& text)
{
    return stb_easy_font_width(const_cast<char*>(text.c_str())) * kTextScale;
}

void draw_text(Picture& p, int x, int y, const std::string& text, uint32_t color)
{
    // stb_easy_font emits axis-aligned quads, 4 vertices of 16 bytes each.
    static char buffer[1 << 16];
    // This vertex colour goes into the buffer but is never read back: each quad is painted with
    // `color` instead.
    unsigned char rgba[4] = {255, 255, 255, 255};
    // Layout is made at the origin and offset by (x, y) when painting. The return value counts the
    // quads that fit in the static buffer, which every call shares.
    const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), rgba, buffer, sizeof buffer);
    for (int q = 0; q < quads; ++q) {
        // Vertices 0 and 2 sit at bytes 0 and 32 of each 64-byte quad and are opposite corners, so
        // together they bound the rectangle. Each is scaled, then offset: a library x of 5 drawn
        // at x = 10 lands at pixel 20.
        const float* v0 = reinterpret_cast<const float*>(buffer + q * 64);
        const float* v2 = reinterpret_cast<const float*>(buffer + q * 64 + 32);
        fill_rect(p, x + static_cast<int>(v0[0] * kTextScale), y + static_cast<int>(v0[1] * kTextScale),
                  x + static_cast<int>(v2[0] * kTextScale), y + static_cast<int>(v2[1] * kTextScale), color);
    }
}

}  // namespace

// Computes each pixel on its own, sampled at its centre (x + 0.5, y + 0.5). Layers go background,
// discs, ring, dots, then grey bar, so each later layer covers the earlier ones.
Picture test_card(int width, int height)
{
    Picture card(width, height);
    // At 320x240 s is 1 and the offsets below are pixels. A 640x480 card gets s = 2 and everything
    // doubles, while a wider aspect only spreads the layout out from the centre.
    const float s = std::min(width, height) / 240.0f;  // layout drawn for 320x240
    const float cx = width * 0.5f, cy = height * 0.5f;
    // The half-diagonal, e.g. 200 for 320x240, so `centre` falls from 1 at the middle to 0 at the
    // corners.
    const float corner = std::hypot(cx, cy);

    struct Disc {
        float x, y;
        Rgb color;
    };
    const float disc_r = 42 * s;
    const Disc discs[] = {
        {cx - 62 * s, cy - 30 * s, {1.0f, 0.1f, 0.1f}},
        {cx - 22 * s, cy - 30 * s, {0.1f, 1.0f, 0.1f}},
        {cx - 42 * s, cy + 4 * s, {0.15f, 0.2f, 1.0f}},
    };
    const float ring_x = cx + 82 * s, ring_y = cy - 14 * s, ring_in = 24 * s, ring_out = 48 * s;
    const float bar_x0 = 16 * s, bar_x1 = width - 16 * s, bar_y0 = height - 34 * s, bar_y1 = height - 14 * s;

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float u = px / width, v = py / height;
            const float centre = 1.0f - std::hypot(px - cx, py - cy) / corner;
            // Red runs from 0.08 to 0.80 left to right, green does the same top to bottom, and
            // blue goes from 0.1 at the corners to 0.7 at the centre.
            Rgb c = {0.08f + 0.72f * u, 0.08f + 0.72f * v, 0.1f + 0.6f * centre * centre};

            // Screened in order at 90% strength, so where discs overlap their colours add: red
            // over green gives about yellow.
            for (const Disc& d : discs)
                c = screen(c, d.color, 0.9f * coverage(std::hypot(px - d.x, py - d.y), disc_r));

            const float ring_d = std::hypot(px - ring_x, py - ring_y);
            // Inside the outer edge and outside the inner one, i.e. an annulus from 24s to 48s
            // around the ring's centre, soft on both sides.
            const float ring = std::min(coverage(ring_d, ring_out), 1.0f - coverage(ring_d, ring_in));
            if (ring > 0) {
                // atan2 over a full turn, plus 0.5, maps angles to 0-1. Directly right of the
                // centre gives 0.5 (cyan), and directly left gives 0 or 1 (red). Because y points
                // down, hues advance clockwise on screen.
                const float angle = std::atan2(py - ring_y, px - ring_x) / (2 * 3.14159265f) + 0.5f;
                c = mix(c, hue(angle), ring);
            }
            // Black and white dots inside the ring: the two ends of every key.
            c = mix(c, {0, 0, 0}, coverage(std::hypot(px - (ring_x - 9 * s), py - ring_y), 7 * s));
            // The dots sit 9s either side of the ring's centre with radius 7s, so they lie wholly
            // inside its hole: 16s is less than the inner radius of 24s.
            c = mix(c, {1, 1, 1}, coverage(std::hypot(px - (ring_x + 9 * s), py - ring_y), 7 * s));

            // The bar overrides everything beneath it. On 320x240 it spans x 16-304 and y 206-226,
            // and g runs from 0 to just under 1 across it.
            if (px >= bar_x0 && px < bar_x1 && py >= bar_y0 && py < bar_y1) {
                const float g = (px - bar_x0) / (bar_x1 - bar_x0);
                c = {g, g, g};
            }
            card.pixels[static_cast<size_t>(y) * width + x] = pack(c);
        }
    }
    return card;
}

// Asks stb_image for exactly three channels, so grey, grey-alpha and RGBA files all arrive as RGB,
// with any alpha discarded. `out` is replaced only on success, and `error` is set only on failure.
bool load_picture(const std::string& path, Picture& out, std::string& error)
{
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (!data) {
        error = std::string("cannot read ") + path + ": " + stbi_failure_reason();
        return false;
    }
    out = Picture(w, h);
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = data[3 * i] << 16 | data[3 * i + 1] << 8 | data[3 * i + 2];
    // The stb buffer is freed once its bytes are packed.
    stbi_image_free(data);
    return true;
}

bool save_png(const std::string& path, const Picture& picture)
{
    // The top byte is carried through the effect but is not alpha: drop it.
    std::vector<unsigned char> rgb(picture.pixels.size() * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const uint32_t p = picture.pixels[i];
        rgb[3 * i] = static_cast<unsigned char>(p >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(p >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(p);
    }
    // The stride is width * 3 because the rows are packed tightly. stb returns zero on failure,
    // which maps to false.
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, rgb.data(), picture.width * 3) != 0;
}

// Resamples through stb_image_resize on 3-byte RGB buffers; a stride of 0 tells the library the
// rows are tight. Any top byte of the input is dropped, and the result's top byte is 0.
Picture resized(const Picture& picture, int width, int height)
{
    std::vector<unsigned char> src(picture.pixels.size() * 3), dst(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        src[3 * i] = static_cast<unsigned char>(picture.pixels[i] >> 16);
        src[3 * i + 1] = static_cast<unsigned char>(picture.pixels[i] >> 8);
        src[3 * i + 2] = static_cast<unsigned char>(picture.pixels[i]);
    }
    stbir_resize_uint8(src.data(), picture.width, picture.height, 0, dst.data(), width, height, 0, 3);
    Picture out(width, height);
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = dst[3 * i] << 16 | dst[3 * i + 1] << 8 | dst[3 * i + 2];
    return out;
}

// Every tile is scaled to one size, taken from the first tile's aspect. A first tile of 320x240 at
// tile_width 160 gives tile_height 120, and every other tile is stretched to that size. columns
// must be positive.
Picture contact_sheet(const std::vector<Tile>& tiles, int columns, int tile_width, const std::string& title)
{
    constexpr uint32_t kBackground = 0x1C1C20, kText = 0xD8D8D8, kTitle = 0xFFFFFF, kHighlight = 0xFFD040;
    constexpr int kGap = 10, kLabel = kTextHeight + 10;
    if (tiles.empty())
        return Picture();

    const Picture& first = *tiles.front().picture;
    const int tile_height = std::max(1, first.height * tile_width / std::max(1, first.width));
    // Rows round up: 7 tiles in 3 columns need 3 rows.
    const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
    const int title_height = title.empty() ? 0 : kTextHeight + 2 * kGap;
    // Each cell holds the tile, a 24-pixel label strip and a gap, and a 10-pixel margin leads each
    // axis. 3 columns of 160 make 10 + 3 × 170 = 520 pixels across.
    Picture sheet(kGap + columns * (tile_width + kGap), title_height + kGap + rows * (tile_height + kLabel + kGap),
                  kBackground);
    if (!title.empty())
        draw_text(sheet, kGap, kGap + 2, title, kTitle);

    for (size_t i = 0; i < tiles.size(); ++i) {
        const int x = kGap + static_cast<int>(i % columns) * (tile_width + kGap);
        const int y = title_height + kGap + static_cast<int>(i / columns) * (tile_height + kLabel + kGap);
        if (tiles[i].highlight)
            fill_rect(sheet, x - 3, y - 3, x + tile_width + 3, y + tile_height + 3, kHighlight);
        blit(sheet, resized(*tiles[i].picture, tile_width, tile_height), x, y);
        const std::string& label = tiles[i].label;
        // Centred under the tile. A label wider than the tile gets a negative offset and spills
        // past both sides; fill_rect clips it at the sheet's edges.
        draw_text(sheet, x + (tile_width - text_width(label)) / 2, y + tile_height + 7, label,
                  tiles[i].highlight ? kHighlight : kText);
    }
    return sheet;
}
