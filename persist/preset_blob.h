// Layout of the preset blob: a 496-byte header (four settings, then one
// 60-byte header per map), followed by the point records of Map 1 to Map 8.
// It is the byte image of the 32-bit instance's settings and map slots, so
// each map header carries a meaningless pointer word.
#pragma once

#include <cstdint>

constexpr uint32_t kBlobSettingsSize = 16;
constexpr uint32_t kBlobMapHeaderSize = 60;
constexpr uint32_t kBlobHeaderSize = kBlobSettingsSize + 8 * kBlobMapHeaderSize;  // 496

// Offsets within a map header.
constexpr uint32_t kBlobEnabledAt = 0;
constexpr uint32_t kBlobCountAt = 4;
constexpr uint32_t kBlobPointsWordAt = 8;
constexpr uint32_t kBlobFileNameAt = 12;

static_assert(kBlobHeaderSize == 496, "preset header size is fixed by existing presets");

class EffectInstance;

// save_config: writes the whole blob into `data` and returns its length.
int32_t save_preset(const EffectInstance& instance, unsigned char* data);

// load_config: replaces the settings and all eight maps from `len` bytes
// (compared as unsigned), re-baking each map through the operation table.
// Never reads past `len`.
void load_preset(EffectInstance& instance, const unsigned char* data, int32_t len);
