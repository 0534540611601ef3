// Undo and redo: one history per map of each instance. Every change of a
// map's content made through edits/ records itself here as one step holding
// the map before and after it, so the dialog, the editor, drops and pastes
// all get undo the same way. Undo and redo replace the points array as a
// whole and re-bake, as every other change does (the host may be rendering).
//
// Bounded per map: at most kMaxHistorySteps steps and kMaxHistoryBytes of
// stored points, the oldest dropped first. When memory runs out the history
// is what gives way: it is dropped, never the edit or the map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instance/effect_instance.h"

enum class StepKind : int32_t {
    MoveColor,  // a drag, press to release
    AddColor,
    EditColor,
    DeleteColor,
    SetPosition,
    Flip,
    Clear,
    Load,
    Drop,
    Paste,
    NudgeColor,
    InsertColor,
    PickColor,
    ReadyMap,  // a map chosen in the editor's menu of maps
};

constexpr int32_t kMaxHistorySteps = 100;
constexpr size_t kMaxHistoryBytes = size_t{64} << 10;

// The step's name as the menu shows it after "&Undo " and "&Redo ":
// "Move Color", "Delete Color", "Load", "Paste", "Pick Color"...
const char* step_name(StepKind kind);

// Takes back the map's last step, or does again the last one taken back:
// the map exactly as it was before (after) that step, its points with their
// ids and order, its file name and Enabled, re-baked. False when there is
// nothing to undo (redo), or memory for the points ran out (the map then
// stays as it is and the step stays where it was).
bool undo_map(EffectInstance& instance, int map);
bool redo_map(EffectInstance& instance, int map);

// The step that undo_map (redo_map) would take back (do again); false if none.
bool undo_step(const EffectInstance& instance, int map, StepKind& kind);
bool redo_step(const EffectInstance& instance, int map, StepKind& kind);

// Forgets every map's history (load_config: the host replaced the maps).
void clear_history(EffectInstance& instance);

// A step that spans several messages: a drag from press to release, a pick
// from the screen while the mouse moves. The changes in between record
// nothing of their own.
// Keeps the map as it is now; a step already under way is ended first.
void begin_step(EffectInstance& instance, int map, StepKind kind);
// Records one step if the map changed since begin_step, nothing otherwise.
void end_step(EffectInstance& instance, int map);
// Puts the map back exactly as it was at begin_step and re-bakes it;
// records nothing.
void cancel_step(EffectInstance& instance, int map);
// Shows the map as it was at begin_step again, re-baked; the step stays
// under way. False when none is, or memory for the points ran out.
bool show_step_start(EffectInstance& instance, int map);
// Whether a step begun is still under way.
bool step_under_way(const EffectInstance& instance, int map);

// Bytes the map's history holds on the heap: its steps and stored points.
size_t history_bytes(const EffectInstance& instance, int map);

// For the edits: one change of a map, recorded as a step when it changed
// anything. Made before the change, finished after it; inside a step under
// way it records nothing (the step does).
class StepRecorder {
public:
    StepRecorder(EffectInstance& instance, int map, StepKind kind);
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;
    ~StepRecorder();
    // The change is made (and baked): record it. True when that made a step.
    bool finish();

private:
    EffectInstance& instance_;
    int map_;
    StepKind kind_;
    StoredMap before_;
    bool armed_;
};

// For the edits: makes the last two steps one, from the first's "before" to
// the second's "after", when both are of the same kind, nothing lies between
// them and nothing can be redone; both go when together they change nothing.
// False when they went: the last step is then another's.
bool merge_last_steps(MapHistory& history);
