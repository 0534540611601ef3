/*
 * Photographs the module's settings dialog. It hosts the dialog in a frame window of its own,
 * drives the controls by sending mouse, key and button messages, and copies the painted pixels
 * into Pictures. OpenDialog owns the windows for one picture and tears them down when it goes out
 * of scope. Menu pictures rely on a right-button send that stays inside the menu's loop while the
 * menu is up; a 50 ms thread timer runs menu_tick there, which reads the menus, composites them
 * over the dialog and closes them with EndMenu so the send returns. The timer and the caller share
 * state through the one global g_menu_shot, reset before each use, so one menu picture is taken at
 * a time.
 */
#include "settings_shot.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Dialog control ids passed to GetDlgItem: the point editor, and the button clicked before the
// editor's menu is shown.
constexpr int kEditorId = 1015;
constexpr int kFlipId = 1029;

// Default handling only; the frame just hosts the dialog.
LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(window, message, wparam, lparam);
}

void pump()
{
    MSG msg;
    // Drains this thread's queued messages without waiting, so paints and destroys finish before
    // the caller goes on.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A left click on the arrow of the point at `position`, where the editor
// hit-tests it: one pixel right of the drawn tip, on the arrow band.
LPARAM arrow_point(HWND editor, int position)
{
    RECT client;
    GetClientRect(editor, &client);
    // Keys 0-255 are spread over client x 0 to right - 1, then moved one pixel right. With right =
    // 511, key 128 maps to 128 × 510 / 255 + 1 = 257. The y is 5 pixels above the bottom edge.
    const int x = position * (client.right - 1) / 255 + 1;
    return MAKELPARAM(x, client.bottom - 5);
}

// The click gives the editor the focus; like a user who has not touched the
// keyboard, the picture shows no focus cues.
void select_point(HWND editor, int position)
{
    const LPARAM at = arrow_point(editor, position);
    // Sent rather than posted, so the editor has handled both the press and the release before the
    // next line runs.
    SendMessageA(editor, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(editor, WM_LBUTTONUP, 0, at);
    SendMessageA(editor, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
}

// The window's client area as drawn on its surface: children included,
// since they share it.
Picture grab(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    Picture picture(client.right, client.bottom);
    // 32 bits per pixel in top-down rows matches Picture's layout one to one.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC source = GetDC(window);
    HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib) {
        ReleaseDC(window, source);
        // A failed DIB gives an empty Picture, which settings_dialog_picture reports as an error.
        return Picture();
    }
    HDC memory = CreateCompatibleDC(source);
    HGDIOBJ previous = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    // Makes sure the BitBlt has reached the DIB's memory before it is read.
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = pixels[i] & 0xFFFFFF;
    // The DIB is deselected before the memory DC and the bitmap are deleted, and the window DC is
    // released last.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(dib);
    ReleaseDC(window, source);
    return picture;
}

// The settings dialog in a host window of ours, shown and painted.
struct OpenDialog {
    // Both handles stay null until created, and the destructor destroys only those that exist, so
    // a failed open still cleans up what it made.
    HWND frame = nullptr;
    HWND dialog = nullptr;

    bool open(ape::Instance& instance, HINSTANCE module, std::string& error)
    {
        // The host registers the trackbar class the dialog's slider needs.
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);

        WNDCLASSA frame_class = {};
        frame_class.lpfnWndProc = &frame_proc;
        frame_class.hInstance = GetModuleHandleA(nullptr);
        frame_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        frame_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        frame_class.lpszClassName = "ApeHostConfigFrame";
        // On a later open this registration fails because the class already exists, and the frame
        // is still created from the first registration.
        RegisterClassA(&frame_class);
        frame = CreateWindowExA(0, frame_class.lpszClassName, "Huegrade settings", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                0, 0, 640, 560, nullptr, nullptr, frame_class.hInstance, nullptr);
        if (!frame) {
            error = "cannot create the host's window";
            return false;
        }
        // A null handle from the module fails the open.
        dialog = instance.open_config(module, frame);
        if (!dialog) {
            error = "open_config made no dialog";
            return false;
        }
        // The dialog comes hidden; placing and showing it is the host's part.
        SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        return true;
    }
    void paint()
    {
        // Invalidates the dialog and all its children and paints them at once, so a grab right
        // after sees the finished picture; pump then handles whatever painting queued.
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        pump();
    }
    ~OpenDialog()
    {
        // The dialog goes first, then its frame, and pump lets the destruction messages run before
        // anything else is opened.
        if (dialog)
            DestroyWindow(dialog);
        if (frame)
            DestroyWindow(frame);
        pump();
    }
};

// The popup menu, found and read from a thread timer inside its modal loop.
// For the chooser of maps, the timer first types the keys that open it and
// highlight a map (`chooser_downs` arrows down), then waits for its window.
struct MenuShot {
    HWND dialog = nullptr;
    // Counts ticks since menus were first seen, and restarts after the keys are posted.
    int ticks = 0;
    // -1 for the editor's own menu. 0 or more means the 'm' key plus that many presses of down.
    int chooser_downs = -1;
    bool keys_sent = false;
    Picture picture;
    // Set once the picture is made; later ticks then do nothing.
    bool taken = false;
} g_menu_shot;

// Collects visible windows whose class name is "#32768" into the vector passed through `found`.
// Returning TRUE keeps the enumeration going.
BOOL CALLBACK find_menus(HWND window, LPARAM found)
{
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (IsWindowVisible(window) && lstrcmpA(name, "#32768") == 0)
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

// What a menu window painted.
Picture menu_pixels(HWND menu)
{
    RECT client;
    GetClientRect(menu, &client);
    Picture over(client.right, client.bottom);
    HDC source = GetDC(menu);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    GdiFlush();
    for (size_t i = 0; i < over.pixels.size(); ++i)
        over.pixels[i] = static_cast<const uint32_t*>(bits)[i] & 0xFFFFFF;
    SelectObject(memory, previous);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(menu, source);
    return over;
}

// A few ticks after the menus show (they have painted by then): the
// dialog's picture with each menu's pasted over it where it lies on the
// screen, the picture grown to hold them.
void CALLBACK menu_tick(HWND, UINT, UINT_PTR, DWORD)
{
    std::vector<HWND> menus;
    EnumThreadWindows(GetCurrentThreadId(), &find_menus, reinterpret_cast<LPARAM>(&menus));
    // Nothing happens until a menu is visible, and nothing after the picture is taken.
    if (menus.empty() || g_menu_shot.taken)
        return;
    std::reverse(menus.begin(), menus.end());  // enumerated newest first
    ++g_menu_shot.ticks;
    // Chooser pass: after two ticks, about 100 ms, the keys go to the oldest menu. The count then
    // restarts so the chooser has time to open.
    if (g_menu_shot.chooser_downs >= 0 && !g_menu_shot.keys_sent) {
        if (g_menu_shot.ticks < 2)
            return;
        PostMessageA(menus[0], WM_CHAR, 'm', 0);  // "Ready &Maps"
        for (int i = 0; i < g_menu_shot.chooser_downs; ++i)
            PostMessageA(menus[0], WM_KEYDOWN, VK_DOWN, 0);
        g_menu_shot.keys_sent = true;
        g_menu_shot.ticks = 0;
        return;
    }
    // Waits four more ticks, about 200 ms, before reading; for the chooser a second menu must also
    // be up.
    if (g_menu_shot.ticks < 4 || (g_menu_shot.chooser_downs >= 0 && menus.size() < 2))
        return;
    UpdateWindow(g_menu_shot.dialog);
    const Picture under = grab(g_menu_shot.dialog);
    std::vector<Picture> overs;
    std::vector<POINT> ats;
    // The canvas grows right and down to hold any menu that overhangs the dialog.
    int width = under.width, height = under.height;
    for (HWND menu : menus) {
        overs.push_back(menu_pixels(menu));
        POINT at = {0, 0};
        ClientToScreen(menu, &at);
        // Gives the menu's client origin in the dialog's client coordinates.
        ScreenToClient(g_menu_shot.dialog, &at);
        ats.push_back(at);
        width = std::max(width, static_cast<int>(at.x) + overs.back().width);
        height = std::max(height, static_cast<int>(at.y) + overs.back().height);
    }
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Any area outside the dialog and the menus gets the button-face colour, reordered from
    // COLORREF's 0x00BBGGRR into 0x00RRGGBB.
    Picture both(width, height, static_cast<uint32_t>(GetRValue(face)) << 16 | GetGValue(face) << 8 | GetBValue(face));
    for (int y = 0; y < under.height; ++y)
        for (int x = 0; x < under.width; ++x)
            both.pixels[static_cast<size_t>(y) * width + x] = under.pixels[static_cast<size_t>(y) * under.width + x];
    // Menus are pasted oldest first, so a submenu lies over the menu it came from. Pixels left of
    // or above the dialog are dropped.
    for (size_t m = 0; m < overs.size(); ++m) {
        const Picture& over = overs[m];
        for (int y = 0; y < over.height; ++y)
            for (int x = 0; x < over.width; ++x)
                if (ats[m].y + y >= 0 && ats[m].x + x >= 0)
                    both.pixels[static_cast<size_t>(ats[m].y + y) * width + ats[m].x + x] =
                        over.pixels[static_cast<size_t>(y) * over.width + x];
    }
    g_menu_shot.picture = std::move(both);
    g_menu_shot.taken = true;
    // Closing the menu ends its loop, which lets the caller's right-button send return.
    EndMenu();
}

void put_text_on_clipboard(HWND owner, const char* text)
{
    // Counts the terminating zero, so the clipboard text ends with one.
    const size_t size = lstrlenA(text) + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory)
        return;
    CopyMemory(GlobalLock(memory), text, size);
    GlobalUnlock(memory);
    // After a successful SetClipboardData the system owns the memory. It is freed here only when
    // that handoff or the opening fails.
    if (OpenClipboard(owner)) {
        EmptyClipboard();
        if (!SetClipboardData(CF_TEXT, memory))
            GlobalFree(memory);
        CloseClipboard();
    } else {
        GlobalFree(memory);
    }
}

}  // namespace

