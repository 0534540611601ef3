// A host short of memory, allocation by allocation: the module under test is
// loaded as the host loads it, its heap calls are counted through its import
// table (module_resources.h), and its work is run again and again with the
// 1st, 2nd, 3rd ... allocation it asks for failing, until a run asks for
// fewer: a drop onto the editor of every kind of file, Load, an edit,
// load_config and opening the settings dialog. After every run:
//   - the process is still there (a failure that ended it ends this test);
//   - either the work is complete and gives exactly what it gives with no
//     failure, or it changed nothing and said so in exactly one error box
//     that names memory (load_config, which has no window, keeps every map
//     valid instead);
//   - every block the run took is back (the instance reloaded to where the
//     run began holds what it held then);
//   - the next drop works.
// The modal windows the module opens are answered at once, without opening:
// the test wants the module's allocations, not Windows' dialogs.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/windows/call_check.h"
#include "tests/windows/host_instance.h"
#include "tests/windows/module_resources.h"
#include "tests/windows/preset_blob.h"
#include "tests/windows/window_helpers.h"

namespace {

using namespace test_blob;
using namespace test_windows;
using namespace test_host;

using Instance = HostInstance;

// ---- The module's modal windows, answered without opening ----

struct Box {
    std::string text, caption;
};
std::vector<Box> g_boxes;
std::string g_open_answer;  // the path the Load dialog hands back
UINT g_menu_answer = 0;     // the command the popup menu hands back

int WINAPI answer_message_box(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    g_boxes.push_back({text ? text : "", caption ? caption : ""});
    return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

BOOL WINAPI answer_choose_color(LPCHOOSECOLORA cc)
{
    cc->rgbResult = RGB(0x20, 0xC0, 0x60);
    return TRUE;
}

BOOL WINAPI answer_open_name(LPOPENFILENAMEA ofn)
{
    std::strncpy(ofn->lpstrFile, g_open_answer.c_str(), ofn->nMaxFile - 1);
    return TRUE;
}

// How many items the chooser of maps (the menu's last item, a submenu) had
// when the menu was answered, -1 without it.
int g_chooser_items = -1;
// Whether the pointer moves over some of the chooser's maps (the first, one
// further on, the user's last) before the menu is answered.
bool g_highlight_maps = false;

BOOL WINAPI answer_track_menu(HMENU menu, UINT, int, int, HWND owner, LPTPMPARAMS)
{
    HMENU chooser = GetSubMenu(menu, GetMenuItemCount(menu) - 1);
    g_chooser_items = chooser ? GetMenuItemCount(chooser) : -1;
    if (chooser && g_highlight_maps)
        for (const int item : {0, 7, g_chooser_items - 1})
            SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM(GetMenuItemID(chooser, item), MF_OWNERDRAW),
                         reinterpret_cast<LPARAM>(chooser));
    return g_menu_answer;
}

// The error boxes of a run (the question of Clear is no error).
std::vector<std::string> errors()
{
    std::vector<std::string> texts;
    for (const Box& b : g_boxes)
        if (b.caption == "Error")
            texts.push_back(b.text);
    return texts;
}

bool names_memory(const std::string& text)
{
    return text.find("ot enough memory") != std::string::npos;
}

LRESULT CALLBACK host_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

Blob map_file(const std::vector<Point>& points)
{
    Blob b = {'H', 'G', 'D', '1', 0, 0, 0, 0};
    put32(b, 4, static_cast<uint32_t>(points.size()));
    append_points(b, points);
    return b;
}

// The map every run begins from (Map 6, shown), and the one the drop after
// a failed run must give.
const std::vector<Point> kStart = {{0, 0x010203, 0}, {100, 0x808080, 5}, {255, 0x070809, 1}};
const std::vector<Point> kNext = {{0, 0xFF0000, 0}, {255, 0x0000FF, 1}};
constexpr int kShown = 5;

// The maps of a preset, each with points.
std::vector<std::vector<Point>> maps_of(const Blob& b)
{
    std::vector<std::vector<Point>> maps(8);
    size_t at = kHeaderSize;
    for (int m = 0; m < 8 && b.size() >= kHeaderSize; ++m) {
        const int32_t count = static_cast<int32_t>(get32(b, map_header_at(m) + 4));
        for (int32_t j = 0; j < count && at + 12 <= b.size(); ++j, at += 12)
            maps[m].push_back({static_cast<int32_t>(get32(b, at)), get32(b, at + 4), static_cast<int32_t>(get32(b, at + 8))});
    }
    return maps;
}

// The blob with every point's id 0.
Blob without_ids(Blob b)
{
    size_t at = kHeaderSize;
    for (int m = 0; m < 8 && b.size() >= kHeaderSize; ++m) {
        const int32_t count = static_cast<int32_t>(get32(b, map_header_at(m) + 4));
        for (int32_t j = 0; j < count && at + 12 <= b.size(); ++j, at += 12)
            put32(b, at + 8, 0);
    }
    return b;
}

class AllocationFailures : public ::testing::Test {
protected:
    // The module once per process: every suite of this fixture calls this
    // again, and a second redirection of its imports would make the
    // wrappers call themselves.
    static void load_module()
    {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        g_dll = LoadLibraryA(module_path(HUEGRADE_MODULE_PATH).c_str());
        if (!g_dll)
            return;
        check_procedures_of(g_dll);
        uncounted_ = resources::watch_resources(g_dll);
        auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(g_dll, "_AVS_APE_RetrFunc")));
        const char* id = nullptr;
        if (retr)
            call_cdecl<int>(reinterpret_cast<const void*>(retr), "the export", HINSTANCE(g_dll), &id, &g_factory);
        void* real = nullptr;
        patched_ = patch_import(g_dll, "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&answer_message_box), &real) &&
                   patch_import(g_dll, "comdlg32.dll", "ChooseColorA", reinterpret_cast<void*>(&answer_choose_color), &real) &&
                   patch_import(g_dll, "comdlg32.dll", "GetOpenFileNameA", reinterpret_cast<void*>(&answer_open_name), &real) &&
                   patch_import(g_dll, "USER32.dll", "TrackPopupMenuEx", reinterpret_cast<void*>(&answer_track_menu), &real);

        WNDCLASSA wc = {};
        wc.lpfnWndProc = &host_proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HuegradeShortHost";
        RegisterClassA(&wc);
    }

