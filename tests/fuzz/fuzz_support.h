// What both fuzz targets check of an instance after loading outside data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "instance/effect_instance.h"
#include "render/pixel_pipeline.h"

struct InstanceDeleter {
    void operator()(EffectInstance* instance) const { instance->deleting_destructor(1); }
};
using InstancePtr = std::unique_ptr<EffectInstance, InstanceDeleter>;

// abort() is what libFuzzer reports as a crash, with the input kept.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline InstancePtr new_instance()
{
    InstancePtr instance(EffectInstance::create());
    check(instance != nullptr);
    return instance;
}

// One instance per process, reused: every load replaces all that the
// previous input left, but for the crossfade position, which is reset, so an
// input always runs the same way. (A new instance per input bakes eight maps
// only to replace them: a third of the time.)
inline EffectInstance& reused_instance(InstancePtr& slot)
{
    if (!slot)
        slot = new_instance();
    slot->fade_pos.store(0);
    return *slot;
}

// Every map holds 1 to 256 points, and its table is the bake of them.
inline void check_maps(EffectInstance& instance)
{
    for (int i = 0; i < kMapCount; ++i) {
        MapSlot& slot = instance.maps[i];
        check(slot.point_count >= 1 && slot.point_count <= kMaxMapPoints && slot.points != nullptr);
        check(std::memchr(slot.file_name, '\0', kFileNameSize) != nullptr);
        MapPoint copy[kMaxMapPoints];
        std::memcpy(copy, slot.points, sizeof(MapPoint) * static_cast<size_t>(slot.point_count));
        MapTable table;
        bake_points(copy, slot.point_count, table);
        check(std::memcmp(&table, &instance.map_tables[i], sizeof table) == 0);
    }
}

// A few frames in every key and output mode (and one of each out of range,
// which must leave the frame alone), beats included, through render itself.
inline void render_every_mode(EffectInstance& instance, const uint8_t* data, size_t size)
{
    uint32_t frame[7 * 5];
    for (size_t i = 0; i < std::size(frame); ++i)
        frame[i] = static_cast<uint32_t>(i * 0x9E3779B9u) ^ (size > i ? data[i] : 0u);
    int frames = 0;
    for (int32_t key = 0; key <= kKeyModeCount; ++key) {
        for (int32_t output = 0; output <= kOutputModeCount; ++output) {
            instance.key_mode.store(key);
            instance.output_mode.store(output);
            uint32_t before[std::size(frame)];
            std::memcpy(before, frame, sizeof frame);
            check(instance.render(nullptr, frames++ % 7 == 0, frame, nullptr, 7, 5) == 0);
            if (key == kKeyModeCount || output == kOutputModeCount)
                check(std::memcmp(before, frame, sizeof frame) == 0);
        }
    }
}
