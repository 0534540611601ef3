// The gradient editor ("PaletteClass"): the shown map as a color strip with
// one arrow per point below it. Arrows are dragged with the left button;
// a double-click or the right-click menu adds, recolors, deletes and
// repositions points. Every change re-bakes the map and repaints. A file
// dropped from the shell replaces the map's points as Load does.
//
// The control keeps no copy of the map: each message reads the instance
// anew, and a message that arrives while the control's dialog is not the
// open one (or no instance is being edited) goes to DefWindowProcA.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>

#include "edits/instance_edits.h"
#include "instance/random.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace {

// The back buffer, behind the window's user-data slot.
struct PaletteBuffer {
    RECT client_rect;
    HDC mem_dc;
    HBITMAP bitmap;
    HGDIOBJ old_bitmap;
};

constexpr int kArrowBand = 15;      // the lowest rows hold the arrows
constexpr int kArrowHalfWidth = 6;
constexpr int kHitSlop = 5;         // pixels either side of an arrow that still hit it

int32_t g_drag_id = -1;

// What a message works on: the instance, its dialog's shown map and the
// control's size.
struct Editing {
    EffectInstance* instance;
    int map;
    int width;
    int height;

    MapSlot& slot() const { return instance->maps[map]; }
};

bool find_editing(HWND control, Editing& out)
{
    EffectInstance* instance = g_edit_instance;
    HWND dialog = instance ? static_cast<HWND>(instance->config_dialog) : nullptr;
    if (!instance || !dialog || GetParent(control) != dialog || edited_instance(dialog) != instance)
        return false;
    RECT client;
    GetClientRect(control, &client);
    out = {instance, shown_map(dialog), client.right, client.bottom};
    return true;
}

// Geometry. Positions from stored data may lie outside 0-255, so the
// products are taken in 64 bits.
int arrow_x(const Editing& e, int32_t position)
{
    return static_cast<int>(int64_t{position} * (e.width - 1) / 255);
}

int position_at(const Editing& e, int x)
{
    const int clamped = x < 1 ? 1 : x > e.width - 1 ? e.width - 1 : x;
    return e.width > 2 ? (clamped - 1) * 255 / (e.width - 2) : 0;
}

void repaint(HWND control)
{
    InvalidateRect(control, nullptr, FALSE);
}

// Creation and destruction.

LRESULT on_create(HWND control)
{
    auto* buffer = static_cast<PaletteBuffer*>(std::calloc(1, sizeof(PaletteBuffer)));
    if (!buffer) {
        g_palette_short_of_memory = true;
        return -1;  // no buffer, no control: the dialog fails to open
    }
    HDC window_dc = GetDC(control);
    GetClientRect(control, &buffer->client_rect);
    buffer->mem_dc = CreateCompatibleDC(nullptr);
    buffer->bitmap = CreateCompatibleBitmap(window_dc, buffer->client_rect.right, buffer->client_rect.bottom);
    buffer->old_bitmap = SelectObject(buffer->mem_dc, buffer->bitmap);
    SetWindowLongPtrA(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(buffer));
    ReleaseDC(control, window_dc);
    DragAcceptFiles(control, TRUE);
    return 0;
}

LRESULT on_destroy(HWND control)
{
    if (GetCapture() == control)
        ReleaseCapture();
    auto* buffer = reinterpret_cast<PaletteBuffer*>(GetWindowLongPtrA(control, GWLP_USERDATA));
    if (!buffer)
        return 0;
    SetWindowLongPtrA(control, GWLP_USERDATA, 0);
    SelectObject(buffer->mem_dc, buffer->old_bitmap);
    DeleteObject(buffer->bitmap);
    DeleteDC(buffer->mem_dc);
    std::free(buffer);
    return 0;
}

// Painting: everything goes to the back buffer, then one BitBlt.

