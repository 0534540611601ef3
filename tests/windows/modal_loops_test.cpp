// The host acting while a modal window of the module is open, and the
// capture given back when the edit it belonged to ended meanwhile.

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

// Each of the host's actions (Host) from inside each modal loop. After the
// first four the pending edit is dropped; after the last two it goes to the
// map of the click, and the controls show the map shown now.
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

}  // namespace
