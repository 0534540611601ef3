// The settings dialog driven as a user would: opening it on the shown map,
// every control writing the instance, and cycling held while it is open.

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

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

}  // namespace
