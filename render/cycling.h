// First stage of every frame: on-beat cycling among the enabled maps and the
// 32-frame crossfade, yielding the table the pixel stage reads.
#pragma once

#include "instance/effect_instance.h"

// CycleMode values; any other nonzero value behaves as sequential.
enum CycleMode : int32_t {
    kCycleNone = 0,
    kCycleRandom = 1,
    kCycleSequential = 2,
};
constexpr int32_t kCycleModeCount = 3;

constexpr int32_t kFadeStep = 8;
constexpr int32_t kFadeEnd = 256;

// Advances the cycling state by one frame and returns the frame table: the
// current map's baked table itself while cycling is off or suspended by an
// open settings dialog, otherwise the instance's working table.
const MapTable& select_frame_table(EffectInstance& instance, bool beat);

// Writes the crossfade from `from` to `to` at weight 0-256 into `out`.
void crossfade_tables(const MapTable& from, const MapTable& to, int32_t weight, MapTable& out);
