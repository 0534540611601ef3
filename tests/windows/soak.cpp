// An evening in the host, compressed: the shipped module loaded as the host
// loads it, every call through the checking thunk, every resource it takes
// counted through its import table, and a seeded random walk over what users
// and hosts do, while a render thread renders every live instance.
//
//   soak.exe [--minutes M] [--steps N] [--seed S] [--trace-from K]
//
// The walk runs for M minutes, or exactly N steps when --steps is given.
// Step k draws everything it does from a generator seeded with (S, k), and so
// does every modal window it opens, so a failure's seed and step replay the
// same walk:
// --steps k --trace-from k-20 stops there and prints the steps leading to it.
// Where the render thread's frames fall between the window thread's messages
// is up to the scheduler; beats come in per step, at the step's start.
//
// After every step the invariants hold (check_invariants), or the soak stops
// with the seed and the step. A step that takes longer than the watchdog's
// limit ends the process the same way.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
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
using Rng = std::mt19937;

// ---- Options and failure ----

struct Options {
    double minutes = 1;
    long long steps = -1;  // no limit
    uint32_t seed = 1;
    long long trace_from = -1;
} g_options;

std::atomic<long long> g_step{0};
const char* volatile g_action = "start";

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what)
{
    say("soak: FAILED at seed %u step %lld (%s): %s\n", g_options.seed, g_step.load(), g_action, what.c_str());
    say("soak: replay with: make soak SOAK_SEED=%u SOAK_STEPS=%lld (or soak.exe --seed %u --steps %lld --trace-from %lld)\n",
        g_options.seed, g_step.load(), g_options.seed, g_step.load(), std::max(1LL, g_step.load() - 20));
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
    std::abort();
}

bool tracing() { return g_options.trace_from >= 0 && g_step.load() >= g_options.trace_from; }
void trace(const char* format, ...)
{
    if (!tracing())
        return;
    va_list args;
    va_start(args, format);
    std::printf("  [%lld] ", g_step.load());
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
}

Rng rng_for(uint32_t seed, long long step, uint32_t stream)
{
    std::seed_seq seq{seed, static_cast<uint32_t>(step), static_cast<uint32_t>(step >> 32), stream};
    return Rng(seq);
}
int pick(Rng& rng, int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
bool chance(Rng& rng, int percent) { return pick(rng, 100) < percent; }

// ---- The module, reached as the host reaches it ----

class Instance : public HostInstance {
public:
    // Into a buffer of the size the blob's header announces and a guard
    // after it: save_config writes exactly what it returns.
    Blob save()
    {
        Blob buffer(256 * 1024, 0xAB);
        const int32_t n = call_thiscall<int32_t>(slot(5), "slot 5", self_, buffer.data());
        if (n < 0 || static_cast<size_t>(n) > buffer.size())
            fail("save_config returned " + std::to_string(n));
        for (size_t i = n; i < buffer.size(); ++i)
            if (buffer[i] != 0xAB)
                fail("save_config wrote past the length it returned (" + std::to_string(n) + ")");
        buffer.resize(n);
        return buffer;
    }
};

// ---- The world: instances, their dialogs, the render thread ----

struct Live {
    std::unique_ptr<Instance> fx;
    HWND dialog = nullptr;  // its dialog, while the module edits it there
    bool holds = false;     // the dialog holds its cycling: no preset loaded since it opened
    int serial = 0;
};

void check_blob(const Live& live, const Blob& blob);

HWND g_host = nullptr;
std::vector<Live> g_live;            // touched by the window thread; rendered under g_render_lock
std::vector<HWND> g_orphans;         // dialogs whose instance is gone or another dialog replaced
HWND g_active_dialog = nullptr;      // the dialog the module edits in, the one opened last
std::mutex g_render_lock;
int g_serial = 0;
constexpr size_t kMaxInstances = 4;

std::atomic<int> g_beats{0};          // beats to give with the next round of frames
std::atomic<long long> g_rounds{0};   // rounds of frames the render thread finished
std::atomic<long long> g_frames{0};
std::atomic<bool> g_stop{false};

void render_thread()
{
    Rng rng(g_options.seed ^ 0x5eed);
    std::vector<uint32_t> frame(16 * 4);
    while (!g_stop) {
        {
            std::lock_guard<std::mutex> hold(g_render_lock);
            const int beat = g_beats.load() > 0 ? 1 : 0;
            for (Live& live : g_live) {
                const int w = 1 + pick(rng, 16), h = 1 + pick(rng, 4);
                for (int i = 0; i < w * h; ++i)
                    frame[i] = rng();
                live.fx->render(beat, frame.data(), w, h);
                ++g_frames;
            }
            if (beat)
                --g_beats;
        }
        ++g_rounds;
        Sleep(1);
    }
}

// Waits until the render thread has finished a round that began after now.
void wait_for_frames()
{
    const long long target = g_rounds.load() + 2;
    const DWORD start = GetTickCount();
    while (g_rounds.load() < target && GetTickCount() - start < 30000)
        Sleep(1);
}

Live* live_of(HWND dialog)
{
    for (Live& live : g_live)
        if (live.dialog == dialog)
            return &live;
    return nullptr;
}

// ---- Files: the corpus Load, Save and drops use ----

std::string g_temp;       // our folder, a Windows path ending in '\'
std::string g_full_disk;  // a full file system, when the runner mounted one
std::vector<std::string> g_corpus;

std::vector<Point> random_points(Rng& rng, int count)
{
    std::vector<Point> points;
    for (int i = 0; i < count; ++i)
        points.push_back({pick(rng, 256), rng() & 0xFFFFFF, i});
    return points;
}

std::string map_file_bytes(int32_t count, const std::vector<Point>& points)
{
    Blob b = {'H', 'G', 'D', '1', 0, 0, 0, 0};
    put32(b, 4, static_cast<uint32_t>(count));
    append_points(b, points);
    return std::string(b.begin(), b.end());
}

void make_corpus()
{
    Rng rng(12345);
    auto add = [](const std::string& name, const std::string& bytes) {
        write_file(g_temp + name, bytes);
        g_corpus.push_back(g_temp + name);
    };
    for (int i = 0; i < 4; ++i) {
        const std::vector<Point> points = random_points(rng, 1 + pick(rng, 30));
        add("good" + std::to_string(i) + ".hgd", map_file_bytes(static_cast<int32_t>(points.size()), points));
    }
    const std::vector<Point> full = random_points(rng, 256);
    add("full.hgd", map_file_bytes(256, full));
    const std::vector<Point> five = random_points(rng, 5);
    const std::string good = map_file_bytes(5, five);
    add("truncated.hgd", good.substr(0, good.size() - 7));
    add("header-only.hgd", good.substr(0, 8));
    add("empty.hgd", "");
    add("bad-magic.hgd", "HGD2" + good.substr(4));
    add("count-too-big.hgd", map_file_bytes(1000, five));
    add("count-huge.hgd", map_file_bytes(0x7FFFFFFF, five));
    add("count-negative.hgd", map_file_bytes(-3, five));
    add("count-zero.hgd", map_file_bytes(0, {}));
    add("out-of-range.hgd", map_file_bytes(3, {{-5, 0x112233, 0}, {300, 0x445566, 1}, {128, 0xFF000000, 1}}));
    add("long-tail.hgd", good + std::string(100, 'x'));
    add("soak.ggr", "GIMP Gradient\nName: Soak\n2\n"
                    "0.000000 0.250000 0.500000 0.000000 0.000000 0.000000 1.000000 1.000000 0.000000 0.000000 1.000000 0 0\n"
                    "0.500000 0.750000 1.000000 1.000000 0.000000 0.000000 1.000000 1.000000 1.000000 0.000000 1.000000 1 0\n");
    add("broken.ggr", "GIMP Gradient\nName: Broken\n3\n0.0 0.5 1.0 0 0 0 1\n");
    add("soak.cpt", "# soak\n0 0 0 0 128 255 0 0\n128 255 0 0 255 255 255 255\nB 0 0 0\nF 255 255 255\nN 128 128 128\n");
    add("soak.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><linearGradient id=\"g\">"
                    "<stop offset=\"0\" stop-color=\"#102030\"/><stop offset=\"0.6\" stop-color=\"#ff8000\"/>"
                    "<stop offset=\"1\" stop-color=\"#ffffff\"/></linearGradient></svg>");
    add("broken.svg", "<svg><linearGradient><stop offset=\"x\"");
    std::string pal = "JASC-PAL\r\n0100\r\n16\r\n";
    for (int i = 0; i < 16; ++i)
        pal += std::to_string(i * 16) + " " + std::to_string(255 - i * 16) + " " + std::to_string(i * 8) + "\r\n";
    add("soak.pal", pal);
    std::string act(768, '\0');
    for (int i = 0; i < 768; ++i)
        act[i] = static_cast<char>(i / 3);
    add("soak.act", act);
    std::string fractint;
    for (int i = 0; i < 256; ++i)
        fractint += std::to_string(i) + " " + std::to_string(i / 2) + " " + std::to_string(255 - i) + "\n";
    add("soak.map", fractint);
    std::string junk(200, '\0');
    for (char& c : junk)
        c = static_cast<char>(rng());
    add("junk.ggr", junk);
    add("junk.png", "\x89PNG\r\n\x1a\n" + junk);
    add("notes.txt", "nothing a map is made of\n");
}

// ---- Presets the host loads ----

Preset random_preset(Rng& rng)
{
    Preset p;
    p.key_mode = pick(rng, 6);
    p.output_mode = pick(rng, 10);
    p.cycle_mode = pick(rng, 3);
    p.adjust_level = pick(rng, 256);
    for (int m = 0; m < 8; ++m) {
        p.maps[m].enabled = chance(rng, 60) ? 1 : 0;
        p.maps[m].points = random_points(rng, 1 + pick(rng, chance(rng, 10) ? 256 : 12));
        if (chance(rng, 40))
            p.maps[m].name = "map" + std::to_string(pick(rng, 100)) + ".hgd";
    }
    return p;
}

// A preset as a careless host or a damaged file gives it.
Blob mangled_preset(Rng& rng)
{
    Blob blob = encode(random_preset(rng));
    switch (pick(rng, 6)) {
    case 0: blob.resize(pick(rng, static_cast<int>(blob.size()))); break;   // cut anywhere
    case 1:                                                                  // bytes flipped
        for (int i = 0, n = 1 + pick(rng, 20); i < n; ++i)
            blob[pick(rng, static_cast<int>(blob.size()))] = static_cast<unsigned char>(rng());
        break;
    case 2: put32(blob, map_header_at(pick(rng, 8)) + 4, rng()); break;     // a count of anything
    case 3: put32(blob, pick(rng, 4) * 4, rng()); break;                    // a setting out of range
    case 4: std::memset(&blob[map_header_at(pick(rng, 8)) + 12], 'n', 48); break;  // a name without its NUL
    case 5: blob.resize(blob.size() + pick(rng, 64), 0xEE); break;          // trailing bytes
    }
    return blob;
}

// ---- Modal windows, answered from a thread timer inside their loops ----


void dismiss(HWND w)
{
    if (class_of(w) == "#32768") {
        EndMenu();
        return;
    }
    click(w, IDCANCEL);
    click(w, IDNO);
    click(w, IDOK);
}

// What the host does while a modal window of the module is open.
void host_action_inside(Rng& rng);
// Set when a step moved through the history (undo or redo) instead of, or
// besides, making a step of its own.
bool g_history_moved = false;
// The next popup menu's item by mnemonic, when a step asks for one; 0: any.
char g_menu_choice = 0;
std::string random_text(Rng& rng);

class Answerer {
public:
    void begin_step()
    {
        modal_index_ = 0;
        waiting_.clear();
    }
    void start() { timer_ = SetTimer(nullptr, 0, 20, &Answerer::tick); }
    void stop() { KillTimer(nullptr, timer_); }
    long long opened[5] = {};

private:
    struct Waiting {
        HWND w;
        Modal kind;
        Rng rng;
        int ticks_left;
        bool answered;
        DWORD since;
    };

    static BOOL CALLBACK collect(HWND w, LPARAM param)
    {
        const std::string cls = class_of(w);
        if (IsWindowVisible(w) && (cls == "#32770" || cls == "#32768"))
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(w);
        return TRUE;
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD);
    void on_tick();
    void answer(Waiting& w);

    UINT_PTR timer_ = 0;
    int modal_index_ = 0;
    bool busy_ = false;
    std::vector<Waiting> waiting_;
} g_answerer;

void CALLBACK Answerer::tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (!g_answerer.busy_) {
        g_answerer.busy_ = true;
        g_answerer.on_tick();
        g_answerer.busy_ = false;
    }
}