void fill(HDC dc, int left, int top, int right, int bottom, COLORREF color)
{
    const RECT r = {left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void draw_lines(HDC dc, int sys_color, const POINT (&line)[3])
{
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(sys_color));
    HGDIOBJ previous = SelectObject(dc, pen);
    MoveToEx(dc, line[0].x, line[0].y, nullptr);
    LineTo(dc, line[1].x, line[1].y);
    LineTo(dc, line[2].x, line[2].y);
    SelectObject(dc, previous);
    DeleteObject(pen);
}

void draw_picture(HDC dc, const Editing& e)
{
    const int w = e.width, h = e.height;
    fill(dc, 0, 0, w, h, GetSysColor(COLOR_BTNFACE));
    // A sunken frame around the strip; LineTo leaves out its end point.
    draw_lines(dc, COLOR_BTNSHADOW, {{w - 1, 0}, {0, 0}, {0, h - 16}});
    draw_lines(dc, COLOR_BTNHIGHLIGHT, {{w - 1, 0}, {w - 1, h - 16}, {-1, h - 16}});

    const MapTable& table = e.instance->map_tables[e.map];
    for (int d = 0; d < kMapTableSize; ++d)
        fill(dc, 1 + d * (w - 2) / 256, 1, 1 + (d + 1) * (w - 2) / 256, h - 16, to_colorref(table.entry[d]));

    const MapSlot& slot = e.slot();
    for (int32_t j = 0; j < slot.point_count; ++j) {
        const MapPoint& p = slot.points[j];
        HBRUSH brush = CreateSolidBrush(to_colorref(p.color));
        HGDIOBJ previous = SelectObject(dc, brush);
        SelectObject(dc, GetStockObject(p.id == g_drag_id ? WHITE_PEN : BLACK_PEN));
        const int x = arrow_x(e, p.position);
        const POINT arrow[3] = {{x, h - 13}, {x + kArrowHalfWidth, h - 1}, {x - kArrowHalfWidth, h - 1}};
        Polygon(dc, arrow, 3);
        SelectObject(dc, previous);
        DeleteObject(brush);
    }
}

// Paint and print share this: the picture into the back buffer, then one
// BitBlt onto `dc`.
void draw_and_copy(HWND control, HDC dc, const Editing& e)
{
    auto* buffer = reinterpret_cast<PaletteBuffer*>(GetWindowLongPtrA(control, GWLP_USERDATA));
    if (buffer && buffer->bitmap) {
        draw_picture(buffer->mem_dc, e);
        BitBlt(dc, 0, 0, e.width, e.height, buffer->mem_dc, 0, 0, SRCCOPY);
    }
}

LRESULT on_paint(HWND control, const Editing& e)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(control, &ps);
    draw_and_copy(control, dc, e);
    EndPaint(control, &ps);
    return 0;
}

LRESULT on_print_client(HWND control, HDC dc, const Editing& e)
{
    draw_and_copy(control, dc, e);
    return 0;
}

// Mouse.

// Selects the point whose arrow is under (x, y), the last one in stored
// order (drawn on top) winning. `band_top` is how far above the bottom the
// arrows can be hit.
void hit_test(const Editing& e, LPARAM lparam, int band_top)
{
    const int x = static_cast<short>(LOWORD(lparam));
    const int y = static_cast<short>(HIWORD(lparam));
    g_drag_id = -1;
    if (y < e.height - band_top)
        return;
    const MapSlot& slot = e.slot();
    for (int32_t j = 0; j < slot.point_count; ++j) {
        const int64_t distance = int64_t{arrow_x(e, slot.points[j].position)} + 1 - x;
        if (distance > -(kHitSlop + 1) && distance < kHitSlop + 1)
            g_drag_id = slot.points[j].id;
    }
}

LRESULT on_left_press(HWND control, const Editing& e, LPARAM lparam)
{
    hit_test(e, lparam, 13);
    repaint(control);
    SetCapture(control);
    return 0;
}

