// The settings dialog as the host shows it: opened through slot 2 inside a
// window of ours, then read back as pixels.
#pragma once

#include <windows.h>

#include <string>

#include "ape_module.h"
#include "picture.h"

// Opens `instance`'s settings dialog in a new top-level window, selects the
// editor's point at `selected_position` (so its arrow is outlined), paints
// everything and copies the dialog's pixels into `out`. False with a message
// when the dialog cannot be made.
bool settings_dialog_picture(ape::Instance& instance, HINSTANCE module, int selected_position, Picture& out,
                             std::string& error);

// The settings dialog with the editor's chooser of maps open, the map
// `highlighted` places down its list highlighted (and so shown in the editor).
bool settings_chooser_picture(ape::Instance& instance, HINSTANCE module, int highlighted, Picture& out,
                              std::string& error);

// The same dialog with the editor's right-click menu open on the point at
// `selected_position`, after a Flip (so that Undo names its step) and with
// text on the clipboard (so that Paste is offered): the dialog and the menu
// over it, as one picture.
bool settings_menu_picture(ape::Instance& instance, HINSTANCE module, int selected_position, Picture& out,
                           std::string& error);
