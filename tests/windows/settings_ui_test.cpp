// The settings dialog, the gradient editor, the position prompt and the map
// files, driven as a user would: a stand-in host opens the dialog through
// slot 2 inside its own window, the test sends real window messages (combo
// selections, clicks, mouse presses and drags), and a thread timer answers
// every modal window the module opens (color dialog, popup menu, position
// prompt, file dialogs, message boxes) from inside its modal loop. What the
// instance holds is read back through the slots only: save_config for the
// preset bytes, render for the table being drawn. The editor's picture is read
// back as pixels.
//
// The module's calls of a few system functions are watched through its import
// table: the recorded arguments are checked, and every call but ShellExecuteA
// goes on to the real function. ShellExecuteA is never called for real, so no
// browser starts.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <float.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "tests/support/bmp_file.h"
#include "tests/windows/call_check.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "preset_blob.h"
#include "host_instance.h"
#include "window_helpers.h"

namespace {

// ---- The module, reached as the host reaches it ----



using namespace test_blob;
using namespace test_windows;
using namespace test_host;
using Map = MapSpec;
using Table = std::array<uint32_t, 256>;

class Instance : public HostInstance {
public:
    // Color of key 0 in the table being drawn (key mode and output mode 0).
    uint32_t shown_color()
    {
        uint32_t pixel = 0;
        render(0, &pixel, 1, 1);
        return pixel;
    }
    // The whole table being drawn: with the red channel as key and Replace,
    // pixel k of a red ramp becomes entry k.
    Table table()
    {
        Table t;
        for (int k = 0; k < 256; ++k)
            t[k] = static_cast<uint32_t>(k) << 16;
        render(0, t.data(), 256, 1);
        return t;
    }

};

// ---- Preset blobs (preset_blob.h) ----

// A blob as written by save_config, back into fields.
Preset decode(const Blob& b)
{
    Preset p;
    if (b.size() < 496)
        return p;
    p.key_mode = get32(b, 0);
    p.output_mode = get32(b, 4);
    p.cycle_mode = get32(b, 8);
    p.adjust_level = get32(b, 12);
    size_t at = 496;
    for (int m = 0; m < 8; ++m) {
        const size_t h = 16 + 60 * m;
        Map& map = p.maps[m];
        map.enabled = get32(b, h);
        const int32_t count = static_cast<int32_t>(get32(b, h + 4));
        map.name.assign(reinterpret_cast<const char*>(&b[h + 12]), strnlen(reinterpret_cast<const char*>(&b[h + 12]), 48));
        map.points.clear();
        for (int32_t j = 0; j < count && at + 12 <= b.size(); ++j, at += 12)
            map.points.push_back({static_cast<int32_t>(get32(b, at)), get32(b, at + 4),
                                  static_cast<int32_t>(get32(b, at + 8))});
    }
    return p;
}

std::string describe(const std::vector<Point>& points)
{
    std::string s;
    char buf[64];
    for (const Point& p : points) {
        std::snprintf(buf, sizeof buf, "(%d, %06X, %d) ", p.position, p.color, p.id);
        s += buf;
    }
    return s;
}

// The table the module bakes from `points`, through a scratch instance.
Table baked(const std::vector<Point>& points)
{
    Preset p;
    p.maps[0].points = points;
    Instance scratch;
    scratch.load(encode(p));
    return scratch.table();
}

// One map per index, each with its own color at key 0, so that the color
// drawn for key 0 names the current map.
uint32_t map_color(int m)
{
    return 0x101010u * static_cast<uint32_t>(m + 1) + 0x000003u;
}

Preset numbered_maps()
{
    Preset p;
    for (int m = 0; m < 8; ++m)
        p.maps[m].points = {{0, map_color(m), 0}, {255, 0xFFFFFF, 1}};
    return p;
}

// ---- Watching the module's calls through its import table ----

struct BoxCall {
    HWND owner;
    std::string text, caption;
    UINT type;
    int answer;
};
struct ShellCall {
    HWND window;
    std::string verb, file;
    bool no_parameters;
    std::string directory;
    int show;
};
struct ColorCall {
    CHOOSECOLORA cc;
    std::array<COLORREF, 16> custom;
};
struct FileCall {
    bool save;
    OPENFILENAMEA ofn;
    std::string initial_file, initial_dir, title, filter;
    BOOL result = FALSE;
    std::string chosen;  // the path the dialog handed back
};
struct MenuCall {
    UINT flags;
    int x, y;
    HWND owner;
    bool no_params;
    UINT command;
};

struct Calls {
    std::vector<BoxCall> boxes;
    std::vector<ShellCall> shell;
    std::vector<ColorCall> colors;
    std::vector<FileCall> files;
    std::vector<MenuCall> menus;
    void clear() { *this = Calls{}; }
} g_calls;

decltype(&MessageBoxA) real_message_box;
decltype(&ChooseColorA) real_choose_color;
decltype(&GetOpenFileNameA) real_open_name;
decltype(&GetSaveFileNameA) real_save_name;
decltype(&TrackPopupMenuEx) real_track_menu;
decltype(&DragFinish) real_drag_finish;
void* real_shell_execute;
int g_drag_finishes = 0;

// The cursors the module sets, in order.
decltype(&SetCursor) real_set_cursor;
std::vector<HCURSOR> g_cursors_set;
HCURSOR WINAPI spy_set_cursor(HCURSOR cursor)
{
    g_cursors_set.push_back(cursor);
    return real_set_cursor(cursor);
}

void WINAPI spy_drag_finish(HDROP drop)
{
    ++g_drag_finishes;
    real_drag_finish(drop);
}

int WINAPI spy_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    g_calls.boxes.push_back({owner, text ? text : "", caption ? caption : "", type, 0});
    const size_t i = g_calls.boxes.size() - 1;
    const int answer = real_message_box(owner, text, caption, type);
    g_calls.boxes[i].answer = answer;
    return answer;
}

HINSTANCE WINAPI spy_shell_execute(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show)
{
    g_calls.shell.push_back({window, verb ? verb : "(null)", file ? file : "(null)", parameters == nullptr,
                             directory ? directory : "(null)", show});
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));  // "success", nothing started
}

BOOL WINAPI spy_choose_color(LPCHOOSECOLORA cc)
{
    ColorCall call{*cc, {}};
    if (cc->lpCustColors)
        std::copy(cc->lpCustColors, cc->lpCustColors + 16, call.custom.begin());
    g_calls.colors.push_back(call);
    return real_choose_color(cc);
}

FileCall file_call(bool save, const OPENFILENAMEA* ofn)
{
    FileCall call{save, *ofn, ofn->lpstrFile ? ofn->lpstrFile : "", ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "",
                  ofn->lpstrTitle ? ofn->lpstrTitle : "", "", FALSE, ""};
    for (const char* f = ofn->lpstrFilter; f && (f[0] || f[1]); ++f)
        call.filter += f[0] ? f[0] : '|';
    return call;
}

BOOL WINAPI spy_open_name(LPOPENFILENAMEA ofn)
{
    g_calls.files.push_back(file_call(false, ofn));
    const size_t i = g_calls.files.size() - 1;
    g_calls.files[i].result = real_open_name(ofn);
    g_calls.files[i].chosen = g_calls.files[i].result ? ofn->lpstrFile : "";
    return g_calls.files[i].result;
}

BOOL WINAPI spy_save_name(LPOPENFILENAMEA ofn)
{
    g_calls.files.push_back(file_call(true, ofn));
    const size_t i = g_calls.files.size() - 1;
    g_calls.files[i].result = real_save_name(ofn);
    g_calls.files[i].chosen = g_calls.files[i].result ? ofn->lpstrFile : "";
    return g_calls.files[i].result;
}

BOOL WINAPI spy_track_menu(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params)
{
    g_calls.menus.push_back({flags, x, y, owner, params == nullptr, 0});
    const size_t i = g_calls.menus.size() - 1;
    const BOOL command = real_track_menu(menu, flags, x, y, owner, params);
    g_calls.menus[i].command = command;
    return command;
}

// ---- Answering modal windows from a thread timer ----

struct Step {
    Modal kind;
    std::function<void(HWND)> answer;
};

// Answers the modal windows of this thread in the order the steps give.
// Any other modal window is a failure and is dismissed, and so is every
// window still open when the time is up: a fault ends the test, never hangs it.
class ModalScript {
public:
    explicit ModalScript(std::vector<Step> steps = {}, DWORD timeout_ms = 60000)
        : steps_(std::move(steps)), deadline_(GetTickCount() + timeout_ms)
    {
        active_ = this;
        timer_ = SetTimer(nullptr, 0, 20, &ModalScript::tick);
    }
    ~ModalScript()
    {
        KillTimer(nullptr, timer_);
        active_ = nullptr;
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    ::testing::AssertionResult done()
    {
        if (!errors_.empty())
            return ::testing::AssertionFailure() << errors_;
        if (next_ != steps_.size())
            return ::testing::AssertionFailure() << "the " << modal_name(steps_[next_].kind) << " never opened";
        return ::testing::AssertionSuccess();
    }

private:
    static BOOL CALLBACK collect(HWND w, LPARAM param)
    {
        const std::string cls = class_of(w);
        if (IsWindowVisible(w) && (cls == "#32770" || cls == "#32768"))
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(w);
        return TRUE;
    }

    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (active_ && !active_->busy_) {
            active_->busy_ = true;
            active_->on_tick();
            active_->busy_ = false;
        }
    }

    static void dismiss(HWND w)
    {
        if (class_of(w) == "#32768") {
            EndMenu();
            return;
        }
        PostMessageA(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        PostMessageA(w, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
    }

    void on_tick()
    {
        std::vector<HWND> open;
        EnumThreadWindows(GetCurrentThreadId(), &ModalScript::collect, reinterpret_cast<LPARAM>(&open));
        const bool late = static_cast<LONG>(GetTickCount() - deadline_) > 0;
        for (HWND w : open) {
            if (late) {
                if (!timed_out_) {
                    timed_out_ = true;
                    errors_ += "timed out with a " + std::string(modal_name(kind_of(w))) + " open; ";
                }
                dismiss(w);
                continue;
            }
            if (answered_.count(w))
                continue;
            answered_.insert(w);
            const Modal kind = kind_of(w);
            if (next_ >= steps_.size() || steps_[next_].kind != kind) {
                char title[256] = {};
                GetWindowTextA(w, title, sizeof title);
                errors_ += std::string("unexpected ") + modal_name(kind) + " \"" + title + "\"; ";
                dismiss(w);
                unexpected_.insert(w);
                continue;
            }
            steps_[next_++].answer(w);
            return;  // one window per tick: the next one opens after this answer
        }
        // Keep dismissing what failed to close.
        for (HWND w : open)
            if (unexpected_.count(w))
                dismiss(w);
    }

    static inline ModalScript* active_ = nullptr;
    std::vector<Step> steps_;
    size_t next_ = 0;
    DWORD deadline_;
    UINT_PTR timer_;
    bool busy_ = false;
    bool timed_out_ = false;
    std::set<HWND> answered_, unexpected_;
    std::string errors_;
};

Step box(int answer)
{
    return {Modal::Box, [answer](HWND w) { click(w, answer); }};
}

Step color(COLORREF chosen)
{
    return {Modal::Color, [chosen](HWND w) {
                SetDlgItemInt(w, 706, GetRValue(chosen), FALSE);
                SetDlgItemInt(w, 707, GetGValue(chosen), FALSE);
                SetDlgItemInt(w, 708, GetBValue(chosen), FALSE);
                click(w, IDOK);
            }};
}

Step color_cancelled()
{
    return {Modal::Color, [](HWND w) { click(w, IDCANCEL); }};
}

Step file(const std::string& path)
{
    return {Modal::File, [path](HWND w) {
                SetDlgItemTextA(w, 0x47C, path.c_str());
                click(w, IDOK);
            }};
}

Step file_cancelled()
{
    return {Modal::File, [](HWND w) { click(w, IDCANCEL); }};
}

// Replaces the whole text of an edit as a paste would, with the edit's
// update notifications.
void type_text(HWND edit, const std::string& text)
{
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

struct MenuItem {
    UINT id;
    std::string text;  // "-" for a separator
    bool operator==(const MenuItem& o) const { return id == o.id && text == o.text; }
};

std::vector<MenuItem> read_menu(HWND menu_window)
{
    std::vector<MenuItem> items;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menu_window, 0x01E1 /* MN_GETHMENU */, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[128] = {};
        if (GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) {
            items.push_back({0, "-"});
            continue;
        }
        GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
        items.push_back({GetMenuItemID(menu, i), text});
    }
    return items;
}

// The editor's own items follow the four of every editor: the history (the
// step's name, or the bare verb greyed), the clipboard and the picker.
std::vector<MenuItem> with_added_items(std::vector<MenuItem> items, const std::string& undo = "&Undo\tCtrl+Z",
                                       const std::string& redo = "&Redo\tCtrl+Y")
{
    const std::vector<MenuItem> added = {{0, "-"},
                                         {61005, undo},
                                         {61006, redo},
                                         {0, "-"},
                                         {61007, "&Copy Map\tCtrl+C"},
                                         {61008, "&Paste Map\tCtrl+V"},
                                         {61009, "P&ick Color from Screen"}};
    items.insert(items.end(), added.begin(), added.end());
    return items;
}

// Reads the menu into `items`, then chooses by mnemonic, or dismisses it
// when `letter` is 0.
Step menu(std::vector<MenuItem>* items, char letter)
{
    return {Modal::Menu, [items, letter](HWND w) {
                if (items)
                    *items = read_menu(w);
                if (letter)
                    PostMessageA(w, WM_CHAR, letter, 0);
                else
                    EndMenu();
            }};
}

// ---- Reading what a window painted ----

struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

Pixels grab(HWND w)
{
    UpdateWindow(w);
    RECT r;
    GetClientRect(w, &r);
    Pixels out;
    out.width = r.right;
    out.height = r.bottom;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = r.right;
    bi.bmiHeader.biHeight = -r.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC src = GetDC(w);
    HBITMAP dib = CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = CreateCompatibleDC(src);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, r.right, r.bottom, src, 0, 0, SRCCOPY);
    GdiFlush();
    out.px.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + r.right * r.bottom);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
    ReleaseDC(w, src);
    return out;
}

// What WM_PRINTCLIENT draws into a memory DC.
Pixels print_client(HWND w)
{
    RECT r;
    GetClientRect(w, &r);
    Pixels out;
    out.width = r.right;
    out.height = r.bottom;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = r.right;
    bi.bmiHeader.biHeight = -r.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, dib);
    SendMessageA(w, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
    GdiFlush();
    out.px.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + r.right * r.bottom);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
    ReleaseDC(nullptr, screen);
    return out;
}

uint32_t rgb_of(COLORREF c)
{
    return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

// ---- Files ----

std::string module_folder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(g_dll, path, MAX_PATH);
    *(std::strrchr(path, '\\') + 1) = '\0';
    return path;
}

Blob map_file(int32_t count, const std::vector<Point>& points)
{
    Blob b = {'H', 'G', 'D', '1', 0, 0, 0, 0};
    put32(b, 4, static_cast<uint32_t>(count));
    append_points(b, points);
    return b;
}

// The one error box a refused file flow shows, owned by the settings dialog.
void expect_error_box(HWND dialog, const char* text)
{
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, text);
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(g_calls.boxes[0].owner, dialog);
}

// ---- The stand-in host ----

LRESULT CALLBACK host_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

// Counts the commands that reach the settings dialog.
WNDPROC g_dialog_proc = nullptr;
int g_dialog_commands = 0;
LRESULT CALLBACK counting_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_COMMAND)
        ++g_dialog_commands;
    return CallWindowProcA(g_dialog_proc, w, m, wp, lp);
}

