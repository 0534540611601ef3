#include "settings_shot.h"

#include <commctrl.h>

namespace {

constexpr int kEditorId = 1015;

LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(window, message, wparam, lparam);
}

void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A left click on the arrow of the point at `position`, where the editor
// hit-tests it: one pixel right of the drawn tip, on the arrow band.
void select_point(HWND editor, int position)
{
    RECT client;
    GetClientRect(editor, &client);
    const int x = position * (client.right - 1) / 255 + 1;
    const LPARAM at = MAKELPARAM(x, client.bottom - 5);
    SendMessageA(editor, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(editor, WM_LBUTTONUP, 0, at);
}

// The window's client area as drawn on its surface: children included,
// since they share it.
Picture grab(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    Picture picture(client.right, client.bottom);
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
        return Picture();
    }
    HDC memory = CreateCompatibleDC(source);
    HGDIOBJ previous = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = pixels[i] & 0xFFFFFF;
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(dib);
    ReleaseDC(window, source);
    return picture;
}

}  // namespace

bool settings_dialog_picture(ape::Instance& instance, HINSTANCE module, int selected_position, Picture& out,
                             std::string& error)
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
    RegisterClassA(&frame_class);
    HWND frame = CreateWindowExA(0, frame_class.lpszClassName, "Huegrade settings", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 0, 0, 640, 560, nullptr, nullptr, frame_class.hInstance, nullptr);
    if (!frame) {
        error = "cannot create the host's window";
        return false;
    }
    HWND dialog = instance.open_config(module, frame);
    if (!dialog) {
        error = "open_config made no dialog";
        DestroyWindow(frame);
        return false;
    }
    // The dialog comes hidden; placing and showing it is the host's part.
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    select_point(GetDlgItem(dialog, kEditorId), selected_position);
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump();
    out = grab(dialog);
    DestroyWindow(dialog);
    DestroyWindow(frame);
    pump();
    if (out.pixels.empty()) {
        error = "cannot read the dialog's pixels";
        return false;
    }
    return true;
}
