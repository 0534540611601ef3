// Preset blobs for the Windows tests, written byte by byte from their
// documented layout (the tests include none of the module's headers): 16
// bytes of settings, eight 60-byte map headers (enabled, count, a meaningless
// pointer word, 48-byte name), then every map's 12-byte point records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_blob {

using Blob = std::vector<unsigned char>;

struct Point {
    int32_t position;
    uint32_t color;
    int32_t id;
    bool operator==(const Point& o) const { return position == o.position && color == o.color && id == o.id; }
};

inline const std::vector<Point> kDefaultPoints = {{0, 0x000000, 0}, {255, 0xFFFFFF, 1}};

struct MapSpec {
    int32_t enabled = 0;
    std::vector<Point> points = kDefaultPoints;
    std::string name;
    std::string name_tail;                // bytes after the name's NUL: not significant
    std::optional<int32_t> stored_count;  // written in place of points.size()
    uint32_t points_word = 0;
};

inline MapSpec map_spec(int32_t enabled, std::vector<Point> points, std::string name = {}, std::string name_tail = {})
{
    MapSpec map;
    map.enabled = enabled;
    map.points = std::move(points);
    map.name = std::move(name);
    map.name_tail = std::move(name_tail);
    return map;
}

struct Preset {
    int32_t key_mode = 0, output_mode = 0, cycle_mode = 0, adjust_level = 0;
    std::array<MapSpec, 8> maps;
    Preset() { maps[0].enabled = 1; }
};

constexpr size_t kHeaderSize = 496;
constexpr size_t map_header_at(int map) { return 16 + 60 * static_cast<size_t>(map); }

inline void put32(Blob& blob, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        blob[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t get32(const Blob& blob, size_t at)
{
    return blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 | static_cast<uint32_t>(blob[at + 3]) << 24;
}

// Point records as presets and map files both store them.
inline void append_points(Blob& blob, const std::vector<Point>& points)
{
    for (const Point& p : points) {
        const size_t at = blob.size();
        blob.resize(at + 12);
        put32(blob, at, p.position);
        put32(blob, at + 4, p.color);
        put32(blob, at + 8, p.id);
    }
}

inline Blob encode(const Preset& preset)
{
    Blob blob(kHeaderSize);
    put32(blob, 0, preset.key_mode);
    put32(blob, 4, preset.output_mode);
    put32(blob, 8, preset.cycle_mode);
    put32(blob, 12, preset.adjust_level);
    for (int m = 0; m < 8; ++m) {
        const MapSpec& map = preset.maps[m];
        const size_t at = map_header_at(m);
        put32(blob, at, map.enabled);
        put32(blob, at + 4, map.stored_count.value_or(static_cast<int32_t>(map.points.size())));
        put32(blob, at + 8, map.points_word);
        const std::string field = map.name + '\0' + map.name_tail;
        std::memcpy(&blob[at + 12], field.data(), std::min<size_t>(field.size(), 48));
    }
    for (const MapSpec& map : preset.maps) {
        if (map.stored_count && *map.stored_count <= 0)
            continue;
        append_points(blob, map.points);
    }
    return blob;
}

}  // namespace test_blob