void Answerer::on_tick()
{
    std::vector<HWND> open;
    EnumThreadWindows(GetCurrentThreadId(), &Answerer::collect, reinterpret_cast<LPARAM>(&open));
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return !IsWindow(w.w); }),
                   waiting_.end());
    for (HWND w : open) {
        if (std::any_of(waiting_.begin(), waiting_.end(), [w](const Waiting& x) { return x.w == w; }))
            continue;
        Rng rng = rng_for(g_options.seed, g_step.load(), 1000 + modal_index_++);
        const int ticks = pick(rng, 4);  // answered after a random number of ticks
        const Modal kind = kind_of(w);
        ++opened[static_cast<int>(kind)];
        waiting_.push_back({w, kind, rng, ticks, false, GetTickCount()});
        trace("%s opens", modal_name(kind));
    }
    // One answer per tick, the newest window first: it is the one whose
    // loop runs.
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
        Waiting& w = *it;
        if (w.answered) {
            // Still open long after its answer (a disabled menu item, a file
            // dialog that refused the name): put away.
            if (GetTickCount() - w.since > 20000)
                dismiss(w.w);
            continue;
        }
        if (w.ticks_left-- > 0)
            return;
        w.answered = true;
        w.since = GetTickCount();
        answer(w);
        return;
    }
}

