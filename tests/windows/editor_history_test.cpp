// The editor's history, its keys and its clipboard: every step undone and
// redone, each key on each selection, the dialog manager handing the editor
// its keys, the focus rectangle, copy and paste, and the wait cursor.

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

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

// CSS gradients as users copy them, pasted: each gives, record for record,
// the native tool's conversion of the same text (HUEGRADE_PASTE_MANIFEST:
// lines of "source.css<TAB>expected.hgd", Windows paths, made by
// paste_css.sh); a refusal names the line, the column and the stop.
TEST_F(EditorClipboard, CssTextsGiveTheToolsMaps)
{
    std::vector<std::pair<std::string, Blob>> corpus;
    if (!read_manifest("HUEGRADE_PASTE_MANIFEST", corpus))
        GTEST_SKIP() << "no manifest (HUEGRADE_PASTE_MANIFEST): run through paste_css.sh";
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    int texts = 0;
    for (const auto& [path, expected] : corpus) {
        SCOPED_TRACE(path);
        const Blob source = read_file(path);
        ASSERT_GE(expected.size(), 8u);
        set_clipboard_text(std::string(source.begin(), source.end()));
        g_calls.clear();
        press_key(ed.w, 'V', true);
        ++texts;
        EXPECT_TRUE(g_calls.boxes.empty()) << (g_calls.boxes.empty() ? "" : g_calls.boxes[0].text);
        const std::vector<Point> got = decode(fx.save()).maps[0].points;
        EXPECT_EQ(map_file(static_cast<int32_t>(got.size()), got), expected) << describe(got);
    }
    EXPECT_GT(texts, 0);
    std::printf("  %d CSS texts pasted\n", texts);

    const Preset before = decode(fx.save());
    set_clipboard_text("background: #fff;\nbackground: linear-gradient(to right, #ff512f 0, #dd2476 12px);\n");
    g_calls.clear();
    {
        ModalScript script({box(IDOK)});
        press_key(ed.w, 'V', true);
        EXPECT_TRUE(script.done());
    }
    expect_error_box(dialog, "The CSS gradient on the clipboard was not read: line 2, column 58: stop 2: \"12px\" is "
                             "a length, which depends on the size of the box the gradient fills: give the positions "
                             "in %.");
    EXPECT_EQ(decode(fx.save()).maps[0].points, before.maps[0].points);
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

}  // namespace
