#include "edits/instance_edits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render/cycling.h"

void begin_editing(EffectInstance& instance)
{
    instance.editing.store(true);
}

void end_editing(EffectInstance& instance)
{
    instance.editing.store(false);
}

void set_key_mode(EffectInstance& instance, int32_t mode)
{
    instance.key_mode.store(mode);
}

void set_output_mode(EffectInstance& instance, int32_t mode)
{
    instance.output_mode.store(mode);
}

void set_adjust_level(EffectInstance& instance, int32_t level)
{
    instance.adjust_level.store(level < 0 ? 0 : level > 255 ? 255 : level);
}

void set_cycle_mode(EffectInstance& instance, int32_t mode, int shown_map)
{
    instance.cycle_mode.store(mode);
    if (mode == kCycleNone) {
        instance.current_map.store(shown_map);
        instance.next_map.store(shown_map);
    } else {
        instance.fade_pos.store(0);
    }
}

void select_map(EffectInstance& instance, int map)
{
    instance.current_map.store(map);
    instance.next_map.store(map);
}

void set_map_enabled(EffectInstance& instance, int map, bool enabled)
{
    instance.maps[map].enabled.store(enabled ? 1 : 0);
}

void flip_map(EffectInstance& instance, int map)
{
    StepRecorder step(instance, map, StepKind::Flip);
    MapSlot& slot = instance.maps[map];
    for (int32_t j = 0; j < slot.point_count; ++j) {
        // In 64 bits: stored data may hold any position, and the mirror of
        // one below 255 - INT32_MAX has no 32-bit value; it goes to INT32_MAX,
        // which bakes as 255 as its mirror would.
        const int64_t mirrored = 255 - int64_t{slot.points[j].position};
        slot.points[j].position = static_cast<int32_t>(std::min<int64_t>(mirrored, INT32_MAX));
    }
    instance.bake_map(map);
    step.finish();
}

bool clear_map(EffectInstance& instance, int map)
{
    StepRecorder step(instance, map, StepKind::Clear);
    MapSlot& slot = instance.maps[map];
    if (!assign_default_map(slot))
        return false;
    slot.enabled.store(0);
    slot.file_name[0] = '\0';
    instance.bake_map(map);
    step.finish();
    return true;
}

void move_points(EffectInstance& instance, int map, int32_t id, int32_t position)
{
    StepRecorder step(instance, map, StepKind::MoveColor);
    MapSlot& slot = instance.maps[map];
    // -1 is no selection, though stored data may give a point that id.
    for (int32_t j = 0; id != -1 && j < slot.point_count; ++j) {
        if (slot.points[j].id == id)
            slot.points[j].position = position;
    }
    instance.bake_map(map);
    step.finish();
}

namespace {

// add_point as a step of `kind`; the new point's id, or -1.
int32_t add_point_as(EffectInstance& instance, int map, int32_t position, uint32_t color, int32_t first_candidate,
                     StepKind kind)
{
    MapSlot& slot = instance.maps[map];
    if (slot.point_count >= kMaxMapPoints)
        return -1;
    // Scan again from the first point after every clash: the result is the
    // smallest free id at or above the candidate, never wrapped.
    int32_t id = first_candidate;
    for (int32_t j = 0; j < slot.point_count;) {
        if (slot.points[j].id == id) {
            ++id;
            j = 0;
        } else {
            ++j;
        }
    }
    MapPoint grown[kMaxMapPoints];
    for (int32_t j = 0; j < slot.point_count; ++j)
        grown[j] = slot.points[j];
    grown[slot.point_count] = {position, color, id};
    StepRecorder step(instance, map, kind);
    if (!assign_points(slot, grown, slot.point_count + 1))
        return -1;
    instance.bake_map(map);
    step.finish();
    return id;
}

}  // namespace

bool add_point(EffectInstance& instance, int map, int32_t position, uint32_t color, int32_t first_candidate)
{
    return add_point_as(instance, map, position, color, first_candidate, StepKind::AddColor) != -1;
}

MapPoint* find_point(EffectInstance& instance, int map, int32_t id)
{
    const MapSlot& slot = instance.maps[map];
    MapPoint* found = nullptr;
    for (int32_t j = 0; id != -1 && j < slot.point_count; ++j) {
        if (slot.points[j].id == id)
            found = &slot.points[j];
    }
    return found;
}

void recolor_point(EffectInstance& instance, int map, int32_t id, uint32_t color)
{
    if (MapPoint* point = find_point(instance, map, id)) {
        StepRecorder step(instance, map, StepKind::EditColor);
        point->color = color;
        instance.bake_map(map);
        step.finish();
    }
}

void place_point(EffectInstance& instance, int map, int32_t id, int32_t position)
{
    if (MapPoint* point = find_point(instance, map, id)) {
        StepRecorder step(instance, map, StepKind::SetPosition);
        point->position = position;
        instance.bake_map(map);
        step.finish();
    }
}

