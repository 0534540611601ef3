// The settings dialog (resource 101): a borderless child dialog inside the
// host's configuration window. Every control writes the instance at once;
// there is no OK or Cancel.
#include <windows.h>
#include <commctrl.h>

#include "edits/instance_edits.h"
#include "render/mode_names.h"
#include "ui/map_chooser.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace {

constexpr char kHelpText[] =
    "Huegrade stores 8 different huegrades. For every point on the screen, a key is calculated and used as an "
    "index (value 0-255) into the map. The point's color will be replaced by the one in the map at that index.\n"
    "If the on-beat cycling option is on, Huegrade will cycle between all enabled maps. If it's turned off, only "
    "Map 1 is used. While editing maps, cycling is temporarily disabled.\n\n"
    "To edit the map, drag the arrows around with the left mouse button. You can add/edit/remove colors by "
    "right-clicking, double-click an empty position to add a new point there or double-click an existing point "
    "to edit it.\n\n"
    "Click the map to use the keyboard: Left/Right/Home/End select a point, Shift or Ctrl with Left/Right "
    "moves it by 1 or 16, Enter edits its color, F2 sets its position, Delete removes it, Insert adds a point "
    "beside it, Escape cancels a drag. Ctrl+Z undoes every change to a map and Ctrl+Y redoes it. Ctrl+C and "
    "Ctrl+V copy and paste a map, also between instances; lists of hex colors and CSS gradients paste too. \"Pick Color from "
    "Screen\" in the right-click menu takes a color from anywhere on the screen. Gradient files (.hgd .ggr "
    ".svg .cpt .map .pal .act .css) and pictures dropped onto the map replace it.";

template <size_t N>
void add_items(HWND dialog, int id, const char* const (&items)[N])
{
    for (const char* item : items)
        SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
}

void select_item(HWND dialog, int id, int32_t item)
{
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
}

int32_t combo_selection(HWND dialog, int id)
{
    return static_cast<int32_t>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}

void repaint_editor(HWND dialog)
{
    InvalidateRect(GetDlgItem(dialog, IDC_PALETTE), nullptr, FALSE);
}

// Posted by load_config, which may run on another thread than the dialog's.
constexpr UINT kConfigLoadedMessage = WM_APP + 1;

void show_map_state(HWND dialog, const MapSlot& slot)
{
    CheckDlgButton(dialog, IDC_ENABLED, slot.enabled.load() ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(dialog, IDC_FILE_NAME, slot.file_name);
}

// Every control shows the instance's state; the shown map is the current one.
void show_instance(HWND dialog, const EffectInstance& instance, int32_t current)
{
    select_item(dialog, IDC_MAP_SELECT, current);
    show_map_state(dialog, instance.maps[current]);
    select_item(dialog, IDC_CYCLE_MODE, instance.cycle_mode.load());
    select_item(dialog, IDC_KEY_MODE, instance.key_mode.load());
    select_item(dialog, IDC_OUTPUT_MODE, instance.output_mode.load());
    HWND level = GetDlgItem(dialog, IDC_LEVEL);
    EnableWindow(level, instance.output_mode.load() == kOutAdjustable);
    SendMessageA(level, TBM_SETPOS, TRUE, instance.adjust_level.load());
    repaint_editor(dialog);
}

BOOL on_init_dialog(HWND dialog)
{
    EffectInstance* instance = g_edit_instance;
    if (!instance)
        return TRUE;  // destroyed between open_config and here: an inert dialog
    instance->config_dialog = dialog;
    begin_editing(*instance);
    // Rendering may move it until the line above has taken effect.
    const int32_t current = instance->current_map.load();

    char map_name[] = "Map X";
    for (int i = 0; i < kMapCount; ++i) {
        map_name[4] = static_cast<char>('1' + i);
        SendDlgItemMessageA(dialog, IDC_MAP_SELECT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(map_name));
    }
    add_items(dialog, IDC_CYCLE_MODE, kCycleModeNames);
    add_items(dialog, IDC_KEY_MODE, kKeyModeNames);
    add_items(dialog, IDC_OUTPUT_MODE, kOutputModeNames);
    SendDlgItemMessageA(dialog, IDC_LEVEL, TBM_SETRANGE, TRUE, MAKELPARAM(0, 255));
    show_instance(dialog, *instance, current);

    // The link label paints itself; the button's own procedure handles the rest.
    HWND link = GetDlgItem(dialog, IDC_LINK_LABEL);
    SetWindowLongPtrA(link, GWLP_USERDATA, GetWindowLongPtrA(link, GWLP_WNDPROC));
    SetWindowLongPtrA(link, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&link_label_proc));
    return TRUE;
}

// A preset was loaded into the instance while its dialog is open: the
// controls show the new state. Cycling stays resumed, as after any load.
void on_config_loaded(HWND dialog, EffectInstance& instance)
{
    show_instance(dialog, instance, instance.current_map.load());
}

void on_flip(HWND dialog, EffectInstance& instance, int map)
{
    flip_map(instance, map);
    repaint_editor(dialog);
}

// Clears the map of the click, even if a preset loaded during the question
// has selected another one meanwhile.
void on_clear(HWND dialog, EffectInstance& instance, int map)
{
    const EditSession session(&instance);
    if (MessageBoxA(dialog, "Are you sure you want to clear this map?", "Huegrade", MB_YESNO | MB_ICONWARNING) !=
            IDYES ||
        !session.still_open())
        return;
    if (!clear_map(instance, map)) {
        MessageBoxA(dialog, "Not enough memory to clear the map: it is unchanged.", "Error", MB_ICONERROR);
        return;
    }
    show_shown_map(dialog, instance);
}

