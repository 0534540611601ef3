// The chooser of maps: the submenu "Ready &Maps" of the gradient editor's
// menu, driven as a user drives it, with the keys the menu's own loop reads
// (posted to its window from a thread timer, one action per tick, each seen
// by the next). What the host renders through slot 1 while an item is
// highlighted, what save_config gives after the menu closes, and the menu's
// items and pixels are what the tests check. The user's own maps are files
// written beside the module and in "Huegrade Maps" there, removed afterwards.
#include "tests/windows/settings_test_machinery.h"
#include "tests/windows/module_resources.h"

namespace {

using namespace settings_test;

constexpr UINT kFirstMapId = 61100;
constexpr int kReadyMaps = 50;

struct Listed {
    std::string name;
    std::vector<Point> points;
};

// A map file's points: "HGD1", the count, records of position, colour, id.
std::vector<Point> points_of(const Blob& file)
{
    std::vector<Point> points;
    const uint32_t count = file.size() >= 8 ? get32(file, 4) : 0;
    for (size_t at = 8; points.size() < count && at + 12 <= file.size(); at += 12)
        points.push_back({static_cast<int32_t>(get32(file, at)), get32(file, at + 4),
                          static_cast<int32_t>(get32(file, at + 8))});
    return points;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The chooser's order: letters of either case alike, then byte by byte.
bool listed_before(const std::string& a, const std::string& b)
{
    std::string la = a, lb = b;
    for (char& c : la)
        c = lower(c);
    for (char& c : lb)
        c = lower(c);
    return la != lb ? la < lb : a < b;
}

// The ready maps as library/ holds them, in the chooser's order.
std::vector<Listed> ready_maps()
{
    const std::string folder = std::string(HUEGRADE_SOURCE_DIR) + "\\library\\";
    std::vector<Listed> maps;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "*.hgd").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return maps;
    do {
        const std::string file = found.cFileName;
        maps.push_back({file.substr(0, file.size() - 4), points_of(read_file(folder + file))});
    } while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(maps.begin(), maps.end(), [](const Listed& a, const Listed& b) { return listed_before(a.name, b.name); });
    return maps;
}

BOOL CALLBACK collect_modal(HWND w, LPARAM param)
{
    const std::string cls = class_of(w);
    if (IsWindowVisible(w) && (cls == "#32768" || cls == "#32770"))
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(w);
    return TRUE;
}

// Drives the open menus from a thread timer: one action per tick, while a
// menu is open, on the menu windows open then (the main menu first). A
// message box is answered with OK. When the time is up every window is
// dismissed and the walk fails: a fault ends the test, never hangs it.
class MenuWalk {
public:
    using Action = std::function<void(const std::vector<HWND>& menus)>;
    explicit MenuWalk(std::vector<Action> actions, DWORD timeout_ms = 60000)
        : actions_(std::move(actions)), deadline_(GetTickCount() + timeout_ms)
    {
        active_ = this;
        timer_ = SetTimer(nullptr, 0, 20, &MenuWalk::tick);
    }
    ~MenuWalk()
    {
        KillTimer(nullptr, timer_);
        active_ = nullptr;
    }
    MenuWalk(const MenuWalk&) = delete;
    MenuWalk& operator=(const MenuWalk&) = delete;

    ::testing::AssertionResult done() const
    {
        if (!errors_.empty())
            return ::testing::AssertionFailure() << errors_;
        if (next_ != actions_.size())
            return ::testing::AssertionFailure() << "the menu closed after " << next_ << " of " << actions_.size()
                                                 << " actions";
        return ::testing::AssertionSuccess();
    }

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (active_ && !active_->busy_) {
            active_->busy_ = true;
            active_->on_tick();
            active_->busy_ = false;
        }
    }

