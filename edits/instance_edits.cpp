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
    MapSlot& slot = instance.maps[map];
    for (int32_t j = 0; j < slot.point_count; ++j) {
        // In 64 bits: stored data may hold any position, and the mirror of
        // one below 255 - INT32_MAX has no 32-bit value; it goes to INT32_MAX,
        // which bakes as 255 as its mirror would.
        const int64_t mirrored = 255 - int64_t{slot.points[j].position};
        slot.points[j].position = static_cast<int32_t>(std::min<int64_t>(mirrored, INT32_MAX));
    }
    instance.bake_map(map);
}

bool clear_map(EffectInstance& instance, int map)
{
    MapSlot& slot = instance.maps[map];
    if (!assign_default_map(slot))
        return false;
    slot.enabled.store(0);
    slot.file_name[0] = '\0';
    instance.bake_map(map);
    return true;
}

void move_points(EffectInstance& instance, int map, int32_t id, int32_t position)
{
    MapSlot& slot = instance.maps[map];
    // -1 is no selection, though stored data may give a point that id.
    for (int32_t j = 0; id != -1 && j < slot.point_count; ++j) {
        if (slot.points[j].id == id)
            slot.points[j].position = position;
    }
    instance.bake_map(map);
}

bool add_point(EffectInstance& instance, int map, int32_t position, uint32_t color, int32_t first_candidate)
{
    MapSlot& slot = instance.maps[map];
    if (slot.point_count >= kMaxMapPoints)
        return false;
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
    if (!assign_points(slot, grown, slot.point_count + 1))
        return false;
    instance.bake_map(map);
    return true;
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
        point->color = color;
        instance.bake_map(map);
    }
}

void place_point(EffectInstance& instance, int map, int32_t id, int32_t position)
{
    if (MapPoint* point = find_point(instance, map, id)) {
        point->position = position;
        instance.bake_map(map);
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
    if (!assign_points(slot, kept, n))
        return false;
    instance.bake_map(map);
    return true;
}

void record_file_name(MapSlot& slot, const char* path)
{
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    std::memset(slot.file_name, 0, kFileNameSize);
    std::strncpy(slot.file_name, name, kFileNameSize - 1);
}

bool load_map(EffectInstance& instance, int map, const DecodedMap& decoded, const char* path)
{
    MapSlot& slot = instance.maps[map];
    if (!assign_points(slot, decoded.points, decoded.point_count))
        return false;
    record_file_name(slot, path);
    instance.bake_map(map);
    return true;
}
