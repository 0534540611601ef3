// The gradient editor: its picture, the left press that selects and drags,
// the double-click and the right-click menu with the color dialog, the
// position prompt and deletion.

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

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

}  // namespace
