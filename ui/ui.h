// What the settings interface's files share: the procedures handed to Windows
// and the edit that is in progress.
#pragma once

#include <windows.h>

#include "edits/map_history.h"
#include "instance/effect_instance.h"
#include "ui/entry.h"

INT_PTR CALLBACK settings_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK link_label_proc(HWND label, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK palette_wnd_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK position_prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The position handed to the position prompt and back.
extern int32_t g_position_value;
// Set when a gradient editor could not be created for want of memory.
extern bool g_palette_short_of_memory;

// The instance a settings dialog edits, or null when that dialog is no longer
// the open one: its instance was destroyed, or another dialog took over.
EffectInstance* edited_instance(HWND dialog);

// An edit as seen just before a modal loop (color dialog, popup menu, prompt,
// file dialog, message box). The host may destroy the instance or the dialog
// meanwhile; what follows the loop runs only if both are still there.
class EditSession {
public:
    explicit EditSession(EffectInstance* instance)
        : instance_(instance), dialog_(instance ? static_cast<HWND>(instance->config_dialog) : nullptr)
    {
    }
    bool still_open() const { return instance_ && edited_instance(dialog_) == instance_ && IsWindow(dialog_); }

private:
    EffectInstance* instance_;
    HWND dialog_;
};

// Load's reading of a chosen map file into a map, with its messages; the
// caller has checked that the dialog is still the instance's open one.
void load_map_path(EffectInstance& instance, int32_t map_index, const char* path);
// A file dropped onto the editor (or pasted, `kind` StepKind::Paste): a map
// file as Load reads it, a gradient file of another tool read and fitted, a
// picture's colours. One undo step; failures show one message box.
void load_gradient_path(EffectInstance& instance, int32_t map_index, const char* path,
                        StepKind kind = StepKind::Drop);

// The map the dialog's map selector shows: its selection, above 7 as 7,
// none as 0.
int shown_map(HWND dialog);

// The Enabled box, the file-name label and the editor show the shown map.
// After a modal loop the user may have switched maps, or a preset loaded
// meanwhile may have; an edit goes to the map of its click, and then the
// controls follow the map that is shown now.
void show_shown_map(HWND dialog, const EffectInstance& instance);

// The wait cursor while a file or the clipboard's content is read and
// fitted (a large photo takes seconds on the host's window thread); the
// cursor before it comes back on every way out.
class WaitCursor {
public:
    WaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR previous_;
};

// Color words are 0x00RRGGBB; GDI's are 0x00BBGGRR.
inline COLORREF to_colorref(uint32_t color)
{
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

inline uint32_t from_colorref(COLORREF color)
{
    return static_cast<uint32_t>(GetRValue(color)) << 16 | static_cast<uint32_t>(GetGValue(color)) << 8 |
           GetBValue(color);
}
