// Save and Load of a single map through the file dialogs, the files Load
// refuses, and Save onto a full disk.

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;

TEST_F(MapFiles, SaveAndLoadThroughTheFileDialogs)
{
    Preset p;
    p.maps[2].points = {{0, 0x102030, 0}, {90, 0xA0B0C0, 7}, {255, 0x405060, 1}};
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const std::string folder = module_folder();

    // A map without a name proposes "New Map.hgd" in the module's folder.
    FileCall call = run(dialog, 1020, {file(temp_ + "warm")});
    EXPECT_TRUE(call.save);
    EXPECT_EQ(call.ofn.lStructSize, static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A));
    EXPECT_EQ(call.ofn.hwndOwner, nullptr);
    EXPECT_EQ(call.filter, "Huegrade (*.hgd)|*.hgd");
    EXPECT_EQ(call.ofn.nFilterIndex, 1u);
    EXPECT_EQ(call.initial_file, folder + "New Map.hgd");
    EXPECT_EQ(call.ofn.nMaxFile, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(call.ofn.lpstrFileTitle, nullptr);
    EXPECT_EQ(call.initial_dir, folder);
    EXPECT_EQ(call.title, "Save Huegrade");
    EXPECT_EQ(call.ofn.Flags, static_cast<DWORD>(OFN_EXPLORER));
    EXPECT_EQ(call.ofn.lpstrDefExt, nullptr);
    EXPECT_EQ(read_file(temp_ + "warm.hgd"), map_file(2, kDefaultPoints));
    EXPECT_EQ(text_of(dialog, 1022), "warm.hgd");
    EXPECT_EQ(decode(fx.save()).maps[0].name, "warm.hgd");

    // The extension is compared case by case; an existing file is replaced
    // without a question; the next Save proposes the recorded name.
    select(dialog, 1023, 2);
    write_file(temp_ + "sunset.HGD.hgd", Blob(100, 'x'));
    run(dialog, 1020, {file(temp_ + "sunset.HGD")});
    EXPECT_EQ(read_file(temp_ + "sunset.HGD.hgd"), map_file(3, p.maps[2].points));
    EXPECT_EQ(text_of(dialog, 1022), "sunset.HGD.hgd");
    call = run(dialog, 1020, {file(temp_ + "sunset.hgd")});
    EXPECT_EQ(call.initial_file, folder + "sunset.HGD.hgd");
    EXPECT_EQ(read_file(temp_ + "sunset.hgd"), map_file(3, p.maps[2].points));

    // A long name is recorded as its first 47 characters.
    const std::string long_name = std::string(56, 'n') + ".hgd";
    run(dialog, 1020, {file(temp_ + long_name)});
    EXPECT_EQ(decode(fx.save()).maps[2].name, long_name.substr(0, 47));
    call = run(dialog, 1020, {file_cancelled()});
    EXPECT_EQ(call.initial_file, folder + long_name.substr(0, 47));

    // A path that cannot take the extension within 260 characters.
    const std::string too_long = temp_ + std::string(MAX_PATH - 2 - temp_.size(), 'q');
    ASSERT_EQ(too_long.size(), static_cast<size_t>(MAX_PATH - 2));
    const Blob before = fx.save();
    run(dialog, 1020, {file(too_long), box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].owner, dialog);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable open file for writing!");
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(fx.save(), before);

    // Load: the same three records into another map, whose Enabled stays.
    select(dialog, 1023, 5);
    call = run(dialog, 1019, {file(temp_ + "sunset.hgd")});
    EXPECT_FALSE(call.save);
    EXPECT_EQ(call.ofn.lStructSize, static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A));
    EXPECT_EQ(call.ofn.hwndOwner, nullptr);
    EXPECT_EQ(call.filter, "Huegrade (*.hgd)|*.hgd");
    EXPECT_EQ(call.initial_file, folder + "*.hgd");
    EXPECT_EQ(call.initial_dir, folder);
    EXPECT_EQ(call.title, "Load Huegrade");
    EXPECT_EQ(call.ofn.Flags, static_cast<DWORD>(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY));
    Preset loaded = decode(fx.save());
    EXPECT_EQ(loaded.maps[5].points, p.maps[2].points);
    EXPECT_EQ(loaded.maps[5].name, "sunset.hgd");
    EXPECT_EQ(loaded.maps[5].enabled, 0);
    EXPECT_EQ(text_of(dialog, 1022), "sunset.hgd");
    EXPECT_EQ(fx.table(), baked(p.maps[2].points));
    // The editor shows the new points.
    const Editor ed(dialog);
    EXPECT_EQ(grab(ed.w).at(ed.tip(90), ed.height - 4), 0xA0B0C0u);

    // A cancelled Load changes nothing.
    const Blob loaded_blob = fx.save();
    run(dialog, 1019, {file_cancelled()});
    EXPECT_EQ(fx.save(), loaded_blob);
    DestroyWindow(dialog);
}