void Answerer::answer(Waiting& m)
{
    Rng& rng = m.rng;
    HWND w = m.w;
    // Now and then the host acts first, inside the loop.
    if (chance(rng, 25) && g_step.load() > 0) {
        host_action_inside(rng);
        if (!IsWindow(w))
            return;
    }
    switch (m.kind) {
    case Modal::Box:
        if (GetDlgItem(w, IDYES)) {
            const int answer = chance(rng, 50) ? IDYES : IDNO;
            trace("box answered %s", answer == IDYES ? "Yes" : "No");
            click(w, answer);
        } else {
            trace("box answered OK");
            click(w, IDOK);
        }
        break;
    case Modal::Color:
        if (chance(rng, 30)) {
            trace("color dialog cancelled");
            click(w, IDCANCEL);
        } else {
            const int r = pick(rng, 256), g = pick(rng, 256), b = pick(rng, 256);
            trace("color dialog answered %d %d %d", r, g, b);
            SetDlgItemInt(w, 706, r, FALSE);
            SetDlgItemInt(w, 707, g, FALSE);
            SetDlgItemInt(w, 708, b, FALSE);
            click(w, IDOK);
        }
        break;
    case Modal::Menu: {
        HMENU menu = reinterpret_cast<HMENU>(SendMessageA(w, 0x01E1 /* MN_GETHMENU */, 0, 0));
        const int n = menu ? GetMenuItemCount(menu) : 0;
        if (g_menu_choice && n > 0) {
            trace("menu item '%c'", g_menu_choice);
            PostMessageA(w, WM_CHAR, static_cast<unsigned char>(g_menu_choice), 0);
            g_menu_choice = 0;
            break;
        }
        if (n <= 0 || chance(rng, 20)) {
            trace("menu dismissed");
            EndMenu();
            break;
        }
        char text[128] = {};
        GetMenuStringA(menu, pick(rng, n), text, sizeof text, MF_BYPOSITION);
        const char* amp = std::strchr(text, '&');
        if (!amp || !amp[1]) {
            trace("menu dismissed (no mnemonic in \"%s\")", text);
            EndMenu();
            break;
        }
        trace("menu item \"%s\"", text);
        // Undo and Redo from the menu take back or redo a step: the step's
        // own undo is not checked after them.
        if (std::strncmp(text, "&Undo", 5) == 0 || std::strncmp(text, "&Redo", 5) == 0)
            g_history_moved = true;
        PostMessageA(w, WM_CHAR, static_cast<unsigned char>(amp[1]), 0);
        break;
    }
    case Modal::Prompt: {
        const std::string text = random_text(rng);
        HWND edit = GetDlgItem(w, 1027);
        SendMessageA(edit, EM_SETSEL, 0, -1);
        SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
        const bool ok = chance(rng, 80);
        trace("prompt answered \"%s\" %s", text.c_str(), ok ? "OK" : "Cancel");
        click(w, ok ? IDOK : IDCANCEL);
        break;
    }
    case Modal::File: {
        char title[128] = {};
        GetWindowTextA(w, title, sizeof title);
        const bool saving = std::strstr(title, "Save") != nullptr;
        if (chance(rng, 20)) {
            trace("file dialog cancelled");
            click(w, IDCANCEL);
            break;
        }
        std::string path;
        if (saving)
            path = !g_full_disk.empty() && chance(rng, 25) ? g_full_disk + "big" + std::to_string(pick(rng, 3)) + ".hgd"
                                                           : g_temp + "saved" + std::to_string(pick(rng, 4)) + ".hgd";
        else
            path = g_corpus[pick(rng, static_cast<int>(g_corpus.size()))];
        trace("file dialog answered %s", path.c_str());
        SetDlgItemTextA(w, 0x47C, path.c_str());
        click(w, IDOK);
        break;
    }
    }
}

std::string random_text(Rng& rng)
{
    static const char* const words[] = {"", "0", "255", "256", "-1", "128", "  17 ", "12abc", "abc", "99999999999",
                                        "4294967296", "+5", "0x10", "1e2", "3.5", "-0"};
    if (chance(rng, 60))
        return std::to_string(pick(rng, 300) - 20);
    return words[pick(rng, static_cast<int>(std::size(words)))];
}

void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// ---- Host actions ----

Live& add_instance()
{
    auto fx = std::make_unique<Instance>();
    std::lock_guard<std::mutex> hold(g_render_lock);
    g_live.push_back({std::move(fx), nullptr, false, ++g_serial});
    return g_live.back();
}

void forget_dialog(HWND dialog)
{
    if (g_active_dialog == dialog)
        g_active_dialog = nullptr;
}

void destroy_instance(size_t i)
{
    std::unique_ptr<Instance> gone;
    HWND dialog = g_live[i].dialog;
    {
        std::lock_guard<std::mutex> hold(g_render_lock);
        gone = std::move(g_live[i].fx);
        g_live.erase(g_live.begin() + static_cast<long>(i));
    }
    trace("destroy instance");
    gone.reset();
    if (dialog) {
        forget_dialog(dialog);
        g_orphans.push_back(dialog);  // the host closes it after the step
    }
}

HWND open_dialog(Live& live)
{
    // One dialog edits at a time: the previous one goes inert.
    for (Live& other : g_live)
        if (other.dialog && &other != &live) {
            forget_dialog(other.dialog);
            g_orphans.push_back(other.dialog);
            other.dialog = nullptr;
        }
    if (live.dialog) {
        forget_dialog(live.dialog);
        g_orphans.push_back(live.dialog);
        live.dialog = nullptr;
    }
    HWND dialog = live.fx->open_config(g_host);
    if (!dialog)
        fail("open_config gave no dialog");
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    UpdateWindow(dialog);
    live.dialog = dialog;
    live.holds = true;
    g_active_dialog = dialog;
    trace("open dialog of instance %d", live.serial);
    return dialog;
}

void close_dialog(HWND dialog)
{
    forget_dialog(dialog);
    for (Live& live : g_live)
        if (live.dialog == dialog)
            live.dialog = nullptr;
    if (IsWindow(dialog))
        DestroyWindow(dialog);
}

void load_preset(Live& live, Rng& rng)
{
    const bool mangled = chance(rng, 40);
    const Blob blob = mangled ? mangled_preset(rng) : encode(random_preset(rng));
    trace("load %s preset of %lu bytes into instance %d", mangled ? "a mangled" : "a",
          static_cast<unsigned long>(blob.size()), live.serial);
    live.fx->load(blob);
    live.holds = false;  // a load resumes cycling
}

Live* random_live(Rng& rng)
{
    return g_live.empty() ? nullptr : &g_live[pick(rng, static_cast<int>(g_live.size()))];
}

long long g_host_acts = 0;  // the host's actions inside modal loops, so far

void host_action_inside(Rng& rng)
{
    ++g_host_acts;
    Live* live = random_live(rng);
    HWND editing = g_active_dialog;
    switch (pick(rng, 6)) {
    case 0:
        if (live)
            load_preset(*live, rng);
        break;
    case 1:
        if (live) {
            trace("save inside a modal loop");
            check_blob(*live, live->fx->save());
        }
        break;
    case 2:
        if (editing) {
            trace("destroy the dialog inside a modal loop");
            close_dialog(editing);
        }
        break;
    case 3:
        if (editing && live_of(editing))
            destroy_instance(static_cast<size_t>(live_of(editing) - g_live.data()));
        break;
    case 4:
        if (live && live->dialog != editing)
            open_dialog(*live);
        break;
    case 5:
        if (g_live.size() < kMaxInstances)
            add_instance();
        break;
    }
}

// ---- The walk's actions ----

struct Context {
    Rng& rng;
    HWND dialog;  // the editing dialog, when the action needs one
};

HWND editor(HWND dialog) { return GetDlgItem(dialog, 1015); }

void select(HWND dialog, int id, int index)
{
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, index, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
void press(HWND dialog, int id)
{
    trace("press %d", id);
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

LRESULT mouse(HWND w, UINT message, int x, int y, WPARAM keys = 0)
{
    if (!IsWindow(w))
        return 0;
    return SendMessageA(w, message, keys, MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y))));
}

