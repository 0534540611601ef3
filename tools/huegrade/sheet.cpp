/*
 * Draws a contact sheet into a fresh Picture: a grid of cells, each with a text label above a
 * colour strip. render_sheet computes the grid and paints each cell. fill paints rectangles
 * clipped to the picture, and draw_text rasterises stb_easy_font's quads at twice their size as
 * dark fills.
 */
#include "tools/huegrade/sheet.h"

#include <algorithm>
#include <cstring>

#include <stb_easy_font.h>

#include "gradients/color.h"

namespace {

constexpr int kStripWidth = 512, kStripHeight = 36, kLabelHeight = 20, kMargin = 14;

void fill(Picture& pic, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b)
{
    // Clipping lets callers pass rectangles that lie partly off the picture; an empty or inverted
    // rectangle paints nothing.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, pic.width), y1 = std::min(y1, pic.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* px = &pic.rgba[(static_cast<size_t>(y) * pic.width + x) * 4];
            px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
        }
}

// stb_easy_font's quads, drawn at twice their size.
void draw_text(Picture& pic, int x, int y, const std::string& label, int max_width)
{
    std::string shown = label;
    // Characters are dropped from the end until the doubled width fits, so a long label is cut
    // rather than spilling into the next cell.
    while (!shown.empty() && 2 * stb_easy_font_width(shown.data()) > max_width)
        shown.pop_back();
    // The buffer is shared across calls; stb_easy_font_print stops emitting quads when it is full.
    static char buffer[60000];
    const int quads = stb_easy_font_print(0, 0, shown.data(), nullptr, buffer, sizeof buffer);
    for (int q = 0; q < quads; ++q) {
        float v[4][4];
        // Each quad is four 16-byte vertices, and x and y are the first two floats of each.
        // Vertices 0 and 2 are opposite corners.
        std::memcpy(v, buffer + q * 64, 64);
        const int qx0 = static_cast<int>(v[0][0]) * 2, qy0 = static_cast<int>(v[0][1]) * 2;
        const int qx1 = static_cast<int>(v[2][0]) * 2, qy1 = static_cast<int>(v[2][1]) * 2;
        fill(pic, x + qx0, y + qy0, x + qx1, y + qy1, 32, 32, 32);
    }
}

}  // namespace

Picture render_sheet(const std::vector<SheetEntry>& entries, int columns)
{
    // Columns are kept between 1 and the entry count. For example, 10 requested columns with 5
    // entries become 5.
    columns = std::clamp<int>(columns, 1, std::max<int>(1, static_cast<int>(entries.size())));
    const int rows = static_cast<int>((entries.size() + columns - 1) / columns);
    // A cell is 526 x 70 pixels. Five entries in 3 columns give 2 rows and a picture of 1592 x
    // 154; with no entries one empty row is still laid out, giving a height of 84.
    const int cell_w = kStripWidth + kMargin, cell_h = kLabelHeight + kStripHeight + kMargin;
    Picture pic;
    pic.width = kMargin + columns * cell_w;
    pic.height = kMargin + std::max(rows, 1) * cell_h;
    // The pixels start zeroed and are then painted grey with full alpha by fill.
    pic.rgba.assign(static_cast<size_t>(pic.width) * pic.height * 4, 0);
    fill(pic, 0, 0, pic.width, pic.height, 236, 236, 236);
    for (size_t i = 0; i < entries.size(); ++i) {
        const int x = kMargin + static_cast<int>(i % columns) * cell_w;
        const int y = kMargin + static_cast<int>(i / columns) * cell_h;
        draw_text(pic, x, y + 2, entries[i].label, kStripWidth);
        const int top = y + kLabelHeight;
        for (int k = 0; k < kMapTableSize; ++k) {
            const uint32_t c = entries[i].table[k];
            // Entry k covers pixel columns 2k and 2k + 1, with channels 0-2 of the packed value
            // used as red, green and blue.
            fill(pic, x + 2 * k, top, x + 2 * k + 2, top + kStripHeight, static_cast<uint8_t>(channel(c, 0)),
                 static_cast<uint8_t>(channel(c, 1)), static_cast<uint8_t>(channel(c, 2)));
        }
    }
    return pic;
}