TEST_F(MapFiles, LoadRefusesWhatIsNoMapFile)
{
    const std::vector<Point> start = {{0, 0x010203, 0}, {200, 0x040506, 3}, {255, 0x070809, 1}};
    std::vector<Point> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({i % 256, static_cast<uint32_t>(i) * 0x00010307u & 0xFFFFFF, i});
    std::vector<Point> first256(many.begin(), many.begin() + 256);
    Blob trailer = map_file(1, {{9, 0x0A0B0C, 4}});
    trailer.insert(trailer.end(), 30, 0xEE);
    Blob short_records = map_file(3, {{1, 2, 3}, {4, 5, 6}});
    Blob cut_record = map_file(2, {{1, 2, 3}, {4, 5, 6}});
    cut_record.pop_back();
    Blob magic_only = {'H', 'G', 'D', '1'};
    Blob wrong_magic = map_file(1, {{1, 2, 3}});
    wrong_magic[3] = '2';

    struct Case {
        const char* name;
        bool widths;  // integer widths and signs matter: the 32-bit run takes it too
        Blob bytes;
        const char* message;          // null: none
        std::vector<Point> expected;  // the map afterwards (start: unchanged)
    };
    const Case cases[] = {
        {"fourth byte of the magic is 2", false, wrong_magic, "Invalid HGD file!", start},
        {"three bytes", false, {'H', 'G', 'D'}, "Invalid HGD file!", start},
        {"empty", false, {}, "Invalid HGD file!", start},
        {"the magic alone", false, magic_only, "Invalid HGD file!", start},
        {"fewer records than the count", true, short_records, "Invalid HGD file!", start},
        {"last record cut", true, cut_record, "Invalid HGD file!", start},
        {"count whose size overflows", true, map_file(0x15555556, {{1, 2, 3}}), "Invalid HGD file!", start},
        {"count 0", false, map_file(0, {}), nullptr, kDefaultPoints},
        {"negative count", true, map_file(-3, {{1, 2, 3}}), nullptr, kDefaultPoints},
        {"bytes after the records", false, trailer, nullptr, {{9, 0x0A0B0C, 4}}},
        {"more than 256 records", true, map_file(300, many), nullptr, first256},
        {"positions and ids as stored", true,
         map_file(3, {{-5, 0x111111, 2}, {300, 0x222222, 2}, {40, 0x333333, 2}}), nullptr,
         {{-5, 0x111111, 2}, {40, 0x333333, 2}, {300, 0x222222, 2}}},
    };
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    select(dialog, 1023, 3);
    Preset p;
    p.maps[3] = map_spec(1, start, "start.hgd");
    // Under qemu every file dialog takes seconds: the 32-bit run keeps the
    // cases where the reading's integer widths and signs matter, the 64-bit
    // run takes them all. The reading is the same code in both.
    const bool every_case = sizeof(void*) == 8;
    int n = 0;
    for (const Case& c : cases) {
        if (!every_case && !c.widths)
            continue;
        SCOPED_TRACE(c.name);
        reload(fx, encode(p));
        select(dialog, 1023, 3);
        const std::string name = "case" + std::to_string(n++) + ".hgd";
        write_file(temp_ + name, c.bytes);
        const FileCall call = run(dialog, 1019, c.message ? std::vector<Step>{file(temp_ + name), box(IDOK)}
                                                          : std::vector<Step>{file(temp_ + name)});
        EXPECT_EQ(call.chosen, temp_ + name);
        const Preset now = decode(fx.save());
        EXPECT_EQ(now.maps[3].points, c.expected) << describe(now.maps[3].points);
        EXPECT_EQ(now.maps[3].enabled, 1);
        if (c.message) {
            expect_error_box(dialog, c.message);
            EXPECT_EQ(now.maps[3].name, "start.hgd");
        } else {
            EXPECT_TRUE(g_calls.boxes.empty());
            EXPECT_EQ(now.maps[3].name, name);
            EXPECT_EQ(text_of(dialog, 1022), name);
        }
        // The table drawn is baked from the points held, whatever they are.
        EXPECT_EQ(fx.table(), baked(now.maps[3].points));
    }

    // A file that another handle holds open for writing cannot be read.
    reload(fx, encode(p));
    const std::string locked = temp_ + "locked.hgd";
    write_file(locked, map_file(1, {{5, 0x050505, 0}}));
    HANDLE writer = CreateFileA(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    run(dialog, 1019, {file(locked), box(IDOK)});
    CloseHandle(writer);
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to open file for reading!");
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(decode(fx.save()).maps[3].points, start);
    DestroyWindow(dialog);
}

// A full disk: the test script mounts a tiny file system that is already
// full and names it in HUEGRADE_FULL_DISK (a Windows path ending in \).
TEST_F(MapFiles, SaveOntoAFullDiskReportsIt)
{
    char full[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("HUEGRADE_FULL_DISK", full, sizeof full))
        GTEST_SKIP() << "no full disk to write to (HUEGRADE_FULL_DISK is not set: mounting a tmpfs needs root)";
    Preset p;
    std::vector<Point> big;
    for (int i = 0; i < 256; ++i)
        big.push_back({i, 0x123456, i});
    p.maps[0].points = big;
    p.maps[0].name = "before.hgd";
    Instance fx;
    reload(fx, encode(p));
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Blob before = fx.save();
    run(dialog, 1020, {file(std::string(full) + "big"), box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to write the whole file!");
    EXPECT_EQ(g_calls.boxes[0].caption, "Error");
    EXPECT_EQ(g_calls.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(fx.save(), before);
    EXPECT_EQ(text_of(dialog, 1022), "before.hgd");
    DestroyWindow(dialog);
}

}  // namespace