class SettingsUi : public ::testing::Test {
protected:
    // Once per process: every suite deriving from this one calls it again,
    // and a second patch would make the spies call themselves.
    static void load_module()
    {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        const std::string path = module_path(HUEGRADE_MODULE_PATH);
        g_dll = LoadLibraryA(path.c_str());
        if (!g_dll)
            return;
        auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(g_dll, "_AVS_APE_RetrFunc")));
        const char* id = nullptr;
        check_procedures_of(g_dll);
        if (retr)
            call_cdecl<int>(reinterpret_cast<const void*>(retr), "the export", HINSTANCE(g_dll), &id, &g_factory);
        patched_ = patch_import(g_dll, "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&spy_message_box),
                                reinterpret_cast<void**>(&real_message_box)) &&
                   patch_import(g_dll, "SHELL32.dll", "ShellExecuteA", reinterpret_cast<void*>(&spy_shell_execute),
                                &real_shell_execute) &&
                   patch_import(g_dll, "comdlg32.dll", "ChooseColorA", reinterpret_cast<void*>(&spy_choose_color),
                                reinterpret_cast<void**>(&real_choose_color)) &&
                   patch_import(g_dll, "comdlg32.dll", "GetOpenFileNameA", reinterpret_cast<void*>(&spy_open_name),
                                reinterpret_cast<void**>(&real_open_name)) &&
                   patch_import(g_dll, "comdlg32.dll", "GetSaveFileNameA", reinterpret_cast<void*>(&spy_save_name),
                                reinterpret_cast<void**>(&real_save_name)) &&
                   patch_import(g_dll, "USER32.dll", "TrackPopupMenuEx", reinterpret_cast<void*>(&spy_track_menu),
                                reinterpret_cast<void**>(&real_track_menu)) &&
                   patch_import(g_dll, "SHELL32.dll", "DragFinish", reinterpret_cast<void*>(&spy_drag_finish),
                                reinterpret_cast<void**>(&real_drag_finish)) &&
                   patch_import(g_dll, "USER32.dll", "SetCursor", reinterpret_cast<void*>(&spy_set_cursor),
                                reinterpret_cast<void**>(&real_set_cursor));

        WNDCLASSA wc = {};
        wc.lpfnWndProc = &host_proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = "HuegradeTestHost";
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        RegisterClassA(&wc);
    }

    static void SetUpTestSuite()
    {
        if (!g_dll)
            load_module();
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        temp_ = std::string(temp) + "hgui-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(temp_.c_str(), nullptr);
    }

    static void TearDownTestSuite()
    {
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((temp_ + "*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do
                DeleteFileA((temp_ + found.cFileName).c_str());
            while (FindNextFileA(h, &found));
            FindClose(h);
        }
        RemoveDirectoryA(temp_.c_str());
    }

    void SetUp() override
    {
        ASSERT_NE(g_dll, nullptr) << "LoadLibraryA failed: " << GetLastError();
        ASSERT_NE(g_factory, nullptr);
        ASSERT_TRUE(patched_) << "the module does not import the functions the test watches";
        host_ = CreateWindowExA(0, "HuegradeTestHost", "host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0,
                                0, 640, 560, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(host_, nullptr);
        g_calls.clear();
    }

    void TearDown() override
    {
        if (IsWindow(host_))
            DestroyWindow(host_);
        pump();
        // Every call into the module, Windows' calls of its procedures
        // included, kept the host's conventions.
        for (const std::string& fault : take_call_faults())
            ADD_FAILURE() << fault;
    }

    static void pump()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    // Opens the instance's dialog inside the host window and shows it, as
    // the host does.
    HWND open(Instance& fx)
    {
        HWND dialog = fx.open_config(host_);
        if (dialog) {
            SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
            UpdateWindow(dialog);
        }
        return dialog;
    }

    // A preset loaded while the dialog is open: the dialog refreshes its
    // controls from a posted message, which is handled here, before the test
    // goes on.
    static void reload(Instance& fx, const Blob& blob)
    {
        fx.load(blob);
        pump();
    }

    static void select(HWND dialog, int id, int index)
    {
        SendDlgItemMessageA(dialog, id, CB_SETCURSEL, index, 0);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }

    static void press(HWND dialog, int id)
    {
        SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
    }

    static std::string text_of(HWND dialog, int id)
    {
        char text[256] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }

    static std::vector<std::string> combo_items(HWND dialog, int id)
    {
        std::vector<std::string> items;
        const int n = static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[128] = {};
            SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }

    static inline bool patched_ = false;
    static inline std::string temp_;
    HWND host_ = nullptr;
};

// The editor's geometry, from its client size.
struct Editor {
    HWND w;
    int width, height;
    explicit Editor(HWND dialog) : w(GetDlgItem(dialog, 1015))
    {
        RECT r;
        GetClientRect(w, &r);
        width = r.right;
        height = r.bottom;
    }
    int tip(int position) const { return position * (width - 1) / 255; }
    int hit(int position) const { return tip(position) + 1; }
    int position_at(int x) const { return (std::min(width - 1, std::max(1, x)) - 1) * 255 / (width - 2); }
    LRESULT send(UINT message, int x, int y, WPARAM keys = 0) const
    {
        return SendMessageA(w, message, keys, MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(y)));
    }
    void drag(int from_x, int from_y, std::initializer_list<int> through) const
    {
        send(WM_LBUTTONDOWN, from_x, from_y, MK_LBUTTON);
        for (int x : through)
            send(WM_MOUSEMOVE, x, from_y, MK_LBUTTON);
        send(WM_LBUTTONUP, through.size() ? *(through.end() - 1) : from_x, from_y);
    }
};

// ---- Opening, and every control of the dialog ----

#if defined(__i386__)
// The editor's class (registered by the export), the dialog and the link
// label's subclass reach Windows through the checking thunk.
TEST_F(SettingsUi, WindowsCallsTheModulesProceduresThroughTheChecks)
{
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    pump();
    EXPECT_GE(checked_procedure_count(), 3);
    DestroyWindow(dialog);
}
#endif

TEST_F(SettingsUi, OpensOnTheShownMapAndEveryControlWritesTheInstance)
{
    Preset p = numbered_maps();
    p.key_mode = 3;
    p.output_mode = 9;
    p.adjust_level = 77;
    p.maps[0].enabled = 0;
    p.maps[1].enabled = 0;
    p.maps[2].enabled = 1;  // the first enabled map is the one shown
    p.maps[4].enabled = 5;  // stored data may hold other nonzero values
    for (int m = 0; m < 8; ++m)
        p.maps[m].name = "map" + std::to_string(m + 1) + ".hgd";
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetParent(dialog), host_);
    EXPECT_EQ(GetWindowLongA(dialog, GWL_STYLE) & (WS_CHILD | WS_CAPTION | WS_BORDER), WS_CHILD);

    // Items, in order, and the selections of the loaded state.
    const std::vector<std::string> maps = {"Map 1", "Map 2", "Map 3", "Map 4", "Map 5", "Map 6", "Map 7", "Map 8"};
    const std::vector<std::string> keys = {"Red Channel",     "Green Channel", "Blue Channel",
                                           "(R+G+B)/2",       "Maximal Channel", "(R+G+B)/3"};
    const std::vector<std::string> outputs = {"Replace",       "Additive",      "Maximum",  "Minimum", "50/50",
                                              "Subtractive 1", "Subtractive 2", "Multiply", "XOR",     "Adjustable"};
    const std::vector<std::string> cycles = {"None (single map)", "On-beat random", "On-beat sequential"};
    EXPECT_EQ(combo_items(dialog, 1023), maps);
    EXPECT_EQ(combo_items(dialog, 1017), keys);
    EXPECT_EQ(combo_items(dialog, 1021), outputs);
    EXPECT_EQ(combo_items(dialog, 1025), cycles);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1023, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1017, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1021, CB_GETCURSEL, 0, 0), 9);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1025, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1024), BST_CHECKED);
    EXPECT_EQ(text_of(dialog, 1022), "map3.hgd");
    HWND level = GetDlgItem(dialog, 1026);
    EXPECT_TRUE(IsWindowEnabled(level));
    EXPECT_EQ(SendMessageA(level, TBM_GETRANGEMIN, 0, 0), 0);
    EXPECT_EQ(SendMessageA(level, TBM_GETRANGEMAX, 0, 0), 255);
    EXPECT_EQ(SendMessageA(level, TBM_GETPOS, 0, 0), 77);

    // Key and output modes, each value through its combo box; the slider is
    // enabled for Adjustable only.
    for (int k = 0; k < 6; ++k) {
        select(dialog, 1017, k);
        EXPECT_EQ(decode(fx.save()).key_mode, k);
    }
    for (int o = 0; o < 10; ++o) {
        select(dialog, 1021, o);
        EXPECT_EQ(decode(fx.save()).output_mode, o);
        EXPECT_EQ(IsWindowEnabled(level) != FALSE, o == 9) << "output mode " << o;
    }
    // The slider: every position the trackbar reports, through WM_HSCROLL.
    select(dialog, 1021, 9);
    const std::pair<int, int> positions[] = {{0, 0}, {1, 1}, {128, 128}, {255, 255}, {300, 255}, {-5, 0}};
    for (const auto& [set, expected] : positions) {
        SendMessageA(level, TBM_SETPOS, TRUE, set);
        SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 0), reinterpret_cast<LPARAM>(level));
        EXPECT_EQ(decode(fx.save()).adjust_level, expected) << "position " << set;
    }
    // By keyboard as well: the trackbar sends the WM_HSCROLL itself.
    SendMessageA(level, TBM_SETPOS, TRUE, 255);
    SendMessageA(level, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(decode(fx.save()).adjust_level, 254);
    select(dialog, 1017, 0);
    select(dialog, 1021, 0);

    // The shown map is the rendered map.
    EXPECT_EQ(fx.shown_color(), map_color(2));
    select(dialog, 1023, 4);
    EXPECT_EQ(fx.shown_color(), map_color(4));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1024), BST_CHECKED);
    EXPECT_EQ(text_of(dialog, 1022), "map5.hgd");
    select(dialog, 1023, 6);
    EXPECT_EQ(fx.shown_color(), map_color(6));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1024), BST_UNCHECKED);
    EXPECT_EQ(text_of(dialog, 1022), "map7.hgd");

    // Enabled: only the shown map, exactly 0 or 1.
    select(dialog, 1023, 4);
    press(dialog, 1024);
    Preset now = decode(fx.save());
    EXPECT_EQ(now.maps[4].enabled, 0);
    press(dialog, 1024);
    now = decode(fx.save());
    EXPECT_EQ(now.maps[4].enabled, 1);
    for (int m = 0; m < 8; ++m)
        if (m != 4) {
            EXPECT_EQ(now.maps[m].enabled, p.maps[m].enabled) << "map " << m + 1;
        }

    // Flip twice: mirrored and re-sorted, then back as it was.
    const std::vector<Point> three = {{0, 0x112233, 4}, {100, 0x445566, 9}, {255, 0x778899, 2}};
    p.maps[4].points = three;
    p.maps[4].enabled = 1;
    p.key_mode = p.output_mode = 0;
    reload(fx, encode(p));
    select(dialog, 1023, 4);
    press(dialog, 1029);
    const std::vector<Point> flipped = {{0, 0x778899, 2}, {155, 0x445566, 9}, {255, 0x112233, 4}};
    EXPECT_EQ(decode(fx.save()).maps[4].points, flipped) << describe(decode(fx.save()).maps[4].points);
    EXPECT_EQ(fx.table(), baked(flipped));
    press(dialog, 1029);
    EXPECT_EQ(decode(fx.save()).maps[4].points, three);
    EXPECT_EQ(fx.table(), baked(three));

    // Help.
    {
        ModalScript script({box(IDOK)});
        press(dialog, 1014);
        ASSERT_TRUE(script.done());
    }
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].owner, dialog);
    EXPECT_EQ(g_calls.boxes[0].caption, "Huegrade Help");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(g_calls.boxes[0].text,
              "Huegrade stores 8 different huegrades. For every point on the screen, a key is calculated and used "
              "as an index (value 0-255) into the map. The point's color will be replaced by the one in the map at "
              "that index.\nIf the on-beat cycling option is on, Huegrade will cycle between all enabled maps. If "
              "it's turned off, only Map 1 is used. While editing maps, cycling is temporarily disabled.\n\nTo edit "
              "the map, drag the arrows around with the left mouse button. You can add/edit/remove colors by "
              "right-clicking, double-click an empty position to add a new point there or double-click an existing "
              "point to edit it.\n\n"
              "Click the map to use the keyboard: Left/Right/Home/End select a point, Shift or Ctrl with Left/Right "
              "moves it by 1 or 16, Enter edits its color, F2 sets its position, Delete removes it, Insert adds a "
              "point beside it, Escape cancels a drag. Ctrl+Z undoes every change to a map and Ctrl+Y redoes it. "
              "Ctrl+C and Ctrl+V copy and paste a map, also between instances; lists of hex colors and CSS gradients paste too. "
              "\"Pick Color from Screen\" in the right-click menu takes a color from anywhere on the screen. "
              "Gradient files (.hgd .ggr .svg .cpt .map .pal .act .css) and pictures dropped onto the map replace it.");

    // Clear: No changes nothing; Yes gives the default map, disabled, unnamed,
    // for Map 1 as for the others.
    for (int shown : {4, 0}) {
        SCOPED_TRACE(shown);
        p.maps[shown].enabled = 1;
        p.maps[shown].name = "kept.hgd";
        reload(fx, encode(p));
        select(dialog, 1023, shown);
        const Blob before = fx.save();
        g_calls.clear();
        {
            ModalScript script({box(IDNO)});
            press(dialog, 1030);
            ASSERT_TRUE(script.done());
        }
        EXPECT_EQ(fx.save(), before);
        {
            ModalScript script({box(IDYES)});
            press(dialog, 1030);
            ASSERT_TRUE(script.done());
        }
        ASSERT_EQ(g_calls.boxes.size(), 2u);
        for (const BoxCall& call : g_calls.boxes) {
            EXPECT_EQ(call.owner, dialog);
            EXPECT_EQ(call.text, "Are you sure you want to clear this map?");
            EXPECT_EQ(call.caption, "Huegrade");
            EXPECT_EQ(call.type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING));
        }
        const Preset cleared = decode(fx.save());
        EXPECT_EQ(cleared.maps[shown].points, kDefaultPoints);
        EXPECT_EQ(cleared.maps[shown].enabled, 0);
        EXPECT_EQ(cleared.maps[shown].name, "");
        EXPECT_EQ(IsDlgButtonChecked(dialog, 1024), BST_UNCHECKED);
        EXPECT_EQ(text_of(dialog, 1022), "");
        EXPECT_EQ(fx.table(), baked(kDefaultPoints));
        for (int m = 0; m < 8; ++m)
            if (m != shown) {
                EXPECT_EQ(cleared.maps[m].points, decode(before).maps[m].points);
            }
    }
    EXPECT_TRUE(DestroyWindow(dialog));
}

// Cycling: held while the dialog is open, switched by the cycling combo box,
// resumed from the map last shown once the dialog is gone.
TEST_F(SettingsUi, CyclingWaitsForTheDialogAndResumesFromTheShownMap)
{
    Preset p = numbered_maps();
    for (Map& m : p.maps)
        m.enabled = 1;
    p.cycle_mode = 2;
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);

    // Key 0 of the frame's table: each map's own color, or a blend of two.
    auto frame = [&fx](bool beat) {
        uint32_t pixel = 0;
        fx.render(beat, &pixel, 1, 1);
        return pixel;
    };
    select(dialog, 1023, 5);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(frame(i % 3 == 0), map_color(5)) << "frame " << i;

    // A preset loaded meanwhile ends the hold (load_config clears editing);
    // the dialog then shows the loaded state, Map 1 current. Switching
    // cycling on again restarts the fade from 0.
    reload(fx, encode(p));
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1023, CB_GETCURSEL, 0, 0), 0);
    select(dialog, 1023, 5);
    EXPECT_EQ(frame(true), map_color(5));  // beat: Map 6 current, fading to Map 7
    for (int i = 0; i < 16; ++i)
        frame(false);
    select(dialog, 1025, 2);
    const auto blend = [](uint32_t a, uint32_t b, int w) {
        uint32_t out = 0;
        for (int i = 0; i < 4; ++i)
            out |= ((((b >> 8 * i) & 0xFF) * w + ((a >> 8 * i) & 0xFF) * (256 - w)) / 256) << 8 * i;
        return out;
    };
    EXPECT_EQ(frame(false), blend(map_color(5), map_color(6), 8));
    EXPECT_EQ(decode(fx.save()).cycle_mode, 2);
    // The fade ends on Map 7; "None" makes the shown map current and next.
    for (int i = 0; i < 40; ++i)
        frame(false);
    EXPECT_EQ(frame(false), map_color(6));
    select(dialog, 1025, 0);
    EXPECT_EQ(decode(fx.save()).cycle_mode, 0);
    EXPECT_EQ(fx.shown_color(), map_color(5));
    select(dialog, 1025, 1);
    EXPECT_EQ(decode(fx.save()).cycle_mode, 1);

    // Back in sequence; the dialog holds cycling again after a reopen.
    select(dialog, 1025, 2);
    DestroyWindow(dialog);
    dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1023, CB_GETCURSEL, 0, 0), 5);
    select(dialog, 1023, 3);
    EXPECT_EQ(frame(true), map_color(3));
    DestroyWindow(dialog);

    // Closed: the next beat fades from Map 4 to Map 5.
    EXPECT_EQ(frame(true), map_color(3));
    EXPECT_EQ(frame(false), blend(map_color(3), map_color(4), 8));
}

