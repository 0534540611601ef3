// The chooser's live preview: while the menu of maps is open, the map the
// pointer rests on is the one shown (rendered by the host and drawn by the
// editor), and the map as it was comes back when the menu closes without a
// choice. Kept as a step under way of the map's history (begin_step), so the
// instance owns the map as it was: it goes with the instance, and a
// load_config meanwhile (which clears the histories) ends the preview, after
// which every call here leaves the maps as the host loaded them.
//
// The caller makes sure the instance still exists (the settings dialog's
// edit session) before each call; nothing here holds on to a listed map.
// Showing a map replaces the points array as every change does (the new
// array taken, the old one freed) and re-bakes: moving from map to map
// leaves nothing allocated.
#pragma once

#include "instance/effect_instance.h"
#include "persist/map_list.h"

// Begins the preview on the map as it is now: its points with their ids and
// order, its 48-byte file name and Enabled are kept. A step already under
// way is ended first. False when memory ran out: there is no preview then,
// and a choice goes through take_listed_map.
bool begin_map_preview(EffectInstance& instance, int map);

// Whether the map's preview is under way: false once it ended, or once a
// load_config replaced the maps.
bool map_preview_under_way(const EffectInstance& instance, int map);

// Shows `listed` in the map: its points and its file name (the name with
// ".hgd"), re-baked, so the host's next render uses it. False when no
// preview is under way or memory ran out (the map then shows what it did).
bool preview_listed_map(EffectInstance& instance, int map, const ListedMap& listed);

// Shows the map as it was when the preview began (the highlight left the
// maps). False when no preview is under way or memory ran out.
bool preview_original_map(EffectInstance& instance, int map);

// Ends the preview with `listed` chosen: the map takes its points and file
// name as Load does, and that is one step of the map's history, named
// "Ready Map" for a ready map and "Load" for a user's file; undo gives back
// the map exactly as it was before the preview. False when no preview was
// under way (nothing changes) or memory ran out (the map is then back as it
// was and nothing is recorded).
bool choose_previewed_map(EffectInstance& instance, int map, const ListedMap& listed);

// Ends the preview without a choice: the map exactly as it was when the
// preview began; nothing is recorded. Nothing happens when no preview is
// under way.
void cancel_map_preview(EffectInstance& instance, int map);

// A choice without a preview: the map takes `listed` as Load would, one step
// named as choose_previewed_map names it. False when memory ran out (the map
// then stays as it was).
bool take_listed_map(EffectInstance& instance, int map, const ListedMap& listed);
