// The machinery the settings tests share: the module loaded as the host
// loads it, a stand-in host window that opens the dialog through slot 2,
// a thread timer that answers every modal window the module opens (color
// dialog, popup menu, position prompt, file dialogs, message boxes) from
// inside its modal loop, the module's calls of a few system functions
// watched through its import table, and the windows' pictures read back as
// pixels. What an instance holds is read back through the slots only:
// save_config for the preset bytes, render for the table being drawn.
//
// The watched calls' arguments are recorded for the tests to check, and
// every call but ShellExecuteA goes on to the real function. ShellExecuteA is
// never called for real, so no browser starts.
//
// Each test file that includes this is a program of its own (one translation
// unit): the watched calls and the patched imports exist once per program.
#pragma once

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

namespace settings_test {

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
inline Preset decode(const Blob& b)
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

inline std::string describe(const std::vector<Point>& points)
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
inline Table baked(const std::vector<Point>& points)
{
    Preset p;
    p.maps[0].points = points;
    Instance scratch;
    scratch.load(encode(p));
    return scratch.table();
}

// One map per index, each with its own color at key 0, so that the color
// drawn for key 0 names the current map.
inline uint32_t map_color(int m)
{
    return 0x101010u * static_cast<uint32_t>(m + 1) + 0x000003u;
}

inline Preset numbered_maps()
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
};
inline Calls g_calls;

inline decltype(&MessageBoxA) real_message_box;
inline decltype(&ChooseColorA) real_choose_color;
inline decltype(&GetOpenFileNameA) real_open_name;
inline decltype(&GetSaveFileNameA) real_save_name;
inline decltype(&TrackPopupMenuEx) real_track_menu;
inline decltype(&DragFinish) real_drag_finish;
inline void* real_shell_execute;
inline int g_drag_finishes = 0;

// The cursors the module sets, in order.
inline decltype(&SetCursor) real_set_cursor;
inline std::vector<HCURSOR> g_cursors_set;
inline HCURSOR WINAPI spy_set_cursor(HCURSOR cursor)
{
    g_cursors_set.push_back(cursor);
    return real_set_cursor(cursor);
}

inline void WINAPI spy_drag_finish(HDROP drop)
{
    ++g_drag_finishes;
    real_drag_finish(drop);
}

inline int WINAPI spy_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    g_calls.boxes.push_back({owner, text ? text : "", caption ? caption : "", type, 0});
    const size_t i = g_calls.boxes.size() - 1;
    const int answer = real_message_box(owner, text, caption, type);
    g_calls.boxes[i].answer = answer;
    return answer;
}

inline HINSTANCE WINAPI spy_shell_execute(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show)
{
    g_calls.shell.push_back({window, verb ? verb : "(null)", file ? file : "(null)", parameters == nullptr,
                             directory ? directory : "(null)", show});
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));  // "success", nothing started
}

inline BOOL WINAPI spy_choose_color(LPCHOOSECOLORA cc)
{
    ColorCall call{*cc, {}};
    if (cc->lpCustColors)
        std::copy(cc->lpCustColors, cc->lpCustColors + 16, call.custom.begin());
    g_calls.colors.push_back(call);
    return real_choose_color(cc);
}

inline FileCall file_call(bool save, const OPENFILENAMEA* ofn)
{
    FileCall call{save, *ofn, ofn->lpstrFile ? ofn->lpstrFile : "", ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "",
                  ofn->lpstrTitle ? ofn->lpstrTitle : "", "", FALSE, ""};
    for (const char* f = ofn->lpstrFilter; f && (f[0] || f[1]); ++f)
        call.filter += f[0] ? f[0] : '|';
    return call;
}

inline BOOL WINAPI spy_open_name(LPOPENFILENAMEA ofn)
{
    g_calls.files.push_back(file_call(false, ofn));
    const size_t i = g_calls.files.size() - 1;
    g_calls.files[i].result = real_open_name(ofn);
    g_calls.files[i].chosen = g_calls.files[i].result ? ofn->lpstrFile : "";
    return g_calls.files[i].result;
}

inline BOOL WINAPI spy_save_name(LPOPENFILENAMEA ofn)
{
    g_calls.files.push_back(file_call(true, ofn));
    const size_t i = g_calls.files.size() - 1;
    g_calls.files[i].result = real_save_name(ofn);
    g_calls.files[i].chosen = g_calls.files[i].result ? ofn->lpstrFile : "";
    return g_calls.files[i].result;
}

inline BOOL WINAPI spy_track_menu(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params)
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

inline Step box(int answer)
{
    return {Modal::Box, [answer](HWND w) { click(w, answer); }};
}

