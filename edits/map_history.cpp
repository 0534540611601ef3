/*
 * Keeps each map's undo history as an array of steps, each with a before and an after state, and
 * done counts how many of them are in effect. A state's points live in a reference-counted
 * StoredPoints block, and capture hands the previous block out again whenever the points are
 * unchanged, so unchanged states share one block and compare by pointer. A StepRecorder around one
 * edit, or begin_step and end_step around many messages, capture the map before and after and pass
 * the pair to record, which keeps it only when the two differ. record, make_room and drop_oldest
 * hold the step count and stored bytes within their bounds, and a failed allocation drops the
 * history rather than the edit.
 */
#include "edits/map_history.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const kStepNames[] = {
    "Move Color", "Add Color", "Edit Color", "Delete Color", "Set Position", "Flip", "Clear",
    "Load",       "Drop",      "Paste",      "Nudge Color",  "Insert Color", "Pick Color",
    "Ready Map",
};
// The assert checks only how many names there are against the last enumerator; their order must
// follow StepKind by hand.
static_assert(sizeof kStepNames / sizeof kStepNames[0] == static_cast<size_t>(StepKind::ReadyMap) + 1,
              "a name for every step");

bool same_points(const MapPoint* a, int32_t a_count, const MapPoint* b, int32_t b_count)
{
    return a_count == b_count && std::memcmp(a, b, sizeof(MapPoint) * static_cast<size_t>(a_count)) == 0;
}

bool same_points(const StoredPoints* stored, const MapSlot& slot)
{
    return stored && same_points(stored->points(), stored->count, slot.points, slot.point_count);
}

bool same_state(const StoredMap& a, const StoredMap& b)
{
    // Blocks shared by pointer are equal without comparing their bytes.
    return a.enabled == b.enabled && std::memcmp(a.file_name, b.file_name, kStoredNameSize) == 0 &&
           (a.points == b.points ||
            same_points(a.points->points(), a.points->count, b.points->points(), b.points->count));
}

bool slot_matches(const StoredMap& stored, const MapSlot& slot)
{
    return same_points(stored.points, slot) && stored.enabled == slot.enabled.load() &&
           std::memcmp(stored.file_name, slot.file_name, kStoredNameSize) == 0;
}

// The map as it is now. Its points are shared with `hint` when they are the
// same, which they are for most steps: a step starts where the last ended.
// Null points when memory ran out.
StoredMap capture(MapHistory& history, const MapSlot& slot, StoredPoints* hint)
{
    StoredMap state;
    state.enabled = slot.enabled.load();
    std::memcpy(state.file_name, slot.file_name, kStoredNameSize);
    // A null hint never matches, so the first capture of a map always allocates. Example: a
    // recolor changes points, so after gets a new block; the next edit's before then shares that
    // block and adds 1 to refs.
    if (same_points(hint, slot)) {
        ++hint->refs;
        state.points = hint;
        return state;
    }
    const size_t bytes = stored_points_size(slot.point_count);
    state.points = static_cast<StoredPoints*>(std::malloc(bytes));
    if (state.points) {
        state.points->refs = 1;
        state.points->count = slot.point_count;
        std::memcpy(state.points->points(), slot.points, sizeof(MapPoint) * static_cast<size_t>(slot.point_count));
        history.stored_bytes += bytes;
    }
    return state;
}

// The points the next step most likely starts from.
StoredPoints* latest_points(const MapHistory& history)
{
    if (history.open)
        return history.begun.points;
    return history.done > 0 ? history.steps[history.done - 1].after.points : nullptr;
}

// Puts a stored state into the map: a new points array, then the bake.
bool restore(EffectInstance& instance, int map, const StoredMap& state)
{
    MapSlot& slot = instance.maps[map];
    if (!assign_points(slot, state.points->points(), state.points->count))
        return false;
    slot.enabled.store(state.enabled);
    std::memcpy(slot.file_name, state.file_name, kStoredNameSize);
    instance.bake_map(map);
    return true;
}

