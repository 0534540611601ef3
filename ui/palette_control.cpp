// The gradient editor ("PaletteClass"): the shown map as a color strip with
// one arrow per point below it. Arrows are dragged with the left button;
// a double-click or the right-click menu adds, recolors, deletes and
// repositions points. Every change re-bakes the map and repaints, and is one
// step of the map's history, undone and redone from the keyboard or the
// menu. A file dropped from the shell or pasted replaces the map's points as
// Load does; the map is copied to the clipboard as a map file and as text,
// and a colour can be picked from anywhere on the screen.
//
// The keyboard works as in the standard controls: the dialog manager asks
// through WM_GETDLGCODE for the keys the editor wants, and WM_KEYDOWN
// carries them out on the selected point (g_drag_id).
//
// The control keeps no copy of the map: each message reads the instance
// anew, and a message that arrives while the control's dialog is not the
// open one (or no instance is being edited) goes to DefWindowProcA.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edits/instance_edits.h"
#include "edits/map_history.h"
#include "edits/map_import.h"
#include "instance/random.h"
#include "instance/recovery.h"
#include "ui/map_chooser.h"
#include "ui/resource.h"
#include "ui/ui.h"

namespace {

// What a press or the picker started and a release, Escape or a lost capture
// ends: a drag of the selected point, or a colour being picked from the
// screen. Both are one step of the map's history, opened when they start;
// `instance` and `map` are where that step is open.
enum class Gesture { None, Drag, Pick };

// The back buffer and the gesture under way, behind the window's user-data
// slot.
struct PaletteBuffer {
    RECT client_rect;
    HDC mem_dc;
    HBITMAP bitmap;
    HGDIOBJ old_bitmap;
    Gesture gesture;
    EffectInstance* instance;
    int map;
    HCURSOR old_cursor;  // given back when a pick ends
    LRESULT ui_state;    // UISF_HIDEFOCUS while focus cues are hidden
};

constexpr int kArrowBand = 15;      // the lowest rows hold the arrows
constexpr int kArrowHalfWidth = 6;
constexpr int kHitSlop = 5;         // pixels either side of an arrow that still hit it
constexpr int32_t kNudge = 1;       // Shift+Left/Right
constexpr int32_t kBigNudge = 16;   // Ctrl+Left/Right

int32_t g_drag_id = -1;

// What a message works on: the instance, its dialog's shown map and the
// control's size.
struct Editing {
    EffectInstance* instance;
    int map;
    int width;
    int height;

