// A colour picked from the screen: taken under the cursor, or the map put
// back.

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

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