LRESULT on_mouse_move(HWND control, const Editing& e, LPARAM lparam)
{
    if (GetCapture() != control)
        return 0;
    // Signed: a captured mouse left of the control has a negative x.
    move_points(*e.instance, e.map, g_drag_id, position_at(e, static_cast<short>(LOWORD(lparam))));
    repaint(control);
    return 0;
}

LRESULT on_left_release(HWND control)
{
    repaint(control);
    if (GetCapture() == control)
        ReleaseCapture();
    return 0;
}

// Commands of the double-click and the popup menu.

// Runs the color dialog over the control, its custom colors taken from the
// map's first points. True when the user chose a color.
bool choose_color(HWND control, const MapSlot& slot, uint32_t initial, uint32_t& chosen)
{
    COLORREF custom[16];
    for (COLORREF& c : custom)
        c = 0xFFFFFFFF;
    for (int32_t j = 0; j < slot.point_count && j < 16; ++j)
        custom[j] = to_colorref(slot.points[j].color);

    CHOOSECOLORA cc = {};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = control;
    cc.rgbResult = to_colorref(initial);
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    if (!ChooseColorA(&cc))
        return false;
    chosen = from_colorref(cc.rgbResult);
    return true;
}

void add_color(HWND control, const Editing& e, int position)
{
    if (e.slot().point_count >= kMaxMapPoints) {
        MessageBoxA(GetParent(control), "This map already holds 256 colors, the most a map can hold.", "Huegrade",
                    MB_ICONINFORMATION);
        return;
    }
    uint32_t color;
    const EditSession session(e.instance);
    if (choose_color(control, e.slot(), e.instance->map_tables[e.map].entry[position], color) &&
        session.still_open() && !add_point(*e.instance, e.map, position, color, random_draw()))
        // A preset loaded meanwhile may have filled the map.
        MessageBoxA(GetParent(control),
                    e.slot().point_count >= kMaxMapPoints
                        ? "This map already holds 256 colors, the most a map can hold."
                        : "Not enough memory to add the color: the map is unchanged.",
                    "Error", MB_ICONERROR);
}

void edit_color(HWND control, const Editing& e)
{
    const MapPoint* hit = find_point(*e.instance, e.map, g_drag_id);
    uint32_t color;
    const EditSession session(e.instance);
    if (hit && choose_color(control, e.slot(), hit->color, color) && session.still_open())
        recolor_point(*e.instance, e.map, g_drag_id, color);
}

void set_position(HWND control, const Editing& e)
{
    const MapPoint* hit = find_point(*e.instance, e.map, g_drag_id);
    if (!hit)
        return;
    g_position_value = hit->position;
    const EditSession session(e.instance);
    DialogBoxParamA(static_cast<HINSTANCE>(g_module), MAKEINTRESOURCEA(IDD_POSITION_PROMPT), control,
                    &position_prompt_proc, 0);
    if (session.still_open())
        place_point(*e.instance, e.map, g_drag_id, g_position_value);
}

int run_popup_menu(HWND control, const Editing& e, int x, int y, const MapPoint* hit)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, IDM_ADD_COLOR, "&Add Color");
    if (hit) {
        AppendMenuA(menu, MF_STRING, IDM_EDIT_COLOR, "&Edit Color");
        if (e.slot().point_count > 1)
            AppendMenuA(menu, MF_STRING, IDM_DELETE_COLOR, "&Delete Color");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        char text[64];
        wsprintfA(text, "&Set Position (%d)", hit->position);
        AppendMenuA(menu, MF_STRING, IDM_SET_POSITION, text);
    }
    POINT at = {x + 1, y};
    ClientToScreen(control, &at);
    const int command = static_cast<int>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, control, nullptr));
    DestroyMenu(menu);
    return command;
}

