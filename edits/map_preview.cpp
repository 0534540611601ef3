#include "edits/map_preview.h"

#include "edits/map_history.h"

namespace {

// A user's file is loaded as Load would load it; a ready map is its own kind.
StepKind kind_of(const ListedMap& listed)
{
    return listed.path ? StepKind::Load : StepKind::ReadyMap;
}

// In a preview the new array has room for the map as it was as well, so that
// putting that back (a highlight leaving the maps, the menu closed) takes no
// memory: an allocation failure can refuse to show a map, never strand one.
bool show(EffectInstance& instance, int map, const ListedMap& listed)
{
    MapSlot& slot = instance.maps[map];
    MapHistory& history = instance.histories[map];
    const bool previewing = history.open && history.begun.points;
    const int32_t begun_count = previewing ? history.begun.points->count : 0;
    const int32_t room = listed.point_count > begun_count ? listed.point_count : begun_count;
    if (!assign_points_in_room(slot, listed.points, listed.point_count, room))
        return false;
    if (previewing) {
        history.roomy_points = slot.points;
        history.room = room;
    }
    listed_map_file_name(listed, slot.file_name, kFileNameSize);
    instance.bake_map(map);
    return true;
}

}  // namespace

bool begin_map_preview(EffectInstance& instance, int map)
{
    begin_step(instance, map, StepKind::ReadyMap);
    MapHistory& history = instance.histories[map];
    if (history.begun.points)
        return true;
    // Without the map as it was nothing could bring it back: no preview.
    history.open = false;
    return false;
}

bool map_preview_under_way(const EffectInstance& instance, int map)
{
    const MapHistory& history = instance.histories[map];
    return history.open && history.open_kind == static_cast<int32_t>(StepKind::ReadyMap);
}

bool preview_listed_map(EffectInstance& instance, int map, const ListedMap& listed)
{
    return map_preview_under_way(instance, map) && show(instance, map, listed);
}

bool preview_original_map(EffectInstance& instance, int map)
{
    return map_preview_under_way(instance, map) && show_step_start(instance, map);
}

bool choose_previewed_map(EffectInstance& instance, int map, const ListedMap& listed)
{
    if (!map_preview_under_way(instance, map))
        return false;
    if (!show(instance, map, listed)) {
        cancel_step(instance, map);
        return false;
    }
    instance.histories[map].open_kind = static_cast<int32_t>(kind_of(listed));
    end_step(instance, map);
    return true;
}

void cancel_map_preview(EffectInstance& instance, int map)
{
    if (map_preview_under_way(instance, map))
        cancel_step(instance, map);
}

bool take_listed_map(EffectInstance& instance, int map, const ListedMap& listed)
{
    StepRecorder step(instance, map, kind_of(listed));
    if (!show(instance, map, listed))
        return false;
    step.finish();
    return true;
}
