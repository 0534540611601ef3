// What a map's history keeps, owned by the instance so that it outlives the
// settings dialog and goes with the instance. Plain storage only: recording,
// undoing and redoing live in edits/map_history.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maps/map_point.h"

constexpr int kStoredNameSize = 48;

// One copy of a map's points, shared by the states that hold the same ones
// (a step's "after" is usually the next step's "before"). C heap.
struct StoredPoints {
    int32_t refs;
    int32_t count;
    MapPoint* points() { return reinterpret_cast<MapPoint*>(this + 1); }
    const MapPoint* points() const { return reinterpret_cast<const MapPoint*>(this + 1); }
};
static_assert(sizeof(StoredPoints) % alignof(MapPoint) == 0, "points follow the header");

// A map as a step found or left it: everything undo gives back.
struct StoredMap {
    StoredPoints* points;
    int32_t enabled;
    char file_name[kStoredNameSize];  // all 48 bytes, as the slot holds them
};

struct HistoryStep {
    int32_t kind;  // StepKind
    StoredMap before;
    StoredMap after;
};

struct MapHistory {
    HistoryStep* steps;  // C heap, `capacity` of them
    int32_t capacity;
    int32_t count;       // steps recorded, oldest first
    int32_t done;        // steps in effect; steps[done, count) can be redone
    size_t stored_bytes; // of every distinct StoredPoints held
    // A step under way (begin_step): the map as it was then.
    bool open;
    int32_t open_kind;
    StoredMap begun;
    // While the step shows another map in its place (the chooser's preview):
    // the map's array then has room for `room` records, at least `begun`'s,
    // so putting the map back needs no memory and cannot fail.
    const MapPoint* roomy_points;
    int32_t room;
    // The last step is a run of nudges of this point that a further nudge joins.
    bool nudging;
    int32_t nudged_id;
};

// Heap bytes of a copy of `count` points.
inline size_t stored_points_size(int32_t count)
{
    return sizeof(StoredPoints) + sizeof(MapPoint) * static_cast<size_t>(count);
}

// Drops one holder of `points` (null: none), freeing them with the last.
void release_points(MapHistory& history, StoredPoints* points);
// Gives back everything the history holds; it is then empty.
void release_history(MapHistory& history);