inline Step color(COLORREF chosen)
{
    return {Modal::Color, [chosen](HWND w) {
                SetDlgItemInt(w, 706, GetRValue(chosen), FALSE);
                SetDlgItemInt(w, 707, GetGValue(chosen), FALSE);
                SetDlgItemInt(w, 708, GetBValue(chosen), FALSE);
                click(w, IDOK);
            }};
}

inline Step color_cancelled()
{
    return {Modal::Color, [](HWND w) { click(w, IDCANCEL); }};
}

inline Step file(const std::string& path)
{
    return {Modal::File, [path](HWND w) {
                SetDlgItemTextA(w, 0x47C, path.c_str());
                click(w, IDOK);
            }};
}

inline Step file_cancelled()
{
    return {Modal::File, [](HWND w) { click(w, IDCANCEL); }};
}

// Replaces the whole text of an edit as a paste would, with the edit's
// update notifications.
inline void type_text(HWND edit, const std::string& text)
{
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

struct MenuItem {
    UINT id;
    std::string text;  // "-" for a separator
    bool operator==(const MenuItem& o) const { return id == o.id && text == o.text; }
};

inline std::vector<MenuItem> read_menu(HWND menu_window)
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
// step's name, or the bare verb greyed), the clipboard, the picker and the
// submenu of maps (a submenu has no id).
inline std::vector<MenuItem> with_added_items(std::vector<MenuItem> items, const std::string& undo = "&Undo\tCtrl+Z",
                                       const std::string& redo = "&Redo\tCtrl+Y")
{
    const std::vector<MenuItem> added = {{0, "-"},
                                         {61005, undo},
                                         {61006, redo},
                                         {0, "-"},
                                         {61007, "&Copy Map\tCtrl+C"},
                                         {61008, "&Paste Map\tCtrl+V"},
                                         {61009, "P&ick Color from Screen"},
                                         {0, "-"},
                                         {0xFFFFFFFFu, "Ready &Maps"}};
    items.insert(items.end(), added.begin(), added.end());
    return items;
}

// Reads the menu into `items`, then chooses by mnemonic, or dismisses it
// when `letter` is 0.
inline Step menu(std::vector<MenuItem>* items, char letter)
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

inline Pixels grab(HWND w)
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
inline Pixels print_client(HWND w)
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

inline uint32_t rgb_of(COLORREF c)
{
    return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

// ---- Files ----

inline std::string module_folder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(g_dll, path, MAX_PATH);
    *(std::strrchr(path, '\\') + 1) = '\0';
    return path;
}

inline Blob map_file(int32_t count, const std::vector<Point>& points)
{
    Blob b = {'H', 'G', 'D', '1', 0, 0, 0, 0};
    put32(b, 4, static_cast<uint32_t>(count));
    append_points(b, points);
    return b;
}

// The one error box a refused file flow shows, owned by the settings dialog.
// The lines "source<TAB>expected map" of the manifest a corpus script
// (drop_corpus.sh, paste_css.sh) names in the environment variable
// `variable`, Windows paths, each map read; false when the variable is unset.
inline bool read_manifest(const char* variable, std::vector<std::pair<std::string, Blob>>& out)
{
    char manifest[MAX_PATH] = {};
    if (!GetEnvironmentVariableA(variable, manifest, sizeof manifest))
        return false;
    std::ifstream list(manifest);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            out.emplace_back(line.substr(0, tab), read_file(line.substr(tab + 1)));
    }
    return true;
}

inline void expect_error_box(HWND dialog, const char* text)
{
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, text);
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(g_calls.boxes[0].owner, dialog);
}

// ---- The stand-in host ----

inline LRESULT CALLBACK host_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

// Counts the commands that reach the settings dialog.
inline WNDPROC g_dialog_proc = nullptr;
inline int g_dialog_commands = 0;
inline LRESULT CALLBACK counting_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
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

// ---- Fixtures and helpers of several test files ----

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

// What the host (or the user) does from inside a modal loop, before the
// window is answered: destroy the instance, destroy the dialog, open another
// instance's dialog, open this instance's dialog again, switch the map
// selector to another map, or load a preset that shows another map.
enum class Host { DestroyInstance, DestroyDialog, OpenOther, Reopen, SwitchMap, LoadPreset };

// A drop as the shell delivers it: a DROPFILES block in movable global
// memory, handed to the control with WM_DROPFILES; DragFinish frees it.
// A 24-bit BMP of w x h pixels, `color(x, y)` 0x00RRGGBB; a header alone
// without it.
inline Blob bmp(int w, int h, uint32_t (*color)(int x, int y))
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

// A key as the keyboard delivers it to the editor, Ctrl and Shift held as
// given: the thread's key state says so while the key is handled.
inline void press_key(HWND w, UINT key, bool ctrl = false, bool shift = false)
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

// The menu's undo and redo items, read from a right click in the strip
// (which changes nothing) and dismissed.
inline std::pair<std::string, std::string> history_items(const Editor& ed)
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

}  // namespace settings_test