// The positions of the shown map's points, from what the instance saves.
std::vector<int32_t> shown_positions(HWND dialog)
{
    std::vector<int32_t> positions;
    Live* live = live_of(dialog);
    if (!live)
        return positions;
    const Blob b = live->fx->save();
    const int shown = static_cast<int>(SendDlgItemMessageA(dialog, 1023, CB_GETCURSEL, 0, 0));
    if (b.size() < kHeaderSize || shown < 0 || shown > 7)
        return positions;
    size_t at = kHeaderSize;
    for (int m = 0; m < 8; ++m) {
        const int32_t count = static_cast<int32_t>(get32(b, map_header_at(m) + 4));
        for (int32_t j = 0; j < count && at + 12 <= b.size(); ++j, at += 12)
            if (m == shown)
                positions.push_back(static_cast<int32_t>(get32(b, at)));
    }
    return positions;
}

// A point on the editor: `on_arrow` percent of the time on an arrow of the
// shown map, else mostly on the arrows' row or the strip, now and then
// outside the control.
POINT editor_point(Rng& rng, HWND ed, bool may_leave, int on_arrow = 50)
{
    RECT r;
    GetClientRect(ed, &r);
    if (may_leave && chance(rng, 15))
        return {pick(rng, r.right + 200) - 100, pick(rng, r.bottom + 100) - 50};
    const int y = chance(rng, 70) ? r.bottom - 1 - pick(rng, 16) : pick(rng, std::max<LONG>(1, r.bottom));
    if (chance(rng, on_arrow)) {
        const std::vector<int32_t> positions = shown_positions(GetParent(ed));
        if (!positions.empty()) {
            const int32_t p = std::clamp(positions[pick(rng, static_cast<int>(positions.size()))], 0, 255);
            return {p * (r.right - 1) / 255 + 1 + pick(rng, 7) - 3, r.bottom - 1 - pick(rng, 10)};
        }
    }
    return {pick(rng, std::max<LONG>(1, r.right)), y};
}

// A key as the keyboard delivers it to the focused editor, Ctrl and Shift
// held as given.
void send_key(HWND w, UINT key, bool ctrl = false, bool shift = false)
{
    if (!IsWindow(w))
        return;
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_CONTROL] = ctrl ? 0x80 : 0;
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    SendMessageA(w, WM_KEYDOWN, key, 1);
    GetKeyboardState(state);
    state[VK_CONTROL] = state[VK_SHIFT] = 0;
    SetKeyboardState(state);
}

