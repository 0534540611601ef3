// Files dropped onto the editor: each kind of file, what a drop cannot be, the
// host acting while the error box is open, and the corpus of installed
// gradients, also in the process states a host may leave.

#include "tests/windows/settings_test_machinery.h"

namespace {

using namespace settings_test;


TEST_F(Drops, EachKindOfFileReplacesTheShownMapOrSaysWhyNot)
{
    // Black to red as GIMP and GMT write it: a fitted map bakes within 2
    // of entry k = (k, 0, 0) everywhere.
    write_text("Ramp.ggr", "GIMP Gradient\nName: Ramp\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n");
    write_text("ramp-table.cpt", "# COLOR_MODEL = RGB\n0 0/0/0 1 255/0/0\nB 0/0/0\nF 255/0/0\nN 128/128/128\n");
    const std::vector<Point> stored = {{0, 0x102030, 0}, {90, 0xA0B0C0, 7}, {255, 0x405060, 1}};
    write_file(temp_ + "stored.hgd", map_file(3, stored));
    Blob wrong_magic = map_file(1, {{1, 2, 3}});
    wrong_magic[3] = '2';
    write_file(temp_ + "damaged.hgd", wrong_magic);
    write_file(temp_ + "empty-count.hgd", map_file(0, {}));
    write_text("notes.txt", "nothing to see\n");
    write_text("broken.ggr", "GIMP Gradient\nName: x\n1\n0 0.5 1 0 0 0 1 1 1 1 1 7 0\n");
    // Pictures: two thirds navy above one third orange, and a header
    // larger than a host reads.
    write_file(temp_ + "navy-orange.bmp", bmp(96, 96, [](int, int y) { return y < 64 ? 0x000080u : 0xFF8C00u; }));
    write_file(temp_ + "camera.bmp", bmp(7000, 4000, nullptr));
    write_text("notes.jpg", "nothing to see\n");

    const std::vector<Point> start = {{0, 0x010203, 0}, {200, 0x040506, 3}, {255, 0x070809, 1}};
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Editor ed(dialog);
    EXPECT_TRUE(GetWindowLongPtrA(ed.w, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    Preset p;
    p.maps[5] = map_spec(1, start, "start.hgd");

    const Table ramp = [] {
        Table t;
        for (int k = 0; k < 256; ++k)
            t[k] = static_cast<uint32_t>(k) << 16;
        return t;
    }();
    // The picture's colours by lightness: navy on two thirds of the keys.
    const Table navy_orange = [] {
        Table t;
        for (int k = 0; k < 256; ++k)
            t[k] = k < 171 ? 0x000080u : 0xFF8C00u;
        return t;
    }();
    struct Case {
        const char* file;
        const char* message;      // null: none
        const char* name;         // the map's name afterwards
        const Table* close_to;    // the table within 2 of this, or
        std::vector<Point> exact; // exactly these points (empty: unchanged)
    };
    const Case cases[] = {
        {"Ramp.ggr", nullptr, "Ramp.hgd", &ramp, {}},
        {"ramp-table.cpt", nullptr, "ramp-table.hgd", &ramp, {}},
        {"stored.hgd", nullptr, "stored.hgd", nullptr, stored},
        {"empty-count.hgd", nullptr, "empty-count.hgd", nullptr, kDefaultPoints},
        {"damaged.hgd", "Invalid HGD file!", "start.hgd", nullptr, start},
        {"missing.hgd", "Unable to open file for reading!", "start.hgd", nullptr, start},
        {"notes.txt", "notes.txt: unknown extension: reads .hgd .ggr .svg .cpt .map .pal .act .css .png .jpg .jpeg .bmp .gif .tga",
         "start.hgd", nullptr, start},
        {"broken.ggr", "broken.ggr: line 4: unknown blend type 7 (0-5)", "start.hgd", nullptr, start},
        {"navy-orange.bmp", nullptr, "navy-orange.hgd", &navy_orange, {}},
        {"camera.bmp", "camera.bmp: picture of 7000 x 4000 pixels: at most 25165824 pixels (24 megapixels) and 65536 a side",
         "start.hgd", nullptr, start},
        {"notes.jpg", "notes.jpg: offset 0: not a picture: reads PNG, JPEG, BMP, GIF and TGA", "start.hgd", nullptr, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        reload(fx, encode(p));
        select(dialog, 1023, 5);
        SetDlgItemTextA(dialog, 1022, "start.hgd");
        drop(dialog, {temp_ + c.file}, c.message ? std::vector<Step>{box(IDOK)} : std::vector<Step>{});
        const Preset now = decode(fx.save());
        if (c.message) {
            expect_error_box(dialog, c.message);
        } else {
            EXPECT_TRUE(g_calls.boxes.empty());
        }
        EXPECT_EQ(now.maps[5].name, c.name);
        EXPECT_EQ(text_of(dialog, 1022), c.name);
        EXPECT_EQ(now.maps[5].enabled, 1);
        // The other maps stay as they were.
        EXPECT_EQ(now.maps[4].points, kDefaultPoints);
        const Table table = fx.table();
        EXPECT_EQ(table, baked(now.maps[5].points));
        if (c.close_to) {
            EXPECT_LE(now.maps[5].points.size(), 3u) << describe(now.maps[5].points);
            for (int k = 0; k < 256; ++k)
                for (int shift : {0, 8, 16})
                    ASSERT_LE(std::abs(static_cast<int>((table[k] >> shift) & 0xFF) -
                                       static_cast<int>(((*c.close_to)[k] >> shift) & 0xFF)), 2)
                        << "entry " << k;
        } else {
            EXPECT_EQ(now.maps[5].points, c.exact) << describe(now.maps[5].points);
        }
        // The strip shows the new table.
        const Pixels shot = grab(ed.w);
        for (int d : {0, 64, 128, 200, 255}) {
            const int x = 1 + d * (ed.width - 2) / 256;
            EXPECT_EQ(shot.at(x, (ed.height - 16) / 2), table[d] & 0xFFFFFF) << "column " << d;
        }
    }
    DestroyWindow(dialog);
}

// Several files, a folder, a path longer than the ANSI functions take, and a
// drop that arrives when the control's dialog is no longer the open one.
TEST_F(Drops, WhatADropCannotBeChangesNothing)
{
    write_text("a.ggr", "GIMP Gradient\nName: a\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n");
    write_text("b.ggr", "GIMP Gradient\nName: b\n1\n0 0.5 1 0 0 1 1 1 0 0 1 0 0\n");
    const std::string folder = temp_ + "gradients.ggr";
    CreateDirectoryA(folder.c_str(), nullptr);
    Instance fx, other;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    const Blob before = fx.save();

    drop(dialog, {temp_ + "a.ggr", temp_ + "b.ggr"}, {box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Drop one file at a time: its map replaces the map shown.");
    EXPECT_EQ(fx.save(), before);

    drop(dialog, {folder}, {box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to open file for reading!");
    EXPECT_EQ(fx.save(), before);

    drop(dialog, {temp_ + std::string(300, 'x') + ".ggr"}, {box(IDOK)});
    ASSERT_EQ(g_calls.boxes.size(), 1u);
    EXPECT_EQ(g_calls.boxes[0].text, "Unable to open file for reading!");
    EXPECT_EQ(fx.save(), before);

    // Another instance's dialog takes over: the old editor ignores the drop
    // but still hands the drop's memory back.
    HWND second = open(other);
    ASSERT_NE(second, nullptr);
    const Blob other_before = other.save();
    drop(dialog, {temp_ + "a.ggr"});
    EXPECT_TRUE(g_calls.boxes.empty());
    EXPECT_EQ(fx.save(), before);
    EXPECT_EQ(other.save(), other_before);
    DestroyWindow(second);
    DestroyWindow(dialog);
    RemoveDirectoryA(folder.c_str());
}

// The error box runs a modal loop; the host may close the dialog or destroy
// the instance meanwhile, and nothing is touched afterwards.
TEST_F(Drops, HostActsWhileTheErrorBoxIsOpen)
{
    write_text("bad.ggr", "GIMP Gradient\nnot a count\n");
    for (Host action : {Host::DestroyInstance, Host::DestroyDialog}) {
        SCOPED_TRACE(action == Host::DestroyInstance ? "destroy the instance" : "destroy the dialog");
        auto fx = std::make_unique<Instance>();
        HWND dialog = open(*fx);
        ASSERT_NE(dialog, nullptr);
        const Blob before = fx->save();
        std::unique_ptr<Instance> reused;
        drop(dialog, {temp_ + "bad.ggr"}, {{Modal::Box, [&](HWND w) {
                                                if (action == Host::DestroyInstance) {
                                                    fx->destroy();
                                                    reused = std::make_unique<Instance>();
                                                } else {
                                                    DestroyWindow(dialog);
                                                }
                                                click(w, IDOK);
                                            }}});
        pump();
        if (fx->alive()) {
            EXPECT_EQ(fx->save(), before);
        }
        if (reused) {
            EXPECT_EQ(reused->save(), before);
        }
        if (IsWindow(dialog))
            DestroyWindow(dialog);
    }
}

// Every gradient the corpus script lists is dropped, and the map it gives
// must be, record for record, the native tool's conversion of the same file
// (HUEGRADE_DROP_MANIFEST: lines of "source<TAB>expected.hgd", Windows paths).
TEST_F(Drops, CorpusGivesTheNativeToolsMaps)
{
    std::vector<std::pair<std::string, Blob>> corpus;
    if (!read_manifest("HUEGRADE_DROP_MANIFEST", corpus))
        GTEST_SKIP() << "no manifest (HUEGRADE_DROP_MANIFEST): run through drop_corpus.sh";
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    select(dialog, 1023, 2);
    int files = 0, differ = 0;
    for (const auto& [source, expected] : corpus) {
        ASSERT_GE(expected.size(), 8u) << source;
        drop(dialog, {source});
        ++files;
        const Preset now = decode(fx.save());
        const std::vector<Point>& got = now.maps[2].points;
        const Blob as_file = map_file(static_cast<int32_t>(got.size()), got);
        if (as_file != expected && differ++ < 10)
            ADD_FAILURE() << source << ": " << describe(got);
        if (!g_calls.boxes.empty() && differ++ < 10)
            ADD_FAILURE() << source << ": " << g_calls.boxes[0].text;
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(differ, 0) << "of " << files << " files";
    std::printf("  %d gradient files dropped, %d differ from the native tool\n", files, differ);
    DestroyWindow(dialog);
}

// ---- The host's process state ----

// The thread's floating-point controls as the host sees them: the x87
// control word and MXCSR without its sticky flags, which the system's own
// code may raise between two reads.
struct FloatControls {
    uint16_t x87 = 0;
    uint32_t mxcsr = 0;
    bool operator==(const FloatControls& o) const { return x87 == o.x87 && mxcsr == o.mxcsr; }
};

FloatControls float_controls()
{
    FloatControls c;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(c.x87), "=m"(c.mxcsr));
    c.mxcsr &= ~0x3Fu;
    return c;
}

void set_float_controls(const FloatControls& c)
{
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(c.x87), "m"(c.mxcsr) : "memory");
}

std::string hex_controls(const FloatControls& c)
{
    char text[64];
    std::snprintf(text, sizeof text, "x87 %04x, MXCSR %04x", c.x87, static_cast<unsigned>(c.mxcsr));
    return text;
}

// A state a host, or another module in its process, may leave: the C
// runtime's locale (the module shares the runtime DLL) or the calling
// thread's floating-point controls. `enter` sets it and says what it set,
// empty when the runtime refuses it.
struct HostState {
    const char* name;
    std::string (*enter)();
};

// The first of the names that the runtime's setlocale takes.
std::string decimal_comma_locale(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (const char* set = std::setlocale(LC_ALL, name))
            return std::string(set) + ", decimal point '" + std::localeconv()->decimal_point + "'";
    return "";
}

const HostState kHostStates[] = {
    {"German locale", [] { return decimal_comma_locale({"German_Germany.1252", "German", "de-DE", "deu"}); }},
    {"French locale", [] { return decimal_comma_locale({"French_France.1252", "French", "fr-FR", "fra"}); }},
    // As graphics and game libraries leave it: on 32-bit x86 the runtime
    // sets the x87 unit and SSE alike.
    {"rounding toward zero", [] {
         _controlfp(_RC_CHOP, _MCW_RC);
         return hex_controls(float_controls());
     }},
    {"SSE flush-to-zero and denormals-are-zero", [] {
         FloatControls c = float_controls();
         c.mxcsr |= 0x8040;
         set_float_controls(c);
         return hex_controls(float_controls());
     }},
    {"x87 24-bit precision", [] {
         FloatControls c = float_controls();
         c.x87 &= ~0x0300;
         set_float_controls(c);
         return hex_controls(float_controls());
     }},
};

// The corpus again, dropped in each of those states: every map is still the
// native tool's, and every drop gives the host's thread its floating-point
// controls back as they were.
TEST_F(Drops, CorpusGivesTheToolsMapsWhateverTheHostsState)
{
    std::vector<std::pair<std::string, Blob>> corpus;
    if (!read_manifest("HUEGRADE_DROP_MANIFEST", corpus))
        GTEST_SKIP() << "no manifest (HUEGRADE_DROP_MANIFEST): run through drop_corpus.sh";
    ASSERT_FALSE(corpus.empty());
    Instance fx;
    HWND dialog = open(fx);
    ASSERT_NE(dialog, nullptr);
    select(dialog, 1023, 2);
    const FloatControls plain = float_controls();
    for (const HostState& state : kHostStates) {
        SCOPED_TRACE(state.name);
        const std::string set = state.enter();
        if (set.empty()) {
            ADD_FAILURE() << "the runtime takes none of the names";
            continue;
        }
        if (std::strstr(state.name, "locale")) {
            EXPECT_STREQ(std::localeconv()->decimal_point, ",") << set;
        } else {
            EXPECT_FALSE(float_controls() == plain) << set;
        }
        int differ = 0, changed = 0;
        for (const auto& [source, expected] : corpus) {
            const FloatControls before = float_controls();
            drop(dialog, {source});
            const FloatControls after = float_controls();
            const std::vector<Point> got = decode(fx.save()).maps[2].points;
            if (map_file(static_cast<int32_t>(got.size()), got) != expected || !g_calls.boxes.empty()) {
                const size_t points = expected.size() >= 8 ? (expected.size() - 8) / 12 : 0;
                std::printf("    %s: %s\n", source.c_str(),
                            g_calls.boxes.empty()
                                ? (std::to_string(got.size()) + " points where the tool gives " + std::to_string(points))
                                      .c_str()
                                : g_calls.boxes[0].text.c_str());
                ++differ;
            }
            if (!(after == before)) {
                if (changed++ < 3)
                    ADD_FAILURE() << source << ": the drop left " << hex_controls(after) << " where the host had "
                                  << hex_controls(before);
            }
        }
        std::printf("  %s (%s): %zu files dropped, %d differ from the native tool, %d changed the host's "
                    "floating-point controls\n",
                    state.name, set.c_str(), corpus.size(), differ, changed);
        EXPECT_EQ(differ, 0) << "of " << corpus.size() << " files";
        std::setlocale(LC_ALL, "C");
        set_float_controls(plain);
    }
    DestroyWindow(dialog);
}

}  // namespace