// The open step's map as it was, back in the map: in its own array where
// that has room (the preview made sure it has), else in a new one.
bool restore_begun(EffectInstance& instance, int map)
{
    MapHistory& history = instance.histories[map];
    const StoredMap& state = history.begun;
    MapSlot& slot = instance.maps[map];
    // When the slot still holds the array recorded in roomy_points, history.room gives how many
    // points it can take; otherwise only its current point_count is known to fit. Example: the
    // slot has 5 points and the begun state 4, so they are copied in place and point_count becomes
    // 4; a begun state of 6 goes through restore and a new array.
    const int32_t room = slot.points == history.roomy_points ? history.room : slot.point_count;
    const int32_t count = state.points->count;
    if (room < count)
        return restore(instance, map, state);
    std::memcpy(slot.points, state.points->points(), sizeof(MapPoint) * static_cast<size_t>(count));
    slot.point_count = count;
    slot.enabled.store(state.enabled);
    std::memcpy(slot.file_name, state.file_name, kStoredNameSize);
    instance.bake_map(map);
    return true;
}

void forget_room(MapHistory& history)
{
    history.roomy_points = nullptr;
    history.room = 0;
}

void release_step(MapHistory& history, HistoryStep& step)
{
    release_points(history, step.before.points);
    release_points(history, step.after.points);
}

void drop_oldest(MapHistory& history)
{
    release_step(history, history.steps[0]);
    std::memmove(history.steps, history.steps + 1, sizeof(HistoryStep) * static_cast<size_t>(history.count - 1));
    --history.count;
    --history.done;
}

// Room for one more step, growing the array in a few reallocations up to
// the bound. False when memory ran out.
bool make_room(MapHistory& history)
{
    if (history.count == kMaxHistorySteps)
        drop_oldest(history);
    if (history.count < history.capacity)
        return true;
    // The array grows from 8 steps by doubling, capped at the bound: 8, 16, 32, 64, then 100
    // instead of 128.
    int32_t capacity = history.capacity ? history.capacity * 2 : 8;
    if (capacity > kMaxHistorySteps)
        capacity = kMaxHistorySteps;
    void* grown = std::realloc(history.steps, sizeof(HistoryStep) * static_cast<size_t>(capacity));
    if (!grown)
        return false;
    history.steps = static_cast<HistoryStep*>(grown);
    history.capacity = capacity;
    return true;
}

// Takes over both states: a step when they differ (true), nothing otherwise.
// Any step that could be redone goes: the map has moved on from it.
bool record(MapHistory& history, StepKind kind, StoredMap before, StoredMap after)
{
    // Every call ends a nudge run; nudge_point sets nudging again from what the step and its merge
    // give.
    history.nudging = false;
    if (same_state(before, after)) {
        release_points(history, before.points);
        release_points(history, after.points);
        return false;
    }
    // Steps that could be redone are released before appending, so done equals count after every
    // recorded step.
    while (history.count > history.done)
        release_step(history, history.steps[--history.count]);
    if (!make_room(history)) {
        release_points(history, before.points);
        release_points(history, after.points);
        // The two states taken over are released first, then the whole history is dropped.
        release_history(history);
        return false;
    }
    history.steps[history.count++] = {static_cast<int32_t>(kind), before, after};
    history.done = history.count;
    // At least the newest step always stays, even when it alone holds more than kMaxHistoryBytes.
    while (history.stored_bytes > kMaxHistoryBytes && history.count > 1)
        drop_oldest(history);
    return true;
}

}  // namespace

const char* step_name(StepKind kind)
{
    return kStepNames[static_cast<int32_t>(kind)];
}

bool undo_map(EffectInstance& instance, int map)
{
    MapHistory& history = instance.histories[map];
    end_step(instance, map);
    // end_step runs first, so a drag still under way is recorded and becomes the step undone. done
    // moves only after restore succeeds, so a failure leaves both the map and the history as they
    // were.
    if (history.done == 0 || !restore(instance, map, history.steps[history.done - 1].before))
        return false;
    --history.done;
    // A nudge after an undo starts a new run instead of joining the one before.
    history.nudging = false;
    return true;
}

bool redo_map(EffectInstance& instance, int map)
{
    MapHistory& history = instance.histories[map];
    end_step(instance, map);
    if (history.done == history.count || !restore(instance, map, history.steps[history.done].after))
        return false;
    ++history.done;
    history.nudging = false;
    return true;
}

bool undo_step(const EffectInstance& instance, int map, StepKind& kind)
{
    const MapHistory& history = instance.histories[map];
    if (history.done == 0)
        return false;
    kind = static_cast<StepKind>(history.steps[history.done - 1].kind);
    return true;
}