void editor_drag(Context& c)
{
    HWND ed = editor(c.dialog);
    POINT p = editor_point(c.rng, ed, false);
    trace("press at %ld,%ld", p.x, p.y);
    mouse(ed, WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
    for (int i = 0, n = pick(c.rng, 8); i < n; ++i) {
        p = editor_point(c.rng, ed, true);
        mouse(ed, WM_MOUSEMOVE, p.x, p.y, MK_LBUTTON);
        if (chance(c.rng, 10))
            host_action_inside(c.rng);  // the host acts mid-drag
    }
    switch (pick(c.rng, 6)) {
    case 5:
        trace("Escape during the drag");
        send_key(ed, VK_ESCAPE);
        mouse(ed, WM_LBUTTONUP, p.x, p.y);
        break;
    case 0:
    case 1:
    case 2:
        trace("release at %ld,%ld", p.x, p.y);
        mouse(ed, WM_LBUTTONUP, p.x, p.y);
        break;
    case 3:
        trace("capture lost (WM_CANCELMODE)");
        mouse(ed, WM_CANCELMODE, 0, 0);
        break;
    case 4:
        trace("capture taken by the host");
        if (GetCapture() == ed) {
            SetCapture(g_host);
            ReleaseCapture();
        }
        mouse(ed, WM_LBUTTONUP, p.x, p.y);
        break;
    }
}

void editor_double_click(Context& c)
{
    HWND ed = editor(c.dialog);
    const POINT p = editor_point(c.rng, ed, false);
    trace("double-click at %ld,%ld", p.x, p.y);
    mouse(ed, WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
    mouse(ed, WM_LBUTTONUP, p.x, p.y);
    mouse(ed, WM_LBUTTONDBLCLK, p.x, p.y, MK_LBUTTON);
    mouse(ed, WM_LBUTTONUP, p.x, p.y);
}

// A colour picked from the screen: the mouse goes over the editor, the
// host's window and the desktop beyond, and the pick ends one of the ways a
// user ends it.
long long g_picks = 0;

void finish_pick(Context& c, HWND ed)
{
    ++g_picks;
    for (int i = 0, n = pick(c.rng, 6); i < n; ++i) {
        const POINT p = editor_point(c.rng, ed, true);
        const POINT away = {pick(c.rng, 1400) - 200, pick(c.rng, 1000) - 100};
        const POINT at = chance(c.rng, 50) ? p : away;
        trace("pick over %ld,%ld", at.x, at.y);
        mouse(ed, WM_MOUSEMOVE, at.x, at.y);
    }
    const POINT p = editor_point(c.rng, ed, true);
    switch (pick(c.rng, 5)) {
    case 0:
    case 1:
        trace("pick taken at %ld,%ld", p.x, p.y);
        mouse(ed, WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
        mouse(ed, WM_LBUTTONUP, p.x, p.y);
        break;
    case 2:
        trace("pick ended by Escape");
        send_key(ed, VK_ESCAPE);
        break;
    case 3:
        trace("pick ended by a right click");
        mouse(ed, WM_RBUTTONDOWN, p.x, p.y, MK_RBUTTON);
        mouse(ed, WM_RBUTTONUP, p.x, p.y);
        break;
    case 4:
        trace("pick's capture taken by the host");
        SetCapture(g_host);
        ReleaseCapture();
        break;
    }
}

void editor_right_click(Context& c)
{
    HWND ed = editor(c.dialog);
    const POINT p = editor_point(c.rng, ed, false, 80);  // the menu's point commands need an arrow
    trace("right-click at %ld,%ld", p.x, p.y);
    mouse(ed, WM_RBUTTONDOWN, p.x, p.y, MK_RBUTTON);
    mouse(ed, WM_RBUTTONUP, p.x, p.y);
    if (IsWindow(ed) && GetCapture() == ed)
        finish_pick(c, ed);  // the menu chose Pick Color from Screen
}

// Pick Color from Screen, asked for from the menu on a point or beside one.
void editor_pick(Context& c)
{
    g_menu_choice = 'i';
    editor_right_click(c);
    g_menu_choice = 0;
}

// The chooser of maps: the menu's submenu opened, moved through with the
// arrows (each highlighted map shown), then closed or a map chosen. The keys
// wait in the queue, where the menu's loop reads them at once. Closed
// without a choice, the instance's bytes are as they were.
void editor_chooser(Context& c)
{
    HWND ed = editor(c.dialog);
    Live* live = live_of(c.dialog);
    const Blob before = live ? live->fx->save() : Blob{};
    const int moves = pick(c.rng, 12);
    const bool choose = chance(c.rng, 40);
    trace("chooser: %d moves, then %s", moves, choose ? "a choice" : "closed");
    PostMessageA(ed, WM_CHAR, 'm', 0);
    for (int i = 0; i < moves; ++i)
        PostMessageA(ed, WM_KEYDOWN, chance(c.rng, 70) ? VK_DOWN : VK_UP, 0);
    PostMessageA(ed, WM_KEYDOWN, choose ? VK_RETURN : VK_ESCAPE, 0);
    if (!choose)
        PostMessageA(ed, WM_KEYDOWN, VK_ESCAPE, 0);
    mouse(ed, WM_RBUTTONDOWN, 3, 3, MK_RBUTTON);
    mouse(ed, WM_RBUTTONUP, 3, 3);
    if (!choose && live && live_of(c.dialog) == live && live->fx->save() != before)
        fail("the chooser closed without a choice, yet the map changed");
}

// The editor's keys, each now and then with the wrong modifier.
void editor_keys(Context& c)
{
    struct Key {
        const char* name;
        UINT key;
        bool ctrl, shift;
        bool nudge;  // consecutive nudges of one point are one step
    };
    static const Key keys[] = {
        {"Left", VK_LEFT, false, false, false},     {"Right", VK_RIGHT, false, false, false},
        {"Home", VK_HOME, false, false, false},     {"End", VK_END, false, false, false},
        {"Shift+Left", VK_LEFT, false, true, true}, {"Shift+Right", VK_RIGHT, false, true, true},
        {"Ctrl+Left", VK_LEFT, true, false, true},  {"Ctrl+Right", VK_RIGHT, true, false, true},
        {"Enter", VK_RETURN, false, false, false},  {"Space", VK_SPACE, false, false, false},
        {"F2", VK_F2, false, false, false},         {"Delete", VK_DELETE, false, false, false},
        {"Insert", VK_INSERT, false, false, false}, {"Escape", VK_ESCAPE, false, false, false},
        {"Z", 'Z', false, false, false},            {"Ctrl+Shift+Left", VK_LEFT, true, true, true},
    };
    const Key& k = keys[pick(c.rng, static_cast<int>(std::size(keys)))];
    trace("key %s", k.name);
    if (k.nudge)
        g_history_moved = true;  // may join the step before
    send_key(editor(c.dialog), k.key, k.ctrl, k.shift);
}

void undo_or_redo(Context& c)
{
    static const char* const names[] = {"Ctrl+Z", "Ctrl+Y", "Ctrl+Shift+Z"};
    const int which = pick(c.rng, 3);
    trace("key %s", names[which]);
    send_key(editor(c.dialog), which == 1 ? 'Y' : 'Z', true, which == 2);
}

// Another program puts something on the clipboard: text of each form a
// paste reads, text it refuses, a file copied in the shell, or nothing.
void clipboard_from_elsewhere(Context& c)
{
    std::string text;
    HGLOBAL memory = nullptr;
    UINT format = CF_TEXT;
    switch (pick(c.rng, 6)) {
    case 0:
        for (int i = 0, n = 1 + pick(c.rng, 12); i < n; ++i)
            text += std::to_string(pick(c.rng, 300) - 20) + " #" + std::to_string(100000 + pick(c.rng, 899999)) + "\n";
        break;
    case 1:
        for (int i = 0, n = 1 + pick(c.rng, 8); i < n; ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%s%06x", i ? ", #" : "#", static_cast<unsigned>(c.rng() & 0xFFFFFF));
            text += hex;
        }
        break;
    case 2: text = random_text(c.rng) + " " + random_text(c.rng); break;
    case 3: text = std::string(static_cast<size_t>(pick(c.rng, 80000)), 'f'); break;
    case 4: format = CF_HDROP; break;
    case 5: format = 0; break;
    }
    trace("clipboard from elsewhere: %s", format == CF_HDROP ? "a file" : format ? text.substr(0, 40).c_str() : "nothing");
    if (format == CF_TEXT) {
        memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
        GlobalUnlock(memory);
    } else if (format == CF_HDROP) {
        memory = drop_block({g_corpus[pick(c.rng, static_cast<int>(g_corpus.size()))]});
    }
    if (!OpenClipboard(nullptr)) {
        if (memory)
            GlobalFree(memory);
        fail("the clipboard is still open");
    }
    EmptyClipboard();
    if (memory && !SetClipboardData(format, memory))
        GlobalFree(memory);
    CloseClipboard();
}

void editor_drop(Context& c)
{
    std::vector<std::string> paths;
    const int n = chance(c.rng, 75) ? 1 : pick(c.rng, 4);
    for (int i = 0; i < n; ++i) {
        if (chance(c.rng, 8))
            paths.push_back(g_temp + "missing.hgd");
        else if (chance(c.rng, 4))
            paths.push_back(g_temp + std::string(300, 'x') + ".hgd");
        else
            paths.push_back(g_corpus[pick(c.rng, static_cast<int>(g_corpus.size()))]);
    }
    trace("drop %d file(s)%s%s", n, n ? ", first " : "", n ? paths[0].c_str() : "");
    SendMessageA(editor(c.dialog), WM_DROPFILES, reinterpret_cast<WPARAM>(drop_block(paths)), 0);
}

void combo(Context& c, int id, int items)
{
    const int index = pick(c.rng, items);
    trace("combo %d item %d", id, index);
    select(c.dialog, id, index);
}

void slider(Context& c)
{
    HWND level = GetDlgItem(c.dialog, 1026);
    const int pos = pick(c.rng, 300) - 20;
    trace("slider to %d", pos);
    SendMessageA(level, TBM_SETPOS, TRUE, pos);
    SendMessageA(c.dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 0), reinterpret_cast<LPARAM>(level));
}

void link_label(Context& c)
{
    HWND link = GetDlgItem(c.dialog, 1008);
    trace("link label");
    mouse(link, WM_MOUSEMOVE, 2, 2);
    if (chance(c.rng, 50)) {
        mouse(link, WM_LBUTTONDOWN, 2, 2, MK_LBUTTON);
        mouse(link, WM_LBUTTONUP, 2, 2);
    }
    // The mouse is never there: the hover ends at the label's next poll.
}

int g_shell_calls = 0;
HINSTANCE WINAPI no_shell_execute(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT)
{
    ++g_shell_calls;
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));  // "success", no browser
}

// The walk's table: what users and hosts do, and how often.
enum Needs { Nothing, ADialog, AnInstance };
struct Action {
    const char* name;
    int weight;
    Needs needs;
    std::function<void(Context&)> run;
    bool recorded = false;  // a change of the shown map it makes is one undo step
    long long ran = 0;
};