// ---- The gradient editor ----

TEST_F(SettingsUi, EditorPaintsTheTableAndTheArrows)
{
    const std::vector<Point> points = {
        {0, 0xFF0000, 3}, {60, 0x00FF00, 8}, {128, 0x0000FF, 1}, {200, 0xFFFF00, 5}, {255, 0x00FFFF, 7}};
    Preset p;
    p.maps[3].points = points;
    p.maps[3].enabled = 1;
    p.maps[0].enabled = 0;
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    ASSERT_GT(ed.width, 258);
    ASSERT_GT(ed.height, 20);
    // Select the point at 128: its arrow is outlined in white.
    ed.send(WM_LBUTTONDOWN, ed.hit(128), ed.height - 13, MK_LBUTTON);
    ed.send(WM_LBUTTONUP, ed.hit(128), ed.height - 13);
    // The click gave the editor the focus; the picture without its focus
    // rectangle is the one checked here.
    SetFocus(GetDlgItem(dialog, 1023));

    const Table table = fx.table();
    ASSERT_EQ(table, baked(points));
    const Pixels shot = grab(ed.w);
    ASSERT_EQ(shot.width, ed.width);
    const int w = ed.width, h = ed.height;
    const uint32_t face = rgb_of(GetSysColor(COLOR_BTNFACE));

    // The strip: column d holds entry d, on every row inside the frame.
    int wrong = 0;
    for (int d = 0; d < 256; ++d)
        for (int x = 1 + d * (w - 2) / 256; x < 1 + (d + 1) * (w - 2) / 256; ++x)
            for (int y = 1; y < h - 16; ++y)
                if (shot.at(x, y) != (table[d] & 0xFFFFFF) && wrong++ < 5)
                    ADD_FAILURE() << "strip pixel (" << x << ", " << y << ") is " << std::hex << shot.at(x, y)
                                  << ", entry " << std::dec << d << " is " << std::hex << table[d];
    EXPECT_EQ(wrong, 0);

    // The sunken frame: shadow on top and left, highlight right and below.
    const uint32_t shadow = rgb_of(GetSysColor(COLOR_BTNSHADOW));
    const uint32_t light = rgb_of(GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(shot.at(w / 2, 0), shadow);
    EXPECT_EQ(shot.at(0, (h - 16) / 2), shadow);
    EXPECT_EQ(shot.at(w - 1, (h - 16) / 2), light);
    EXPECT_EQ(shot.at(w / 2, h - 16), light);

    // Arrows: filled with the point's color, the tip on row H-13 and the base
    // on row H-1 drawn by the pen, white for the selected point.
    for (const Point& pt : points) {
        SCOPED_TRACE(pt.position);
        const int x = ed.tip(pt.position);
        const uint32_t pen = pt.id == 1 ? 0xFFFFFF : 0x000000;
        EXPECT_EQ(shot.at(x, h - 13), pen);
        EXPECT_EQ(shot.at(x, h - 1), pen);
        EXPECT_EQ(shot.at(x, h - 4), pt.color);
        if (x - 3 >= 0) {
            EXPECT_EQ(shot.at(x - 3, h - 12), face);  // outside the triangle, beside its tip
        }
        if (x + 3 < w) {
            EXPECT_EQ(shot.at(x + 3, h - 12), face);
        }
    }
    EXPECT_EQ(shot.at(ed.tip(30), h - 5), face);  // between arrows: the background

    // WM_PRINTCLIENT draws the same picture.
    EXPECT_EQ(print_client(ed.w).px.size(), shot.px.size());
    const Pixels printed = print_client(ed.w);
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differ += printed.at(x, y) != shot.at(x, y);
    EXPECT_EQ(differ, 0);
    DestroyWindow(dialog);
}

// Which point a left press selects, seen by dragging it afterwards; the
// capture is taken either way and released with the button.
TEST_F(SettingsUi, LeftPressSelectsAndDragsFollowTheMouse)
{
    const std::vector<Point> points = {{0, 0x000000, 0}, {100, 0x00FF00, 4}, {102, 0x0000FF, 6},
                                       {128, 0xFF0000, 9}, {255, 0xFFFFFF, 1}};
    Preset p;
    p.maps[0].points = points;
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const int h = ed.height;
    const int target_x = ed.width * 3 / 4;
    const int target = ed.position_at(target_x);

    struct Case {
        const char* name;
        int x, y;
        int moved;  // id of the point that follows the drag, -1 for none
    };
    const int between = (ed.hit(100) + ed.hit(102)) / 2;
    const Case cases[] = {
        {"on the arrow", ed.hit(128), h - 13, 9},
        {"5 pixels right", ed.hit(128) + 5, h - 13, 9},
        {"5 pixels left", ed.hit(128) - 5, h - 13, 9},
        {"6 pixels right", ed.hit(128) + 6, h - 13, -1},
        {"6 pixels left", ed.hit(128) - 6, h - 13, -1},
        {"row H-14 is above the band", ed.hit(128), h - 14, -1},
        {"bottom row", ed.hit(128), h - 1, 9},
        {"below the control", ed.hit(128), h + 30, 9},
        {"in the strip", ed.hit(128), 3, -1},
        {"overlapping arrows: the later one", between, h - 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reload(fx, encode(p));
        ed.send(WM_LBUTTONDOWN, c.x, c.y, MK_LBUTTON);
        EXPECT_EQ(GetCapture(), ed.w);
        ed.send(WM_MOUSEMOVE, target_x, c.y, MK_LBUTTON);
        ed.send(WM_LBUTTONUP, target_x, c.y);
        EXPECT_EQ(GetCapture(), nullptr);
        std::vector<Point> expected = points;
        for (Point& pt : expected)
            if (pt.id == c.moved)
                pt.position = target;
        std::stable_sort(expected.begin(), expected.end(), [](const Point& a, const Point& b) {
            return a.position != b.position ? a.position < b.position
                                            : static_cast<int32_t>(a.color) < static_cast<int32_t>(b.color);
        });
        const std::vector<Point> now = decode(fx.save()).maps[0].points;
        EXPECT_EQ(now, expected) << describe(now);
        EXPECT_EQ(fx.table(), baked(expected));
    }

    // A drag follows the mouse past both ends, and stops with the release.
    reload(fx, encode(p));
    ed.send(WM_LBUTTONDOWN, ed.hit(128), h - 5, MK_LBUTTON);
    const std::pair<int, int> moves[] = {{-50, 0},           {0, 0},   {1, 0},          {ed.width / 2, ed.position_at(ed.width / 2)},
                                         {ed.width - 1, 255}, {ed.width + 200, 255}, {-30000, 0},
                                         {ed.width / 3, ed.position_at(ed.width / 3)}};
    for (const auto& [x, position] : moves) {
        ed.send(WM_MOUSEMOVE, x, h + 100, MK_LBUTTON);
        const Preset now = decode(fx.save());
        const auto it = std::find_if(now.maps[0].points.begin(), now.maps[0].points.end(),
                                     [](const Point& pt) { return pt.id == 9; });
        ASSERT_NE(it, now.maps[0].points.end());
        EXPECT_EQ(it->position, position) << "x " << x;
        EXPECT_EQ(fx.table(), baked(now.maps[0].points)) << "x " << x;
    }
    ed.send(WM_LBUTTONUP, ed.width / 3, h);
    const Blob released = fx.save();
    ed.send(WM_MOUSEMOVE, ed.width / 2, h - 5);
    EXPECT_EQ(fx.save(), released);

    // The released point stays selected: its arrow keeps the white outline,
    // and another map's point with the same id is outlined too.
    const int moved_to = ed.position_at(ed.width / 3);
    EXPECT_EQ(grab(ed.w).at(ed.tip(moved_to), h - 1), 0xFFFFFFu);
    p.maps[1].points = {{50, 0x808080, 9}, {200, 0x404040, 2}};
    reload(fx, encode(p));
    SendDlgItemMessageA(dialog, 1023, CB_SETCURSEL, 1, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1023, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1023)));
    const Pixels other = grab(ed.w);
    EXPECT_EQ(other.at(ed.tip(50), h - 1), 0xFFFFFFu);
    EXPECT_EQ(other.at(ed.tip(200), h - 1), 0x000000u);
    DestroyWindow(dialog);
}

// Double-click and the right-click menu: the color dialog, the position
// prompt and deletion, with the menu's items and the dialog's settings.
TEST_F(SettingsUi, DoubleClickAndMenuCommands)
{
    std::vector<Point> points;
    for (int i = 0; i < 20; ++i)  // 20 points: 16 of them become custom colors
        points.push_back({i * 13 + 3, 0x010101u * static_cast<uint32_t>(i * 12) + 0x000040u, 100 + i});
    Preset p;
    p.maps[0].points = points;
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const int h = ed.height;
    auto now = [&fx] { return decode(fx.save()).maps[0].points; };
    auto find = [](const std::vector<Point>& pts, int32_t id) {
        return std::find_if(pts.begin(), pts.end(), [id](const Point& pt) { return pt.id == id; });
    };

    // Double-click in the strip: the color dialog, preset to the strip's color
    // there; OK adds a point at that position with the chosen color.
    const int x = ed.hit(3 + 13 * 7) + 12;  // between two arrows
    const int position = ed.position_at(x);
    const Table table = fx.table();
    {
        ModalScript script({color(RGB(0x12, 0x34, 0x56))});
        ed.send(WM_LBUTTONDBLCLK, x, 4);
        ASSERT_TRUE(script.done());
    }
    ASSERT_EQ(g_calls.colors.size(), 1u);
    const CHOOSECOLORA& cc = g_calls.colors[0].cc;
    EXPECT_EQ(cc.lStructSize, sizeof(CHOOSECOLORA));
    EXPECT_EQ(cc.hwndOwner, ed.w);
    EXPECT_EQ(rgb_of(cc.rgbResult), table[position] & 0xFFFFFF);
    EXPECT_EQ(cc.Flags, static_cast<DWORD>(CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR));
    EXPECT_EQ(cc.lpfnHook, nullptr);
    EXPECT_EQ(cc.lpTemplateName, nullptr);
    EXPECT_EQ(cc.lCustData, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rgb_of(g_calls.colors[0].custom[i]), points[i].color) << "custom color " << i;
    std::vector<Point> added = now();
    ASSERT_EQ(added.size(), 21u);
    int32_t new_id = -1;
    for (const Point& pt : added)
        if (pt.id < 100 || pt.id >= 120)
            new_id = pt.id;
    ASSERT_NE(new_id, -1) << describe(added);
    EXPECT_GE(new_id, 0);
    EXPECT_EQ(find(added, new_id)->position, position);
    EXPECT_EQ(find(added, new_id)->color, 0x123456u);
    EXPECT_EQ(fx.table(), baked(added));

    // Cancel adds nothing (three points: three custom colors, the rest white).
    const std::vector<Point> few = {{0, 0x000000, 0}, {128, 0x336699, 5}, {255, 0xFFFFFF, 1}};
    p.maps[0].points = few;
    reload(fx, encode(p));
    g_calls.clear();
    {
        ModalScript script({color_cancelled()});
        ed.send(WM_LBUTTONDBLCLK, ed.hit(64), h - 14);
        ASSERT_TRUE(script.done());
    }
    EXPECT_EQ(now(), few);
    ASSERT_EQ(g_calls.colors.size(), 1u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(g_calls.colors[0].custom[i], i < 3 ? RGB(few[i].color >> 16, few[i].color >> 8 & 0xFF, few[i].color & 0xFF)
                                                     : 0xFFFFFFFFu)
            << "custom color " << i;

    // Double-click on an arrow (row H-14 counts here): Edit Color.
    g_calls.clear();
    {
        ModalScript script({color(RGB(0xAB, 0xCD, 0xEF))});
        ed.send(WM_LBUTTONDBLCLK, ed.hit(128) - 5, h - 14);
        ASSERT_TRUE(script.done());
    }
    ASSERT_EQ(g_calls.colors.size(), 1u);
    EXPECT_EQ(rgb_of(g_calls.colors[0].cc.rgbResult), 0x336699u);
    std::vector<Point> recolored = few;
    recolored[1].color = 0xABCDEF;
    EXPECT_EQ(now(), recolored);
    EXPECT_EQ(fx.table(), baked(recolored));

    // The right-click menu: items, place, and each command.
    const std::vector<MenuItem> on_point = with_added_items(
        {{61001, "&Add Color"}, {61002, "&Edit Color"}, {61003, "&Delete Color"}, {0, "-"}, {61004, "&Set Position (128)"}});
    const std::vector<MenuItem> on_nothing = with_added_items({{61001, "&Add Color"}});
    std::vector<MenuItem> items;
    reload(fx, encode(p));
    g_calls.clear();
    {
        ModalScript script({menu(&items, 0)});  // dismissed
        ed.send(WM_RBUTTONDOWN, ed.hit(128) + 5, h - 14);
        ASSERT_TRUE(script.done());
    }
    EXPECT_EQ(items, on_point);
    EXPECT_EQ(now(), few);
    ASSERT_EQ(g_calls.menus.size(), 1u);
    POINT at = {ed.hit(128) + 5 + 1, h - 14};
    ClientToScreen(ed.w, &at);
    EXPECT_EQ(g_calls.menus[0].x, at.x);
    EXPECT_EQ(g_calls.menus[0].y, at.y);
    EXPECT_EQ(g_calls.menus[0].flags, static_cast<UINT>(TPM_RETURNCMD | TPM_RIGHTBUTTON));
    EXPECT_EQ(g_calls.menus[0].owner, ed.w);
    EXPECT_TRUE(g_calls.menus[0].no_params);
    EXPECT_EQ(g_calls.menus[0].command, 0u);
    {
        ModalScript script({menu(&items, 0)});
        ed.send(WM_RBUTTONDOWN, ed.hit(64), h - 14);
        ASSERT_TRUE(script.done());
    }
    EXPECT_EQ(items, on_nothing);
    {
        ModalScript script({menu(&items, 'A'), color(RGB(1, 2, 3))});
        ed.send(WM_RBUTTONDOWN, ed.hit(64), h - 2);
        ASSERT_TRUE(script.done());
    }
    std::vector<Point> grown = now();
    ASSERT_EQ(grown.size(), 4u);
    EXPECT_EQ(grown[1].position, ed.position_at(ed.hit(64)));
    EXPECT_EQ(grown[1].color, 0x010203u);
    EXPECT_EQ(fx.table(), baked(grown));

    // Delete Color removes exactly the hit point; nothing stays outlined.
    reload(fx, encode(p));
    {
        ModalScript script({menu(&items, 'D')});
        ed.send(WM_RBUTTONDOWN, ed.hit(128), h - 10);
        ASSERT_TRUE(script.done());
    }
    const std::vector<Point> deleted = {few[0], few[2]};
    EXPECT_EQ(now(), deleted);
    EXPECT_EQ(fx.table(), baked(deleted));
    const Pixels after_delete = grab(ed.w);
    EXPECT_EQ(after_delete.at(ed.tip(0), h - 1), 0x000000u);
    EXPECT_EQ(after_delete.at(ed.tip(255), h - 1), 0x000000u);

    // A map of one point offers no Delete Color.
    p.maps[0].points = {{77, 0x445566, 3}};
    reload(fx, encode(p));
    {
        ModalScript script({menu(&items, 0)});
        ed.send(WM_RBUTTONDOWN, ed.hit(77), h - 14);
        ASSERT_TRUE(script.done());
    }
    const std::vector<MenuItem> single =
        with_added_items({{61001, "&Add Color"}, {61002, "&Edit Color"}, {0, "-"}, {61004, "&Set Position (77)"}});
    EXPECT_EQ(items, single);

    // The position prompt: starts on the point's position, all selected;
    // whatever closes it applies the last value typed, clamped.
    struct PromptCase {
        const char* name;
        std::vector<std::string> typed;  // texts set in turn; each sends EN_UPDATE
        std::function<void(HWND)> close;
        int32_t expected;
    };
    auto ok = [](HWND w) { click(w, IDOK); };
    auto escape = [](HWND w) { PostMessageA(GetDlgItem(w, 1027), WM_KEYDOWN, VK_ESCAPE, 0); };
    auto enter = [](HWND w) { PostMessageA(GetDlgItem(w, 1027), WM_KEYDOWN, VK_RETURN, 0); };
    auto close_box = [](HWND w) { PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); };
    const PromptCase prompts[] = {
        {"typed 300", {"300"}, ok, 255},
        {"emptied", {"1", ""}, ok, 0},
        {"typed 42, Escape", {"42"}, escape, 42},
        {"typed 9, Enter", {"9"}, enter, 9},
        {"typed 200, close box", {"200"}, close_box, 200},
        {"never edited", {}, escape, 128},
        {"digits then letters", {"  17x5"}, ok, 17},
        {"no digits", {"abc"}, ok, 0},
        {"negative", {"-40"}, ok, 0},
        {"very long", {"99999999999999999999"}, ok, 255},
    };
    for (const PromptCase& c : prompts) {
        SCOPED_TRACE(c.name);
        p.maps[0].points = few;
        reload(fx, encode(p));
        std::string initial;
        DWORD sel_start = 1, sel_end = 0;
        bool focused = false;
        {
            ModalScript script({menu(nullptr, 'S'), {Modal::Prompt, [&](HWND w) {
                                                         HWND edit = GetDlgItem(w, 1027);
                                                         char text[64] = {};
                                                         GetWindowTextA(edit, text, sizeof text);
                                                         initial = text;
                                                         SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start),
                                                                      reinterpret_cast<LPARAM>(&sel_end));
                                                         focused = GetFocus() == edit;
                                                         for (const std::string& t : c.typed)
                                                             type_text(edit, t);
                                                         c.close(w);
                                                     }}});
            ed.send(WM_RBUTTONDOWN, ed.hit(128), h - 14);
            ASSERT_TRUE(script.done());
        }
        EXPECT_EQ(initial, "128");
        EXPECT_EQ(sel_start, 0u);
        EXPECT_EQ(sel_end, 3u);
        EXPECT_TRUE(focused);
        const std::vector<Point> placed = now();
        const auto it = find(placed, 5);
        ASSERT_NE(it, placed.end());
        EXPECT_EQ(it->position, c.expected);
        EXPECT_EQ(placed.size(), 3u);
        EXPECT_EQ(fx.table(), baked(placed));
    }

    // Ids shared in stored data: a drag moves every point carrying the id,
    // Delete Color removes one point, the last in stored order carrying it.
    const std::vector<Point> shared = {{10, 0x111111, 2}, {100, 0x222222, 2}, {200, 0x333333, 3}};
    p.maps[0].points = shared;
    reload(fx, encode(p));
    ed.drag(ed.hit(10), h - 5, {ed.hit(10) + 1, ed.hit(50)});
    const int dragged = ed.position_at(ed.hit(50));
    std::vector<Point> moved = {{dragged, 0x111111, 2}, {dragged, 0x222222, 2}, {200, 0x333333, 3}};
    EXPECT_EQ(now(), moved) << describe(now());
    reload(fx, encode(p));
    {
        ModalScript script({menu(&items, 'D')});
        ed.send(WM_RBUTTONDOWN, ed.hit(10), h - 5);
        ASSERT_TRUE(script.done());
    }
    const std::vector<Point> one_less = {shared[0], shared[2]};
    EXPECT_EQ(now(), one_less) << describe(now());

    // A map that already holds 256 points takes no more.
    std::vector<Point> full;
    for (int i = 0; i < 256; ++i)
        full.push_back({i, static_cast<uint32_t>(i) * 0x010101u, i});
    p.maps[0].points = full;
    reload(fx, encode(p));
    g_calls.clear();
    {
        ModalScript script({box(IDOK)});
        ed.send(WM_LBUTTONDBLCLK, ed.width / 2, 3);
        ASSERT_TRUE(script.done());
    }
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].owner, dialog);
    EXPECT_EQ(g_calls.boxes[0].caption, "Huegrade");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(g_calls.boxes[0].text, "This map already holds 256 colors, the most a map can hold.");
    EXPECT_TRUE(g_calls.colors.empty());
    EXPECT_EQ(now(), full);
    DestroyWindow(dialog);
}