void on_map_selected(HWND dialog, EffectInstance& instance)
{
    const int s = shown_map(dialog);
    select_map(instance, s);
    show_map_state(dialog, instance.maps[s]);
    repaint_editor(dialog);
}

void on_output_mode(HWND dialog, EffectInstance& instance)
{
    const int32_t mode = combo_selection(dialog, IDC_OUTPUT_MODE);
    set_output_mode(instance, mode);
    EnableWindow(GetDlgItem(dialog, IDC_LEVEL), mode == kOutAdjustable);
}

void on_command(HWND dialog, EffectInstance& instance, int id, int code)
{
    const int map = shown_map(dialog);
    if (code == CBN_SELCHANGE) {
        switch (id) {
        case IDC_KEY_MODE: set_key_mode(instance, combo_selection(dialog, id)); break;
        case IDC_OUTPUT_MODE: on_output_mode(dialog, instance); break;
        case IDC_MAP_SELECT: on_map_selected(dialog, instance); break;
        case IDC_CYCLE_MODE: set_cycle_mode(instance, combo_selection(dialog, id), map); break;
        }
    } else if (code == BN_CLICKED) {
        switch (id) {
        case IDC_HELP_BUTTON: MessageBoxA(dialog, kHelpText, "Huegrade Help", MB_ICONINFORMATION); break;
        case IDC_LOAD: instance.load_map_file(map); break;
        case IDC_SAVE: instance.save_map_file(map); break;
        case IDC_ENABLED: set_map_enabled(instance, map, IsDlgButtonChecked(dialog, id) == BST_CHECKED); break;
        case IDC_FLIP: on_flip(dialog, instance, map); break;
        case IDC_CLEAR: on_clear(dialog, instance, map); break;
        }
    }
}

void on_hscroll(HWND dialog, EffectInstance& instance)
{
    const LRESULT pos = SendDlgItemMessageA(dialog, IDC_LEVEL, TBM_GETPOS, 0, 0);
    set_adjust_level(instance, static_cast<int32_t>(pos < 0 ? 0 : pos > 255 ? 255 : pos));
}

void on_destroy(HWND dialog)
{
    // Only the open dialog ends the edit; one that another dialog replaced,
    // or whose instance is gone, has nothing left to end.
    if (EffectInstance* instance = edited_instance(dialog)) {
        abandon_map_chooser(*instance);
        end_editing(*instance);
        g_edit_instance = nullptr;
    }
}

}  // namespace

EffectInstance* edited_instance(HWND dialog)
{
    EffectInstance* instance = g_edit_instance;
    return instance && dialog && instance->config_dialog == dialog ? instance : nullptr;
}

int shown_map(HWND dialog)
{
    const int32_t selected = combo_selection(dialog, IDC_MAP_SELECT);
    return selected > kMapCount - 1 ? kMapCount - 1 : selected < 0 ? 0 : selected;
}

void show_shown_map(HWND dialog, const EffectInstance& instance)
{
    show_map_state(dialog, instance.maps[shown_map(dialog)]);
    repaint_editor(dialog);
}

void notify_config_loaded(EffectInstance& instance)
{
    if (g_edit_instance == &instance && instance.config_dialog)
        PostMessageA(static_cast<HWND>(instance.config_dialog), kConfigLoadedMessage, 0, 0);
}

void* open_settings_dialog(EffectInstance& instance, void* module, void* parent)
{
    // A dialog still open for another instance stops editing it: that dialog
    // goes inert, and its instance must not stay suspended.
    EffectInstance* previous = g_edit_instance;
    if (previous && previous != &instance) {
        abandon_map_chooser(*previous);
        end_editing(*previous);
    }
    g_edit_instance = &instance;
    g_palette_short_of_memory = false;
    HWND dialog = CreateDialogParamA(static_cast<HINSTANCE>(module), MAKEINTRESOURCEA(IDD_SETTINGS),
                                     static_cast<HWND>(parent), &settings_dialog_proc, 0);
    if (!dialog && g_edit_instance == &instance) {
        // Nothing opened (no parent, or a control without its memory): what
        // was open before stays open.
        g_edit_instance = previous;
        if (previous && previous != &instance && IsWindow(static_cast<HWND>(previous->config_dialog)))
            begin_editing(*previous);
        if (g_palette_short_of_memory)
            MessageBoxA(static_cast<HWND>(parent), "Not enough memory to open the settings of Huegrade.", "Error",
                        MB_ICONERROR);
    }
    return dialog;
}

INT_PTR CALLBACK settings_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return on_init_dialog(dialog);
    if (message == WM_DESTROY) {
        on_destroy(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND && message != WM_HSCROLL && message != kConfigLoadedMessage)
        return FALSE;
    if (EffectInstance* instance = edited_instance(dialog)) {
        switch (message) {
        case WM_COMMAND: on_command(dialog, *instance, LOWORD(wparam), HIWORD(wparam)); break;
        case WM_HSCROLL: on_hscroll(dialog, *instance); break;
        case kConfigLoadedMessage: on_config_loaded(dialog, *instance); break;
        }
    }
    return TRUE;
}
