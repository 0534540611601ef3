// The link label: its hover and the page it opens (ShellExecuteA is watched,
// never called for real, so no browser starts).

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

TEST_F(SettingsUi, LinkLabelHoversAndOpensThePage)
{
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    HWND link = GetDlgItem(dialog, 1008);
    const std::string address = text_of(dialog, 1008);
    ASSERT_FALSE(address.empty());
    RECT client;
    GetClientRect(link, &client);

    // Where the underline goes: the caption's extent in the label's font.
    HDC dc = GetDC(link);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent;
    GetTextExtentPoint32A(dc, address.c_str(), static_cast<int>(address.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(link, dc);
    ASSERT_LT(extent.cy - 1, client.bottom);
    EXPECT_LE(extent.cx, client.right) << "the address \"" << address << "\" does not fit its label";
    const int right = std::min<int>(extent.cx, client.right - 1);
    auto underlined = [&](const Pixels& shot) {
        int blue = 0;
        for (int x = 1; x <= right; ++x)
            blue += shot.at(x, extent.cy - 1) == 0x0000FF;
        return blue;
    };
    const uint32_t face = rgb_of(GetSysColor(COLOR_BTNFACE));

    // Start with the mouse elsewhere.
    POINT away = {client.right + 40, client.bottom + 40};
    ClientToScreen(link, &away);
    SetCursorPos(away.x, away.y);
    pump();
    Pixels shot = grab(link);
    EXPECT_LT(underlined(shot), right / 2);
    EXPECT_EQ(shot.at(client.right - 1, client.bottom - 1), face);

    // Over the label: underlined, hand cursor, and it stays so while the
    // mouse is inside.
    POINT inside = {2, client.bottom / 2};
    ClientToScreen(link, &inside);
    SetCursorPos(inside.x, inside.y);
    SendMessageA(link, WM_MOUSEMOVE, 0, MAKELPARAM(2, client.bottom / 2));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND));
    EXPECT_EQ(underlined(grab(link)), right);
    EXPECT_EQ(underlined(print_client(link)), right);

    // Off it: the next timer tick removes the underline and restores the arrow.
    SetCursorPos(away.x, away.y);
    const DWORD deadline = GetTickCount() + 5000;
    while (underlined(grab(link)) == right && static_cast<LONG>(GetTickCount() - deadline) < 0) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        pump();
    }
    EXPECT_LT(underlined(grab(link)), right / 2);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));

    // A click opens the address through the shell's "open" verb and sends
    // the dialog no command; the other buttons only show the hand.
    g_dialog_commands = 0;
    g_dialog_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&counting_proc)));
    const UINT buttons[] = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP};
    for (UINT m : buttons) {
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        EXPECT_EQ(SendMessageA(link, m, m == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(3, 3)), 1) << m;
        EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND)) << m;
    }
    pump();
    EXPECT_EQ(g_dialog_commands, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(g_calls.shell.size(), 1u);
    EXPECT_EQ(g_calls.shell[0].window, nullptr);
    EXPECT_EQ(g_calls.shell[0].verb, "open");
    EXPECT_EQ(g_calls.shell[0].file, address);
    EXPECT_TRUE(g_calls.shell[0].no_parameters);
    EXPECT_EQ(g_calls.shell[0].directory, "");
    EXPECT_EQ(g_calls.shell[0].show, SW_SHOW);
    SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_dialog_proc));
    DestroyWindow(dialog);
}

}  // namespace