// ---- Map files ----

class MapFiles : public SettingsUi {
protected:
    // Runs Save or Load of the shown map with the given answers; the
    // recorded file-dialog call is returned.
    FileCall run(HWND dialog, int button, std::vector<Step> steps)
    {
        g_calls.clear();
        ModalScript script(std::move(steps));
        press(dialog, button);
        EXPECT_TRUE(script.done());
        EXPECT_EQ(g_calls.files.size(), 1u);
        return g_calls.files.empty() ? FileCall{} : g_calls.files[0];
    }
};

TEST_F(MapFiles, SaveAndLoadThroughTheFileDialogs)
{
    Preset p;
    p.maps[2].points = {{0, 0x102030, 0}, {90, 0xA0B0C0, 7}, {255, 0x405060, 1}};
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const std::string folder = module_folder();

    // A map without a name proposes "New Map.hgd" in the module's folder.
    FileCall call = run(dialog, 1020, {file(temp_ + "warm")});
    EXPECT_TRUE(call.save);
    EXPECT_EQ(call.ofn.lStructSize, static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A));
    EXPECT_EQ(call.ofn.hwndOwner, nullptr);
    EXPECT_EQ(call.filter, "Huegrade (*.hgd)|*.hgd");
    EXPECT_EQ(call.ofn.nFilterIndex, 1u);
    EXPECT_EQ(call.initial_file, folder + "New Map.hgd");
    EXPECT_EQ(call.ofn.nMaxFile, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(call.ofn.lpstrFileTitle, nullptr);
    EXPECT_EQ(call.initial_dir, folder);
    EXPECT_EQ(call.title, "Save Huegrade");
    EXPECT_EQ(call.ofn.Flags, static_cast<DWORD>(OFN_EXPLORER));
    EXPECT_EQ(call.ofn.lpstrDefExt, nullptr);
    EXPECT_EQ(read_file(temp_ + "warm.hgd"), map_file(2, kDefaultPoints));
    EXPECT_EQ(text_of(dialog, 1022), "warm.hgd");
    EXPECT_EQ(decode(fx.save()).maps[0].name, "warm.hgd");

    // The extension is compared case by case; an existing file is replaced
    // without a question; the next Save proposes the recorded name.
    select(dialog, 1023, 2);
    write_file(temp_ + "sunset.HGD.hgd", Blob(100, 'x'));
    run(dialog, 1020, {file(temp_ + "sunset.HGD")});
    EXPECT_EQ(read_file(temp_ + "sunset.HGD.hgd"), map_file(3, p.maps[2].points));
    EXPECT_EQ(text_of(dialog, 1022), "sunset.HGD.hgd");
    call = run(dialog, 1020, {file(temp_ + "sunset.hgd")});
    EXPECT_EQ(call.initial_file, folder + "sunset.HGD.hgd");
    EXPECT_EQ(read_file(temp_ + "sunset.hgd"), map_file(3, p.maps[2].points));

    // A long name is recorded as its first 47 characters.
    const std::string long_name = std::string(56, 'n') + ".hgd";
    run(dialog, 1020, {file(temp_ + long_name)});
    EXPECT_EQ(decode(fx.save()).maps[2].name, long_name.substr(0, 47));
    call = run(dialog, 1020, {file_cancelled()});
    EXPECT_EQ(call.initial_file, folder + long_name.substr(0, 47));

    // A path that cannot take the extension within 260 characters.
    const std::string too_long = temp_ + std::string(MAX_PATH - 2 - temp_.size(), 'q');
    ASSERT_EQ(too_long.size(), static_cast<size_t>(MAX_PATH - 2));
    const Blob before = fx.save();
    run(dialog, 1020, {file(too_long), box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].owner, dialog);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable open file for writing!");
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(fx.save(), before);

    // Load: the same three records into another map, whose Enabled stays.
    select(dialog, 1023, 5);
    call = run(dialog, 1019, {file(temp_ + "sunset.hgd")});
    EXPECT_FALSE(call.save);
    EXPECT_EQ(call.ofn.lStructSize, static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A));
    EXPECT_EQ(call.ofn.hwndOwner, nullptr);
    EXPECT_EQ(call.filter, "Huegrade (*.hgd)|*.hgd");
    EXPECT_EQ(call.initial_file, folder + "*.hgd");
    EXPECT_EQ(call.initial_dir, folder);
    EXPECT_EQ(call.title, "Load Huegrade");
    EXPECT_EQ(call.ofn.Flags, static_cast<DWORD>(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY));
    Preset loaded = decode(fx.save());
    EXPECT_EQ(loaded.maps[5].points, p.maps[2].points);
    EXPECT_EQ(loaded.maps[5].name, "sunset.hgd");
    EXPECT_EQ(loaded.maps[5].enabled, 0);
    EXPECT_EQ(text_of(dialog, 1022), "sunset.hgd");
    EXPECT_EQ(fx.table(), baked(p.maps[2].points));
    // The editor shows the new points.
    const Editor ed(dialog);
    EXPECT_EQ(grab(ed.w).at(ed.tip(90), ed.height - 4), 0xA0B0C0u);

    // A cancelled Load changes nothing.
    const Blob loaded_blob = fx.save();
    run(dialog, 1019, {file_cancelled()});
    EXPECT_EQ(fx.save(), loaded_blob);
    DestroyWindow(dialog);
}

