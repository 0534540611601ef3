// The position prompt (resource 103): asks for a point's position 0-255.
// It has no Cancel: however it closes, the last value typed is applied.
// The value lives in the editor's g_position_value, rewritten on every edit.
#include <windows.h>

#include <cstdlib>

#include "ui/resource.h"
#include "ui/ui.h"

namespace {

constexpr int kTextSize = 64;

BOOL on_init_dialog(HWND dialog)
{
    char text[kTextSize];
    wsprintfA(text, "%d", g_position_value);
    SetDlgItemTextA(dialog, IDC_POSITION_EDIT, text);
    HWND edit = GetDlgItem(dialog, IDC_POSITION_EDIT);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    return FALSE;  // the focus stays on the edit
}

void on_text_changed(HWND edit)
{
    char text[kTextSize];
    GetWindowTextA(edit, text, kTextSize);
    // strtol rather than atoi: a long run of digits saturates instead of
    // overflowing, and is then clamped like any large value.
    const long value = std::strtol(text, nullptr, 10);
    g_position_value = value > 255 ? 255 : value < 0 ? 0 : static_cast<int32_t>(value);
}

BOOL on_command(HWND dialog, WPARAM wparam, LPARAM lparam)
{
    if (HIWORD(wparam) == EN_UPDATE && LOWORD(wparam) == IDC_POSITION_EDIT)
        on_text_changed(reinterpret_cast<HWND>(lparam));
    else if (HIWORD(wparam) == 0)  // OK, Enter or Escape
        EndDialog(dialog, 0);
    return TRUE;
}

}  // namespace

INT_PTR CALLBACK position_prompt_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: return on_init_dialog(dialog);
    case WM_COMMAND: return on_command(dialog, wparam, lparam);
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    }
    return FALSE;
}