// Ids are unique in every map this editor makes; one that stored data
// shares still costs only the one point, so the new array is always full.
bool delete_point(EffectInstance& instance, int map, int32_t id)
{
    MapSlot& slot = instance.maps[map];
    const MapPoint* doomed = find_point(instance, map, id);
    if (!doomed || slot.point_count <= 1)
        return true;
    MapPoint kept[kMaxMapPoints];
    int32_t n = 0;
    for (int32_t j = 0; j < slot.point_count; ++j) {
        if (&slot.points[j] != doomed)
            kept[n++] = slot.points[j];
    }
    StepRecorder step(instance, map, StepKind::DeleteColor);
    if (!assign_points(slot, kept, n))
        return false;
    instance.bake_map(map);
    step.finish();
    return true;
}

void record_file_name(MapSlot& slot, const char* path)
{
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    std::memset(slot.file_name, 0, kFileNameSize);
    std::strncpy(slot.file_name, name, kFileNameSize - 1);
}

bool load_map(EffectInstance& instance, int map, const DecodedMap& decoded, const char* path, StepKind kind)
{
    StepRecorder step(instance, map, kind);
    MapSlot& slot = instance.maps[map];
    if (!assign_points(slot, decoded.points, decoded.point_count))
        return false;
    if (path)
        record_file_name(slot, path);
    instance.bake_map(map);
    step.finish();
    return true;
}

bool nudge_point(EffectInstance& instance, int map, int32_t id, int32_t delta)
{
    MapPoint* point = find_point(instance, map, id);
    if (!point)
        return false;
    const int32_t position = static_cast<int32_t>(std::clamp<int64_t>(int64_t{point->position} + delta, 0, 255));
    if (position == point->position)
        return false;
    MapHistory& history = instance.histories[map];
    const bool joins = history.nudging && history.nudged_id == id;
    // A nudge is recorded as a step of its own, then merged into the run of
    // nudges of the same point it follows; the run stays open while its step
    // is the last.
    StepRecorder step(instance, map, StepKind::NudgeColor);
    point->position = position;
    instance.bake_map(map);
    const bool recorded = step.finish();
    history.nudging = recorded && (!joins || merge_last_steps(history));
    history.nudged_id = id;
    return true;
}

namespace {

// Whether a point at `position` in the table's own colour there leaves the
// table exactly as it is: the two segments it splits are baked with their
// own rounding, which often moves an entry or two by one step.
bool keeps_table(const MapSlot& slot, const MapTable& table, int32_t position)
{
    MapPoint trial[kMaxMapPoints + 1];
    std::copy(slot.points, slot.points + slot.point_count, trial);
    trial[slot.point_count] = {position, table.entry[position], -1};
    MapTable baked;
    bake_points(trial, slot.point_count + 1, baked);
    return std::memcmp(baked.entry, table.entry, sizeof baked.entry) == 0;
}

}  // namespace

int32_t insert_point(EffectInstance& instance, int map, int32_t selected_id, int32_t first_candidate)
{
    const MapSlot& slot = instance.maps[map];
    if (slot.point_count >= kMaxMapPoints)
        return -1;
    const auto key = [](int32_t position) { return std::clamp<int32_t>(position, 0, kMapTableSize - 1); };
    // The new point goes strictly between `low` and `high`, as near `target`
    // as a place that keeps the table allows.
    int32_t target = 128, low = -1, high = kMapTableSize;
    if (const MapPoint* selected = find_point(instance, map, selected_id)) {
        // Points are in position order: every change bakes, and baking sorts them.
        const int32_t j = static_cast<int32_t>(selected - slot.points);
        const int32_t here = key(selected->position);
        int32_t there;
        if (slot.point_count == 1)
            there = here < 128 ? kMapTableSize - 1 : 0;
        else
            there = key(slot.points[j + 1 < slot.point_count ? j + 1 : j - 1].position);
        target = (here + there) / 2;
        low = std::min(here, there);
        high = std::max(here, there);
    } else {
        for (int32_t j = 0; j < slot.point_count; ++j) {
            const int32_t at = key(slot.points[j].position);
            if (at < target)
                low = std::max(low, at);
            else if (at > target)
                high = std::min(high, at);
        }
    }
    const MapTable& table = instance.map_tables[map];
    int32_t position = target;
    for (int32_t d = 0; d < kMapTableSize; ++d) {
        const int32_t below = target - d, above = target + d;
        if (below > low && keeps_table(slot, table, below)) {
            position = below;
            break;
        }
        if (d > 0 && above < high && keeps_table(slot, table, above)) {
            position = above;
            break;
        }
        if (below <= low && above >= high)
            break;  // no place between the two keeps the table: halfway changes it least
    }
    return add_point_as(instance, map, position, table.entry[position], first_candidate, StepKind::InsertColor);
}
