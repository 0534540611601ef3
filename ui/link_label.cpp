// The link label: button 1008 of the settings dialog, subclassed so that it
// draws its caption as a blue link, underlined while the mouse is over it,
// and opens the maker's page when clicked. The button's own procedure waits
// in the button's user-data slot for everything else.
#include <windows.h>
#include <shellapi.h>

#include <type_traits>

#include "ui/resource.h"
#include "ui/ui.h"

namespace {

constexpr COLORREF kLinkColor = 0x00FF0000;  // pure blue
constexpr UINT_PTR kHoverTimer = 1;
constexpr UINT kHoverPollMs = 50;

int g_link_hover = 0;

void set_cursor(LPCSTR which)
{
    SetCursor(LoadCursorA(nullptr, which));
}

void repaint_now(HWND label, BOOL erase)
{
    InvalidateRect(label, nullptr, erase);
    UpdateWindow(label);
}

// Paint and print share this: `dc` is the paint DC or the caller's.
void draw_label(HWND label, HDC dc)
{
    char caption[32];
    GetWindowTextA(label, caption, sizeof caption);
    RECT client;
    GetClientRect(label, &client);

    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &client, face);
    DeleteObject(face);

    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, kLinkColor);
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, caption, -1, &client, 0);

    if (g_link_hover == 1) {
        SIZE extent;
        GetTextExtentPoint32A(dc, caption, lstrlenA(caption), &extent);
        HPEN pen = CreatePen(PS_SOLID, 1, kLinkColor);
        HGDIOBJ previous = SelectObject(dc, pen);
        MoveToEx(dc, 1, extent.cy - 1, nullptr);
        LineTo(dc, extent.cx + 1, extent.cy - 1);
        SelectObject(dc, previous);
        DeleteObject(pen);
    }
}

LRESULT on_paint(HWND label)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(label, &ps);
    draw_label(label, dc);
    EndPaint(label, &ps);
    return 1;
}

LRESULT on_print_client(HWND label, HDC dc)
{
    draw_label(label, dc);
    return 1;
}

LRESULT on_mouse_move(HWND label)
{
    g_link_hover = 1;
    set_cursor(IDC_HAND);
    SetTimer(label, kHoverTimer, kHoverPollMs, nullptr);
    repaint_now(label, TRUE);
    return 1;
}

// Polls until the mouse has left: a label gets no message when it does.
LRESULT on_timer(HWND label)
{
    POINT cursor;
    GetCursorPos(&cursor);
    ScreenToClient(label, &cursor);
    RECT client;
    GetClientRect(label, &client);
    if (cursor.x >= 0 && cursor.x < client.right && cursor.y >= 0 && cursor.y < client.bottom)
        return 1;
    KillTimer(label, kHoverTimer);
    g_link_hover = 0;
    repaint_now(label, FALSE);
    set_cursor(IDC_ARROW);
    return 1;
}

LRESULT on_click()
{
    set_cursor(IDC_HAND);
    // A constant address with the "open" verb: nothing outside goes into it.
    ShellExecuteA(nullptr, "open", HG_MAKER_ADDRESS, nullptr, "", SW_SHOW);
    return 1;
}

LRESULT on_other_button()
{
    set_cursor(IDC_HAND);
    return 1;
}

}  // namespace

LRESULT CALLBACK link_label_proc(HWND label, UINT message, WPARAM wparam, LPARAM lparam)
{
    const WNDPROC button_proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(label, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT: return on_paint(label);
    case WM_PRINTCLIENT: return on_print_client(label, reinterpret_cast<HDC>(wparam));
    case WM_MOUSEMOVE: return on_mouse_move(label);
    case WM_TIMER: return on_timer(label);
    case WM_LBUTTONDOWN: return on_click();
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return on_other_button();
    }
    return CallWindowProcA(button_proc, label, message, wparam, lparam);
}

// The subclass is installed through SetWindowLongPtrA, which takes any
// integer: the one place the compiler would not catch a procedure that is not
// a WNDPROC (stdcall on 32-bit Windows).
static_assert(std::is_same_v<decltype(&link_label_proc), WNDPROC>, "the link label's subclass must be a WNDPROC");
