// The settings dialog (resource 101): a borderless child dialog inside the
// host's configuration window. Every control writes the instance at once;
// there is no OK or Cancel.
#include <windows.h>
#include <commctrl.h>

#include "render/cycling.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace {

constexpr const char* kKeyModeNames[] = {
    "Red Channel", "Green Channel", "Blue Channel", "(R+G+B)/2", "Maximal Channel", "(R+G+B)/3",
};
constexpr const char* kOutputModeNames[] = {
    "Replace", "Additive",      "Maximum",  "Minimum", "50/50",
    "Subtractive 1", "Subtractive 2", "Multiply", "XOR",     "Adjustable",
};
constexpr const char* kCycleModeNames[] = {"None (single map)", "On-beat random", "On-beat sequential"};
constexpr int32_t kOutputAdjustable = 9;

constexpr char kHelpText[] =
    "Huegrade stores 8 different huegrades. For every point on the screen, a key is calculated and used as an "
    "index (value 0-255) into the map. The point's color will be replaced by the one in the map at that index.\n"
    "If the on-beat cycling option is on, Huegrade will cycle between all enabled maps. If it's turned off, only "
    "Map 1 is used. While editing maps, cycling is temporarily disabled.\n\n"
    "To edit the map, drag the arrows around with the left mouse button. You can add/edit/remove colors by "
    "right-clicking, double-click an empty position to add a new point there or double-click an existing point "
    "to edit it.";