std::vector<Action> g_actions = {
    {"map combo", 6, ADialog, [](Context& c) { combo(c, 1023, 8); }},
    {"key combo", 3, ADialog, [](Context& c) { combo(c, 1017, 6); }},
    {"output combo", 3, ADialog, [](Context& c) { combo(c, 1021, 10); }},
    {"cycling combo", 3, ADialog, [](Context& c) { combo(c, 1025, 3); }},
    {"Enabled", 3, ADialog, [](Context& c) { press(c.dialog, 1024); }},
    {"Flip", 3, ADialog, [](Context& c) { press(c.dialog, 1029); }, true},
    {"Clear", 2, ADialog, [](Context& c) { press(c.dialog, 1030); }, true},
    {"slider", 3, ADialog, slider},
    {"link label", 2, ADialog, link_label},
    {"help button", 1, ADialog, [](Context& c) { press(c.dialog, 1014); }},
    {"Load", 1, ADialog, [](Context& c) { press(c.dialog, 1019); }, true},
    {"Save", 1, ADialog, [](Context& c) { press(c.dialog, 1020); }},
    {"editor drag", 14, ADialog, editor_drag, true},
    {"editor double-click", 4, ADialog, editor_double_click, true},
    {"editor right-click", 6, ADialog, editor_right_click, true},
    {"editor drop", 3, ADialog, editor_drop, true},
    {"editor keys", 8, ADialog, editor_keys, true},
    {"editor pick", 3, ADialog, editor_pick, true},
    {"editor chooser", 4, ADialog, editor_chooser, true},
    {"undo or redo", 4, ADialog, undo_or_redo},
    {"copy map", 2, ADialog, [](Context& c) {
         trace("key Ctrl+C");
         send_key(editor(c.dialog), 'C', true);
     }},
    {"paste map", 3, ADialog, [](Context& c) {
         trace("key Ctrl+V");
         send_key(editor(c.dialog), 'V', true);
     }, true},
    {"clipboard elsewhere", 2, Nothing, clipboard_from_elsewhere},
    {"create instance", 3, Nothing,
     [](Context&) {
         if (g_live.size() < kMaxInstances)
             add_instance();
     }},
    {"destroy instance", 2, AnInstance,
     [](Context& c) { destroy_instance(static_cast<size_t>(pick(c.rng, static_cast<int>(g_live.size())))); }},
    {"open dialog", 5, AnInstance, [](Context& c) { open_dialog(*random_live(c.rng)); }},
    {"close dialog", 3, ADialog, [](Context& c) { close_dialog(c.dialog); }},
    {"load preset", 3, AnInstance, [](Context& c) { load_preset(*random_live(c.rng), c.rng); }},
    {"save preset", 2, AnInstance,
     [](Context& c) {
         Live* live = random_live(c.rng);
         check_blob(*live, live->fx->save());
     }},
    {"close everything", 1, Nothing,
     [](Context&) {
         while (!g_live.empty())
             destroy_instance(g_live.size() - 1);
     }},
};

// ---- Invariants, after every step ----

resources::Counts g_baseline;
// What one instance may hold on the heap: itself and its maps (at most 256
// points each), and eight histories of at most 64 KiB of points and 100
// steps' records.
constexpr long long kInstanceHeapBound = 64 * 1024 + 8 * (3 * 1024 + 64 * 1024 + 100 * 128);
long long g_undos_checked = 0;
unsigned long long g_baseline_block = 0;
int g_baseline_top_windows = 0;

struct TopWindows {
    int count = 0;
    std::vector<std::string> classes;
};
BOOL CALLBACK count_top(HWND w, LPARAM param)
{
    auto* top = reinterpret_cast<TopWindows*>(param);
    if (w != g_host && class_of(w) != "ComboLBox") {
        ++top->count;
        top->classes.push_back(class_of(w));
    }
    return TRUE;
}
TopWindows top_windows()
{
    TopWindows top;
    EnumThreadWindows(GetCurrentThreadId(), &count_top, reinterpret_cast<LPARAM>(&top));
    return top;
}
BOOL CALLBACK count_child(HWND w, LPARAM param)
{
    if (GetParent(w) == g_host)
        ++*reinterpret_cast<int*>(param);
    return TRUE;
}

// Bytes that must agree between two blobs: all but the pointer words and
// what follows a name's terminator.
std::string blob_difference(const Blob& a, const Blob& b)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (i >= 16 && i < kHeaderSize) {
            const size_t in_map = (i - 16) % 60;
            if (in_map >= 8 && in_map < 12)
                continue;
            if (in_map > 12 && std::memchr(&a[i - in_map + 12], 0, in_map - 12))
                continue;
        }
        if (a[i] != b[i])
            return "byte " + std::to_string(i);
    }
    return {};
}

// A blob save_config writes: its framing, counts of at least 1, names
// terminated, each map's points by ascending position.
std::string malformed(const Blob& b)
{
    if (b.size() < kHeaderSize)
        return "shorter than its header: " + std::to_string(b.size());
    size_t expected = kHeaderSize, at = kHeaderSize;
    for (int m = 0; m < 8; ++m) {
        const size_t h = map_header_at(m);
        const int32_t count = static_cast<int32_t>(get32(b, h + 4));
        if (count < 1)
            return "map " + std::to_string(m + 1) + " has count " + std::to_string(count);
        if (!std::memchr(&b[h + 12], 0, 48))
            return "map " + std::to_string(m + 1) + "'s name has no terminator";
        expected += 12 * static_cast<size_t>(count);
        if (expected > b.size())
            return "counts announce more than the blob holds";
        for (int32_t j = 1; j < count; ++j)
            if (static_cast<int32_t>(get32(b, at + 12 * j)) < static_cast<int32_t>(get32(b, at + 12 * (j - 1))))
                return "map " + std::to_string(m + 1) + "'s points are out of order";
        at += 12 * static_cast<size_t>(count);
    }
    if (expected != b.size())
        return "length " + std::to_string(b.size()) + ", counts say " + std::to_string(expected);
    return {};
}

// Pixels covering every key of every key mode, and some at random.
std::vector<uint32_t> probe_frame()
{
    std::vector<uint32_t> px;
    for (uint32_t k = 0; k < 256; ++k) {
        px.push_back(k * 0x010101u);
        px.push_back(k << 16);
        px.push_back(k << 8 | (255 - k));
        px.push_back((k * 2654435761u) & 0xFFFFFF);
    }
    return px;
}

long long g_blobs_checked = 0, g_tables_checked = 0;

// The blob is well formed and loads back into a fresh instance to the same
// bytes.
void check_blob(const Live& live, const Blob& blob)
{
    ++g_blobs_checked;
    if (const std::string why = malformed(blob); !why.empty())
        fail("instance " + std::to_string(live.serial) + " saved a malformed blob: " + why);
    Instance fresh;
    fresh.load(blob);
    if (const std::string why = blob_difference(fresh.save(), blob); !why.empty())
        fail("instance " + std::to_string(live.serial) + "'s blob does not load back to itself: " + why);
}

// A map file Save wrote: the magic, a count of at least 1, its records by
// ascending position, nothing after them.
void check_saved_files()
{
    for (int i = 0; i < 4; ++i) {
        const std::string path = g_temp + "saved" + std::to_string(i) + ".hgd";
        const Blob b = read_file(path);
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        DeleteFileA(path.c_str());
        if (b.size() < 8 || std::memcmp(b.data(), "HGD1", 4) != 0)
            fail("Save wrote a file without the map-file header: " + path);
        const int32_t count = static_cast<int32_t>(get32(b, 4));
        if (count < 1 || b.size() != 8 + 12 * static_cast<size_t>(count))
            fail("Save wrote " + std::to_string(b.size()) + " bytes for " + std::to_string(count) + " points");
        for (int32_t j = 1; j < count; ++j)
            if (static_cast<int32_t>(get32(b, 8 + 12 * j)) < static_cast<int32_t>(get32(b, 8 + 12 * (j - 1))))
                fail("Save wrote points out of order");
    }
}

void check_instance(Live& live)
{
    const Blob blob = live.fx->save();
    check_blob(live, blob);

    // While its dialog edits it, it draws the shown map's table, and that
    // table is the bake of the saved points: the same frame through a fresh
    // instance holding only that map enabled, without cycling, is the same.
    if (!live.dialog || !live.holds)
        return;
    const int shown = static_cast<int>(SendDlgItemMessageA(live.dialog, 1023, CB_GETCURSEL, 0, 0));
    if (shown < 0 || shown > 7)
        fail("the map selector shows no map");
    Blob only = blob;
    put32(only, 8, 0);
    for (int m = 0; m < 8; ++m)
        put32(only, map_header_at(m), m == shown ? 1 : 0);
    Instance reference;
    reference.load(only);
    ++g_tables_checked;
    std::vector<uint32_t> expected = probe_frame(), actual = probe_frame();
    reference.render(0, expected.data(), static_cast<int32_t>(expected.size()), 1);
    {
        std::lock_guard<std::mutex> hold(g_render_lock);
        live.fx->render(0, actual.data(), static_cast<int32_t>(actual.size()), 1);
    }
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i]) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "instance %d draws %06X for pixel %06X of map %d, the bake of its saved points %06X",
                          live.serial, actual[i], probe_frame()[i], shown + 1, expected[i]);
            fail(text);
        }
}

