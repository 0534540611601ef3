// Color points of a map, the baked 256-entry table, and the per-byte blend
// both baking and the crossfade use.
#pragma once

#include <cstddef>
#include <cstdint>

// Color words are 0x00RRGGBB: blue in bits 0-7, green 8-15, red 16-23, and a
// top byte in 24-31 that goes through the same arithmetic as the others.
struct MapPoint {
    int32_t position;  // place on the key scale, 0-255
    uint32_t color;
    int32_t id;        // unique within a map; the gradient editor's handle
};
static_assert(sizeof(MapPoint) == 12, "MapPoint is stored as 12 bytes");
static_assert(offsetof(MapPoint, position) == 0, "MapPoint layout");
static_assert(offsetof(MapPoint, color) == 4, "MapPoint layout");
static_assert(offsetof(MapPoint, id) == 8, "MapPoint layout");

constexpr int kMapTableSize = 256;

// Upper bound on the points of one map. The preset blob is written into a
// buffer of the host's whose size the effect is never told, so the blob must
// stay finite: at most 496 + 12 * 8 * 256 = 25072 bytes. Loading keeps only the
// first kMaxMapPoints records of a longer map; the editor refuses to add more.
constexpr int32_t kMaxMapPoints = 256;

struct MapTable {
    uint32_t entry[kMapTableSize];  // entry k is the color for key k
};

// Black at 0 to white at 255: what every map starts with.
constexpr MapPoint kDefaultMap[2] = {{0, 0x000000u, 0}, {255, 0xFFFFFFu, 1}};
constexpr int32_t kDefaultMapCount = 2;

// Orders by position, then by color compared as signed 32-bit; ids take no
// part. Negative when a goes first.
int32_t compare_points(const MapPoint& a, const MapPoint& b);

// Per byte, all four bytes: (to * weight + from * (256 - weight)) / 256, with
// weight 0-256. The two weights add up to 256, so no byte needs clamping.
inline uint32_t blend_colors(uint32_t from, uint32_t to, int32_t weight)
{
    // Two bytes per 32-bit word, each in a 16-bit lane; a lane's sum is at most
    // 255 * 256 = 65280, so lanes never carry into each other.
    const uint32_t w = static_cast<uint32_t>(weight);
    const uint32_t iw = 256u - w;
    const uint32_t blue_red = ((to & 0x00FF00FFu) * w + (from & 0x00FF00FFu) * iw) >> 8;
    const uint32_t green_top = ((to >> 8) & 0x00FF00FFu) * w + ((from >> 8) & 0x00FF00FFu) * iw;
    return (blue_red & 0x00FF00FFu) | (green_top & 0xFF00FF00u);
}

// Sorts `points` in place with compare_points and writes all 256 entries of
// `table` from them. `count` must be at least 1. Positions outside 0-255
// (possible only in damaged stored data) count as the nearest end of the
// scale, so nothing is written outside the table.
void bake_points(MapPoint* points, int32_t count, MapTable& table);
