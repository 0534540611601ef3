#include "render/cycling.h"

#include <algorithm>
#include <iterator>

#include "core/random.h"

namespace {

bool any_map_enabled(const EffectInstance& instance)
{
    return std::any_of(std::begin(instance.maps), std::end(instance.maps),
                       [](const MapSlot& slot) { return slot.enabled != 0; });
}

// The target becomes current and a new enabled target is searched, taking at
// least one step. Only called when some map is enabled, so it ends: in
// sequence within eight steps, at random at the first draw that names an
// enabled map (every index recurs within 103 draws of this generator).
void switch_to_next_map(EffectInstance& instance)
{
    instance.current_map = instance.next_map;
    do {
        if (instance.cycle_mode == kCycleRandom)
            instance.next_map = random_draw() % kMapCount;
        else
            instance.next_map = (instance.next_map + 1) % kMapCount;
    } while (!instance.maps[instance.next_map].enabled);
}

}  // namespace

void crossfade_tables(const MapTable& from, const MapTable& to, int32_t weight, MapTable& out)
{
    for (int i = 0; i < kMapTableSize; ++i)
        out.entry[i] = blend_colors(from.entry[i], to.entry[i], weight);
}

const MapTable& select_frame_table(EffectInstance& instance, bool beat)
{
    instance.next_map = ((instance.next_map % kMapCount) + kMapCount) % kMapCount;

    if (instance.cycle_mode == kCycleNone || instance.editing) {
        instance.fade_pos = 0;
        return instance.map_tables[instance.current_map];
    }

    instance.fade_pos = std::min(instance.fade_pos + kFadeStep, kFadeEnd);

    if (beat) {
        if (any_map_enabled(instance))
            switch_to_next_map(instance);
        instance.fade_pos = 0;
    }

    MapTable& out = instance.working_table;
    if (instance.fade_pos == kFadeEnd) {
        instance.current_map = instance.next_map;
        out = instance.map_tables[instance.next_map];
    } else if (instance.fade_pos == 0 || instance.current_map == instance.next_map) {
        out = instance.map_tables[instance.current_map];
    } else {
        crossfade_tables(instance.map_tables[instance.current_map], instance.map_tables[instance.next_map],
                         instance.fade_pos, out);
    }
    return out;
}