void check_invariants()
{
    for (const std::string& fault : take_call_faults())
        fail("a call broke the conventions: " + fault);
    for (const std::string& fault : resources::take_faults())
        fail(fault);
    if (GetCapture())
        fail("the capture is still held (by a " + class_of(GetCapture()) + ")");
    for (Live& live : g_live)
        check_instance(live);
    check_saved_files();

    // No window of the module is left but the dialogs the host has open.
    int open_dialogs = 0;
    for (Live& live : g_live)
        open_dialogs += live.dialog != nullptr;
    int children = 0;
    EnumChildWindows(g_host, &count_child, reinterpret_cast<LPARAM>(&children));
    if (children != open_dialogs)
        fail(std::to_string(children) + " windows in the host, " + std::to_string(open_dialogs) + " dialogs open");
    const TopWindows top = top_windows();
    if (top.count != g_baseline_top_windows) {
        std::string names;
        for (const std::string& c : top.classes)
            names += " " + c;
        fail("top-level windows:" + names);
    }

    // The clipboard is the session's: open only while data goes in or out,
    // and what the module allocated for it went to it or back.
    const resources::Counts held = resources::counts();
    if (held.n[resources::OpenClipboards] != 0 || held.n[resources::GlobalBlocks] != 0)
        fail("the module keeps the clipboard open or global memory: " +
             held.difference(resources::Counts{}));

    // Each instance's histories stay within their bound: at most 64 KiB of
    // points and 100 steps a map, beside the instance itself.
    const long long heap_now = resources::counts().n[resources::HeapBytes];
    const long long heap_bound = g_baseline.n[resources::HeapBytes] +
                                 static_cast<long long>(g_live.size()) * kInstanceHeapBound + open_dialogs * 65536;
    if (heap_now > heap_bound)
        fail("the module's heap holds " + std::to_string(heap_now) + " bytes, above the bound of " +
             std::to_string(heap_bound) + " for " + std::to_string(g_live.size()) + " instances");

    // Without dialogs the handles are back where they began; without
    // instances the heap is too.
    const resources::Counts now = resources::counts();
    if (open_dialogs == 0 && !now.same_handles(g_baseline))
        fail("with every dialog closed, the module holds " + now.difference(g_baseline));
    if (open_dialogs == 0 && g_live.empty() && now != g_baseline)
        fail("with every instance gone, the module holds " + now.difference(g_baseline) +
             resources::blocks_since(g_baseline_block, g_dll));
}

// ---- Undo gives back the map as it was before its step ----

// Map m of a saved blob as undo must restore it: Enabled, the name field and
// the points (not the header's meaningless pointer word).
Blob map_of(const Blob& b, int m)
{
    Blob out;
    if (b.size() < kHeaderSize)
        return out;
    const size_t h = map_header_at(m);
    out.insert(out.end(), b.begin() + h, b.begin() + h + 8);
    out.insert(out.end(), b.begin() + h + 12, b.begin() + h + 60);
    size_t at = kHeaderSize;
    for (int k = 0; k < m; ++k)
        at += 12 * static_cast<size_t>(std::max<int32_t>(0, static_cast<int32_t>(get32(b, map_header_at(k) + 4))));
    const size_t count = static_cast<size_t>(std::max<int32_t>(0, static_cast<int32_t>(get32(b, h + 4))));
    if (at + 12 * count <= b.size())
        out.insert(out.end(), b.begin() + at, b.begin() + at + 12 * count);
    return out;
}

// What the shown map was before a step that records itself.
struct BeforeStep {
    bool armed = false;
    HWND dialog = nullptr;
    int serial = 0;
    int map = 0;
    long long host_acts = 0;
    Blob map_bytes;
};

Live* live_by_serial(int serial)
{
    for (Live& live : g_live)
        if (live.serial == serial)
            return &live;
    return nullptr;
}

BeforeStep before_step(HWND dialog, const Action& action)
{
    BeforeStep b;
    Live* live = dialog ? live_of(dialog) : nullptr;
    if (!action.recorded || !live)
        return b;
    b.armed = true;
    b.dialog = dialog;
    b.serial = live->serial;
    b.map = static_cast<int>(SendDlgItemMessageA(dialog, 1023, CB_GETCURSEL, 0, 0));
    b.host_acts = g_host_acts;
    b.map_bytes = map_of(live->fx->save(), b.map);
    return b;
}

// Now and then, after a step that changed the shown map on its own (no
// host acting inside its modal loops, no undo or redo from its menu, no
// nudge that may join the step before): Ctrl+Z gives back the map exactly
// as it was, Ctrl+Y exactly as the step left it.
void check_undo(const BeforeStep& b, Rng& rng)
{
    if (!b.armed || g_history_moved || g_host_acts != b.host_acts || !IsWindow(b.dialog) ||
        g_active_dialog != b.dialog || GetCapture())
        return;
    Live* live = live_by_serial(b.serial);
    if (!live || live->dialog != b.dialog ||
        SendDlgItemMessageA(b.dialog, 1023, CB_GETCURSEL, 0, 0) != b.map)
        return;
    const Blob after = map_of(live->fx->save(), b.map);
    if (after == b.map_bytes || !chance(rng, 50))
        return;
    ++g_undos_checked;
    trace("check: Ctrl+Z, Ctrl+Y");
    send_key(editor(b.dialog), 'Z', true);
    if (map_of(live->fx->save(), b.map) != b.map_bytes)
        fail("Ctrl+Z after " + std::string(g_action) + " did not give back map " + std::to_string(b.map + 1) +
             " as it was before it");
    send_key(editor(b.dialog), 'Y', true);
    if (map_of(live->fx->save(), b.map) != after)
        fail("Ctrl+Y after " + std::string(g_action) + " did not give back map " + std::to_string(b.map + 1) +
             " as the step left it");
}

// ---- The watchdog ----

std::atomic<DWORD> g_step_began{0};
constexpr DWORD kStepLimitMs = 240000;

void watchdog()
{
    while (!g_stop) {
        Sleep(1000);
        const DWORD began = g_step_began.load();
        if (began && GetTickCount() - began > kStepLimitMs)
            fail("the step has not ended after " + std::to_string(kStepLimitMs / 1000) + " s");
    }
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const bool fatal = code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION ||
                       code == EXCEPTION_INT_DIVIDE_BY_ZERO || code == EXCEPTION_STACK_OVERFLOW ||
                       code == EXCEPTION_PRIV_INSTRUCTION || code == EXCEPTION_DATATYPE_MISALIGNMENT ||
                       code == 0xC0000409 /* stack buffer overrun */ || code == EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
    const void* at = info->ExceptionRecord->ExceptionAddress;
    if (fatal && call_check_detail::in_image(g_dll, at)) {
        char text[160];
        std::snprintf(text, sizeof text, "exception %08lX in the module at offset 0x%lx", code,
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(g_dll)));
        fail(text);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info)
{
    char text[160];
    std::snprintf(text, sizeof text, "unhandled exception %08lX at %p", info->ExceptionRecord->ExceptionCode,
                  info->ExceptionRecord->ExceptionAddress);
    fail(text);
}