// The double-click and the right press: hit-test in the one row taller band,
// choose a command, carry it out, re-bake.
LRESULT on_point_command(HWND control, const Editing& e, LPARAM lparam, bool from_menu)
{
    const int x = static_cast<short>(LOWORD(lparam));
    const int y = static_cast<short>(HIWORD(lparam));
    const int position = position_at(e, x);
    hit_test(e, lparam, 14);
    const MapPoint* hit = find_point(*e.instance, e.map, g_drag_id);

    const EditSession session(e.instance);
    int command;
    if (from_menu) {
        command = run_popup_menu(control, e, x, y, hit);
        if (!session.still_open())
            return 0;
    } else {
        command = hit ? IDM_EDIT_COLOR : IDM_ADD_COLOR;
    }

    // Each command re-bakes what it changed; a cancelled one changed nothing.
    switch (command) {
    case IDM_ADD_COLOR: add_color(control, e, position); break;
    case IDM_EDIT_COLOR: edit_color(control, e); break;
    case IDM_DELETE_COLOR:
        if (!delete_point(*e.instance, e.map, g_drag_id))
            MessageBoxA(GetParent(control), "Not enough memory to delete the color: the map is unchanged.", "Error",
                        MB_ICONERROR);
        break;
    case IDM_SET_POSITION: set_position(control, e); break;
    }
    if (session.still_open())
        repaint(control);
    return 0;
}

// Files dropped from the shell. The drop's memory goes back at once, before
// any message box can run a modal loop; then the one file is loaded into
// the shown map if this dialog still edits its instance. Several files, or
// a path too long for the ANSI file functions, change nothing.
LRESULT on_drop_files(HWND control, HDROP drop)
{
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    const UINT length = count == 1 ? DragQueryFileA(drop, 0, nullptr, 0) : 0;
    char path[MAX_PATH] = "";
    if (count == 1 && length > 0 && length < MAX_PATH)
        DragQueryFileA(drop, 0, path, MAX_PATH);
    DragFinish(drop);

    Editing e;
    if (!find_editing(control, e))
        return 0;
    HWND dialog = static_cast<HWND>(e.instance->config_dialog);
    if (count != 1) {
        MessageBoxA(dialog, "Drop one file at a time: its map replaces the map shown.", "Error", MB_ICONERROR);
        return 0;
    }
    if (!path[0]) {
        MessageBoxA(dialog, "Unable to open file for reading!", "Error", MB_ICONERROR);
        return 0;
    }
    load_gradient_path(*e.instance, e.map, path);
    return 0;
}

}  // namespace

int32_t g_position_value = 0;
bool g_palette_short_of_memory = false;
const char kPaletteClassName[] = "PaletteClass";

bool register_palette_class(void* module)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = &palette_wnd_proc;
    wc.hInstance = static_cast<HINSTANCE>(module);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kPaletteClassName;
    return RegisterClassExA(&wc) != 0;
}

LRESULT CALLBACK palette_wnd_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE: return on_create(control);
    case WM_DESTROY: return on_destroy(control);
    // The capture goes back on every way out, also when the edit has ended
    // in the middle of a drag.
    case WM_LBUTTONUP: return on_left_release(control);
    case WM_CANCELMODE: on_left_release(control); return DefWindowProcA(control, message, wparam, lparam);
    // The drop is finished on every way, also when no edit is open.
    case WM_DROPFILES: return on_drop_files(control, reinterpret_cast<HDROP>(wparam));
    }

    Editing e;
    if (!find_editing(control, e))
        return DefWindowProcA(control, message, wparam, lparam);
    switch (message) {
    case WM_PAINT: return on_paint(control, e);
    case WM_PRINTCLIENT: return on_print_client(control, reinterpret_cast<HDC>(wparam), e);
    case WM_MOUSEMOVE: return on_mouse_move(control, e, lparam);
    case WM_LBUTTONDOWN: return on_left_press(control, e, lparam);
    case WM_LBUTTONDBLCLK: return on_point_command(control, e, lparam, false);
    case WM_RBUTTONDOWN: return on_point_command(control, e, lparam, true);
    }
    return DefWindowProcA(control, message, wparam, lparam);
}