    static void SetUpTestSuite()
    {
        if (!g_dll)
            load_module();
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        temp_ = std::string(temp) + "hgshort-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(temp_.c_str(), nullptr);
        write_inputs();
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

    // Gradients of every format the editor reads, small; the pictures are
    // 64 x 48 files of the source tree.
    static void write_inputs()
    {
        auto text = [](const std::string& name, const std::string& bytes) { write_file(temp_ + name, bytes); };
        write_file(temp_ + "start.hgd", map_file(kStart));
        write_file(temp_ + "next.hgd", map_file(kNext));
        write_file(temp_ + "map.hgd", map_file({{0, 0x102030, 0}, {64, 0xFFFF00, 2}, {190, 0x00FFFF, 3}, {255, 0xFFFFFF, 1}}));
        text("sunset.ggr", "GIMP Gradient\nName: Sunset\n2\n"
                           "0.000000 0.250000 0.500000 0.1 0.0 0.2 1.0 1.0 0.4 0.0 1.0 0 0\n"
                           "0.500000 0.750000 1.000000 1.0 0.4 0.0 1.0 1.0 1.0 0.6 1.0 1 0\n");
        text("ocean.cpt", "# ocean\n0 0 0 64 128 0 128 255\n128 0 128 255 255 200 255 255\nB 0 0 0\nF 255 255 255\n"
                          "N 128 128 128\n");
        text("dusk.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><linearGradient id=\"g\">"
                         "<stop offset=\"0\" stop-color=\"#102030\"/><stop offset=\"0.6\" stop-color=\"#ff8000\"/>"
                         "<stop offset=\"1\" stop-color=\"white\"/></linearGradient></svg>");
        std::string pal = "JASC-PAL\r\n0100\r\n16\r\n";
        for (int i = 0; i < 16; ++i)
            pal += std::to_string(i * 16) + " " + std::to_string(255 - i * 16) + " " + std::to_string(i * 8) + "\r\n";
        text("steps.pal", pal);
        std::string act(768, '\0');
        for (int i = 0; i < 768; ++i)
            act[i] = static_cast<char>(i % 3 == 0 ? i / 3 : i % 3 == 1 ? 255 - i / 3 : 128);
        text("ramp.act", act);
        std::string fractint;
        for (int i = 0; i < 256; ++i)
            fractint += std::to_string(i) + " " + std::to_string(i / 2) + " " + std::to_string(255 - i) + "\n";
        text("fire.map", fractint);
    }

    void SetUp() override
    {
        ASSERT_NE(g_dll, nullptr) << "LoadLibraryA failed: " << GetLastError();
        ASSERT_NE(g_factory, nullptr);
        ASSERT_TRUE(uncounted_.empty()) << "the module imports " << uncounted_[0] << ", which the count misses";
        ASSERT_TRUE(patched_) << "the module does not import the functions the test answers";
        host_ = CreateWindowExA(0, "HuegradeShortHost", "host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                                640, 560, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(host_, nullptr);
        fx_ = std::make_unique<Instance>();
        // Map 6 the only one enabled: a loaded preset shows its first enabled map.
        Preset p;
        p.maps[0].enabled = 0;
        p.maps[kShown] = map_spec(1, kStart, "start.hgd");
        start_ = encode(p);
        dialog_ = fx_->open_config(host_);
        ASSERT_NE(dialog_, nullptr);
        SendDlgItemMessageA(dialog_, 1023, CB_SETCURSEL, kShown, 0);
        SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(1023, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog_, 1023)));
        reset();
    }

