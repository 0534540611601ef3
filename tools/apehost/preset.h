// Preset blobs written by hand, the way a host stores them: a 496-byte header
// (four settings, then eight 60-byte map headers) followed by each map's
// 12-byte point records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace preset {

struct Stop {
    int32_t position;  // key 0-255
    uint32_t color;    // 0x00RRGGBB
};

struct Gradient {
    std::string name;
    std::vector<Stop> stops;
};

// A few maps that look good on photographs and test charts alike.
const std::vector<Gradient>& gallery();

constexpr int kMapCount = 8;
constexpr size_t kHeaderSize = 496;
constexpr size_t kMapHeaderSize = 60;
constexpr size_t kPointSize = 12;

struct Settings {
    int32_t key_mode = 0;
    int32_t output_mode = 0;
    int32_t cycle_mode = 0;  // 0 none, 1 on-beat random, 2 on-beat sequential
    int32_t adjust_level = 0;
};

struct MapEntry {
    const Gradient* gradient = nullptr;  // null: black to white
    bool enabled = false;
};

// Maps beyond `maps.size()` are black to white and disabled. Every map gets
// explicit points, so the module keeps each map exactly as written.
std::vector<unsigned char> build(const Settings& settings, const std::vector<MapEntry>& maps);

// True when `saved` (from save_config) carries the same settings, flags,
// counts, names and points as `loaded`; the point-array words are ignored,
// since they are addresses of the writer's.
bool same_content(const std::vector<unsigned char>& loaded, const std::vector<unsigned char>& saved);

}  // namespace preset
