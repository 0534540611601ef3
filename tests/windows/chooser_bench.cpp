// How long the editor's menu takes to open with its chooser of maps: with
// the 50 ready maps alone, and with 200 files of the user's beside them (the
// most listed). Each round right-clicks the editor with the keys already
// queued that the menu's loop then reads: "m" opens the submenu (which
// lists, bakes, measures and draws every map), two Escapes close it all.
// The same round without "m" (the menu alone) is timed too; the difference
// is the submenu's share. Medians of 40 rounds after 5 unmeasured ones.
// Not a test: make bench-chooser runs it in the 32-bit runtime.
#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class ChooserBench : public SettingsUi {};

TEST_F(ChooserBench, OpeningTimes)
{
    const std::string folder = module_folder() + "Huegrade Maps\\";
    const bool made = CreateDirectoryA(folder.c_str(), nullptr) != 0;
    std::vector<std::string> written;
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    auto round = [&](bool submenu) {
        if (submenu)
            PostMessageA(ed.w, WM_CHAR, 'm', 0);
        PostMessageA(ed.w, WM_KEYDOWN, VK_ESCAPE, 0);
        if (submenu)
            PostMessageA(ed.w, WM_KEYDOWN, VK_ESCAPE, 0);
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        ed.send(WM_RBUTTONDOWN, 3, 3);
        QueryPerformanceCounter(&t1);
        pump();
        return 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(frequency.QuadPart);
    };
    for (int users : {0, 200}) {
        while (static_cast<int>(written.size()) < users) {
            char name[64];
            std::snprintf(name, sizeof name, "bench map %03d.hgd", static_cast<int>(written.size()));
            std::vector<Point> points;
            for (int j = 0; j < 8; ++j)
                points.push_back({j * 255 / 7, 0x0B1D2Fu * static_cast<uint32_t>(j + written.size() + 1) & 0xFFFFFF, j});
            write_file(folder + name, map_file(8, points));
            written.push_back(folder + name);
        }
        std::vector<double> with, without;
        for (int i = 0; i < 45; ++i) {
            const double a = round(true), b = round(false);
            if (i >= 5) {
                with.push_back(a);
                without.push_back(b);
            }
        }
        std::printf("maps %d: menu with the submenu opened %.2f ms, menu alone %.2f ms, the submenu's share %.2f ms\n",
                    50 + users, median(with), median(without), median(with) - median(without));
        std::fflush(stdout);
    }
    for (const std::string& path : written)
        DeleteFileA(path.c_str());
    if (made)
        RemoveDirectoryA(folder.c_str());
    DestroyWindow(dialog);
}

}  // namespace