// Clicks the flip button and puts a fixed list of colour codes on the clipboard, then opens the
// editor's menu over the point at selected_position.
bool settings_menu_picture(ape::Instance& instance, HINSTANCE module, int selected_position, Picture& out,
                           std::string& error)
{
    OpenDialog shown;
    if (!shown.open(instance, module, error))
        return false;
    HWND editor = GetDlgItem(shown.dialog, kEditorId);
    SendMessageA(GetDlgItem(shown.dialog, kFlipId), BM_CLICK, 0, 0);
    put_text_on_clipboard(shown.frame, "#e63946, #f1faee, #a8dadc, #457b9d, #1d3557");
    shown.paint();
    g_menu_shot = MenuShot{};
    g_menu_shot.dialog = shown.dialog;
    // Created before the send because the send returns only once the menu closes; KillTimer needs
    // the id returned here.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &menu_tick);
    SendMessageA(editor, WM_RBUTTONDOWN, MK_RBUTTON, arrow_point(editor, selected_position));
    KillTimer(nullptr, timer);
    SendMessageA(editor, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    // If no menu appeared during the send, nothing set `taken`, and the picture is reported
    // missing.
    if (!g_menu_shot.taken) {
        error = "the editor's menu never showed";
        return false;
    }
    // Moves the picture out of the global, which leaves the global's copy empty.
    out = std::move(g_menu_shot.picture);
    return true;
}

bool settings_chooser_picture(ape::Instance& instance, HINSTANCE module, int highlighted, Picture& out,
                              std::string& error)
{
    OpenDialog shown;
    if (!shown.open(instance, module, error))
        return false;
    HWND editor = GetDlgItem(shown.dialog, kEditorId);
    shown.paint();
    g_menu_shot = MenuShot{};
    g_menu_shot.dialog = shown.dialog;
    // A negative value skips the keys, so the tick takes the menu as it first shows.
    g_menu_shot.chooser_downs = highlighted;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &menu_tick);
    // The right click lands 3 pixels in from the editor's top-left corner rather than on a point's
    // arrow.
    SendMessageA(editor, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(3, 3));
    KillTimer(nullptr, timer);
    if (!g_menu_shot.taken) {
        error = "the chooser of maps never showed";
        return false;
    }
    out = std::move(g_menu_shot.picture);
    return true;
}

// Selects the point at selected_position with a click, repaints, and grabs the dialog alone, with
// no menu.
bool settings_dialog_picture(ape::Instance& instance, HINSTANCE module, int selected_position, Picture& out,
                             std::string& error)
{
    OpenDialog shown;
    if (!shown.open(instance, module, error))
        return false;
    select_point(GetDlgItem(shown.dialog, kEditorId), selected_position);
    shown.paint();
    out = grab(shown.dialog);
    if (out.pixels.empty()) {
        error = "cannot read the dialog's pixels";
        return false;
    }
    return true;
}