    void on_tick()
    {
        std::vector<HWND> open, menus;
        EnumThreadWindows(GetCurrentThreadId(), &collect_modal, reinterpret_cast<LPARAM>(&open));
        const bool late = static_cast<LONG>(GetTickCount() - deadline_) > 0;
        for (HWND w : open) {
            if (class_of(w) == "#32770") {
                click(w, IDOK);
                return;
            }
            menus.push_back(w);
        }
        if (menus.empty())
            return;
        if (late) {
            errors_ += "timed out with the menu open; ";
            EndMenu();
            return;
        }
        // Enumerated newest first: the main menu goes first.
        std::reverse(menus.begin(), menus.end());
        if (next_ < actions_.size())
            actions_[next_++](menus);
    }

    static inline MenuWalk* active_ = nullptr;
    std::vector<Action> actions_;
    size_t next_ = 0;
    DWORD deadline_;
    UINT_PTR timer_;
    bool busy_ = false;
    std::string errors_;
};

// Actions: a key or a character to the innermost open menu, a check.
MenuWalk::Action key(UINT vk)
{
    return [vk](const std::vector<HWND>& menus) { PostMessageA(menus.back(), WM_KEYDOWN, vk, 0); };
}

MenuWalk::Action letter(char c)
{
    return [c](const std::vector<HWND>& menus) { PostMessageA(menus.back(), WM_CHAR, static_cast<unsigned char>(c), 0); };
}

MenuWalk::Action check(std::function<void()> f)
{
    return [f](const std::vector<HWND>&) { f(); };
}

MenuWalk::Action open_chooser()
{
    return letter('m');  // "Ready &Maps"
}

HMENU menu_of(HWND menu_window)
{
    return reinterpret_cast<HMENU>(SendMessageA(menu_window, 0x01E1 /* MN_GETHMENU */, 0, 0));
}

struct ChooserItem {
    UINT id;
    std::string text;
    UINT type;  // MFT_ flags
};

std::vector<ChooserItem> read_items(HMENU menu)
{
    std::vector<ChooserItem> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[300] = {};
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
        items.push_back({info.wID, (info.fType & MFT_SEPARATOR) ? "-" : text, info.fType});
    }
    return items;
}

// The editor's strip shows `table`, entry d across its share of the width.
::testing::AssertionResult strip_shows(const Editor& ed, const Table& table)
{
    const Pixels shot = grab(ed.w);
    for (int d = 0; d < 256; ++d) {
        const int x = 1 + d * (ed.width - 2) / 256;
        if (x < 1 + (d + 1) * (ed.width - 2) / 256 && shot.at(x, 5) != (table[d] & 0xFFFFFF))
            return ::testing::AssertionFailure() << "entry " << d << " drawn " << std::hex << shot.at(x, 5);
    }
    return ::testing::AssertionSuccess();
}

class Chooser : public SettingsUi {
protected:
    static void SetUpTestSuite()
    {
        SettingsUi::SetUpTestSuite();
        if (g_dll && !watched_) {
            resources::watch_resources(g_dll);
            watched_ = true;
        }
        ready_ = ready_maps();
    }

    void SetUp() override
    {
        SettingsUi::SetUp();
        ASSERT_EQ(ready_.size(), static_cast<size_t>(kReadyMaps));
        maps_folder_ = module_folder() + "Huegrade Maps\\";
        made_maps_folder_ = CreateDirectoryA(maps_folder_.c_str(), nullptr) != 0;
    }

    void TearDown() override
    {
        for (const std::string& path : written_)
            DeleteFileA(path.c_str());
        if (made_maps_folder_)
            RemoveDirectoryA(maps_folder_.c_str());
        SettingsUi::TearDown();
    }

    // A file of the user's, removed after the test.
    std::string write_user_file(const std::string& folder, const std::string& name, const Blob& bytes)
    {
        const std::string path = folder + name;
        write_file(path, bytes);
        written_.push_back(path);
        return path;
    }