LRESULT CALLBACK host_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

void load_module()
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    const std::string path = module_path(HUEGRADE_MODULE_PATH);
    g_dll = LoadLibraryA(path.c_str());
    if (!g_dll)
        fail("LoadLibraryA(" + path + ") failed: " + std::to_string(GetLastError()));
    check_procedures_of(g_dll);
    const std::vector<std::string> uncounted = resources::watch_resources(g_dll);
    for (const std::string& name : uncounted)
        say("soak: the module imports %s, which takes something the soak does not count\n", name.c_str());
    if (!uncounted.empty())
        fail("uncounted imports");
    void* real_shell = nullptr;
    patch_import(g_dll, "SHELL32.dll", "ShellExecuteA", reinterpret_cast<void*>(&no_shell_execute), &real_shell);
    auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(g_dll, "_AVS_APE_RetrFunc")));
    const char* id = nullptr;
    if (!retr || call_cdecl<int>(reinterpret_cast<const void*>(retr), "the export", HINSTANCE(g_dll), &id, &g_factory) != 1 ||
        !g_factory)
        fail("no factory from the export");

    WNDCLASSA wc = {};
    wc.lpfnWndProc = &host_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "HuegradeSoakHost";
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    RegisterClassA(&wc);
    g_host = CreateWindowExA(0, "HuegradeSoakHost", "host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                             640, 560, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetCursorPos(1000, 750);  // away from every control
}

// What the module keeps for the process once it has run: the first dialog,
// every pixel path's measuring, a file flow, so that the baseline is taken
// after them.
void warm_up()
{
    {
        Live& live = add_instance();
        Preset p;
        for (int k = 0; k < 6; ++k)
            for (int o = 0; o < 10; ++o) {
                p.key_mode = k;
                p.output_mode = o;
                live.fx->load(encode(p));
                uint32_t px[64] = {};
                std::lock_guard<std::mutex> hold(g_render_lock);
                live.fx->render(1, px, 8, 8);
            }
        // What each thread's first use sets up once: the render thread's
        // cycling at random on beats, the window thread's picture decoder
        // (a dropped PNG).
        p.cycle_mode = 1;
        p.maps[1].enabled = 1;
        live.fx->load(encode(p));
        g_beats = 3;
        wait_for_frames();
        wait_for_frames();
        HWND dialog = open_dialog(live);
        pump();
        SendMessageA(editor(dialog), WM_DROPFILES, reinterpret_cast<WPARAM>(drop_block({g_temp + "junk.png"})), 0);
        pump();
        close_dialog(dialog);
        while (!g_live.empty())
            destroy_instance(0);
    }
    g_orphans.clear();
    pump();
}

void settle()
{
    pump();
    wait_for_frames();
    pump();
    // The host closes what it no longer shows.
    for (HWND orphan : g_orphans)
        if (IsWindow(orphan))
            DestroyWindow(orphan);
    g_orphans.clear();
    for (Live& live : g_live)
        if (live.dialog && !IsWindow(live.dialog)) {
            forget_dialog(live.dialog);
            live.dialog = nullptr;
        }
    pump();
}

void parse(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--minutes")
            g_options.minutes = std::atof(value);
        else if (key == "--steps")
            g_options.steps = std::atoll(value);
        else if (key == "--seed")
            g_options.seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (key == "--trace-from")
            g_options.trace_from = std::atoll(value);
        else {
            say("usage: soak.exe [--minutes M] [--steps N] [--seed S] [--trace-from K]\n");
            std::exit(2);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    parse(argc, argv);
    AddVectoredExceptionHandler(1, &on_exception);
    SetUnhandledExceptionFilter(&on_unhandled);
    load_module();

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    g_temp = std::string(temp) + "hgsoak-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(g_temp.c_str(), nullptr);
    char full[MAX_PATH] = {};
    if (GetEnvironmentVariableA("HUEGRADE_FULL_DISK", full, sizeof full))
        g_full_disk = full;
    make_corpus();

    std::thread renderer(render_thread);
    std::thread dog(watchdog);
    g_answerer.start();
    warm_up();
    settle();
    g_baseline = resources::counts();
    g_baseline_block = resources::next_block();
    g_baseline_top_windows = top_windows().count;
    say("soak: seed %u, %s%s\n", g_options.seed,
        g_options.steps >= 0 ? (std::to_string(g_options.steps) + " steps").c_str()
                             : (std::to_string(g_options.minutes) + " minutes").c_str(),
        g_full_disk.empty() ? " (no full disk: saves onto one are left out)" : "");
    say("soak: at the start the module holds %s\n", g_baseline.describe().c_str());

    const DWORD start = GetTickCount();
    const DWORD limit_ms = static_cast<DWORD>(g_options.minutes * 60000);
    long long step = 0;
    while ((g_options.steps < 0 || step < g_options.steps) && (g_options.steps >= 0 || GetTickCount() - start < limit_ms)) {
        g_step = ++step;
        Rng rng = rng_for(g_options.seed, step, 0);
        HWND dialog = g_active_dialog && IsWindow(g_active_dialog) ? g_active_dialog : nullptr;
        int total = 0;
        for (const Action& a : g_actions)
            if ((a.needs != ADialog || dialog) && (a.needs != AnInstance || !g_live.empty()))
                total += a.weight;
        int r = pick(rng, total);
        Action* chosen = nullptr;
        for (Action& a : g_actions) {
            if ((a.needs == ADialog && !dialog) || (a.needs == AnInstance && g_live.empty()))
                continue;
            if ((r -= a.weight) < 0) {
                chosen = &a;
                break;
            }
        }
        g_action = chosen->name;
        trace("%s", chosen->name);
        g_answerer.begin_step();
        g_beats = pick(rng, 3) == 0 ? 1 + pick(rng, 2) : 0;
        g_step_began = GetTickCount();
        Context context{rng, dialog};
        const BeforeStep before = before_step(dialog, *chosen);
        g_history_moved = false;
        chosen->run(context);
        ++chosen->ran;
        settle();
        check_undo(before, rng);
        check_invariants();
        g_step_began = 0;
    }
    const double minutes = (GetTickCount() - start) / 60000.0;

    // Everything the host holds goes, and the module is back where it began.
    g_action = "the end";
    while (!g_live.empty())
        destroy_instance(g_live.size() - 1);
    settle();
    check_invariants();
    const resources::Counts end = resources::counts();
    g_stop = true;
    renderer.join();
    dog.join();
    g_answerer.stop();

    say("soak: %lld steps in %.1f minutes (%.0f a minute), %lld frames rendered\n", step, minutes,
        minutes > 0 ? step / minutes : 0.0, g_frames.load());
    say("soak: %lld blobs loaded back, %lld tables compared with their bake, %lld steps undone and redone\n",
        g_blobs_checked, g_tables_checked, g_undos_checked);
    say("soak: %lld colours picked from the screen\n", g_picks);
    say("soak: action                  times\n");
    for (const Action& a : g_actions)
        say("soak:   %-22s %6lld\n", a.name, a.ran);
    for (int k = 0; k < 5; ++k)
        say("soak:   %-22s %6lld\n", (std::string(modal_name(static_cast<Modal>(k))) + " opened").c_str(), g_answerer.opened[k]);
    say("soak: at the end the module holds %s\n", end.describe().c_str());
    say("soak: PASSED\n");
    return 0;
}
