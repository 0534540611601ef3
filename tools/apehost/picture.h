// Pictures in the host's frame format (one 32-bit word 0x00RRGGBB per pixel,
// rows top to bottom, no gaps), and the little the demo needs around them:
// a test card, PNG in and out, thumbnails and labelled contact sheets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Picture() = default;
    Picture(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
};

// Smooth ramps in each channel (red across, green down, blue from the
// centre), overlapping red/green/blue discs, a hue ring and a grey ramp: every
// key mode picks a different structure out of it.
Picture test_card(int width, int height);

// Any format stb_image reads; false with a message on failure.
bool load_picture(const std::string& path, Picture& out, std::string& error);
bool save_png(const std::string& path, const Picture& picture);

Picture resized(const Picture& picture, int width, int height);

struct Tile {
    const Picture* picture;
    std::string label;
    bool highlight = false;  // framed, e.g. a beat frame
};

// Tiles scaled to `tile_width` (keeping their aspect) in rows of `columns`,
// each with its label underneath, under an optional title.
Picture contact_sheet(const std::vector<Tile>& tiles, int columns, int tile_width, const std::string& title);