bool redo_step(const EffectInstance& instance, int map, StepKind& kind)
{
    const MapHistory& history = instance.histories[map];
    if (history.done == history.count)
        return false;
    kind = static_cast<StepKind>(history.steps[history.done].kind);
    return true;
}

void clear_history(EffectInstance& instance)
{
    for (MapHistory& history : instance.histories)
        release_history(history);
}

void begin_step(EffectInstance& instance, int map, StepKind kind)
{
    MapHistory& history = instance.histories[map];
    end_step(instance, map);
    const StoredMap begun = capture(history, instance.maps[map], latest_points(history));
    // Without the map as it was, there is nothing to record the step against:
    // the history gives way, and the step goes on unrecorded.
    if (!begun.points)
        release_history(history);
    // The step opens even without a begun state; end_step and cancel_step then see null points and
    // record or restore nothing.
    history.open = true;
    history.open_kind = static_cast<int32_t>(kind);
    history.begun = begun;
    forget_room(history);
}

void end_step(EffectInstance& instance, int map)
{
    MapHistory& history = instance.histories[map];
    if (!history.open)
        return;
    history.open = false;
    forget_room(history);
    const StoredMap begun = history.begun;
    if (!begun.points)
        return;
    // With begun's block as hint, a map whose points did not change shares it, and record finds
    // the states equal by pointer.
    const StoredMap after = capture(history, instance.maps[map], begun.points);
    if (!after.points) {
        release_points(history, begun.points);
        release_history(history);
        return;
    }
    record(history, static_cast<StepKind>(history.open_kind), begun, after);
}

void cancel_step(EffectInstance& instance, int map)
{
    MapHistory& history = instance.histories[map];
    if (!history.open)
        return;
    history.open = false;
    if (history.begun.points) {
        // The map is restored and re-baked only when it differs from the begun state.
        if (!slot_matches(history.begun, instance.maps[map]))
            restore_begun(instance, map);
        release_points(history, history.begun.points);
    }
    forget_room(history);
}

bool show_step_start(EffectInstance& instance, int map)
{
    MapHistory& history = instance.histories[map];
    if (!history.open || !history.begun.points)
        return false;
    return slot_matches(history.begun, instance.maps[map]) || restore_begun(instance, map);
}

bool step_under_way(const EffectInstance& instance, int map)
{
    return instance.histories[map].open;
}

size_t history_bytes(const EffectInstance& instance, int map)
{
    const MapHistory& history = instance.histories[map];
    return history.stored_bytes + sizeof(HistoryStep) * static_cast<size_t>(history.capacity);
}

StepRecorder::StepRecorder(EffectInstance& instance, int map, StepKind kind)
    : instance_(instance), map_(map), kind_(kind), before_{}, armed_(!instance.histories[map].open)
{
    MapHistory& history = instance.histories[map];
    if (armed_)
        before_ = capture(history, instance.maps[map], latest_points(history));
}

StepRecorder::~StepRecorder()
{
    // When finish never ran, for example when an edit returned after assign_points failed, the
    // captured before state is released here.
    if (armed_)
        release_points(instance_.histories[map_], before_.points);
}

bool StepRecorder::finish()
{
    if (!armed_)
        return false;
    armed_ = false;
    MapHistory& history = instance_.histories[map_];
    if (!before_.points) {
        release_history(history);
        return false;
    }
    const StoredMap after = capture(history, instance_.maps[map_], before_.points);
    if (!after.points) {
        release_points(history, before_.points);
        release_history(history);
        return false;
    }
    return record(history, kind_, before_, after);
}

bool merge_last_steps(MapHistory& history)
{
    // True means nothing was merged: the last step stays as it is.
    if (history.open || history.count < 2 || history.done != history.count)
        return true;
    HistoryStep& first = history.steps[history.count - 2];
    HistoryStep& second = history.steps[history.count - 1];
    if (first.kind != second.kind || !same_state(first.after, second.before))
        return true;
    release_points(history, first.after.points);
    release_points(history, second.before.points);
    first.after = second.after;
    history.done = --history.count;
    // Example: nudges of one point from 10 to 11 and then 11 to 12 become one step from 10 to 12;
    // from 10 to 11 and back to 10 cancel out, so that step goes too and false is returned.
    if (!same_state(first.before, first.after))
        return true;
    release_step(history, first);
    history.done = --history.count;
    return false;
}