    MapSlot& slot() const { return instance->maps[map]; }
    HWND dialog() const { return static_cast<HWND>(instance->config_dialog); }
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

PaletteBuffer* buffer_of(HWND control)
{
    return reinterpret_cast<PaletteBuffer*>(GetWindowLongPtrA(control, GWLP_USERDATA));
}

Gesture gesture_of(HWND control)
{
    const PaletteBuffer* buffer = buffer_of(control);
    return buffer ? buffer->gesture : Gesture::None;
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

// After a change that may have touched more than the points (the file name,
// Enabled: undo, redo, paste), every control of the dialog shows the map.
void show_map(const Editing& e)
{
    show_shown_map(e.dialog(), *e.instance);
}

void show_error(const Editing& e, const char* text)
{
    MessageBoxA(e.dialog(), text, "Error", MB_ICONERROR);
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
    buffer->ui_state = DefWindowProcA(control, WM_QUERYUISTATE, 0, 0);
    SetWindowLongPtrA(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(buffer));
    ReleaseDC(control, window_dc);
    DragAcceptFiles(control, TRUE);
    return 0;
}

LRESULT on_destroy(HWND control)
{
    if (GetCapture() == control)
        ReleaseCapture();
    auto* buffer = buffer_of(control);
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

// The focus rectangle goes around the strip while the control has the
// focus, unless the window's focus cues are hidden (the user has not used
// the keyboard in this window yet).
bool shows_focus(HWND control)
{
    const PaletteBuffer* buffer = buffer_of(control);
    return GetFocus() == control && buffer && !(buffer->ui_state & UISF_HIDEFOCUS);
}

void draw_picture(HDC dc, const Editing& e, bool focus)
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
    if (focus) {
        // On the strip's frame, clear of the colours and the arrows.
        const RECT strip = {0, 0, w, h - kArrowBand};
        DrawFocusRect(dc, &strip);
    }
}

// Paint and print share this: the picture into the back buffer, then one
// BitBlt onto `dc`.
void draw_and_copy(HWND control, HDC dc, const Editing& e)
{
    auto* buffer = buffer_of(control);
    if (buffer && buffer->bitmap) {
        draw_picture(buffer->mem_dc, e, shows_focus(control));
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

// Focus: gained and lost repaint the focus rectangle, and so does a change
// of whether the window shows focus cues.
LRESULT on_focus_change(HWND control)
{
    repaint(control);
    return 0;
}

// The control keeps its own copy of the cues' state, as the standard
// controls do: the system's copy of a child window is not kept everywhere.
LRESULT on_update_ui_state(HWND control, WPARAM wparam, LPARAM lparam)
{
    DefWindowProcA(control, WM_UPDATEUISTATE, wparam, lparam);
    PaletteBuffer* buffer = buffer_of(control);
    if (!buffer)
        return 0;
    const LRESULT flags = HIWORD(wparam);
    switch (LOWORD(wparam)) {
    case UIS_SET: buffer->ui_state |= flags; break;
    case UIS_CLEAR: buffer->ui_state &= ~flags; break;
    default: buffer->ui_state = DefWindowProcA(control, WM_QUERYUISTATE, 0, 0); break;
    }
    repaint(control);
    return 0;
}

// Gestures: a drag or a pick holds the capture and an open step of the
// history. They end on every way out: kept (a release, a pick's click) or
// undone (Escape, a right click, a pick's lost capture). The step is only
// touched while the instance it was opened on is still the edited one; a
// history cleared meanwhile (a preset loaded) ignores the end.

void start_gesture(HWND control, const Editing& e, Gesture gesture, StepKind kind)
{
    PaletteBuffer* buffer = buffer_of(control);
    if (!buffer)
        return;
    begin_step(*e.instance, e.map, kind);
    buffer->gesture = gesture;
    buffer->instance = e.instance;
    buffer->map = e.map;
    SetCapture(control);
}

void end_gesture(HWND control, bool keep)
{
    PaletteBuffer* buffer = buffer_of(control);
    if (!buffer || buffer->gesture == Gesture::None)
        return;
    const Gesture ended = buffer->gesture;
    buffer->gesture = Gesture::None;  // first: releasing the capture comes back here
    Editing e;
    if (find_editing(control, e) && e.instance == buffer->instance) {
        if (keep)
            end_step(*e.instance, buffer->map);
        else
            cancel_step(*e.instance, buffer->map);
    }
    if (ended == Gesture::Pick)
        SetCursor(buffer->old_cursor);
    if (GetCapture() == control)
        ReleaseCapture();
    repaint(control);
}

// The capture went elsewhere: a drag keeps where it got to, a pick is
// undone (the user did not click to take the colour).
LRESULT on_capture_changed(HWND control)
{
    end_gesture(control, gesture_of(control) == Gesture::Drag);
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

// The colour on the screen at a client point of the control, as the user
// sees it; false where the screen has none (off every monitor).
bool screen_color_at(HWND control, LPARAM lparam, uint32_t& color)
{
    POINT at = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    ClientToScreen(control, &at);
    HDC screen = GetDC(nullptr);
    const COLORREF pixel = screen ? GetPixel(screen, at.x, at.y) : CLR_INVALID;
    if (screen)
        ReleaseDC(nullptr, screen);
    if (pixel == CLR_INVALID)
        return false;
    color = from_colorref(pixel);
    return true;
}

// The picked point shows the colour under the cursor.
void pick_at(HWND control, const Editing& e, LPARAM lparam)
{
    uint32_t color;
    if (screen_color_at(control, lparam, color)) {
        recolor_point(*e.instance, e.map, g_drag_id, color);
        repaint(control);
    }
}

LRESULT on_left_press(HWND control, const Editing& e, LPARAM lparam)
{
    if (gesture_of(control) == Gesture::Pick) {
        pick_at(control, e, lparam);
        end_gesture(control, true);
        return 0;
    }
    SetFocus(control);
    hit_test(e, lparam, 13);
    repaint(control);
    start_gesture(control, e, Gesture::Drag, StepKind::MoveColor);
    return 0;
}

LRESULT on_mouse_move(HWND control, const Editing& e, LPARAM lparam)
{
    if (GetCapture() != control)
        return 0;
    if (gesture_of(control) == Gesture::Pick) {
        pick_at(control, e, lparam);
        return 0;
    }
    // Signed: a captured mouse left of the control has a negative x.
    move_points(*e.instance, e.map, g_drag_id, position_at(e, static_cast<short>(LOWORD(lparam))));
    repaint(control);
    return 0;
}

LRESULT on_left_release(HWND control)
{
    if (gesture_of(control) == Gesture::Drag)
        end_gesture(control, true);
    repaint(control);
    if (GetCapture() == control)
        ReleaseCapture();
    return 0;
}

// Commands of the double-click, the popup menu and the keys.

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

// A map holds at most kMaxMapPoints points: Add, Insert and the picker say
// so instead of adding one more.
bool refuse_when_full(HWND control, const Editing& e)
{
    if (e.slot().point_count < kMaxMapPoints)
        return false;
    MessageBoxA(GetParent(control), "This map already holds 256 colors, the most a map can hold.", "Huegrade",
                MB_ICONINFORMATION);
    return true;
}

void add_color(HWND control, const Editing& e, int position)
{
    if (refuse_when_full(control, e))
        return;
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

// The id add_point gives a point whose first candidate is `candidate`.
int32_t free_point_id(const MapSlot& slot, int32_t candidate)
{
    for (int32_t j = 0; j < slot.point_count;) {
        if (slot.points[j].id == candidate) {
            ++candidate;
            j = 0;
        } else {
            ++j;
        }
    }
    return candidate;
}

// The picker: the hit point, or a new one at the clicked position (in the
// strip's colour there, so that the map looks the same until the mouse
// moves), takes the colour under the cursor until a click.
void start_pick(HWND control, const Editing& e, int position, bool on_point)
{
    if (!on_point && refuse_when_full(control, e))
        return;
    PaletteBuffer* buffer = buffer_of(control);
    if (!buffer)
        return;
    start_gesture(control, e, Gesture::Pick, StepKind::PickColor);
    if (!on_point) {
        const int32_t id = free_point_id(e.slot(), random_draw());
        if (!add_point(*e.instance, e.map, position, e.instance->map_tables[e.map].entry[position], id)) {
            end_gesture(control, false);
            return;
        }
        g_drag_id = id;
    }
    buffer->old_cursor = SetCursor(LoadCursorA(nullptr, IDC_CROSS));
}

// The clipboard. It belongs to every window of the session, so it is open
// only while data goes in or out, never across a message box.

// The map's own format, registered once per session by name: every
// instance and process that registers the name gets the same number.
UINT map_clipboard_format()
{
    return RegisterClipboardFormatA("Huegrade Map");
}

HGLOBAL global_copy(const void* bytes, size_t size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    void* at = memory ? GlobalLock(memory) : nullptr;
    if (!at) {
        if (memory)
            GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(at, bytes, size);
    GlobalUnlock(memory);
    return memory;
}

// Hands `memory` to the clipboard, which then owns it; freed here if refused.
bool put_clipboard(UINT format, HGLOBAL memory)
{
    if (SetClipboardData(format, memory))
        return true;
    GlobalFree(memory);
    return false;
}

// The shown map as a map file's bytes under the editor's own format, and as
// text that other programs read.
void copy_map(HWND control, const Editing& e)
{
    const MapSlot& slot = e.slot();
    HGLOBAL file_memory = nullptr;
    HGLOBAL text_memory = nullptr;
    // Nothing in the region allocates after the global blocks are taken, so
    // a region left early never leaves one behind.
    const bool built = run_recovering([&] {
        const std::string file = map_as_bytes(slot);
        const std::string text = map_as_text(slot);
        file_memory = global_copy(file.data(), file.size());
        text_memory = global_copy(text.c_str(), text.size() + 1);
    });
    bool copied = false;
    if (built && file_memory && text_memory && OpenClipboard(control)) {
        EmptyClipboard();
        copied = put_clipboard(map_clipboard_format(), file_memory);
        file_memory = nullptr;
        copied = put_clipboard(CF_TEXT, text_memory) && copied;
        text_memory = nullptr;
        CloseClipboard();
    }
    if (file_memory)
        GlobalFree(file_memory);
    if (text_memory)
        GlobalFree(text_memory);
    if (!copied)
        show_error(e, "Unable to copy the map to the clipboard!");
}

// What the clipboard held, copied out while it was open: the map's bytes or
// the text in a block of try_allocate (the clipboard is the host's, and is
// never held across a failure), or the one file's path.
struct Clipboard {
    enum Kind { Nothing, Busy, NoMemory, Map, Files, Text } kind = Nothing;
    unsigned char* data = nullptr;
    size_t size = 0;
    char path[MAX_PATH] = "";
    UINT file_count = 0;

    Clipboard() = default;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;
    ~Clipboard() { release_block(data); }
};

// Copies the clipboard's data out of a locked global block: at most its
// size, text up to its first NUL. Nothing when the block is unreadable or
// memory is short (then `out.kind` says so).
bool read_global(HGLOBAL memory, bool text, Clipboard& out)
{
    const void* at = memory ? GlobalLock(memory) : nullptr;
    if (!at)
        return false;
    const size_t size = GlobalSize(memory);
    const char* bytes = static_cast<const char*>(at);
    const void* end = text ? std::memchr(bytes, '\0', size) : nullptr;
    out.size = end ? static_cast<size_t>(static_cast<const char*>(end) - bytes) : size;
    out.data = static_cast<unsigned char*>(try_allocate(out.size ? out.size : 1));
    if (out.data)
        std::memcpy(out.data, bytes, out.size);
    else
        out.kind = Clipboard::NoMemory;
    GlobalUnlock(memory);
    return out.data != nullptr;
}

bool read_dropped_file(HDROP drop, Clipboard& out)
{
    out.file_count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    const UINT length = out.file_count == 1 ? DragQueryFileA(drop, 0, nullptr, 0) : 0;
    if (length > 0 && length < MAX_PATH) {
        DragQueryFileA(drop, 0, out.path, MAX_PATH);
    }
    return true;  // the drop stays the clipboard's: no DragFinish
}

void read_clipboard(HWND control, Clipboard& clip)
{
    if (!OpenClipboard(control)) {
        clip.kind = Clipboard::Busy;
        return;
    }
    const UINT map_format = map_clipboard_format();
    if (map_format && IsClipboardFormatAvailable(map_format) &&
        read_global(GetClipboardData(map_format), false, clip)) {
        clip.kind = Clipboard::Map;
    } else if (IsClipboardFormatAvailable(CF_HDROP)) {
        if (HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
            read_dropped_file(drop, clip);
            clip.kind = Clipboard::Files;
        }
    } else if (IsClipboardFormatAvailable(CF_TEXT) && read_global(GetClipboardData(CF_TEXT), true, clip)) {
        clip.kind = Clipboard::Text;
    }
    CloseClipboard();
}

bool clipboard_readable()
{
    const UINT map_format = map_clipboard_format();
    return (map_format && IsClipboardFormatAvailable(map_format)) || IsClipboardFormatAvailable(CF_HDROP) ||
           IsClipboardFormatAvailable(CF_TEXT);
}

// Pastes into the shown map, one step: a map copied here, a file copied in
// the shell (read as a drop of it), or text. A refusal says why and
// changes nothing.
void paste_map(HWND control, const Editing& e)
{
    Clipboard clip;
    read_clipboard(control, clip);
    ImportResult result;
    switch (clip.kind) {
    case Clipboard::Busy: result = import_refusal("Unable to open the clipboard: another program holds it."); break;
    case Clipboard::NoMemory: result = import_refusal("Not enough memory to read the clipboard."); break;
    case Clipboard::Nothing:
        result = import_refusal("Nothing to paste: copy a map, a gradient or picture file, or text of colors first.");
        break;
    case Clipboard::Map: {
        const WaitCursor wait;
        result = import_map_bytes(*e.instance, e.map, clip.data, clip.size);
        break;
    }
    case Clipboard::Text: {
        const WaitCursor wait;
        result = import_text(*e.instance, e.map, reinterpret_cast<const char*>(clip.data), clip.size);
        break;
    }
    case Clipboard::Files:
        if (clip.file_count != 1)
            result = import_refusal("Copy one file at a time: its map replaces the map shown.");
        else if (!clip.path[0])
            result = import_refusal("Unable to open file for reading!");
        else
            load_gradient_path(*e.instance, e.map, clip.path, StepKind::Paste);
        break;
    }
    if (result.message[0])
        show_error(e, result.message);
    if (result.changed)
        show_map(e);
}

void undo(const Editing& e)
{
    if (undo_map(*e.instance, e.map))
        show_map(e);
}

void redo(const Editing& e)
{
    if (redo_map(*e.instance, e.map))
        show_map(e);
}

// "&Undo Delete Color\tCtrl+Z", or greyed "&Undo\tCtrl+Z" with nothing to undo.
void append_history_item(HMENU menu, UINT id, const char* verb, const char* key, bool available, StepKind kind)
{
    char text[64];
    wsprintfA(text, "%s%s%s\t%s", verb, available ? " " : "", available ? step_name(kind) : "", key);
    AppendMenuA(menu, MF_STRING | (available ? 0 : MF_GRAYED), id, text);
}

// The menu at `at`, a point of the control's client area.
int run_popup_menu(HWND control, const Editing& e, POINT at, const MapPoint* hit)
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
    StepKind kind = StepKind::MoveColor;
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    const bool can_undo = undo_step(*e.instance, e.map, kind);
    append_history_item(menu, IDM_UNDO, "&Undo", "Ctrl+Z", can_undo, kind);
    const bool can_redo = redo_step(*e.instance, e.map, kind);
    append_history_item(menu, IDM_REDO, "&Redo", "Ctrl+Y", can_redo, kind);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, IDM_COPY_MAP, "&Copy Map\tCtrl+C");
    AppendMenuA(menu, MF_STRING | (clipboard_readable() ? 0 : MF_GRAYED), IDM_PASTE_MAP, "&Paste Map\tCtrl+V");
    AppendMenuA(menu, MF_STRING, IDM_PICK_COLOR, "P&ick Color from Screen");
    open_map_chooser(menu, control, *e.instance, e.map);

    ClientToScreen(control, &at);
    const int command = static_cast<int>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, control, nullptr));
    // A map of the chooser taken, or the map put back as it was; its
    // submenu goes first.
    close_map_chooser(command);
    DestroyMenu(menu);
    return command;
}

// A command of the double-click or the menu on `hit` (the selected point,
// or none) and `position` (where a new point goes), carried out and
// re-baked.
void run_point_command(HWND control, const Editing& e, int command, int position, const MapPoint* hit)
{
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
    case IDM_UNDO: undo(e); break;
    case IDM_REDO: redo(e); break;
    case IDM_COPY_MAP: copy_map(control, e); break;
    case IDM_PASTE_MAP: paste_map(control, e); break;
    case IDM_PICK_COLOR: start_pick(control, e, position, hit != nullptr); break;
    }
}

// The menu at `at` (client coordinates), then its command.
void menu_command(HWND control, const Editing& e, POINT at, int position, const MapPoint* hit)
{
    const EditSession session(e.instance);
    const int command = run_popup_menu(control, e, at, hit);
    if (!session.still_open())
        return;
    run_point_command(control, e, command, position, hit);
    if (session.still_open())
        repaint(control);
}

// The double-click and the right press: hit-test in the one row taller band,
// choose a command, carry it out, re-bake.
LRESULT on_point_command(HWND control, const Editing& e, LPARAM lparam, bool from_menu)
{
    if (gesture_of(control) == Gesture::Pick) {
        end_gesture(control, false);  // a right click puts the map back
        return 0;
    }
    SetFocus(control);
    const int x = static_cast<short>(LOWORD(lparam));
    const int y = static_cast<short>(HIWORD(lparam));
    const int position = position_at(e, x);
    hit_test(e, lparam, 14);
    const MapPoint* hit = find_point(*e.instance, e.map, g_drag_id);
    if (from_menu) {
        menu_command(control, e, {x + 1, y}, position, hit);
        return 0;
    }
    const EditSession session(e.instance);
    run_point_command(control, e, hit ? IDM_EDIT_COLOR : IDM_ADD_COLOR, position, hit);
    if (session.still_open())
        repaint(control);
    return 0;
}

// The menu from the keyboard (Shift+F10, the Menu key: no mouse position)
// opens below the selected arrow, or at the strip's left edge without a
// selection. The mouse's right press has opened it already.
LRESULT on_context_menu(HWND control, const Editing& e, LPARAM lparam)
{
    if (lparam != -1 || gesture_of(control) != Gesture::None)
        return 0;
    const MapPoint* selected = find_point(*e.instance, e.map, g_drag_id);
    int32_t position = selected ? selected->position : 0;
    position = position < 0 ? 0 : position > 255 ? 255 : position;
    const POINT at = {selected ? arrow_x(e, position) + 1 : 0, e.height};
    menu_command(control, e, at, position, selected);
    return 0;
}

// The menu's messages to its owner: the chooser's items and highlight.
LRESULT on_menu_message(HWND control, UINT message, WPARAM wparam, LPARAM lparam)
{
    LRESULT result;
    if (chooser_message(message, wparam, lparam, result))
        return result;
    return DefWindowProcA(control, message, wparam, lparam);
}

// Keys.

// The dialog manager hands the editor arrows and characters, Enter (Edit
// Color) and, while a drag or a pick is under way, Escape; otherwise Enter
// and Escape stay the dialog's, Tab moves on.
LRESULT on_get_dlg_code(HWND control, LPARAM lparam)
{
    LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
    const MSG* msg = reinterpret_cast<const MSG*>(lparam);
    if (msg && msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_RETURN || (msg->wParam == VK_ESCAPE && gesture_of(control) != Gesture::None))
            code |= DLGC_WANTMESSAGE;
    }
    return code;
}

bool key_down(int key)
{
    return GetKeyState(key) < 0;
}

// The point selected by Left, Right, Home and End: a neighbour of the
// selected one in stored order, held at the ends; from no selection Left
// and Home give the first point, Right and End the last.
void select_neighbour(const Editing& e, int key)
{
    const MapSlot& slot = e.slot();
    const int32_t last = slot.point_count - 1;
    int32_t selected = -1;
    for (int32_t j = 0; j <= last; ++j)
        if (slot.points[j].id == g_drag_id)
            selected = j;  // the last carrying it, as a drag finds it
    int32_t next;
    switch (key) {
    case VK_HOME: next = 0; break;
    case VK_END: next = last; break;
    case VK_LEFT: next = selected < 0 ? 0 : selected > 0 ? selected - 1 : 0; break;
    default: next = selected < 0 ? last : selected < last ? selected + 1 : last; break;
    }
    g_drag_id = slot.points[next].id;
}

void insert_color(HWND control, const Editing& e)
{
    if (refuse_when_full(control, e))
        return;
    const int32_t id = insert_point(*e.instance, e.map, g_drag_id, random_draw());
    if (id != -1)
        g_drag_id = id;
}

LRESULT on_key_down(HWND control, const Editing& e, WPARAM key)
{
    if (gesture_of(control) != Gesture::None) {
        if (key == VK_ESCAPE)
            end_gesture(control, false);
        return 0;  // other keys wait until the mouse is done
    }
    const bool ctrl = key_down(VK_CONTROL);
    const bool shift = key_down(VK_SHIFT);
    const EditSession session(e.instance);
    switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
        if (ctrl || shift) {
            const int32_t step = ctrl ? kBigNudge : kNudge;
            if (find_point(*e.instance, e.map, g_drag_id))
                nudge_point(*e.instance, e.map, g_drag_id, key == VK_LEFT ? -step : step);
        } else {
            select_neighbour(e, static_cast<int>(key));
        }
        break;
    case VK_HOME:
    case VK_END: select_neighbour(e, static_cast<int>(key)); break;
    case VK_RETURN:
    case VK_SPACE: edit_color(control, e); break;
    case VK_F2: set_position(control, e); break;
    case VK_DELETE: delete_point(*e.instance, e.map, g_drag_id); break;
    case VK_INSERT: insert_color(control, e); break;
    case 'Z':
        if (ctrl)
            shift ? redo(e) : undo(e);
        break;
    case 'Y':
        if (ctrl)
            redo(e);
        break;
    case 'C':
        if (ctrl)
            copy_map(control, e);
        break;
    case 'V':
        if (ctrl)
            paste_map(control, e);
        break;
    default: return 0;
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
    Clipboard dropped;
    read_dropped_file(drop, dropped);
    DragFinish(drop);

    Editing e;
    if (!find_editing(control, e))
        return 0;
    if (dropped.file_count != 1) {
        show_error(e, "Drop one file at a time: its map replaces the map shown.");
        return 0;
    }
    if (!dropped.path[0]) {
        show_error(e, "Unable to open file for reading!");
        return 0;
    }
    load_gradient_path(*e.instance, e.map, dropped.path, StepKind::Drop);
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
    // in the middle of a drag or a pick.
    case WM_LBUTTONUP: return on_left_release(control);
    case WM_CAPTURECHANGED: return on_capture_changed(control);
    case WM_CANCELMODE: on_capture_changed(control); return DefWindowProcA(control, message, wparam, lparam);
    // The drop is finished on every way, also when no edit is open.
    case WM_DROPFILES: return on_drop_files(control, reinterpret_cast<HDROP>(wparam));
    // The menu's items are measured and drawn, and previewed, while the
    // menu is open, whatever happens to the edit meanwhile.
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
    case WM_MENUSELECT:
    case WM_UNINITMENUPOPUP:
    case WM_MENUCHAR: return on_menu_message(control, message, wparam, lparam);
    }

    Editing e;
    if (!find_editing(control, e))
        return DefWindowProcA(control, message, wparam, lparam);
    switch (message) {
    case WM_PAINT: return on_paint(control, e);
    case WM_PRINTCLIENT: return on_print_client(control, reinterpret_cast<HDC>(wparam), e);
    case WM_SETFOCUS: return on_focus_change(control);
    case WM_KILLFOCUS: return on_focus_change(control);
    case WM_UPDATEUISTATE: return on_update_ui_state(control, wparam, lparam);
    case WM_GETDLGCODE: return on_get_dlg_code(control, lparam);
    case WM_KEYDOWN: return on_key_down(control, e, wparam);
    case WM_MOUSEMOVE: return on_mouse_move(control, e, lparam);
    case WM_LBUTTONDOWN: return on_left_press(control, e, lparam);
    case WM_LBUTTONDBLCLK: return on_point_command(control, e, lparam, false);
    case WM_RBUTTONDOWN: return on_point_command(control, e, lparam, true);
    case WM_CONTEXTMENU: return on_context_menu(control, e, lparam);
    }
    return DefWindowProcA(control, message, wparam, lparam);
}