    // The dialog on a map of its own (file name, ids out of order, Enabled),
    // in Map 3, shown.
    HWND open_on_own_map(Instance& fx)
    {
        Preset p;
        p.maps[2] = map_spec(1, {{200, 0x102030, 9}, {0, 0xFFEE00, 4}, {90, 0x00A0C0, 7}}, "mine.hgd");
        reload(fx, encode(p));
        HWND dialog = open(fx);
        if (dialog)
            select(dialog, 1023, 2);
        return dialog;
    }

    // Right-clicks the strip and walks the menu.
    ::testing::AssertionResult walk(HWND dialog, std::vector<MenuWalk::Action> actions)
    {
        const Editor ed(dialog);
        MenuWalk walk(std::move(actions));
        ed.send(WM_RBUTTONDOWN, 3, 3);
        return walk.done();
    }

    static inline bool watched_ = false;
    static inline std::vector<Listed> ready_;
    std::string maps_folder_;
    bool made_maps_folder_ = false;
    std::vector<std::string> written_;
};

// ---- The items ----

TEST_F(Chooser, ListsTheReadyMapsThenTheUsersOwnEachDrawn)
{
    const std::vector<Point> own_a = {{0, 0x200000, 0}, {255, 0xFF4000, 1}};
    const std::vector<Point> own_b = {{0, 0x000020, 0}, {128, 0x00FF00, 1}, {255, 0x0040FF, 2}};
    write_user_file(module_folder(), "hgtest b.hgd", map_file(3, own_b));
    write_user_file(maps_folder_, "HGTEST a.hgd", map_file(2, own_a));
    // Left out: a ready map's points under another name, a damaged file, a
    // file of another kind, a name that is only the extension.
    const Listed& viridis = *std::find_if(ready_.begin(), ready_.end(), [](const Listed& m) { return m.name == "viridis"; });
    write_user_file(maps_folder_, "hgtest copy of viridis.hgd",
                    map_file(static_cast<int32_t>(viridis.points.size()), viridis.points));
    write_user_file(module_folder(), "hgtest damaged.hgd", Blob{'H', 'G', 'D', '1', 9, 0, 0});
    write_user_file(module_folder(), "hgtest other.txt", map_file(2, own_a));
    write_user_file(module_folder(), ".hgd", map_file(2, own_a));

    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    std::vector<MenuItem> main_items;
    std::vector<ChooserItem> items;
    RECT menu_rect = {};
    Pixels shot;
    std::vector<RECT> item_rects;
    ASSERT_TRUE(walk(dialog, {check([] {}), [&](const std::vector<HWND>& menus) {
                              main_items = read_menu(menus[0]);
                              PostMessageA(menus[0], WM_CHAR, 'm', 0);
                          },
                          [&](const std::vector<HWND>& menus) {
                              ASSERT_EQ(menus.size(), 2u);
                              HMENU sub = menu_of(menus[1]);
                              items = read_items(sub);
                              GetWindowRect(menus[1], &menu_rect);
                              shot = grab(menus[1]);
                              for (int i = 0; i < GetMenuItemCount(sub); ++i) {
                                  RECT r = {};
                                  GetMenuItemRect(nullptr, sub, static_cast<UINT>(i), &r);
                                  MapWindowPoints(nullptr, menus[1], reinterpret_cast<POINT*>(&r), 2);
                                  item_rects.push_back(r);
                              }
                              EndMenu();
                          }}));
    EXPECT_EQ(main_items, with_added_items({{61001, "&Add Color"}}));

    // The ready maps in order, a separator, the user's own by name.
    ASSERT_EQ(items.size(), static_cast<size_t>(kReadyMaps + 3));
    for (int i = 0; i < kReadyMaps; ++i) {
        EXPECT_EQ(items[i].text, ready_[i].name);
        EXPECT_EQ(items[i].id, kFirstMapId + i);
        EXPECT_TRUE(items[i].type & MFT_OWNERDRAW) << items[i].text;
    }
    EXPECT_EQ(items[kReadyMaps].text, "-");
    EXPECT_EQ(items[kReadyMaps + 1].text, "HGTEST a");
    EXPECT_EQ(items[kReadyMaps + 2].text, "hgtest b");
    EXPECT_EQ(items[kReadyMaps + 2].id, kFirstMapId + kReadyMaps + 1);

    // In columns that fit a screen 768 pixels high.
    EXPECT_LE(menu_rect.bottom - menu_rect.top, 768);
    int breaks = 0;
    for (const ChooserItem& item : items)
        breaks += (item.type & MFT_MENUBARBREAK) != 0;
    EXPECT_GE(breaks, 1);

    // Each item drawn: its strip samples its own baked table.
    ASSERT_EQ(item_rects.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].text == "-")
            continue;
        SCOPED_TRACE(items[i].text);
        const std::vector<Point>& points =
            i < static_cast<size_t>(kReadyMaps) ? ready_[i].points : i == kReadyMaps + 1u ? own_a : own_b;
        const Table table = baked(points);
        const RECT& r = item_rects[i];
        const int y = (r.top + r.bottom) / 2;
        for (int column : {1, 20, 40, 62}) {
            const int x = r.left + 3 + column;
            ASSERT_TRUE(x >= 0 && x < shot.width && y >= 0 && y < shot.height);
            const uint32_t seen = shot.at(x, y);
            bool found = false;
            for (int k = std::max(0, column * 4 - 4); k <= std::min(255, column * 4 + 7); ++k)
                found = found || (table[k] & 0xFFFFFF) == seen;
            EXPECT_TRUE(found) << "column " << column << " shows " << std::hex << seen << ", the table there "
                               << table[column * 4];
        }
    }
    DestroyWindow(dialog);
}