    void TearDown() override
    {
        if (IsWindow(dialog_))
            DestroyWindow(dialog_);
        fx_.reset();
        DestroyWindow(host_);
        pump();
        resources::fail_allocation(0);
        for (const std::string& fault : take_call_faults())
            ADD_FAILURE() << fault;
        for (const std::string& fault : resources::take_faults())
            ADD_FAILURE() << fault;
    }

    // Where every run begins: the start preset, Map 6 shown.
    void reset()
    {
        fx_->load(start_);
        pump();
        g_boxes.clear();
    }

    HWND editor() const { return GetDlgItem(dialog_, 1015); }

    void drop(const std::string& name)
    {
        SendMessageA(editor(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop_block({temp_ + name})), 0);
    }

    // Runs `act` with the nth allocation failing for n = 1, 2, ... until a
    // run asks for fewer than n, which is the work with no failure.
    // `judge(n, failed)` checks each run. Prints the number of allocation
    // points and the time. Stops at the first run with a failure.
    void sweep(const char* what, const std::function<void()>& act, const std::function<void(long long, bool)>& judge)
    {
        const auto began = std::chrono::steady_clock::now();
        long long points = 0, refusals = 0;
        for (long long n = 1;; ++n) {
            SCOPED_TRACE(std::string(what) + ", allocation " + std::to_string(n) + " failing");
            resources::fail_allocation(n);
            act();
            const long long asked = resources::fail_allocation(0);
            const bool failed = asked >= n;
            refusals += failed && !errors().empty();
            judge(n, failed);
            if (HasFailure())
                return;
            if (!failed) {
                points = n - 1;
                break;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("  %-28s %5lld allocation points, %5lld refused, %6.1f s\n", what, points, refusals, seconds);
        std::fflush(stdout);
    }

    // What the work gives with no failure: `act` from the start, no error box.
    Blob reference(const std::function<void()>& act)
    {
        reset();
        act();
        EXPECT_TRUE(errors().empty()) << errors()[0];
        const Blob done = fx_->save();
        EXPECT_NE(done, start_);
        reset();
        return done;
    }

    // A drop, Load or edit: complete and equal to the reference, or the map
    // unchanged with one error box that names memory; every block back; the
    // next drop works.
    // `new_ids`: the work gives a point a fresh id from the module's
    // generator, so ids are left out of the comparison.
    void sweep_change(const char* what, const std::function<void()>& act, bool new_ids = false)
    {
        act();  // first uses (the runtime's own caches) before anything is counted
        const Blob done = reference(act);
        const resources::Counts held = resources::counts();
        sweep(what, act, [&](long long n, bool failed) {
            const Blob now = fx_->save();
            const std::vector<std::string> said = errors();
            if (said.empty()) {
                EXPECT_EQ(new_ids ? without_ids(now) : now, new_ids ? without_ids(done) : done)
                    << "complete, yet not what the work gives";
            } else {
                EXPECT_TRUE(failed) << said[0];
                EXPECT_EQ(said.size(), 1u) << said[0] << " / " << said[1];
                EXPECT_TRUE(names_memory(said[0])) << said[0];
                EXPECT_EQ(now, start_) << "refused with \"" << said[0] << "\", yet changed";
            }
            reset();
            EXPECT_EQ(resources::counts(), held) << "after the run the module holds " << resources::counts().difference(held)
                                                 << resources::blocks_since(resources::next_block() - 64, g_dll);
            if (failed) {
                drop("next.hgd");
                EXPECT_TRUE(errors().empty()) << "the next drop: " << errors()[0];
                EXPECT_EQ(maps_of(fx_->save())[kShown], kNext) << "the next drop";
                reset();
            }
            (void)n;
        });
    }

    static inline HWND host_ = nullptr;
    static inline std::string temp_;
    static inline bool patched_ = false;
    static inline std::vector<std::string> uncounted_;
    std::unique_ptr<Instance> fx_;
    HWND dialog_ = nullptr;
    Blob start_;
};

// One drop of each kind of file, by name: pictures of 64 x 48 pixels from
// the source tree, gradients and map files written by the suite.
class Drops : public AllocationFailures, public ::testing::WithParamInterface<const char*> {};

TEST_P(Drops, RefusedOrComplete)
{
    const std::string name = GetParam();
    const std::string pictures = std::string(HUEGRADE_SOURCE_DIR) + "\\tests\\windows\\small-pictures\\";
    if (name.rfind("photo", 0) == 0)
        write_file(temp_ + name, read_file(pictures + name));
    else if (name == "ramp-gradient.png")
        write_file(temp_ + name, read_file(std::string(HUEGRADE_SOURCE_DIR) + "\\tests\\tools\\pictures\\" + name));
    sweep_change(name.c_str(), [&] { drop(name); });
}

INSTANTIATE_TEST_SUITE_P(Pictures, Drops,
                         ::testing::Values("photo.png", "photo.jpg", "photo-progressive.jpg", "photo.bmp", "photo.gif",
                                           "photo.tga"));
INSTANTIATE_TEST_SUITE_P(Gradients, Drops,
                         ::testing::Values("sunset.ggr", "ocean.cpt", "dusk.svg", "fire.map", "steps.pal", "ramp.act",
                                           "ramp-gradient.png", "map.hgd"));

TEST_F(AllocationFailures, Load)
{
    g_open_answer = temp_ + "map.hgd";
    sweep_change("map.hgd through Load", [&] { SendMessageA(GetDlgItem(dialog_, 1019), BM_CLICK, 0, 0); });
}

TEST_F(AllocationFailures, Edits)
{
    RECT r;
    GetClientRect(editor(), &r);
    auto at = [&](int position) { return MAKELPARAM(position * (r.right - 1) / 255 + 1, r.bottom - 4); };
    sweep_change("Add Color", [&] { SendMessageA(editor(), WM_LBUTTONDBLCLK, MK_LBUTTON, at(180)); }, true);
    g_menu_answer = 61003;
    sweep_change("Delete Color", [&] {
        SendMessageA(editor(), WM_RBUTTONDOWN, MK_RBUTTON, at(100));
        SendMessageA(editor(), WM_RBUTTONUP, 0, at(100));
    });
    sweep_change("Clear", [&] { SendMessageA(GetDlgItem(dialog_, 1030), BM_CLICK, 0, 0); });
}

// Opening the chooser of maps (listing the ready maps and a file of the
// user's, baking their strips, beginning the preview), then closing it, or
// moving over three maps first (each shown in the map's place) and closing
// it: a failure leaves the chooser without its strips, without the user's
// maps or without itself, or a map not shown, never a box, never the map
// changed; the next opening has every map.
TEST_F(AllocationFailures, OpeningTheChooser)
{
    char module[MAX_PATH] = {};
    GetModuleFileNameA(g_dll, module, MAX_PATH);
    *(std::strrchr(module, '\\') + 1) = '\0';
    const std::string own = std::string(module) + "hgshort own.hgd";
    Blob file = {'H', 'G', 'D', '1', 2, 0, 0, 0};
    append_points(file, {{0, 0x804020, 0}, {255, 0x102040, 1}});
    write_file(own, file);
    g_menu_answer = 0;
    auto open_and_close = [&] {
        SendMessageA(editor(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(3, 3));
        SendMessageA(editor(), WM_RBUTTONUP, 0, MAKELPARAM(3, 3));
    };
    open_and_close();
    const int all = g_chooser_items;
    EXPECT_EQ(all, 52);  // 50 ready maps, a separator, the user's
    reset();
    const resources::Counts held = resources::counts();
    for (const bool highlight : {false, true}) {
        g_highlight_maps = highlight;
        sweep(highlight ? "the chooser opened, maps highlighted" : "the chooser opened", open_and_close,
              [&](long long, bool failed) {
                  EXPECT_TRUE(g_boxes.empty()) << g_boxes[0].text;
                  EXPECT_EQ(fx_->save(), start_);
                  if (!failed) {
                      EXPECT_EQ(g_chooser_items, all);
                  }
                  reset();
                  EXPECT_EQ(resources::counts(), held) << resources::counts().difference(held);
                  if (failed) {
                      open_and_close();
                      EXPECT_EQ(g_chooser_items, all) << "the next opening";
                      reset();
                  }
              });
    }
    g_highlight_maps = false;
    DeleteFileA(own.c_str());
}

// Paste from the menu: text of colours, and a map under the editor's own
// clipboard format. The clipboard is filled anew before each run, by the
// test, whose allocations are not the module's.
TEST_F(AllocationFailures, Paste)
{
    RECT r;
    GetClientRect(editor(), &r);
    const LPARAM empty_space = MAKELPARAM(r.right / 2, 2);
    auto paste = [&] {
        g_menu_answer = 61008;
        SendMessageA(editor(), WM_RBUTTONDOWN, MK_RBUTTON, empty_space);
        SendMessageA(editor(), WM_RBUTTONUP, 0, empty_space);
    };
    sweep_change("text pasted", [&] {
        ASSERT_TRUE(set_clipboard_text("#e63946, #f1faee, #a8dadc, #457b9d, #1d3557"));
        paste();
    });
    const UINT map_format = RegisterClipboardFormatA("Huegrade Map");
    const Blob bytes = map_file(kNext);
    sweep_change("a map pasted", [&] {
        ASSERT_TRUE(set_clipboard(map_format, global_bytes(bytes.data(), bytes.size())));
        paste();
    });
}

// A preset's maps: whatever fails, every map afterwards is a whole map (the
// preset's, the default or the one it had), the table drawn its bake.
TEST_F(AllocationFailures, LoadConfig)
{
    Preset p;
    for (int m = 0; m < 8; ++m) {
        std::vector<Point> points;
        for (int j = 0; j <= m * 3; ++j)
            points.push_back({j * 255 / (m * 3 + 1), 0x030507u * static_cast<uint32_t>(j + m), j});
        p.maps[m] = map_spec(m % 2, points, "m" + std::to_string(m) + ".hgd");
    }
    const Blob preset = encode(p);
    const std::vector<std::vector<Point>> wanted = maps_of(preset), held = maps_of(start_);
    fx_->load(preset);
    reset();
    const resources::Counts before = resources::counts();
    sweep("load_config", [&] { fx_->load(preset); }, [&](long long, bool failed) {
        EXPECT_TRUE(g_boxes.empty());
        const std::vector<std::vector<Point>> now = maps_of(fx_->save());
        for (int m = 0; m < 8; ++m) {
            SCOPED_TRACE("map " + std::to_string(m + 1));
            if (!failed)
                EXPECT_EQ(now[m], wanted[m]);
            else
                EXPECT_TRUE(now[m] == wanted[m] || now[m] == kDefaultPoints || now[m] == held[m]);
        }
        reset();
        EXPECT_EQ(resources::counts(), before) << resources::counts().difference(before);
    });
}

// Opening the settings: the whole dialog, or none and one box that names
// memory; the next opening works.
TEST_F(AllocationFailures, OpeningTheSettings)
{
    DestroyWindow(dialog_);
    pump();
    const resources::Counts before = resources::counts();
    HWND dialog = nullptr;
    sweep("open_config", [&] { dialog = fx_->open_config(host_); }, [&](long long, bool) {
        const std::vector<std::string> said = errors();
        if (dialog) {
            EXPECT_TRUE(said.empty()) << said[0];
            EXPECT_NE(GetDlgItem(dialog, 1015), nullptr);
            DestroyWindow(dialog);
        } else {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_TRUE(names_memory(said[0])) << said[0];
            dialog = fx_->open_config(host_);
            EXPECT_NE(dialog, nullptr) << "the next opening";
            DestroyWindow(dialog);
        }
        pump();
        g_boxes.clear();
        EXPECT_EQ(resources::counts(), before) << resources::counts().difference(before);
    });
}

}  // namespace