template <size_t N>
void fill_combo(HWND dialog, int id, const char* const (&items)[N], int32_t selected)
{
    for (const char* item : items)
        SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

int32_t combo_selection(HWND dialog, int id)
{
    return static_cast<int32_t>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}

void repaint_editor(HWND dialog)
{
    InvalidateRect(GetDlgItem(dialog, IDC_PALETTE), nullptr, FALSE);
}

void show_map_state(HWND dialog, const MapSlot& slot)
{
    CheckDlgButton(dialog, IDC_ENABLED, slot.enabled ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(dialog, IDC_FILE_NAME, slot.file_name);
}

BOOL on_init_dialog(HWND dialog)
{
    EffectInstance* instance = g_edit_instance;
    if (!instance)
        return TRUE;  // destroyed between open_config and here: an inert dialog
    instance->config_dialog = dialog;
    instance->editing = true;
    const int32_t c = instance->current_map;

    char map_name[] = "Map X";
    for (int i = 0; i < kMapCount; ++i) {
        map_name[4] = static_cast<char>('1' + i);
        SendDlgItemMessageA(dialog, IDC_MAP_SELECT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(map_name));
    }
    SendDlgItemMessageA(dialog, IDC_MAP_SELECT, CB_SETCURSEL, static_cast<WPARAM>(c), 0);
    if (instance->maps[c].enabled)
        CheckDlgButton(dialog, IDC_ENABLED, BST_CHECKED);
    fill_combo(dialog, IDC_CYCLE_MODE, kCycleModeNames, instance->cycle_mode);
    fill_combo(dialog, IDC_KEY_MODE, kKeyModeNames, instance->key_mode);
    fill_combo(dialog, IDC_OUTPUT_MODE, kOutputModeNames, instance->output_mode);

    HWND level = GetDlgItem(dialog, IDC_LEVEL);
    EnableWindow(level, instance->output_mode == kOutputAdjustable);
    SendMessageA(level, TBM_SETRANGE, TRUE, MAKELPARAM(0, 255));
    SendMessageA(level, TBM_SETPOS, TRUE, instance->adjust_level);
    SetDlgItemTextA(dialog, IDC_FILE_NAME, instance->maps[c].file_name);

    // The link label paints itself; the button's own procedure handles the rest.
    HWND link = GetDlgItem(dialog, IDC_LINK_LABEL);
    SetWindowLongPtrA(link, GWLP_USERDATA, GetWindowLongPtrA(link, GWLP_WNDPROC));
    SetWindowLongPtrA(link, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&link_label_proc));
    return TRUE;
}

void on_flip(HWND dialog, EffectInstance& instance, int map)
{
    MapSlot& slot = instance.maps[map];
    for (int32_t j = 0; j < slot.point_count; ++j)
        slot.points[j].position = 255 - slot.points[j].position;
    instance.bake_map(map);
    repaint_editor(dialog);
}

void on_clear(HWND dialog, EffectInstance& instance, int map)
{
    const EditSession session(&instance);
    if (MessageBoxA(dialog, "Are you sure you want to clear this map?", "Huegrade", MB_YESNO | MB_ICONWARNING) !=
            IDYES ||
        !session.still_open())
        return;
    MapSlot& slot = instance.maps[map];
    assign_default_map(slot);  // on failure the old points stay: no map is ever left empty
    slot.enabled = 0;
    CheckDlgButton(dialog, IDC_ENABLED, BST_UNCHECKED);
    slot.file_name[0] = '\0';
    instance.bake_map(map);
    repaint_editor(dialog);
    SetDlgItemTextA(dialog, IDC_FILE_NAME, slot.file_name);
}

void on_map_selected(HWND dialog, EffectInstance& instance)
{
    const int s = shown_map(dialog);
    instance.current_map = s;
    instance.next_map = s;
    show_map_state(dialog, instance.maps[s]);
    repaint_editor(dialog);
}

void on_cycle_mode(HWND dialog, EffectInstance& instance)
{
    instance.cycle_mode = combo_selection(dialog, IDC_CYCLE_MODE);
    if (instance.cycle_mode == kCycleNone) {
        instance.current_map = shown_map(dialog);
        instance.next_map = instance.current_map;
    } else {
        instance.fade_pos = 0;
    }
}

void on_command(HWND dialog, EffectInstance& instance, int id, int code)
{
    const int map = shown_map(dialog);
    if (code == CBN_SELCHANGE) {
        switch (id) {
        case IDC_KEY_MODE: instance.key_mode = combo_selection(dialog, id); break;
        case IDC_OUTPUT_MODE:
            instance.output_mode = combo_selection(dialog, id);
            EnableWindow(GetDlgItem(dialog, IDC_LEVEL), instance.output_mode == kOutputAdjustable);
            break;
        case IDC_MAP_SELECT: on_map_selected(dialog, instance); break;
        case IDC_CYCLE_MODE: on_cycle_mode(dialog, instance); break;
        }
    } else if (code == BN_CLICKED) {
        switch (id) {
        case IDC_HELP_BUTTON: MessageBoxA(dialog, kHelpText, "Huegrade Help", MB_ICONINFORMATION); break;
        case IDC_LOAD: instance.load_map_file(map); break;
        case IDC_SAVE: instance.save_map_file(map); break;
        case IDC_ENABLED:
            instance.maps[map].enabled = IsDlgButtonChecked(dialog, IDC_ENABLED) == BST_CHECKED ? 1 : 0;
            break;
        case IDC_FLIP: on_flip(dialog, instance, map); break;
        case IDC_CLEAR: on_clear(dialog, instance, map); break;
        }
    }
}

void on_hscroll(HWND dialog, EffectInstance& instance)
{
    const LRESULT pos = SendDlgItemMessageA(dialog, IDC_LEVEL, TBM_GETPOS, 0, 0);
    instance.adjust_level = static_cast<int32_t>(pos < 0 ? 0 : pos > 255 ? 255 : pos);
}

void on_destroy(HWND dialog)
{
    // Only the open dialog ends the edit; one that another dialog replaced,
    // or whose instance is gone, has nothing left to end.
    if (EffectInstance* instance = edited_instance(dialog)) {
        instance->editing = false;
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

void* EffectInstance::open_config(void* module, void* parent)
{
    // A dialog still open for another instance stops editing it: that dialog
    // goes inert, and its instance must not stay suspended.
    if (g_edit_instance && g_edit_instance != this)
        g_edit_instance->editing = false;
    g_edit_instance = this;
    return CreateDialogParamA(static_cast<HINSTANCE>(module), MAKEINTRESOURCEA(IDD_SETTINGS),
                              static_cast<HWND>(parent), &settings_dialog_proc, 0);
}

INT_PTR CALLBACK settings_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return on_init_dialog(dialog);
    if (message == WM_DESTROY) {
        on_destroy(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND && message != WM_HSCROLL)
        return FALSE;
    if (EffectInstance* instance = edited_instance(dialog)) {
        if (message == WM_COMMAND)
            on_command(dialog, *instance, LOWORD(wparam), HIWORD(wparam));
        else
            on_hscroll(dialog, *instance);
    }
    return TRUE;
}
