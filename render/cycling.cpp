#include "render/cycling.h"

#include <algorithm>
#include <iterator>

#include "instance/random.h"
#include "instance/shared_fields.h"

namespace {

bool any_map_enabled(const EffectInstance& instance)
{
    return std::any_of(std::begin(instance.maps), std::end(instance.maps),
                       [](const MapSlot& slot) { return slot.enabled.load() != 0; });
}

// The target becomes current and a new enabled target is searched, taking at
// least one step. Only called when some map is enabled, so it ends: in
// sequence within eight steps, at random at the first draw that names an
// enabled map (every index recurs within 103 draws of this generator).
void switch_to_next_map(EffectInstance& instance, int32_t cycle_mode)
{
    int32_t next = instance.next_map.load();
    instance.current_map.store(next);
    do {
        if (cycle_mode == kCycleRandom)
            next = random_draw() % kMapCount;
        else
            next = (next + 1) % kMapCount;
    } while (!instance.maps[next].enabled.load());
    instance.next_map.store(next);
}

// A table that the settings dialog may be re-baking meanwhile: each entry is
// read as one word, old or new.
void copy_table(const MapTable& from, MapTable& out)
{
    for (int i = 0; i < kMapTableSize; ++i)
        out.entry[i] = load_shared(from.entry[i]);
}

}  // namespace

void crossfade_tables(const MapTable& from, const MapTable& to, int32_t weight, MapTable& out)
{
    for (int i = 0; i < kMapTableSize; ++i)
        out.entry[i] = blend_colors(load_shared(from.entry[i]), load_shared(to.entry[i]), weight);
}

// The dialog writes the same fields on its own thread (see
// instance/shared_fields.h); while it is open, `editing` keeps this stage from
// moving the maps, and the fields are only read.
const MapTable& select_frame_table(EffectInstance& instance, bool beat)
{
    const int32_t stored_next = instance.next_map.load();
    if (stored_next < 0 || stored_next >= kMapCount)
        instance.next_map.store(((stored_next % kMapCount) + kMapCount) % kMapCount);

    const int32_t cycle_mode = instance.cycle_mode.load();
    if (cycle_mode == kCycleNone || instance.editing.load()) {
        instance.fade_pos.store(0);
        return instance.map_tables[instance.current_map.load()];
    }

    int32_t fade_pos = std::min(instance.fade_pos.load() + kFadeStep, kFadeEnd);
    if (beat) {
        if (any_map_enabled(instance))
            switch_to_next_map(instance, cycle_mode);
        fade_pos = 0;
    }
    instance.fade_pos.store(fade_pos);

    const int32_t current = instance.current_map.load();
    const int32_t next = instance.next_map.load();
    MapTable& out = instance.working_table;
    if (fade_pos == kFadeEnd) {
        instance.current_map.store(next);
        copy_table(instance.map_tables[next], out);
    } else if (fade_pos == 0 || current == next) {
        copy_table(instance.map_tables[current], out);
    } else {
        crossfade_tables(instance.map_tables[current], instance.map_tables[next], fade_pos, out);
    }
    return out;
}
