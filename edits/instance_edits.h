// What the settings dialog and the gradient editor do to an instance, apart
// from the windows that ask for it. The dialog runs on the host's window
// thread while the host may render the same instance, so each edit stores
// the fields that rendering reads as shared fields and re-bakes a map right
// after changing its points (every function here that changes points bakes).
#pragma once

#include <cstdint>

#include "edits/map_history.h"
#include "instance/effect_instance.h"
#include "persist/map_file.h"

// The dialog opens on the instance and closes again; while it is open,
// cycling and crossfading wait.
void begin_editing(EffectInstance& instance);
void end_editing(EffectInstance& instance);

void set_key_mode(EffectInstance& instance, int32_t mode);
void set_output_mode(EffectInstance& instance, int32_t mode);
// The slider's level, limited to 0-255.
void set_adjust_level(EffectInstance& instance, int32_t level);
// Switching cycling off renders the shown map; switching it on restarts the fade.
void set_cycle_mode(EffectInstance& instance, int32_t mode, int shown_map);
// The map chosen in the dialog is the one rendered and the one edited.
void select_map(EffectInstance& instance, int map);
void set_map_enabled(EffectInstance& instance, int map, bool enabled);

// Mirrors every position p to 255 - p; the few stored positions whose mirror
// would not fit in 32 bits go to INT32_MAX.
void flip_map(EffectInstance& instance, int map);
// Black to white again, disabled, without a file name. False if memory ran
// out; the map then keeps its points and everything else.
bool clear_map(EffectInstance& instance, int map);

// Every point carrying `id` goes to `position`; an id of -1 (no selection)
// moves nothing. The map is re-baked either way.
void move_points(EffectInstance& instance, int map, int32_t id, int32_t position);
// Adds a point with a fresh id, the smallest at or above `first_candidate`
// that no point of the map carries. False when the map already holds
// kMaxMapPoints points or memory ran out.
bool add_point(EffectInstance& instance, int map, int32_t position, uint32_t color, int32_t first_candidate);
// The point that carries `id`, the last in stored order, or null.
MapPoint* find_point(EffectInstance& instance, int map, int32_t id);
// Give that point another color or position.
void recolor_point(EffectInstance& instance, int map, int32_t id, uint32_t color);
void place_point(EffectInstance& instance, int map, int32_t id, int32_t position);
// Removes exactly that one point, unless it is the map's last. False only
// when memory ran out; the map then keeps its points.
bool delete_point(EffectInstance& instance, int map, int32_t id);

// Records a map file's name in the map: the part of `path` after its last
// backslash (all of it if it has none), cut to 47 characters, the field's
// remaining bytes NUL.
void record_file_name(MapSlot& slot, const char* path);

// A map file was loaded into the map: its points, its name (unless `path`
// is null), a new bake; one step of `kind`. False if memory ran out; the map
// then stays as it was.
bool load_map(EffectInstance& instance, int map, const DecodedMap& decoded, const char* path,
              StepKind kind = StepKind::Load);

// The keyboard's changes. Each changes the map as the mouse's would and
// records one step; a change that changes nothing records nothing.

// Moves the point that carries `id` (the last in stored order) by `delta`,
// held within 0-255. Nudges of one point that follow each other with
// nothing else in between are one step. False when nothing moved.
bool nudge_point(EffectInstance& instance, int map, int32_t id, int32_t delta);
// A new point between the selected point and the next one in position (the
// previous one for the last point; the farther end of the scale for a map
// of one point; around 128 with no selection), in the map's own baked colour
// there, so that the map looks as it did: at the place nearest halfway (128)
// where the re-baked segments on either side give the same table, or
// halfway itself when no place between does (their rounding then moves a
// few entries by a step or two of 255). Its id as add_point chooses it, or
// -1 when the map is full or memory ran out.
int32_t insert_point(EffectInstance& instance, int map, int32_t selected_id, int32_t first_candidate);
