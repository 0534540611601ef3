// The gradient editor's chooser of maps: the submenu "Ready &Maps" of its
// popup menu, each ready map and each of the user's map files an item drawn
// as a strip of its baked table beside its name. While an item is
// highlighted the map it names is shown (previewed) in the edited map; the
// map as it was comes back when the highlight leaves the maps or the menu
// closes without a choice. Everything the chooser holds (the list of maps,
// their tables, the font that measured them) exists only while its menu is
// open. One menu is open at a time on the host's window thread, so the
// chooser is one per process.
#pragma once

#include <windows.h>

#include "instance/effect_instance.h"

// Lists the maps and appends a separator and the submenu to `menu`, whose
// owner is `control` (the editor); the preview starts on map `map` of
// `instance`. When memory runs short the submenu lacks the strips or the
// user's maps, or is left out; nothing else changes.
void open_map_chooser(HMENU menu, HWND control, EffectInstance& instance, int map);

// The menu's messages to its owner while the chooser is open: measuring and
// drawing the items, the highlight (WM_MENUSELECT) and typed letters
// (WM_MENUCHAR). False when the message is not the chooser's.
bool chooser_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

// Whether `command`, as the menu returned it, chose one of the chooser's maps.
bool is_chooser_command(int command);

// The menu has closed with `command` (0 for none): a map of the chooser
// chosen becomes the map's content as one step, or, when the user's file has
// gone or changed since the menu opened, one message box says so and nothing
// changes; any other outcome puts the map back as it was, and after a host's
// action meanwhile nothing is touched that is gone. Everything the chooser
// held is freed, its submenu too: call it before destroying `menu`.
void close_map_chooser(int command);

// The edit of `instance` ends while its menu may be open (its dialog is
// destroyed, another instance's dialog takes over): the preview puts the map
// back; the menu's return finds nothing left to do.
void abandon_map_chooser(EffectInstance& instance);