TEST_F(MapFiles, LoadRefusesWhatIsNoMapFile)
{
    const std::vector<Point> start = {{0, 0x010203, 0}, {200, 0x040506, 3}, {255, 0x070809, 1}};
    std::vector<Point> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({i % 256, static_cast<uint32_t>(i) * 0x00010307u & 0xFFFFFF, i});
    std::vector<Point> first256(many.begin(), many.begin() + 256);
    Blob trailer = map_file(1, {{9, 0x0A0B0C, 4}});
    trailer.insert(trailer.end(), 30, 0xEE);
    Blob short_records = map_file(3, {{1, 2, 3}, {4, 5, 6}});
    Blob cut_record = map_file(2, {{1, 2, 3}, {4, 5, 6}});
    cut_record.pop_back();
    Blob magic_only = {'H', 'G', 'D', '1'};
    Blob wrong_magic = map_file(1, {{1, 2, 3}});
    wrong_magic[3] = '2';

    struct Case {
        const char* name;
        bool widths;  // integer widths and signs matter: the 32-bit run takes it too
        Blob bytes;
        const char* message;          // null: none
        std::vector<Point> expected;  // the map afterwards (start: unchanged)
    };
    const Case cases[] = {
        {"fourth byte of the magic is 2", false, wrong_magic, "Invalid HGD file!", start},
        {"three bytes", false, {'H', 'G', 'D'}, "Invalid HGD file!", start},
        {"empty", false, {}, "Invalid HGD file!", start},
        {"the magic alone", false, magic_only, "Invalid HGD file!", start},
        {"fewer records than the count", true, short_records, "Invalid HGD file!", start},
        {"last record cut", true, cut_record, "Invalid HGD file!", start},
        {"count whose size overflows", true, map_file(0x15555556, {{1, 2, 3}}), "Invalid HGD file!", start},
        {"count 0", false, map_file(0, {}), nullptr, kDefaultPoints},
        {"negative count", true, map_file(-3, {{1, 2, 3}}), nullptr, kDefaultPoints},
        {"bytes after the records", false, trailer, nullptr, {{9, 0x0A0B0C, 4}}},
        {"more than 256 records", true, map_file(300, many), nullptr, first256},
        {"positions and ids as stored", true,
         map_file(3, {{-5, 0x111111, 2}, {300, 0x222222, 2}, {40, 0x333333, 2}}), nullptr,
         {{-5, 0x111111, 2}, {40, 0x333333, 2}, {300, 0x222222, 2}}},
    };
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    select(dialog, 1023, 3);
    Preset p;
    p.maps[3] = map_spec(1, start, "start.hgd");
    // Under qemu every file dialog takes seconds: the 32-bit run keeps the
    // cases where the reading's integer widths and signs matter, the 64-bit
    // run takes them all. The reading is the same code in both.
    const bool every_case = sizeof(void*) == 8;
    int n = 0;
    for (const Case& c : cases) {
        if (!every_case && !c.widths)
            continue;
        SCOPED_TRACE(c.name);
        reload(fx, encode(p));
        select(dialog, 1023, 3);
        const std::string name = "case" + std::to_string(n++) + ".hgd";
        write_file(temp_ + name, c.bytes);
        const FileCall call = run(dialog, 1019, c.message ? std::vector<Step>{file(temp_ + name), box(IDOK)}
                                                          : std::vector<Step>{file(temp_ + name)});
        EXPECT_EQ(call.chosen, temp_ + name);
        const Preset now = decode(fx.save());
        EXPECT_EQ(now.maps[3].points, c.expected) << describe(now.maps[3].points);
        EXPECT_EQ(now.maps[3].enabled, 1);
        if (c.message) {
            expect_error_box(dialog, c.message);
            EXPECT_EQ(now.maps[3].name, "start.hgd");
        } else {
            EXPECT_TRUE(g_calls.boxes.empty());
            EXPECT_EQ(now.maps[3].name, name);
            EXPECT_EQ(text_of(dialog, 1022), name);
        }
        // The table drawn is baked from the points held, whatever they are.
        EXPECT_EQ(fx.table(), baked(now.maps[3].points));
    }

    // A file that another handle holds open for writing cannot be read.
    reload(fx, encode(p));
    const std::string locked = temp_ + "locked.hgd";
    write_file(locked, map_file(1, {{5, 0x050505, 0}}));
    HANDLE writer = CreateFileA(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    run(dialog, 1019, {file(locked), box(IDOK)});
    CloseHandle(writer);
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to open file for reading!");
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(decode(fx.save()).maps[3].points, start);
    DestroyWindow(dialog);
}

// A full disk: the test script mounts a tiny file system that is already
// full and names it in HUEGRADE_FULL_DISK (a Windows path ending in \).
TEST_F(MapFiles, SaveOntoAFullDiskReportsIt)
{
    char full[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("HUEGRADE_FULL_DISK", full, sizeof full))
        GTEST_SKIP() << "no full disk to write to (HUEGRADE_FULL_DISK is not set: mounting a tmpfs needs root)";
    Preset p;
    std::vector<Point> big;
    for (int i = 0; i < 256; ++i)
        big.push_back({i, 0x123456, i});
    p.maps[0].points = big;
    p.maps[0].name = "before.hgd";
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Blob before = fx.save();
    run(dialog, 1020, {file(std::string(full) + "big"), box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to write the whole file!");
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(fx.save(), before);
    EXPECT_EQ(text_of(dialog, 1022), "before.hgd");
    DestroyWindow(dialog);
}

// ---- The link label ----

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

// ---- The host acting while a modal window is open ----

// What the host (or the user) does from inside the modal loop, before the
// window is answered: destroy the instance, destroy the dialog, open another
// instance's dialog, open this instance's dialog again, switch the map
// selector to another map, or load a preset that shows another map. After
// the first four the pending edit is dropped; after the last two it goes to
// the map of the click, and the controls show the map shown now.
enum class Host { DestroyInstance, DestroyDialog, OpenOther, Reopen, SwitchMap, LoadPreset };

TEST_F(SettingsUi, ModalLoopsOutlivingTheDialogTouchNothing)
{
    const std::vector<Point> points = {{0, 0x000000, 0}, {128, 0x808080, 5}, {255, 0xFFFFFF, 1}};
    const std::string saved_path = temp_ + "after.hgd";
    const std::string source = temp_ + "source.hgd";
    write_file(source, map_file(1, {{33, 0x333333, 0}}));

    struct Trigger {
        const char* name;
        std::function<void(HWND dialog, const Editor&)> start;
        std::vector<Step> answers;  // what follows the host's action
        Map edited;                 // Map 1 once the edit went through
    };
    const Trigger triggers[] = {
        {"color dialog", [](HWND, const Editor& ed) { ed.send(WM_LBUTTONDBLCLK, ed.hit(60), 3); },
         {color(RGB(9, 9, 9))}, map_spec(1, {}, "mine.hgd")},  // the added point is checked on its own
        {"popup menu", [](HWND, const Editor& ed) { ed.send(WM_RBUTTONDOWN, ed.hit(128), ed.height - 5); },
         {menu(nullptr, 'D')}, map_spec(1, {points[0], points[2]}, "mine.hgd")},
        {"position prompt", [](HWND, const Editor& ed) { ed.send(WM_RBUTTONDOWN, ed.hit(128), ed.height - 5); },
         {{Modal::Prompt, [](HWND w) {
               type_text(GetDlgItem(w, 1027), "17");
               click(w, IDOK);
           }}},
         map_spec(1, {points[0], {17, 0x808080, 5}, points[2]}, "mine.hgd")},
        {"save dialog", [](HWND dialog, const Editor&) { press(dialog, 1020); }, {file(saved_path)},
         map_spec(1, points, "after.hgd")},
        {"load dialog", [](HWND dialog, const Editor&) { press(dialog, 1019); }, {file(source)},
         map_spec(1, {{33, 0x333333, 0}}, "source.hgd")},
        {"Clear box", [](HWND dialog, const Editor&) { press(dialog, 1030); }, {box(IDYES)}, map_spec(0, kDefaultPoints, "")},
    };
    const Host actions[] = {Host::DestroyInstance, Host::DestroyDialog, Host::OpenOther,
                            Host::Reopen,          Host::SwitchMap,     Host::LoadPreset};
    const char* action_names[] = {"destroy the instance", "destroy the dialog", "open another dialog",
                                  "open the dialog again", "switch the map", "load a preset"};

    // Cycling in sequence between Map 1 (black at key 0) and Map 2 (green):
    // a frame after a beat shows whether the instance's edit still holds it.
    Preset p;
    p.cycle_mode = 2;
    p.maps[0].points = points;
    p.maps[0].name = "mine.hgd";
    p.maps[1] = map_spec(1, {{0, 0x00FF00, 0}}, "green.hgd");
    const Blob blob = encode(p);
    // The preset the host loads: the same Map 1, disabled, so that the
    // dialog then shows Map 3 (blue).
    Preset q = p;
    q.maps[0].enabled = 0;
    q.maps[1] = Map{};
    q.maps[2] = map_spec(1, {{0, 0x0000FF, 0}}, "blue.hgd");
    const Blob other_blob = encode(q);
    auto cycles = [](Instance& fx) {
        uint32_t frame[2] = {0, 0};
        fx.render(1, &frame[0], 1, 1);
        fx.render(0, &frame[1], 1, 1);
        return frame[1] != frame[0];
    };
    // Under qemu each of Wine's own modal loops takes seconds: the 32-bit run
    // pairs each trigger with one host action, every action still coming
    // once, and the 64-bit run takes every pair. The edits' logic is the same
    // code in both; what the 32-bit module adds is its calls, which these make.
    static_assert(std::size(triggers) == std::size(actions));
    const bool every_pair = sizeof(void*) == 8;
    for (size_t ti = 0; ti < std::size(triggers); ++ti) {
        const Trigger& t = triggers[ti];
        for (size_t ai = 0; ai < std::size(actions); ++ai) {
            if (!every_pair && ai != ti)
                continue;
            const Host action = actions[ai];
            SCOPED_TRACE(std::string(t.name) + ", " + action_names[static_cast<int>(action)]);
            auto fx = std::make_unique<Instance>();
            auto other = std::make_unique<Instance>();
            std::unique_ptr<Instance> reused;  // made right after the instance is freed
            fx->load(blob);
            other->load(blob);
            HWND dialog = open(*fx);
            ASSERT_NE(dialog, nullptr);
            const Editor ed(dialog);
            HWND new_dialog = nullptr;

            auto host_acts = [&](HWND) {
                switch (action) {
                case Host::DestroyInstance:
                    fx->destroy();
                    reused = std::make_unique<Instance>();
                    reused->load(blob);
                    break;
                case Host::DestroyDialog: DestroyWindow(dialog); break;
                case Host::OpenOther: new_dialog = open(*other); break;
                case Host::Reopen: new_dialog = open(*fx); break;
                case Host::SwitchMap: select(dialog, 1023, 1); break;
                case Host::LoadPreset: fx->load(other_blob); break;  // the modal loop refreshes the dialog
                }
            };
            std::vector<Step> steps = t.answers;
            const Step first = steps[0];
            steps[0] = {first.kind, [&, first](HWND w) {
                            host_acts(w);
                            first.answer(w);
                        }};
            if (std::string(t.name) == "position prompt")
                steps.insert(steps.begin(), menu(nullptr, 'S'));  // the prompt comes from the menu
            g_calls.clear();
            {
                ModalScript script(steps);
                t.start(dialog, ed);
                ASSERT_TRUE(script.done());
            }
            pump();
            if (action == Host::SwitchMap || action == Host::LoadPreset) {
                // The edit went to Map 1, where the click was.
                const Preset now = decode(fx->save());
                const Map& edited = now.maps[0];
                EXPECT_EQ(edited.enabled, action == Host::LoadPreset ? 0 : t.edited.enabled);  // disabled there
                EXPECT_EQ(edited.name, t.edited.name);
                if (t.edited.points.empty()) {
                    const int at = ed.position_at(ed.hit(60));
                    EXPECT_TRUE(edited.points.size() == 4 &&
                                std::any_of(edited.points.begin(), edited.points.end(), [&](const Point& pt) {
                                    return pt.position == at && pt.color == 0x090909;
                                }))
                        << describe(edited.points);
                } else {
                    EXPECT_EQ(edited.points, t.edited.points) << describe(edited.points);
                }
                if (std::string(t.name) == "save dialog") {
                    EXPECT_EQ(read_file(saved_path), map_file(3, points));
                    DeleteFileA(saved_path.c_str());
                }
                // The controls show the map shown now, not the map of the click.
                const int shown = action == Host::SwitchMap ? 1 : 2;
                const uint32_t shown_color = action == Host::SwitchMap ? 0x00FF00 : 0x0000FF;
                EXPECT_EQ(SendDlgItemMessageA(dialog, 1023, CB_GETCURSEL, 0, 0), shown);
                EXPECT_EQ(text_of(dialog, 1022), now.maps[shown].name);
                EXPECT_EQ(IsDlgButtonChecked(dialog, 1024) == BST_CHECKED, now.maps[shown].enabled != 0);
                EXPECT_EQ(grab(ed.w).at(ed.width / 2, 5), shown_color);
                DestroyWindow(dialog);
                pump();
                continue;
            }
            // Nothing was written anywhere: not the instance (or whatever now
            // lives at its address), not the other one, not a file.
            if (fx->alive()) {
                EXPECT_EQ(fx->save(), blob);
            }
            if (reused) {
                EXPECT_EQ(reused->save(), blob);
            }
            EXPECT_EQ(other->save(), blob);
            EXPECT_EQ(GetFileAttributesA(saved_path.c_str()), INVALID_FILE_ATTRIBUTES);
            EXPECT_TRUE(g_calls.boxes.size() <= 1u && (g_calls.boxes.empty() || t.name == std::string("Clear box")));
            // Only the dialog now open holds cycling on its instance.
            if (fx->alive()) {
                EXPECT_EQ(cycles(*fx), action != Host::Reopen);
            }
            EXPECT_EQ(cycles(*other), action != Host::OpenOther);

            // The old dialog is inert; a new one works on its own instance,
            // also after the old one is destroyed.
            if (IsWindow(dialog)) {
                press(dialog, 1029);
                ed.send(WM_LBUTTONDOWN, ed.hit(128), ed.height - 5, MK_LBUTTON);
                ed.send(WM_MOUSEMOVE, 5, ed.height - 5, MK_LBUTTON);
                ed.send(WM_LBUTTONUP, 5, ed.height - 5);
                EXPECT_EQ(GetCapture(), nullptr);
                if (fx->alive()) {
                    EXPECT_EQ(fx->save(), blob);
                }
                EXPECT_EQ(other->save(), blob);
                DestroyWindow(dialog);
            }
            if (new_dialog) {
                Instance& owner = action == Host::OpenOther ? *other : *fx;
                EXPECT_EQ(owner.save(), blob);
                press(new_dialog, 1029);
                const std::vector<Point> flipped = {{0, 0xFFFFFF, 1}, {127, 0x808080, 5}, {255, 0x000000, 0}};
                EXPECT_EQ(decode(owner.save()).maps[0].points, flipped);
                // The new dialog still holds cycling on its instance.
                DestroyWindow(new_dialog);
            }
            pump();
        }
    }
}

// The capture goes back with the button even when the edit ended meanwhile.
TEST_F(SettingsUi, CaptureIsReleasedAfterTheEditEnds)
{
    for (UINT release : {static_cast<UINT>(WM_LBUTTONUP), static_cast<UINT>(WM_CANCELMODE)}) {
        Instance fx;
        HWND dialog = open(fx);
        ASSERT_NE(dialog, nullptr);
        const Editor ed(dialog);
        ed.send(WM_LBUTTONDOWN, ed.hit(255), ed.height - 3, MK_LBUTTON);
        ASSERT_EQ(GetCapture(), ed.w);
        fx.destroy();
        ed.send(WM_MOUSEMOVE, 3, ed.height - 3, MK_LBUTTON);
        SendMessageA(ed.w, release, 0, MAKELPARAM(3, 3));
        EXPECT_EQ(GetCapture(), nullptr) << release;
        DestroyWindow(dialog);
    }
}

// ---- Files dropped onto the editor ----

// A drop as the shell delivers it: a DROPFILES block in movable global
// memory, handed to the control with WM_DROPFILES; DragFinish frees it.
// A 24-bit BMP of w x h pixels, `color(x, y)` 0x00RRGGBB; a header alone
// without it.
Blob bmp(int w, int h, uint32_t (*color)(int x, int y))
{
    return bmp_file(w, h, color ? h : 0, color);
}

class Drops : public MapFiles {
protected:
    // Drops the files onto the editor, answering what opens with `steps`.
    void drop(HWND dialog, const std::vector<std::string>& paths, std::vector<Step> steps = {})
    {
        g_calls.clear();
        const int finishes = g_drag_finishes;
        {
            ModalScript script(std::move(steps));
            SendMessageA(GetDlgItem(dialog, 1015), WM_DROPFILES, reinterpret_cast<WPARAM>(drop_block(paths)), 0);
            EXPECT_TRUE(script.done());
        }
        EXPECT_EQ(g_drag_finishes, finishes + 1) << "DragFinish once per drop";
    }
    void write_text(const std::string& name, const std::string& text)
    {
        write_file(temp_ + name, Blob(text.begin(), text.end()));
    }
};

TEST_F(Drops, EachKindOfFileReplacesTheShownMapOrSaysWhyNot)
{
    // Black to red as GIMP and GMT write it: a fitted map bakes within 2
    // of entry k = (k, 0, 0) everywhere.
    write_text("Ramp.ggr", "GIMP Gradient\nName: Ramp\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n");
    write_text("ramp-table.cpt", "# COLOR_MODEL = RGB\n0 0/0/0 1 255/0/0\nB 0/0/0\nF 255/0/0\nN 128/128/128\n");
    const std::vector<Point> stored = {{0, 0x102030, 0}, {90, 0xA0B0C0, 7}, {255, 0x405060, 1}};
    write_file(temp_ + "stored.hgd", map_file(3, stored));
    Blob wrong_magic = map_file(1, {{1, 2, 3}});
    wrong_magic[3] = '2';
    write_file(temp_ + "damaged.hgd", wrong_magic);
    write_file(temp_ + "empty-count.hgd", map_file(0, {}));
    write_text("notes.txt", "nothing to see\n");
    write_text("broken.ggr", "GIMP Gradient\nName: x\n1\n0 0.5 1 0 0 0 1 1 1 1 1 7 0\n");
    // Pictures: two thirds navy above one third orange, and a header
    // larger than a host reads.
    write_file(temp_ + "navy-orange.bmp", bmp(96, 96, [](int, int y) { return y < 64 ? 0x000080u : 0xFF8C00u; }));
    write_file(temp_ + "camera.bmp", bmp(7000, 4000, nullptr));
    write_text("notes.jpg", "nothing to see\n");

    const std::vector<Point> start = {{0, 0x010203, 0}, {200, 0x040506, 3}, {255, 0x070809, 1}};
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    EXPECT_TRUE(GetWindowLongPtrA(ed.w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    Preset p;
    p.maps[5] = map_spec(1, start, "start.hgd");

    const Table ramp = [] {
        Table t;
        for (int k = 0; k < 256; ++k)
            t[k] = static_cast<uint32_t>(k) << 16;
        return t;
    }();
    // The picture's colours by lightness: navy on two thirds of the keys.
    const Table navy_orange = [] {
        Table t;
        for (int k = 0; k < 256; ++k)
            t[k] = k < 171 ? 0x000080u : 0xFF8C00u;
        return t;
    }();
    struct Case {
        const char* file;
        const char* message;      // null: none
        const char* name;         // the map's name afterwards
        const Table* close_to;    // the table within 2 of this, or
        std::vector<Point> exact; // exactly these points (empty: unchanged)
    };
    const Case cases[] = {
        {"Ramp.ggr", nullptr, "Ramp.hgd", &ramp, {}},
        {"ramp-table.cpt", nullptr, "ramp-table.hgd", &ramp, {}},
        {"stored.hgd", nullptr, "stored.hgd", nullptr, stored},
        {"empty-count.hgd", nullptr, "empty-count.hgd", nullptr, kDefaultPoints},
        {"damaged.hgd", "Invalid HGD file!", "start.hgd", nullptr, start},
        {"missing.hgd", "Unable to open file for reading!", "start.hgd", nullptr, start},
        {"notes.txt", "notes.txt: unknown extension: reads .hgd .ggr .svg .cpt .map .pal .act .css .png .jpg .jpeg .bmp .gif .tga",
         "start.hgd", nullptr, start},
        {"broken.ggr", "broken.ggr: line 4: unknown blend type 7 (0-5)", "start.hgd", nullptr, start},
        {"navy-orange.bmp", nullptr, "navy-orange.hgd", &navy_orange, {}},
        {"camera.bmp", "camera.bmp: picture of 7000 x 4000 pixels: at most 25165824 pixels (24 megapixels) and 65536 a side",
         "start.hgd", nullptr, start},
        {"notes.jpg", "notes.jpg: offset 0: not a picture: reads PNG, JPEG, BMP, GIF and TGA", "start.hgd", nullptr, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        reload(fx, encode(p));
        select(dialog, 1023, 5);
        SetDlgItemTextA(dialog, 1022, "start.hgd");
        drop(dialog, {temp_ + c.file}, c.message ? std::vector<Step>{box(IDOK)} : std::vector<Step>{});
        const Preset now = decode(fx.save());
        if (c.message) {
            expect_error_box(dialog, c.message);
        } else {
            EXPECT_TRUE(g_calls.boxes.empty());
        }
        EXPECT_EQ(now.maps[5].name, c.name);
        EXPECT_EQ(text_of(dialog, 1022), c.name);
        EXPECT_EQ(now.maps[5].enabled, 1);
        // The other maps stay as they were.
        EXPECT_EQ(now.maps[4].points, kDefaultPoints);
        const Table table = fx.table();
        EXPECT_EQ(table, baked(now.maps[5].points));
        if (c.close_to) {
            EXPECT_LE(now.maps[5].points.size(), 3u) << describe(now.maps[5].points);
            for (int k = 0; k < 256; ++k)
                for (int shift : {0, 8, 16})
                    ASSERT_LE(std::abs(static_cast<int>((table[k] >> shift) & 0xFF) -
                                       static_cast<int>(((*c.close_to)[k] >> shift) & 0xFF)), 2)
                        << "entry " << k;
        } else {
            EXPECT_EQ(now.maps[5].points, c.exact) << describe(now.maps[5].points);
        }
        // The strip shows the new table.
        const Pixels shot = grab(ed.w);
        for (int d : {0, 64, 128, 200, 255}) {
            const int x = 1 + d * (ed.width - 2) / 256;
            EXPECT_EQ(shot.at(x, (ed.height - 16) / 2), table[d] & 0xFFFFFF) << "column " << d;
        }
    }
    DestroyWindow(dialog);
}

// Several files, a folder, a path longer than the ANSI functions take, and a
// drop that arrives when the control's dialog is no longer the open one.
TEST_F(Drops, WhatADropCannotBeChangesNothing)
{
    write_text("a.ggr", "GIMP Gradient\nName: a\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n");
    write_text("b.ggr", "GIMP Gradient\nName: b\n1\n0 0.5 1 0 0 1 1 1 0 0 1 0 0\n");
    const std::string folder = temp_ + "gradients.ggr";
    CreateDirectoryA(folder.c_str(), nullptr);
    Instance fx, other;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Blob before = fx.save();

    drop(dialog, {temp_ + "a.ggr", temp_ + "b.ggr"}, {box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Drop one file at a time: its map replaces the map shown.");
    EXPECT_EQ(fx.save(), before);

    drop(dialog, {folder}, {box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to open file for reading!");
    EXPECT_EQ(fx.save(), before);

    drop(dialog, {temp_ + std::string(300, 'x') + ".ggr"}, {box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to open file for reading!");
    EXPECT_EQ(fx.save(), before);

    // Another instance's dialog takes over: the old editor ignores the drop
    // but still hands the drop's memory back.
    HWND second = open(other);
    ASSERT_NE(second, nullptr);
    const Blob other_before = other.save();
    drop(dialog, {temp_ + "a.ggr"});
    EXPECT_TRUE(g_calls.boxes.empty());
    EXPECT_EQ(fx.save(), before);
    EXPECT_EQ(other.save(), other_before);
    DestroyWindow(second);
    DestroyWindow(dialog);
    RemoveDirectoryA(folder.c_str());
}

// The error box runs a modal loop; the host may close the dialog or destroy
// the instance meanwhile, and nothing is touched afterwards.
TEST_F(Drops, HostActsWhileTheErrorBoxIsOpen)
{
    write_text("bad.ggr", "GIMP Gradient\nnot a count\n");
    for (Host action : {Host::DestroyInstance, Host::DestroyDialog}) {
        SCOPED_TRACE(action == Host::DestroyInstance ? "destroy the instance" : "destroy the dialog");
        auto fx = std::make_unique<Instance>();
        HWND dialog = open(*fx);
        ASSERT_NE(dialog, nullptr);
        const Blob before = fx->save();
        std::unique_ptr<Instance> reused;
        drop(dialog, {temp_ + "bad.ggr"}, {{Modal::Box, [&](HWND w) {
                                                if (action == Host::DestroyInstance) {
                                                    fx->destroy();
                                                    reused = std::make_unique<Instance>();
                                                } else {
                                                    DestroyWindow(dialog);
                                                }
                                                click(w, IDOK);
                                            }}});
        pump();
        if (fx->alive()) {
            EXPECT_EQ(fx->save(), before);
        }
        if (reused) {
            EXPECT_EQ(reused->save(), before);
        }
        if (IsWindow(dialog))
            DestroyWindow(dialog);
    }
}

// Every gradient the corpus script lists is dropped, and the map it gives
// must be, record for record, the native tool's conversion of the same file
// (HUEGRADE_DROP_MANIFEST: lines of "source<TAB>expected.hgd", Windows paths).
TEST_F(Drops, CorpusGivesTheNativeToolsMaps)
{
    char manifest[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("HUEGRADE_DROP_MANIFEST", manifest, sizeof manifest))
        GTEST_SKIP() << "no manifest (HUEGRADE_DROP_MANIFEST): run through drop_corpus.sh";
    std::ifstream list(manifest);
    ASSERT_TRUE(list) << manifest;
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    select(dialog, 1023, 2);
    int files = 0, differ = 0;
    std::string line;
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string source = line.substr(0, tab), expected_path = line.substr(tab + 1);
        const Blob expected = read_file(expected_path);
        ASSERT_GE(expected.size(), 8u) << expected_path;
        drop(dialog, {source});
        ++files;
        const Preset now = decode(fx.save());
        const std::vector<Point>& got = now.maps[2].points;
        const Blob as_file = map_file(static_cast<int32_t>(got.size()), got);
        if (as_file != expected && differ++ < 10)
            ADD_FAILURE() << source << ": " << describe(got);
        if (!g_calls.boxes.empty() && differ++ < 10)
            ADD_FAILURE() << source << ": " << g_calls.boxes[0].text;
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(differ, 0) << "of " << files << " files";
    std::printf("  %d gradient files dropped, %d differ from the native tool\n", files, differ);
    DestroyWindow(dialog);
}

// ---- The host's process state ----

// The thread's floating-point controls as the host sees them: the x87
// control word and MXCSR without its sticky flags, which the system's own
// code may raise between two reads.
struct FloatControls {
    uint16_t x87 = 0;
    uint32_t mxcsr = 0;
    bool operator==(const FloatControls& o) const { return x87 == o.x87 && mxcsr == o.mxcsr; }
};

FloatControls float_controls()
{
    FloatControls c;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(c.x87), "=m"(c.mxcsr));
    c.mxcsr &= ~0x3Fu;
    return c;
}

void set_float_controls(const FloatControls& c)
{
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(c.x87), "m"(c.mxcsr) : "memory");
}

std::string hex_controls(const FloatControls& c)
{
    char text[64];
    std::snprintf(text, sizeof text, "x87 %04x, MXCSR %04x", c.x87, static_cast<unsigned>(c.mxcsr));
    return text;
}

// A state a host, or another module in its process, may leave: the C
// runtime's locale (the module shares the runtime DLL) or the calling
// thread's floating-point controls. `enter` sets it and says what it set,
// empty when the runtime refuses it.
struct HostState {
    const char* name;
    std::string (*enter)();
};

// The first of the names that the runtime's setlocale takes.
std::string decimal_comma_locale(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (const char* set = std::setlocale(LC_ALL, name))
            return std::string(set) + ", decimal point '" + std::localeconv()->decimal_point + "'";
    return "";
}

const HostState kHostStates[] = {
    {"German locale", [] { return decimal_comma_locale({"German_Germany.1252", "German", "de-DE", "deu"}); }},
    {"French locale", [] { return decimal_comma_locale({"French_France.1252", "French", "fr-FR", "fra"}); }},
    // As graphics and game libraries leave it: on 32-bit x86 the runtime
    // sets the x87 unit and SSE alike.
    {"rounding toward zero", [] {
         _controlfp(_RC_CHOP, _MCW_RC);
         return hex_controls(float_controls());
     }},
    {"SSE flush-to-zero and denormals-are-zero", [] {
         FloatControls c = float_controls();
         c.mxcsr |= 0x8040;
         set_float_controls(c);
         return hex_controls(float_controls());
     }},
    {"x87 24-bit precision", [] {
         FloatControls c = float_controls();
         c.x87 &= ~0x0300;
         set_float_controls(c);
         return hex_controls(float_controls());
     }},
};

// The corpus again, dropped in each of those states: every map is still the
// native tool's, and every drop gives the host's thread its floating-point
// controls back as they were.
TEST_F(Drops, CorpusGivesTheToolsMapsWhateverTheHostsState)
{
    char manifest[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("HUEGRADE_DROP_MANIFEST", manifest, sizeof manifest))
        GTEST_SKIP() << "no manifest (HUEGRADE_DROP_MANIFEST): run through drop_corpus.sh";
    std::vector<std::pair<std::string, Blob>> corpus;
    std::ifstream list(manifest);
    ASSERT_TRUE(list) << manifest;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            corpus.emplace_back(line.substr(0, tab), read_file(line.substr(tab + 1)));
    }
    ASSERT_FALSE(corpus.empty());
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    select(dialog, 1023, 2);
    const FloatControls plain = float_controls();
    for (const HostState& state : kHostStates) {
        SCOPED_TRACE(state.name);
        const std::string set = state.enter();
        if (set.empty()) {
            ADD_FAILURE() << "the runtime takes none of the names";
            continue;
        }
        if (std::strstr(state.name, "locale")) {
            EXPECT_STREQ(std::localeconv()->decimal_point, ",") << set;
        } else {
            EXPECT_FALSE(float_controls() == plain) << set;
        }
        int differ = 0, changed = 0;
        for (const auto& [source, expected] : corpus) {
            const FloatControls before = float_controls();
            drop(dialog, {source});
            const FloatControls after = float_controls();
            const std::vector<Point> got = decode(fx.save()).maps[2].points;
            if (map_file(static_cast<int32_t>(got.size()), got) != expected || !g_calls.boxes.empty()) {
                const size_t points = expected.size() >= 8 ? (expected.size() - 8) / 12 : 0;
                std::printf("    %s: %s\n", source.c_str(),
                            g_calls.boxes.empty()
                                ? (std::to_string(got.size()) + " points where the tool gives " + std::to_string(points))
                                      .c_str()
                                : g_calls.boxes[0].text.c_str());
                ++differ;
            }
            if (!(after == before)) {
                if (changed++ < 3)
                    ADD_FAILURE() << source << ": the drop left " << hex_controls(after) << " where the host had "
                                  << hex_controls(before);
            }
        }
        std::printf("  %s (%s): %zu files dropped, %d differ from the native tool, %d changed the host's "
                    "floating-point controls\n",
                    state.name, set.c_str(), corpus.size(), differ, changed);
        EXPECT_EQ(differ, 0) << "of " << corpus.size() << " files";
        std::setlocale(LC_ALL, "C");
        set_float_controls(plain);
    }
    DestroyWindow(dialog);
}

// ---- Undo, the keyboard, the clipboard and the picker ----

// A key as the keyboard delivers it to the editor, Ctrl and Shift held as
// given: the thread's key state says so while the key is handled.
void press_key(HWND w, UINT key, bool ctrl = false, bool shift = false)
{
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_CONTROL] = ctrl ? 0x80 : 0;
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    SendMessageA(w, WM_KEYDOWN, key, 1);
    state[VK_CONTROL] = state[VK_SHIFT] = 0;
    SetKeyboardState(state);
}

// The id of the point whose arrow is outlined in white, -1 for none. The
// arrows must lie apart, and the focus cues be hidden.
int32_t outlined(HWND editor, const std::vector<Point>& points)
{
    const Editor ed(GetParent(editor));
    const Pixels shot = grab(editor);
    int32_t id = -1;
    for (const Point& p : points)
        if (shot.at(ed.tip(std::min(255, std::max(0, p.position))), ed.height - 1) == 0xFFFFFFu)
            id = p.id;
    return id;
}

// What the clipboard holds in `format`: its bytes, text up to its NUL.
std::string clipboard_data(UINT format)
{
    std::string out;
    if (!OpenClipboard(nullptr))
        return "(clipboard busy)";
    if (HGLOBAL memory = GetClipboardData(format)) {
        const char* at = static_cast<const char*>(GlobalLock(memory));
        const size_t size = GlobalSize(memory);
        out.assign(at, format == CF_TEXT ? strnlen(at, size) : size);
        GlobalUnlock(memory);
    }
    CloseClipboard();
    return out;
}

UINT map_format()
{
    return RegisterClipboardFormatA("Huegrade Map");
}

std::string as_text(const std::vector<Point>& points)
{
    std::string text;
    char line[32];
    for (const Point& p : points) {
        std::snprintf(line, sizeof line, "%d #%06X\r\n", p.position, p.color & 0xFFFFFF);
        text += line;
    }
    return text;
}

// The menu's undo and redo items, read from a right click in the strip
// (which changes nothing) and dismissed.
std::pair<std::string, std::string> history_items(const Editor& ed)
{
    std::vector<MenuItem> items;
    {
        ModalScript script({menu(&items, 0)});
        ed.send(WM_RBUTTONDOWN, 3, 3);
        EXPECT_TRUE(script.done());
    }
    std::pair<std::string, std::string> found;
    for (const MenuItem& item : items) {
        if (item.id == 61005)
            found.first = item.text;
        if (item.id == 61006)
            found.second = item.text;
    }
    return found;
}

class EditorHistory : public Drops {};

// Every kind of step, through the window that makes it: undo gives back
// the preset's bytes as they were before it, redo as they were after it,
// and the menu names the step.
TEST_F(EditorHistory, EveryStepUndoesAndRedoesToTheSameBytes)
{
    write_text("Ramp.ggr", "GIMP Gradient\nName: Ramp\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n");
    write_file(temp_ + "navy-orange.bmp", bmp(48, 48, [](int, int y) { return y < 32 ? 0x000080u : 0xFF8C00u; }));
    write_file(temp_ + "loaded.hgd", map_file(2, {{10, 0x00FF00, 4}, {240, 0x0000FF, 9}}));
    const std::vector<Point> start = {{0, 0x101010, 0}, {128, 0x808040, 5}, {255, 0xF0F0F0, 1}};
    Preset p;
    p.maps[2] = map_spec(1, start, "start.hgd");

    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const int h = ed.height;
    struct Case {
        const char* step;  // as the menu names it
        std::function<void()> act;
    };
    auto with = [](std::vector<Step> steps, std::function<void()> act) {
        return [steps, act] {
            ModalScript script(steps);
            act();
            EXPECT_TRUE(script.done());
        };
    };
    const Case cases[] = {
        {"Move Color", [&] { ed.drag(ed.hit(128), h - 5, {ed.hit(128) + 1, ed.hit(200)}); }},
        {"Add Color", with({color(RGB(1, 2, 3))}, [&] { ed.send(WM_LBUTTONDBLCLK, ed.hit(64), 3); })},
        {"Edit Color", with({color(RGB(4, 5, 6))}, [&] { ed.send(WM_LBUTTONDBLCLK, ed.hit(128), h - 5); })},
        {"Delete Color", with({menu(nullptr, 'D')}, [&] { ed.send(WM_RBUTTONDOWN, ed.hit(128), h - 5); })},
        {"Set Position", with({menu(nullptr, 'S'), {Modal::Prompt, [](HWND w) {
                                                         type_text(GetDlgItem(w, 1027), "40");
                                                         click(w, IDOK);
                                                     }}},
                              [&] { ed.send(WM_RBUTTONDOWN, ed.hit(128), h - 5); })},
        {"Flip", [&] { press(dialog, 1029); }},
        {"Clear", with({box(IDYES)}, [&] { press(dialog, 1030); })},
        {"Load", [&] { run(dialog, 1019, {file(temp_ + "loaded.hgd")}); }},
        {"Drop", [&] { drop(dialog, {temp_ + "Ramp.ggr"}); }},
        {"Drop", [&] { drop(dialog, {temp_ + "navy-orange.bmp"}); }},
        {"Paste", [&] {
             set_clipboard_text("#ff0000, #00ff00");
             press_key(ed.w, 'V', true);
         }},
        {"Nudge Color", [&] {
             press_key(ed.w, VK_HOME);
             press_key(ed.w, VK_RIGHT, false, true);
             press_key(ed.w, VK_RIGHT, true);
         }},
        {"Insert Color", [&] { press_key(ed.w, VK_INSERT); }},
        {"Delete Color", [&] {
             press_key(ed.w, VK_END);
             press_key(ed.w, VK_DELETE);
         }},
        {"Edit Color", with({color(RGB(7, 8, 9))}, [&] {
             press_key(ed.w, VK_HOME);
             press_key(ed.w, VK_RETURN);
         })},
        {"Set Position", with({{Modal::Prompt, [](HWND w) {
                                   type_text(GetDlgItem(w, 1027), "99");
                                   click(w, IDOK);
                               }}},
                              [&] {
                                  press_key(ed.w, VK_END);
                                  press_key(ed.w, VK_F2);
                              })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        reload(fx, encode(p));
        select(dialog, 1023, 2);
        EXPECT_EQ(history_items(ed), std::make_pair(std::string("&Undo\tCtrl+Z"), std::string("&Redo\tCtrl+Y")));
        const Blob before = fx.save();
        g_calls.clear();
        c.act();
        EXPECT_TRUE(g_calls.boxes.empty() || c.step == std::string("Clear"));
        const Blob after = fx.save();
        ASSERT_NE(after, before);
        const std::string undo_text = std::string("&Undo ") + c.step + "\tCtrl+Z";
        EXPECT_EQ(history_items(ed), std::make_pair(undo_text, std::string("&Redo\tCtrl+Y")));

        press_key(ed.w, 'Z', true);
        EXPECT_EQ(fx.save(), before) << describe(decode(fx.save()).maps[2].points);
        EXPECT_EQ(text_of(dialog, 1022), "start.hgd");
        EXPECT_EQ(fx.table(), baked(start));
        const std::string redo_text = std::string("&Redo ") + c.step + "\tCtrl+Y";
        EXPECT_EQ(history_items(ed), std::make_pair(std::string("&Undo\tCtrl+Z"), redo_text));
        press_key(ed.w, 'Y', true);
        EXPECT_EQ(fx.save(), after);
        EXPECT_EQ(text_of(dialog, 1022), decode(after).maps[2].name);
        EXPECT_EQ(fx.table(), baked(decode(after).maps[2].points));
        // Ctrl+Shift+Z redoes too; the menu's items do the same.
        press_key(ed.w, 'Z', true);
        press_key(ed.w, 'Z', true, true);
        EXPECT_EQ(fx.save(), after);
        {
            ModalScript script({menu(nullptr, 'U')});
            ed.send(WM_RBUTTONDOWN, 3, 3);
            EXPECT_TRUE(script.done());
        }
        EXPECT_EQ(fx.save(), before);
        {
            ModalScript script({menu(nullptr, 'R')});
            ed.send(WM_RBUTTONDOWN, 3, 3);
            EXPECT_TRUE(script.done());
        }
        EXPECT_EQ(fx.save(), after);
        // Nothing more to redo, and one undo only: the step was one.
        press_key(ed.w, 'Y', true);
        EXPECT_EQ(fx.save(), after);
        press_key(ed.w, 'Z', true);
        press_key(ed.w, 'Z', true);
        EXPECT_EQ(fx.save(), before);
    }
    DestroyWindow(dialog);
}

// Escape during a drag puts the point back and records nothing; a drag
// whose capture is taken away keeps where it got to, as one step.
TEST_F(EditorHistory, EscapeEndsADragWithoutAStep)
{
    const std::vector<Point> start = {{0, 0x101010, 0}, {128, 0x808040, 5}, {255, 0xF0F0F0, 1}};
    Preset p;
    p.maps[0].points = start;
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const int h = ed.height;
    press(dialog, 1029);  // a step before the drag, which stays undoable
    const Blob flipped = fx.save();

    ed.send(WM_LBUTTONDOWN, ed.hit(127), h - 5, MK_LBUTTON);
    ed.send(WM_MOUSEMOVE, ed.hit(30), h - 5, MK_LBUTTON);
    EXPECT_NE(fx.save(), flipped);
    press_key(ed.w, VK_ESCAPE);
    EXPECT_EQ(fx.save(), flipped);
    EXPECT_EQ(GetCapture(), nullptr);
    ed.send(WM_MOUSEMOVE, ed.hit(60), h - 5, MK_LBUTTON);
    ed.send(WM_LBUTTONUP, ed.hit(60), h - 5);
    EXPECT_EQ(fx.save(), flipped);
    EXPECT_EQ(history_items(ed).first, "&Undo Flip\tCtrl+Z");
    EXPECT_EQ(fx.table(), baked(decode(flipped).maps[0].points));

    ed.send(WM_LBUTTONDOWN, ed.hit(127), h - 5, MK_LBUTTON);
    ed.send(WM_MOUSEMOVE, ed.hit(30), h - 5, MK_LBUTTON);
    const Blob moved = fx.save();
    SendMessageA(ed.w, WM_CANCELMODE, 0, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(fx.save(), moved);
    EXPECT_EQ(history_items(ed).first, "&Undo Move Color\tCtrl+Z");
    press_key(ed.w, 'Z', true);
    EXPECT_EQ(fx.save(), flipped);
    DestroyWindow(dialog);
}

class EditorKeys : public EditorHistory {};

// Each key with and without a selection, at the ends of the scale and on a
// map of one point: the map afterwards, the selection, and what one undo
// gives back.
TEST_F(EditorKeys, EachKeyOnEachSelection)
{
    const std::vector<Point> three = {{0, 0x200000, 10}, {128, 0x002000, 20}, {255, 0x000020, 30}};
    const std::vector<Point> one = {{100, 0x202020, 7}};
    struct Case {
        const char* name;
        std::vector<Point> points;
        int32_t selected;  // -1: none
        UINT key;
        bool ctrl, shift;
        int32_t selected_after;
        std::vector<Point> after;  // empty: as before
    };
    auto moved = [](std::vector<Point> pts, size_t i, int32_t position) {
        pts[i].position = position;
        return pts;
    };
    auto without = [](std::vector<Point> pts, size_t i) {
        pts.erase(pts.begin() + static_cast<long>(i));
        return pts;
    };
    const Case cases[] = {
        {"Left, none", three, -1, VK_LEFT, false, false, 10, {}},
        {"Right, none", three, -1, VK_RIGHT, false, false, 30, {}},
        {"Left", three, 20, VK_LEFT, false, false, 10, {}},
        {"Left at the first", three, 10, VK_LEFT, false, false, 10, {}},
        {"Right", three, 20, VK_RIGHT, false, false, 30, {}},
        {"Right at the last", three, 30, VK_RIGHT, false, false, 30, {}},
        {"Home", three, 30, VK_HOME, false, false, 10, {}},
        {"Home, none", three, -1, VK_HOME, false, false, 10, {}},
        {"End", three, 10, VK_END, false, false, 30, {}},
        {"End, none", three, -1, VK_END, false, false, 30, {}},
        {"Left, one point", one, 7, VK_LEFT, false, false, 7, {}},
        {"Right, one point, none", one, -1, VK_RIGHT, false, false, 7, {}},
        {"Shift+Right", three, 20, VK_RIGHT, false, true, 20, moved(three, 1, 129)},
        {"Shift+Left", three, 20, VK_LEFT, false, true, 20, moved(three, 1, 127)},
        {"Ctrl+Right", three, 20, VK_RIGHT, true, false, 20, moved(three, 1, 144)},
        {"Ctrl+Left", three, 20, VK_LEFT, true, false, 20, moved(three, 1, 112)},
        {"Shift+Left at 0", three, 10, VK_LEFT, false, true, 10, {}},
        {"Ctrl+Right at 255", three, 30, VK_RIGHT, true, false, 30, {}},
        {"Shift+Right from 0", three, 10, VK_RIGHT, false, true, 10, moved(three, 0, 1)},
        {"Ctrl+Left from 255", three, 30, VK_LEFT, true, false, 30, moved(three, 2, 239)},
        {"Ctrl+Right, none", three, -1, VK_RIGHT, true, false, -1, {}},
        {"Ctrl+Left, one point", one, 7, VK_LEFT, true, false, 7, moved(one, 0, 84)},
        {"Delete", three, 20, VK_DELETE, false, false, -1, without(three, 1)},
        {"Delete, none", three, -1, VK_DELETE, false, false, -1, {}},
        {"Delete, one point", one, 7, VK_DELETE, false, false, 7, {}},
        {"Escape", three, 20, VK_ESCAPE, false, false, 20, {}},
        {"Ctrl+Z, nothing done", three, 20, 'Z', true, false, 20, {}},
        {"Z alone", three, 20, 'Z', false, false, 20, {}},
        {"Enter, none", three, -1, VK_RETURN, false, false, -1, {}},
        {"Space, none", three, -1, VK_SPACE, false, false, -1, {}},
        {"F2, none", three, -1, VK_F2, false, false, -1, {}},
    };
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    SendMessageA(ed.w, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    // Selects a point by clicking its arrow, or nothing in the strip.
    auto select_point = [&](const std::vector<Point>& pts, int32_t id) {
        int x = 3, y = 3;
        for (const Point& pt : pts)
            if (pt.id == id)
                x = ed.hit(pt.position), y = ed.height - 3;
        ed.send(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        ed.send(WM_LBUTTONUP, x, y);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preset p;
        p.maps[0].points = c.points;
        reload(fx, encode(p));
        select_point(c.points, c.selected);
        ASSERT_EQ(outlined(ed.w, c.points), c.selected);
        const Blob before = fx.save();
        g_calls.clear();
        {
            ModalScript script;  // no dialog opens
            press_key(ed.w, c.key, c.ctrl, c.shift);
            EXPECT_TRUE(script.done());
        }
        const std::vector<Point> now = decode(fx.save()).maps[0].points;
        const std::vector<Point>& expected = c.after.empty() ? c.points : c.after;
        EXPECT_EQ(now, expected) << describe(now);
        EXPECT_EQ(outlined(ed.w, now), c.selected_after);
        EXPECT_EQ(fx.table(), baked(now));
        press_key(ed.w, 'Z', true);
        EXPECT_EQ(fx.save(), before);
    }

    // Nudges of one point that follow each other are one step; another
    // point's nudge is the next.
    Preset p;
    p.maps[0].points = three;
    reload(fx, encode(p));
    const Blob before = fx.save();
    select_point(three, 20);
    for (int i = 0; i < 20; ++i)
        press_key(ed.w, VK_RIGHT, true);  // held at 255 after the eighth
    EXPECT_EQ(decode(fx.save()).maps[0].points, (std::vector<Point>{three[0], three[2], {255, 0x002000, 20}}));
    press_key(ed.w, VK_LEFT);  // a selection is no step
    press_key(ed.w, VK_LEFT, false, true);
    press_key(ed.w, 'Z', true);
    press_key(ed.w, 'Z', true);
    EXPECT_EQ(fx.save(), before);

    // Insert: halfway to the next point (the previous one for the last, 128
    // with no selection), in the map's own colour there, and selected.
    struct Insert {
        const char* name;
        std::vector<Point> points;
        int32_t selected;
        int low, high;  // where the new point may lie
    };
    // A ramp of one step a position: halfway keeps the table exactly.
    const std::vector<Point> ramp = {{0, 0x000000, 10}, {128, 0x808080, 20}, {255, 0xFFFFFF, 30}};
    const Insert inserts[] = {
        {"first", ramp, 10, 63, 65},
        {"last", ramp, 30, 190, 192},
        {"none", ramp, -1, 127, 129},
        {"one point", one, 7, 175, 180},
    };
    for (const Insert& c : inserts) {
        SCOPED_TRACE(c.name);
        p.maps[0].points = c.points;
        reload(fx, encode(p));
        select_point(c.points, c.selected);
        const Table table = fx.table();
        const Blob was = fx.save();
        press_key(ed.w, VK_INSERT);
        const std::vector<Point> now = decode(fx.save()).maps[0].points;
        ASSERT_EQ(now.size(), c.points.size() + 1);
        EXPECT_EQ(fx.table(), table);
        const auto added = std::find_if(now.begin(), now.end(), [&](const Point& pt) {
            return std::none_of(c.points.begin(), c.points.end(), [&](const Point& q) { return q.id == pt.id; });
        });
        ASSERT_NE(added, now.end());
        EXPECT_GE(added->position, c.low);
        EXPECT_LE(added->position, c.high);
        EXPECT_EQ(added->color, table[added->position] & 0xFFFFFF);
        EXPECT_EQ(outlined(ed.w, now), added->id);
        press_key(ed.w, 'Z', true);
        EXPECT_EQ(fx.save(), was);
    }

    // Enter and Space open the colour dialog on the selected point, F2 the
    // position prompt.
    p.maps[0].points = three;
    for (UINT key : {static_cast<UINT>(VK_RETURN), static_cast<UINT>(VK_SPACE)}) {
        reload(fx, encode(p));
        select_point(three, 20);
        g_calls.clear();
        {
            ModalScript script({color(RGB(0x11, 0x22, 0x33))});
            press_key(ed.w, key);
            EXPECT_TRUE(script.done());
        }
        ASSERT_EQ(g_calls.colors.size(), 1u);
        EXPECT_EQ(rgb_of(g_calls.colors[0].cc.rgbResult), 0x002000u);
        std::vector<Point> recolored = three;
        recolored[1].color = 0x112233;
        EXPECT_EQ(decode(fx.save()).maps[0].points, recolored);
    }
    reload(fx, encode(p));
    select_point(three, 30);
    {
        ModalScript script({{Modal::Prompt, [](HWND w) {
                                 type_text(GetDlgItem(w, 1027), "200");
                                 click(w, IDOK);
                             }}});
        press_key(ed.w, VK_F2);
        EXPECT_TRUE(script.done());
    }
    EXPECT_EQ(decode(fx.save()).maps[0].points, moved(three, 2, 200));

    // A full map takes no inserted point.
    std::vector<Point> full;
    for (int i = 0; i < 256; ++i)
        full.push_back({i, static_cast<uint32_t>(i) * 0x010101u, i});
    p.maps[0].points = full;
    reload(fx, encode(p));
    g_calls.clear();
    {
        ModalScript script({box(IDOK)});
        press_key(ed.w, VK_INSERT);
        EXPECT_TRUE(script.done());
    }
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "This map already holds 256 colors, the most a map can hold.");
    EXPECT_EQ(decode(fx.save()).maps[0].points, full);
    DestroyWindow(dialog);
}

// A host whose message loop calls IsDialogMessage: the editor gets the
// arrows, Enter, and Escape while a drag is under way; without a drag,
// Escape stays the dialog's, and Tab moves the focus on.
TEST_F(EditorKeys, TheDialogManagerHandsTheEditorItsKeys)
{
    const std::vector<Point> three = {{0, 0x200000, 10}, {128, 0x002000, 20}, {255, 0x000020, 30}};
    Preset p;
    p.maps[0].points = three;
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    g_dialog_proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(dialog, GWLP_WNDPROC));
    SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&counting_proc));
    // The host's loop, run until the posted keys are handled.
    auto host_loop = [dialog](HWND target, std::initializer_list<UINT> keys) {
        for (UINT key : keys) {
            PostMessageA(target, WM_KEYDOWN, key, 1);
            PostMessageA(target, WM_KEYUP, key, 0xC0000001);
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageA(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    };

    // A click gives the editor the focus; arrows then move the selection.
    ed.send(WM_LBUTTONDOWN, ed.hit(0), ed.height - 3, MK_LBUTTON);
    ed.send(WM_LBUTTONUP, ed.hit(0), ed.height - 3);
    ASSERT_EQ(GetFocus(), ed.w);
    EXPECT_EQ(SendMessageA(ed.w, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
    g_dialog_commands = 0;
    host_loop(ed.w, {VK_RIGHT, VK_RIGHT});
    EXPECT_EQ(GetFocus(), ed.w);
    SendMessageA(ed.w, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    EXPECT_EQ(outlined(ed.w, three), 30);

    // Enter is the editor's: the colour dialog, no OK for the dialog.
    {
        ModalScript script({color_cancelled()});
        host_loop(ed.w, {VK_RETURN});
        EXPECT_TRUE(script.done());
    }
    EXPECT_EQ(g_dialog_commands, 0);
    // This stand-in host does not give the focus back after a modal window
    // as the host's own windows do.
    SetFocus(ed.w);

    // Escape is the dialog's (its Cancel) unless a drag is under way.
    host_loop(ed.w, {VK_ESCAPE});
    EXPECT_EQ(g_dialog_commands, 1);
    const Blob before = fx.save();
    ed.send(WM_LBUTTONDOWN, ed.hit(128), ed.height - 3, MK_LBUTTON);
    ed.send(WM_MOUSEMOVE, ed.hit(30), ed.height - 3, MK_LBUTTON);
    ASSERT_NE(fx.save(), before);
    g_dialog_commands = 0;
    host_loop(ed.w, {VK_ESCAPE});
    EXPECT_EQ(g_dialog_commands, 0);
    EXPECT_EQ(fx.save(), before);
    EXPECT_EQ(GetCapture(), nullptr);
    ed.send(WM_LBUTTONUP, ed.hit(30), ed.height - 3);

    // Tab leaves the editor, which stays a tab stop of the dialog.
    host_loop(ed.w, {VK_TAB});
    EXPECT_NE(GetFocus(), ed.w);
    EXPECT_EQ(GetNextDlgTabItem(dialog, ed.w, FALSE), GetFocus());
    SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_dialog_proc));
    DestroyWindow(dialog);
}

// The focus rectangle: drawn while the editor has the focus, unless the
// window hides its focus cues.
TEST_F(EditorKeys, FocusRectangleFollowsFocusAndCues)
{
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    SetFocus(GetDlgItem(dialog, 1023));
    const Pixels unfocused = print_client(ed.w);
    ed.send(WM_LBUTTONDOWN, 3, 3, MK_LBUTTON);
    ed.send(WM_LBUTTONUP, 3, 3);
    ASSERT_EQ(GetFocus(), ed.w);
    SendMessageA(ed.w, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    EXPECT_EQ(print_client(ed.w).px, unfocused.px);
    SendMessageA(ed.w, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    const Pixels focused = print_client(ed.w);
    int differ = 0;
    for (size_t i = 0; i < focused.px.size(); ++i)
        differ += (focused.px[i] & 0xFFFFFF) != (unfocused.px[i] & 0xFFFFFF);
    EXPECT_GT(differ, ed.width);  // a dotted line around the strip
    // On the strip's frame only: the colours and the arrows stay.
    for (int y = 0; y < ed.height; ++y)
        for (int x = 0; x < ed.width; ++x) {
            const bool frame = y <= ed.height - 16 && (x == 0 || x == ed.width - 1 || y == 0 || y == ed.height - 16);
            if (!frame) {
                ASSERT_EQ(focused.at(x, y), unfocused.at(x, y)) << x << ", " << y;
            }
        }
    SetFocus(GetDlgItem(dialog, 1023));
    EXPECT_EQ(print_client(ed.w).px, unfocused.px);
    DestroyWindow(dialog);
}

class EditorClipboard : public EditorHistory {};

// Copy puts the map under the editor's own format (a map file's bytes) and
// as text; paste into another map and into another instance's map gives
// the same points, as one step, and the file name stays the map's own.
TEST_F(EditorClipboard, CopyAndPasteBetweenMapsAndInstances)
{
    const std::vector<Point> warm = {{0, 0x400000, 3}, {77, 0xFF8000, 12}, {255, 0xFFFFC0, 1}};
    Preset p;
    p.maps[1] = map_spec(1, warm, "warm.hgd");
    p.maps[4] = map_spec(0, kDefaultPoints, "other.hgd");
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    set_clipboard(CF_TEXT, nullptr);
    select(dialog, 1023, 1);
    press_key(ed.w, 'C', true);
    const std::string bytes = clipboard_data(map_format());
    const Blob file = map_file(3, warm);
    EXPECT_EQ(Blob(bytes.begin(), bytes.end()), file);
    EXPECT_EQ(clipboard_data(CF_TEXT), as_text(warm));
    EXPECT_EQ(fx.save(), encode(p));  // copying changes nothing

    select(dialog, 1023, 4);
    press_key(ed.w, 'V', true);
    Preset now = decode(fx.save());
    EXPECT_EQ(now.maps[4].points, warm);
    EXPECT_EQ(now.maps[4].name, "other.hgd");
    EXPECT_EQ(now.maps[4].enabled, 0);
    EXPECT_EQ(fx.table(), baked(warm));
    press_key(ed.w, 'Z', true);
    EXPECT_EQ(fx.save(), encode(p));

    // Another instance, through the menu's items.
    DestroyWindow(dialog);
    Instance other;
    dialog = open(other);
    ASSERT_NE(dialog, nullptr);
    const Editor ed2(dialog);
    {
        ModalScript script({menu(nullptr, 'P')});
        ed2.send(WM_RBUTTONDOWN, 3, 3);
        EXPECT_TRUE(script.done());
    }
    EXPECT_EQ(decode(other.save()).maps[0].points, warm);
    // Copy from the menu, of the map as pasted.
    set_clipboard(CF_TEXT, nullptr);
    {
        ModalScript script({menu(nullptr, 'C')});
        ed2.send(WM_RBUTTONDOWN, 3, 3);
        EXPECT_TRUE(script.done());
    }
    EXPECT_EQ(clipboard_data(map_format()), bytes);
    DestroyWindow(dialog);
}

// Each text form, a file copied in the shell (read exactly as its drop),
// and the refusals, which say what was expected and change nothing.
TEST_F(EditorClipboard, TextFilesAndRefusals)
{
    write_text("Ramp.ggr", "GIMP Gradient\nName: Ramp\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n");
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);

    // Every form of three colours gives the same map.
    const std::vector<std::string> lists = {
        "#e63946, #f1faee, #a8dadc", "e63946-f1faee-a8dadc", "#E63946\n#F1FAEE\n#A8DADC\n",
        "e63946\r\nf1faee\r\na8dadc"};
    std::vector<Point> from_list;
    for (const std::string& text : lists) {
        SCOPED_TRACE(text);
        set_clipboard_text(text);
        g_calls.clear();
        press_key(ed.w, 'V', true);
        EXPECT_TRUE(g_calls.boxes.empty());
        const std::vector<Point> now = decode(fx.save()).maps[0].points;
        ASSERT_EQ(now.size(), 3u) << describe(now);
        EXPECT_EQ(now[0].position, 0);
        EXPECT_EQ(now[2].position, 255);
        EXPECT_EQ(now[0].color, 0xE63946u);
        EXPECT_EQ(now[1].color, 0xF1FAEEu);
        EXPECT_EQ(now[2].color, 0xA8DADCu);
        if (from_list.empty())
            from_list = now;
        EXPECT_EQ(now, from_list);
    }
    // Lines of "position #RRGGBB", as copied.
    const std::vector<Point> lines = {{0, 0x000000, 0}, {30, 0x123456, 0}, {255, 0xABCDEF, 0}};
    set_clipboard_text("0 #000000\n30 #123456\n255 #ABCDEF\n");
    press_key(ed.w, 'V', true);
    std::vector<Point> now = decode(fx.save()).maps[0].points;
    ASSERT_EQ(now.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(now[i].position, lines[i].position);
        EXPECT_EQ(now[i].color, lines[i].color);
    }

    // A gradient file copied in the shell: the map its drop gives.
    select(dialog, 1023, 3);
    drop(dialog, {temp_ + "Ramp.ggr"});
    const Preset dropped = decode(fx.save());
    select(dialog, 1023, 5);
    set_clipboard(CF_HDROP, drop_block({temp_ + "Ramp.ggr"}));
    g_calls.clear();
    press_key(ed.w, 'V', true);
    EXPECT_TRUE(g_calls.boxes.empty());
    Preset pasted = decode(fx.save());
    EXPECT_EQ(pasted.maps[5].points, dropped.maps[3].points);
    EXPECT_EQ(pasted.maps[5].name, "Ramp.hgd");
    EXPECT_EQ(text_of(dialog, 1022), "Ramp.hgd");
    press_key(ed.w, 'Z', true);
    EXPECT_EQ(decode(fx.save()).maps[5].points, kDefaultPoints);

    // Refusals: one box owned by the dialog, nothing changed.
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += "#102030\n";
    struct Refusal {
        const char* name;
        std::function<void()> put;
    };
    const Refusal refusals[] = {
        {"prose", [] { set_clipboard_text("a sunset over the sea"); }},
        {"257 colours", [&] { set_clipboard_text(many); }},
        {"over 64 KiB", [] { set_clipboard_text(std::string(70000, ' ') + "#102030 #405060"); }},
        {"empty", [] { set_clipboard(CF_TEXT, nullptr); }},
        {"two files", [this] { set_clipboard(CF_HDROP, drop_block({temp_ + "Ramp.ggr", temp_ + "Ramp.ggr"})); }},
        {"a missing file", [this] { set_clipboard(CF_HDROP, drop_block({temp_ + "missing.ggr"})); }},
        {"a damaged map", [] {
             const Blob bytes = {'H', 'G', 'D', '1', 5, 0, 0, 0, 1, 2};
             set_clipboard(map_format(), global_bytes(bytes.data(), bytes.size()));
         }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        r.put();
        const Blob before = fx.save();
        g_calls.clear();
        {
            ModalScript script({box(IDOK)});
            press_key(ed.w, 'V', true);
            EXPECT_TRUE(script.done());
        }
        ASSERT_EQ(g_calls.boxes.size(), 1u);
        EXPECT_EQ(g_calls.boxes[0].owner, dialog);
        EXPECT_EQ(g_calls.boxes[0].caption, "Error");
        EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
        EXPECT_FALSE(g_calls.boxes[0].text.empty());
        std::printf("  %s: %s\n", r.name, g_calls.boxes[0].text.c_str());
        EXPECT_EQ(fx.save(), before);
        // The clipboard is closed again: this thread can open it.
        EXPECT_TRUE(OpenClipboard(nullptr));
        CloseClipboard();
    }

    // Paste is greyed while the clipboard holds nothing it reads.
    set_clipboard(CF_TEXT, nullptr);
    UINT state = 0;
    {
        ModalScript script({{Modal::Menu, [&state](HWND w) {
                                 HMENU m = reinterpret_cast<HMENU>(SendMessageA(w, 0x01E1, 0, 0));
                                 state = GetMenuState(m, 61008, MF_BYCOMMAND);
                                 EndMenu();
                             }}});
        ed.send(WM_RBUTTONDOWN, 3, 3);
        EXPECT_TRUE(script.done());
    }
    EXPECT_TRUE(state & MF_GRAYED);
    set_clipboard_text("#000000 #ffffff");
    {
        ModalScript script({{Modal::Menu, [&state](HWND w) {
                                 HMENU m = reinterpret_cast<HMENU>(SendMessageA(w, 0x01E1, 0, 0));
                                 state = GetMenuState(m, 61008, MF_BYCOMMAND);
                                 EndMenu();
                             }}});
        ed.send(WM_RBUTTONDOWN, 3, 3);
        EXPECT_TRUE(script.done());
    }
    EXPECT_FALSE(state & MF_GRAYED);
    DestroyWindow(dialog);
}

// A drop, a paste or a Load that reads a file shows the wait cursor while
// it reads, and gives the cursor back afterwards, also when it refuses.
TEST_F(EditorClipboard, ReadingAFileShowsTheWaitCursor)
{
    write_text("Ramp.ggr", "GIMP Gradient\nName: Ramp\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n");
    write_file(temp_ + "stored.hgd", map_file(1, {{9, 0x123456, 2}}));
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    struct Way {
        const char* name;
        std::function<void()> run;
    };
    const Way ways[] = {
        {"drop", [&] { drop(dialog, {temp_ + "Ramp.ggr"}); }},
        {"refused drop", [&] { drop(dialog, {temp_ + "missing.ggr"}, {box(IDOK)}); }},
        {"paste of a file", [&] {
             set_clipboard(CF_HDROP, drop_block({temp_ + "Ramp.ggr"}));
             press_key(ed.w, 'V', true);
         }},
        {"paste of text", [&] {
             set_clipboard_text("#102030, #405060");
             press_key(ed.w, 'V', true);
         }},
        {"Load", [&] { run(dialog, 1019, {file(temp_ + "stored.hgd")}); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        const HCURSOR before = GetCursor();
        g_cursors_set.clear();
        way.run();
        ASSERT_GE(g_cursors_set.size(), 2u);
        EXPECT_EQ(g_cursors_set.front(), wait);
        EXPECT_EQ(g_cursors_set.back(), before);
        EXPECT_EQ(GetCursor(), before);
    }
    DestroyWindow(dialog);
}

// ---- A colour picked from the screen ----

LRESULT CALLBACK swatch_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

class Picker : public EditorHistory {
protected:
    // A window of one colour on the screen, right of the host's; its
    // middle, in screen coordinates.
    POINT show_swatch(COLORREF color)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &swatch_proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = CreateSolidBrush(color);
        wc.lpszClassName = "HuegradeTestSwatch";
        RegisterClassA(&wc);
        swatch_ = CreateWindowExA(WS_EX_TOPMOST, "HuegradeTestSwatch", "", WS_POPUP | WS_VISIBLE, 800, 600, 80, 80,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        brush_ = wc.hbrBackground;
        UpdateWindow(swatch_);
        // The screen reaches the display a little later.
        const POINT middle = {840, 640};
        for (int i = 0; i < 50; ++i) {
            pump();
            HDC screen = GetDC(nullptr);
            const COLORREF seen = GetPixel(screen, middle.x, middle.y);
            ReleaseDC(nullptr, screen);
            if (seen == color)
                break;
            Sleep(50);
        }
        return middle;
    }
    void TearDown() override
    {
        if (swatch_)
            DestroyWindow(swatch_);
        UnregisterClassA("HuegradeTestSwatch", GetModuleHandleA(nullptr));
        if (brush_)
            DeleteObject(brush_);
        EditorHistory::TearDown();
    }
    HWND swatch_ = nullptr;
    HBRUSH brush_ = nullptr;
};

TEST_F(Picker, TakesTheColourUnderTheCursorOrPutsTheMapBack)
{
    const COLORREF teal = RGB(0x1F, 0x8A, 0x70);
    const POINT on_swatch = show_swatch(teal);
    HDC screen = GetDC(nullptr);
    ASSERT_EQ(GetPixel(screen, on_swatch.x, on_swatch.y), teal) << "the swatch never reached the screen";
    ReleaseDC(nullptr, screen);

    const std::vector<Point> start = {{0, 0x000000, 0}, {128, 0x808080, 5}, {255, 0xFFFFFF, 1}};
    Preset p;
    p.maps[0].points = start;
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    POINT at = on_swatch;
    ScreenToClient(ed.w, &at);
    auto point_of = [&fx](int32_t id) {
        const std::vector<Point> pts = decode(fx.save()).maps[0].points;
        const auto it = std::find_if(pts.begin(), pts.end(), [id](const Point& pt) { return pt.id == id; });
        return it == pts.end() ? Point{-1, 0, -1} : *it;
    };
    auto start_pick = [&](int x, int y) {
        ModalScript script({menu(nullptr, 'i')});
        ed.send(WM_RBUTTONDOWN, x, y);
        EXPECT_TRUE(script.done());
        EXPECT_EQ(GetCapture(), ed.w);
    };

    // On a point: it shows the colour under the cursor while the mouse
    // moves, and a left click takes it, one step.
    reload(fx, encode(p));
    start_pick(ed.hit(128), ed.height - 5);
    ed.send(WM_MOUSEMOVE, at.x, at.y);
    EXPECT_EQ(point_of(5).color, 0x1F8A70u);
    EXPECT_EQ(fx.table(), baked(decode(fx.save()).maps[0].points));
    ed.send(WM_MOUSEMOVE, ed.hit(255), ed.height - 5);  // over the editor's own white arrow
    ed.send(WM_MOUSEMOVE, at.x, at.y);
    ed.send(WM_LBUTTONDOWN, at.x, at.y, MK_LBUTTON);
    ed.send(WM_LBUTTONUP, at.x, at.y);
    EXPECT_EQ(GetCapture(), nullptr);
    std::vector<Point> picked = start;
    picked[1].color = 0x1F8A70;
    EXPECT_EQ(decode(fx.save()).maps[0].points, picked);
    EXPECT_EQ(history_items(ed).first, "&Undo Pick Color\tCtrl+Z");
    press_key(ed.w, 'Z', true);
    EXPECT_EQ(fx.save(), encode(p));
    press_key(ed.w, 'Y', true);
    EXPECT_EQ(decode(fx.save()).maps[0].points, picked);

    // Elsewhere: a new point at the clicked position takes the colour.
    reload(fx, encode(p));
    const int x = ed.hit(64);
    start_pick(x, 3);
    ed.send(WM_MOUSEMOVE, at.x, at.y);
    ed.send(WM_LBUTTONDOWN, at.x, at.y, MK_LBUTTON);
    std::vector<Point> now = decode(fx.save()).maps[0].points;
    ASSERT_EQ(now.size(), 4u) << describe(now);
    EXPECT_EQ(now[1].position, ed.position_at(x));
    EXPECT_EQ(now[1].color, 0x1F8A70u);
    press_key(ed.w, 'Z', true);
    EXPECT_EQ(fx.save(), encode(p));

    // Escape, a right click and a lost capture put the map back, with no
    // step, the added point gone.
    struct Way {
        const char* name;
        std::function<void()> end;
    };
    const Way ways[] = {
        {"Escape", [&] { press_key(ed.w, VK_ESCAPE); }},
        {"right click", [&] { ed.send(WM_RBUTTONDOWN, at.x, at.y); }},
        {"capture taken", [&] { SetCapture(host_); ReleaseCapture(); }},
        {"cancel mode", [&] { SendMessageA(ed.w, WM_CANCELMODE, 0, 0); }},
    };
    for (const Way& way : ways) {
        for (bool on_point : {true, false}) {
            SCOPED_TRACE(std::string(way.name) + (on_point ? " on a point" : " elsewhere"));
            reload(fx, encode(p));
            g_calls.clear();
            start_pick(on_point ? ed.hit(128) : ed.hit(64), on_point ? ed.height - 5 : 3);
            ed.send(WM_MOUSEMOVE, at.x, at.y);
            EXPECT_NE(fx.save(), encode(p));
            way.end();
            EXPECT_EQ(GetCapture(), nullptr);
            EXPECT_EQ(fx.save(), encode(p));
            EXPECT_EQ(fx.table(), baked(start));
            EXPECT_EQ(g_calls.menus.size(), 1u);  // the right click opened no menu
            EXPECT_EQ(history_items(ed).first, "&Undo\tCtrl+Z");
        }
    }
    DestroyWindow(dialog);
}

}  // namespace