// ---- The preview ----

// Each highlighted map is what slot 1 renders and the editor draws; the
// highlight on another item of the menu shows the map as it was; the menu
// closed without a choice leaves the preset's bytes and the history as they
// were.
TEST_F(Chooser, HighlightShowsEachMapAndClosingPutsItBack)
{
    const std::vector<Point> own = {{0, 0x804020, 0}, {255, 0x102040, 1}};
    write_user_file(module_folder(), "hgtest own.hgd", map_file(2, own));
    Instance fx;
    HWND dialog = open_on_own_map(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const Blob before = fx.save();
    const Table original = fx.table();
    const auto history = history_items(ed);

    auto shows = [&](const std::vector<Point>& points, const char* what) {
        return check([&fx, &ed, points, what] {
            SCOPED_TRACE(what);
            const Table table = baked(points);
            EXPECT_EQ(fx.table(), table);
            EXPECT_TRUE(strip_shows(ed, table));
        });
    };
    auto shows_original = check([&] { EXPECT_EQ(fx.table(), original); });
    std::vector<MenuWalk::Action> actions = {check([] {}), open_chooser(), shows(ready_[0].points, "the first"),
                                             key(VK_DOWN), shows(ready_[1].points, "the second")};
    for (int i = 0; i < 3; ++i)
        actions.push_back(key(VK_DOWN));
    actions.push_back(shows(ready_[4].points, "the fifth"));
    for (int i = 0; i < 4; ++i)
        actions.push_back(key(VK_UP));
    actions.push_back(shows(ready_[0].points, "the first again"));
    actions.push_back(key(VK_UP));  // from the first round to the last: the user's own
    actions.push_back(shows(own, "the user's own"));
    actions.push_back(key(VK_ESCAPE));  // back to the menu: the submenu's item highlighted
    actions.push_back(shows_original);
    actions.push_back(key(VK_RIGHT));  // into the maps again
    actions.push_back(shows(ready_[0].points, "the first, once more"));
    actions.push_back(check([] { EndMenu(); }));
    ASSERT_TRUE(walk(dialog, actions));
    pump();
    EXPECT_EQ(fx.save(), before);
    EXPECT_EQ(fx.table(), original);
    EXPECT_EQ(history_items(ed), history);
    EXPECT_EQ(text_of(dialog, 1022), "mine.hgd");
    EXPECT_TRUE(g_calls.boxes.empty());
    DestroyWindow(dialog);
}

// A ready map or a file of the user's chosen: the map's points and its file
// name, the label showing it, one step whose undo gives the bytes back.
TEST_F(Chooser, AChoiceIsOneStepThatUndoesExactly)
{
    const std::vector<Point> own = {{0, 0x804020, 0}, {100, 0x00FF00, 1}, {255, 0x102040, 2}};
    write_user_file(maps_folder_, "hgtest own.hgd", map_file(3, own));
    struct Case {
        const char* what;
        std::vector<MenuWalk::Action> keys;
        std::vector<Point> points;
        std::string file_name;
        const char* undo;
    };
    const std::vector<Case> cases = {
        {"the third ready map", {key(VK_DOWN), key(VK_DOWN), key(VK_RETURN)}, ready_[2].points, ready_[2].name + ".hgd",
         "&Undo Ready Map\tCtrl+Z"},
        {"the user's file", {key(VK_UP), key(VK_RETURN)}, own, "hgtest own.hgd", "&Undo Load\tCtrl+Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance fx;
        HWND dialog = open_on_own_map(fx);
        ASSERT_NE(dialog, nullptr);
        const Editor ed(dialog);
        const Blob before = fx.save();
        std::vector<MenuWalk::Action> actions = {check([] {}), open_chooser()};
        actions.insert(actions.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(walk(dialog, actions));
        pump();
        const Preset now = decode(fx.save());
        EXPECT_EQ(describe(now.maps[2].points), describe(c.points));
        EXPECT_EQ(now.maps[2].name, c.file_name);
        EXPECT_EQ(now.maps[2].enabled, 1);
        EXPECT_EQ(text_of(dialog, 1022), c.file_name);
        EXPECT_EQ(fx.table(), baked(c.points));
        EXPECT_TRUE(g_calls.boxes.empty());
        EXPECT_EQ(history_items(ed).first, c.undo);
        press_key(ed.w, 'Z', true);
        EXPECT_EQ(fx.save(), before);
        EXPECT_EQ(text_of(dialog, 1022), "mine.hgd");
        DestroyWindow(dialog);
    }
}

// The user's file removed or rewritten between the menu's opening and the
// choice: one box says so, and the map and its history stay as they were.
TEST_F(Chooser, AUserFileGoneOrChangedAtTheChoiceChangesNothing)
{
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "changed");
        const std::string path =
            write_user_file(module_folder(), "hgtest moving.hgd", map_file(2, {{0, 0x111111, 0}, {255, 0x222222, 1}}));
        Instance fx;
        HWND dialog = open_on_own_map(fx);
        ASSERT_NE(dialog, nullptr);
        const Editor ed(dialog);
        const Blob before = fx.save();
        const auto history = history_items(ed);
        g_calls.clear();
        ASSERT_TRUE(walk(dialog, {check([] {}), open_chooser(), key(VK_UP), check([&] {
                                      if (removed)
                                          DeleteFileA(path.c_str());
                                      else
                                          write_file(path, map_file(2, {{0, 0x333333, 0}, {255, 0x444444, 1}}));
                                  }),
                                  key(VK_RETURN)}));
        pump();
        ASSERT_EQ(g_calls.boxes.size(), 1u);
        EXPECT_NE(g_calls.boxes[0].text.find("hgtest moving"), std::string::npos) << g_calls.boxes[0].text;
        EXPECT_EQ(g_calls.boxes[0].owner, dialog);
        EXPECT_EQ(fx.save(), before);
        EXPECT_EQ(history_items(ed), history);
        DestroyWindow(dialog);
    }
}

// The host acting while a map is previewed: the instance destroyed (nothing
// is touched), the dialog destroyed, another instance's dialog opened or
// this instance's opened again (the map comes back as it was), a preset
// loaded (the maps are the host's, whatever the menu does then).
TEST_F(Chooser, TheHostActingDuringThePreview)
{
    for (Host action : {Host::DestroyInstance, Host::DestroyDialog, Host::OpenOther, Host::Reopen, Host::LoadPreset}) {
        SCOPED_TRACE(static_cast<int>(action));
        auto fx = std::make_unique<Instance>();
        Instance other;
        HWND dialog = open_on_own_map(*fx);
        ASSERT_NE(dialog, nullptr);
        const Blob before = fx->save();
        const Blob loaded_blob = encode(numbered_maps());
        Blob after_load;
        HWND second = nullptr;
        MenuWalk walk({check([] {}), open_chooser(), key(VK_DOWN), check([&] {
                           switch (action) {
                           case Host::DestroyInstance: fx.reset(); break;
                           case Host::DestroyDialog: DestroyWindow(dialog); break;
                           case Host::OpenOther: second = open(other); break;
                           case Host::Reopen: second = open(*fx); break;
                           default:
                               fx->load(loaded_blob);
                               after_load = fx->save();
                               break;
                           }
                       }),
                       key(VK_DOWN), key(VK_RETURN)},
                      10000);
        const Editor ed(dialog);
        ed.send(WM_RBUTTONDOWN, 3, 3);
        pump();
        EXPECT_TRUE(g_calls.boxes.empty());
        if (action == Host::LoadPreset) {
            EXPECT_EQ(fx->save(), after_load);
        } else if (action != Host::DestroyInstance) {
            EXPECT_EQ(fx->save(), before);
        }
        for (HWND w : {dialog, second})
            if (w && IsWindow(w))
                DestroyWindow(w);
    }
}

// ---- The keyboard ----

// Shift+F10 and the Menu key open the menu below the selected arrow, or at
// the strip's left edge without a selection; a letter highlights the next
// map whose name starts with it.
TEST_F(Chooser, KeysOpenTheMenuAndMoveThroughTheMaps)
{
    Instance fx;
    HWND dialog = open_on_own_map(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const Blob before = fx.save();
    POINT origin = {0, 0};
    ClientToScreen(ed.w, &origin);

    // What the system sends the focused window for Shift+F10 and the Menu
    // key (DefWindowProc makes it of both): no mouse position.
    struct Way {
        const char* what;
        std::function<void()> press;
    };
    const std::vector<Way> ways = {
        {"Shift+F10 or the Menu key", [&] { SendMessageA(ed.w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(ed.w), -1); }},
        {"a right click's WM_CONTEXTMENU, which opens nothing more", [&] {
             SendMessageA(ed.w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(ed.w), MAKELPARAM(origin.x + 3, origin.y + 3));
         }}};
    for (const Way& way : ways) {
        for (bool selected : {false, true}) {
            SCOPED_TRACE(std::string(way.what) + (selected ? ", a point selected" : ", no selection"));
            if (selected) {
                press_key(ed.w, VK_END);  // the point at 200
            } else {
                ed.send(WM_LBUTTONDOWN, ed.hit(128), 3);  // on no arrow: no selection
                ed.send(WM_LBUTTONUP, ed.hit(128), 3);
            }
            g_calls.clear();
            const bool opens = &way == &ways[0];
            MenuWalk walk({check([] {}), check([] { EndMenu(); })}, 10000);
            way.press();
            pump();
            if (!opens) {
                EXPECT_TRUE(g_calls.menus.empty());
                continue;
            }
            EXPECT_TRUE(walk.done());
            ASSERT_EQ(g_calls.menus.size(), 1u);
            EXPECT_EQ(g_calls.menus[0].x, origin.x + (selected ? ed.hit(200) : 0));
            EXPECT_EQ(g_calls.menus[0].y, origin.y + ed.height);
        }
    }
    EXPECT_EQ(fx.save(), before);

    // A letter typed in the submenu (WM_MENUCHAR, which the menu sends an
    // owner-drawn item's owner): the next map whose name starts with it,
    // highlighted without being chosen. Wine's menu ignores MNC_SELECT, so
    // the module's answer is read here as the menu would read it.
    auto position_of = [&](const char* name) {
        for (int i = 0; i < kReadyMaps; ++i)
            if (ready_[i].name == name)
                return i;
        return -1;
    };
    int tempo = -1;
    for (int i = 0; i < kReadyMaps; ++i)
        if (tempo < 0 && lower(ready_[i].name[0]) == 't')
            tempo = i;
    ASSERT_TRUE(walk(dialog, {check([] {}), open_chooser(), [&](const std::vector<HWND>& menus) {
                              ASSERT_EQ(menus.size(), 2u);
                              const LPARAM sub = reinterpret_cast<LPARAM>(menu_of(menus[1]));
                              auto typed = [&](char c) {
                                  return SendMessageA(ed.w, WM_MENUCHAR, MAKEWPARAM(c, MF_POPUP), sub);
                              };
                              EXPECT_EQ(typed('v'), MAKELRESULT(position_of("vik"), MNC_SELECT));
                              EXPECT_EQ(typed('V'), MAKELRESULT(position_of("vik"), MNC_SELECT));
                              EXPECT_EQ(typed('t'), MAKELRESULT(tempo, MNC_SELECT));
                              EXPECT_EQ(HIWORD(typed('q')), MNC_IGNORE);
                              EndMenu();
                          }}));
    pump();
    EXPECT_EQ(fx.save(), before);
    DestroyWindow(dialog);
}

// ---- Resources ----

// Opening the chooser, moving through its maps and closing it a thousand
// times, or choosing and undoing: every GDI object, DC, menu and heap block
// the module took is given back.
TEST_F(Chooser, AThousandOpensLeaveTheResourcesAsTheyWere)
{
    write_user_file(module_folder(), "hgtest own.hgd", map_file(2, {{0, 0x804020, 0}, {255, 0x102040, 1}}));
    Instance fx;
    HWND dialog = open_on_own_map(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    const Blob before = fx.save();
    // The keys wait in the queue: the menu's loop reads them as soon as it
    // runs, so no timer paces the round.
    auto round = [&](bool choose, int moves) {
        PostMessageA(ed.w, WM_CHAR, 'm', 0);
        for (int i = 0; i < moves; ++i)
            PostMessageA(ed.w, WM_KEYDOWN, VK_DOWN, 0);
        if (choose) {
            PostMessageA(ed.w, WM_KEYDOWN, VK_RETURN, 0);
        } else {
            PostMessageA(ed.w, WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageA(ed.w, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        MenuWalk guard({}, 20000);  // ends a menu left open by a fault
        ed.send(WM_RBUTTONDOWN, 3, 3);
        if (choose)
            press_key(ed.w, 'Z', true);
        pump();
    };
    round(false, 3);
    round(true, 1);
    const resources::Counts held = resources::counts();
    for (int i = 0; i < 1000; ++i) {
        const bool choose = i % 100 == 99;
        round(choose, choose ? 1 : i % 7);
        if (i % 100 == 99) {
            ASSERT_EQ(resources::counts(), held) << "round " << i << ": " << resources::counts().difference(held);
            ASSERT_EQ(fx.save(), before) << "round " << i;
        }
    }
    EXPECT_EQ(resources::counts(), held) << resources::counts().difference(held);
    EXPECT_EQ(fx.save(), before);
    EXPECT_TRUE(g_calls.boxes.empty());
    for (const std::string& fault : resources::take_faults())
        ADD_FAILURE() << fault;
    DestroyWindow(dialog);
}

}  // namespace
