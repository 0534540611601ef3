// Drives the module the way the host does: LoadLibrary, the one export, the
// factory, and every instance operation called through a raw pointer read from
// the instance's table of virtual functions, with the host's own signatures.
// Nothing here includes the module's headers, so a slot out of place, a
// signature that drifted or a preset field that moved shows up as it would in
// the host. Preset blobs are written byte by byte from their documented layout.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reference_pixels.h"
#include "preset_blob.h"

#include "tests/windows/call_check.h"
#include "tests/windows/module_resources.h"
#include "tests/windows/window_helpers.h"

namespace {

using test_windows::module_path;

typedef void*(HOST_CDECL* FactoryFn)(char* description_out);
typedef int(HOST_CDECL* RetrFn)(HINSTANCE module, const char** id_out, FactoryFn* factory_out);

// The export and the factory are cdecl; the slots (class Instance) thiscall.
int call_export(RetrFn retr, HINSTANCE module, const char** id_out, FactoryFn* factory_out)
{
    return call_cdecl<int>(reinterpret_cast<const void*>(retr), "the export", module, id_out, factory_out);
}
void* call_factory(FactoryFn factory, char* description_out)
{
    return call_cdecl<void*>(reinterpret_cast<const void*>(factory), "the factory", description_out);
}

constexpr int kSlotCount = 9;
constexpr char kExportName[] = "_AVS_APE_RetrFunc";
constexpr char kDescription[] = "Trans / Huegrade";

HMODULE g_dll = nullptr;
FactoryFn g_factory = nullptr;

bool in_module(const void* p)
{
    const auto base = reinterpret_cast<const unsigned char*>(g_dll);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto at = static_cast<const unsigned char*>(p);
    return at >= base && at < base + nt->OptionalHeader.SizeOfImage;
}

// An instance as the host holds it: an object whose first word points at the
// table of slots.
class Instance {
public:
    Instance() : self_(g_factory ? call_factory(g_factory, nullptr) : nullptr) {}
    ~Instance()
    {
        if (self_)
            destroy();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void* self() const { return self_; }
    void** slots() const { return *static_cast<void***>(self_); }

    void* destroy()
    {
        void* gone = self_;
        self_ = nullptr;
        return call_thiscall<void*>(slot(gone, 0), "slot 0", gone, 1u);
    }
    // The first and fourth arguments belong to the host; garbage shows that
    // the effect never touches them.
    int32_t render(int32_t beat, uint32_t* frame, int32_t width, int32_t height)
    {
        return call_thiscall<int32_t>(slot(self_, 1), "slot 1", self_, reinterpret_cast<void*>(0x11), beat, frame,
                                      reinterpret_cast<void*>(0x44), width, height);
    }
    void* open_config(void* module, void* parent)
    {
        return call_thiscall<void*>(slot(self_, 2), "slot 2", self_, module, parent);
    }
    const char* description() { return call_thiscall<const char*>(slot(self_, 3), "slot 3", self_); }
    void load(const unsigned char* data, int32_t len) { call_thiscall<void>(slot(self_, 4), "slot 4", self_, data, len); }
    int32_t save(unsigned char* data) { return call_thiscall<int32_t>(slot(self_, 5), "slot 5", self_, data); }
    void bake_map(int32_t index) { call_thiscall<void>(slot(self_, 6), "slot 6", self_, index); }

private:
    static const void* slot(void* self, int index) { return (*static_cast<void***>(self))[index]; }

    void* self_;
};

class HostAbi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string path = module_path(HUEGRADE_MODULE_PATH);
        g_dll = LoadLibraryA(path.c_str());
        if (!g_dll)
            return;
        check_procedures_of(g_dll);
        // Every block the module takes from here on is counted, and on
        // 32-bit x86 lies 8 bytes past a 16-byte boundary.
        uncounted_ = resources::watch_resources(g_dll);
        auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(g_dll, kExportName)));
        const char* id = nullptr;
        if (retr)
            call_export(retr, g_dll, &id, &g_factory);
    }

    static inline std::vector<std::string> uncounted_;

    void SetUp() override
    {
        ASSERT_NE(g_dll, nullptr) << "LoadLibraryA failed: " << GetLastError();
        ASSERT_NE(g_factory, nullptr) << "no factory from " << kExportName;
    }

    // Every call into the module kept the host's conventions.
    void TearDown() override
    {
        for (const std::string& fault : take_call_faults())
            ADD_FAILURE() << fault;
    }
};

// ---- Preset blobs (tests/windows/preset_blob.h) ----

using namespace test_blob;

// Equal except where the layout makes bytes meaningless: the pointer words and
// whatever follows a name's terminator.
::testing::AssertionResult same_blob(const Blob& actual, const Blob& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (i >= 16 && i < kHeaderSize) {
            const size_t in_map = (i - 16) % 60;
            if (in_map >= 8 && in_map < 12)
                continue;
            if (in_map > 12) {
                const size_t name_at = i - in_map + 12;
                if (std::memchr(&expected[name_at], 0, in_map - 12))
                    continue;
            }
        }
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(actual[i]) << ", expected "
                                                 << int(expected[i]);
    }
    return ::testing::AssertionSuccess();
}

// Bytes placed right before an inaccessible page, so that reading past them
// faults instead of passing unnoticed.
class GuardedBytes {
public:
    explicit GuardedBytes(const Blob& bytes)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        const size_t body = (bytes.size() + page - 1) / page * page;
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, body + page, MEM_RESERVE | MEM_COMMIT,
                                                         PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base_ + body, page, PAGE_NOACCESS, &old);
        data_ = base_ + body - bytes.size();
        if (!bytes.empty())
            std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const unsigned char* data() const { return data_; }

private:
    unsigned char* base_;
    unsigned char* data_;
};

void load(Instance& fx, const Blob& blob)
{
    GuardedBytes guarded(blob);
    fx.load(guarded.data(), static_cast<int32_t>(blob.size()));
}

// save_config into a large buffer; the bytes past the returned length must be
// left alone.
Blob save(Instance& fx)
{
    constexpr unsigned char kFill = 0xAB;
    Blob buffer(64 * 1024, kFill);
    const int32_t length = fx.save(buffer.data());
    EXPECT_GE(length, 0);
    EXPECT_LE(static_cast<size_t>(length), buffer.size());
    const size_t n = std::clamp<size_t>(length, 0, buffer.size());
    EXPECT_TRUE(std::all_of(buffer.begin() + n, buffer.end(), [](unsigned char b) { return b == kFill; }))
        << "save_config wrote past the length it returned";
    buffer.resize(n);
    return buffer;
}

// ---- Tables whose contents are known without a second implementation of
// baking: the default map, one-point maps, and gradients whose distances are
// powers of two (the fixed-point step is then exact). ----

using Table = std::array<uint32_t, 256>;

uint32_t blend(uint32_t from, uint32_t to, int weight)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t f = (from >> (8 * i)) & 0xFF, t = (to >> (8 * i)) & 0xFF;
        out |= ((t * weight + f * (256 - weight)) / 256) << (8 * i);
    }
    return out;
}

Table default_table()
{
    Table t;
    for (int k = 0; k < 256; ++k)
        t[k] = k < 2 ? 0 : static_cast<uint32_t>(k - 1) * 0x010101u;
    return t;
}

Table constant_table(uint32_t color)
{
    Table t;
    t.fill(color);
    return t;
}

// `points` in any order, distinct positions, neighbours a power of two apart.
Table power_of_two_table(std::vector<Point> points)
{
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.position < b.position; });
    Table t;
    for (int k = 0; k < 256; ++k) {
        if (k <= points.front().position) {
            t[k] = points.front().color;
        } else if (k >= points.back().position) {
            t[k] = points.back().color;
        } else {
            size_t j = 0;
            while (points[j + 1].position < k)
                ++j;
            const int a = points[j].position, d = points[j + 1].position - a;
            t[k] = blend(points[j].color, points[j + 1].color, (k - a) * 256 / d);
        }
    }
    return t;
}

std::vector<uint32_t> random_pixels(std::mt19937& rng, size_t n)
{
    std::vector<uint32_t> pixels(n);
    for (uint32_t& p : pixels)
        p = rng();
    return pixels;
}

// ---- The tests ----

TEST_F(HostAbi, ExportFactoryAndLifetime)
{
    auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(g_dll, kExportName)));
    ASSERT_NE(retr, nullptr);

    // A second call hands out the same identifier and factory.
    const char* ids[2] = {};
    FactoryFn factories[2] = {};
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(call_export(retr, g_dll, &ids[call], &factories[call]), 1);
        ASSERT_NE(ids[call], nullptr);
        EXPECT_STREQ(ids[call], "Huegrade");
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(factories[0], factories[1]);
    EXPECT_EQ(factories[0], g_factory);
    EXPECT_TRUE(in_module(ids[0]));
    EXPECT_TRUE(in_module(reinterpret_cast<const void*>(factories[0])));

    // With a buffer the factory only copies the description, NUL included.
    char buffer[64];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(call_factory(g_factory, buffer), nullptr);
    EXPECT_EQ(std::memcmp(buffer, kDescription, sizeof kDescription), 0);
    EXPECT_TRUE(std::all_of(buffer + sizeof kDescription, buffer + sizeof buffer, [](char c) { return c == 0x5A; }));

    // Every slot of a new instance leads into the module.
    Instance a, b;
    ASSERT_NE(a.self(), nullptr);
    ASSERT_NE(b.self(), nullptr);
    EXPECT_NE(a.self(), b.self());
    EXPECT_TRUE(in_module(a.slots()));
    for (int i = 0; i < kSlotCount; ++i)
        EXPECT_TRUE(in_module(a.slots()[i])) << "slot " << i;

    EXPECT_STREQ(a.description(), kDescription);
    EXPECT_EQ(a.description(), b.description());
    EXPECT_TRUE(in_module(a.description()));
    // The settings dialog is a child window: without a parent there is none.
    EXPECT_EQ(a.open_config(g_dll, nullptr), nullptr);

    // Instances keep their own state.
    Preset red, blue;
    red.maps[0].points = {{10, 0xFF0000, 0}};
    blue.maps[0].points = {{10, 0x0000FF, 0}};
    load(a, encode(red));
    load(b, encode(blue));
    uint32_t pa[3] = {1, 2, 3}, pb[3] = {1, 2, 3};
    EXPECT_EQ(a.render(0, pa, 3, 1), 0);
    EXPECT_EQ(b.render(0, pb, 3, 1), 0);
    EXPECT_EQ(pa[2], 0xFF0000u);
    EXPECT_EQ(pb[2], 0x0000FFu);

    void* self = a.self();
    EXPECT_EQ(a.destroy(), self);
    EXPECT_STREQ(b.description(), kDescription);
}

TEST_F(HostAbi, FreshInstanceSavesTheDefaultPreset)
{
    Instance fx;
    const Blob blob = save(fx);
    EXPECT_EQ(blob.size(), 688u);
    EXPECT_TRUE(same_blob(blob, encode(Preset{})));
}

// Each blob is loaded from just before an inaccessible page, then saved back.
TEST_F(HostAbi, PresetsRoundTripThroughTheSlots)
{
    Preset rich;
    rich.key_mode = 5;
    rich.output_mode = 9;
    rich.cycle_mode = 2;
    rich.adjust_level = 200;
    rich.maps[0].enabled = 0;
    rich.maps[1] = map_spec(1, {{0, 0x102030, 7}, {40, 0x0000FF, 9}, {40, 0x00FF00, 3}, {255, 0xABCDEF, 1}}, "sunset.hgd");
    rich.maps[3] = map_spec(5, {{128, 0x123456, 42}}, std::string(47, 'n'));
    rich.maps[6] = map_spec(0, {{3, 0x80000000, 0}, {3, 0x00FF0000, 2}, {200, 0x7F000000, 1}}, "top", "leftover bytes");
    for (int m = 0; m < 8; ++m)
        rich.maps[m].points_word = 0xDEADBEEF + m;

    // Unsorted records come back in the order of the bake: by position, then
    // by color compared as signed.
    Preset unsorted = rich;
    unsorted.maps[1].points = {{255, 0xABCDEF, 1}, {40, 0x0000FF, 9}, {0, 0x102030, 7}, {40, 0x00FF00, 3}};
    unsorted.maps[6].points = {{200, 0x7F000000, 1}, {3, 0x00FF0000, 2}, {3, 0x80000000, 0}};

    Blob with_trailer = encode(rich);
    with_trailer.insert(with_trailer.end(), 100, 0x77);

    Preset defaults;

    // Exactly a header, all counts 0: the settings stay, every map is the
    // default map, only Map 1 enabled, names gone.
    Preset counts_zero = rich;
    Preset counts_zero_result = defaults;
    counts_zero_result.key_mode = rich.key_mode;
    counts_zero_result.output_mode = rich.output_mode;
    counts_zero_result.cycle_mode = rich.cycle_mode;
    counts_zero_result.adjust_level = rich.adjust_level;
    for (MapSpec& map : counts_zero.maps)
        map.stored_count = 0;

    Blob short_blob(495, 0x11);

    // A count of -5: that map becomes the default map, disabled and unnamed,
    // and the records after it belong to the next map.
    Preset negative = rich;
    negative.maps[3].stored_count = -5;
    negative.maps[4] = map_spec(1, {{9, 0x0A0B0C, 4}}, "five");
    Preset negative_result = negative;
    negative_result.maps[3] = MapSpec{};
    negative_result.maps[3].enabled = 0;

    struct Case {
        const char* name;
        Blob input;
        Blob expected;
    };
    const Case cases[] = {
        {"settings, names and points as stored", encode(rich), encode(rich)},
        {"points sorted by the bake", encode(unsorted), encode(rich)},
        {"bytes after the points ignored", with_trailer, encode(rich)},
        {"empty blob", {}, encode(defaults)},
        {"495 bytes", short_blob, encode(defaults)},
        {"496 bytes with every count 0", encode(counts_zero), encode(counts_zero_result)},
        {"negative count", encode(negative), encode(negative_result)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance fx;
        load(fx, encode(rich));  // a used instance: everything must be replaced
        load(fx, c.input);
        EXPECT_TRUE(same_blob(save(fx), c.expected));
    }

    // A point section shorter than its counts may be read any way that stays
    // within the blob and leaves every map with points.
    Blob cut = encode(rich);
    cut.resize(cut.size() - 20);
    Instance fx;
    load(fx, cut);
    const Blob saved = save(fx);
    ASSERT_GE(saved.size(), kHeaderSize);
    size_t records = 0;
    for (int m = 0; m < 8; ++m) {
        int32_t count;
        std::memcpy(&count, &saved[map_header_at(m) + 4], 4);
        EXPECT_GE(count, 1);
        records += static_cast<size_t>(std::max(count, 0));
    }
    EXPECT_EQ(saved.size(), kHeaderSize + 12 * records);
}

// All 60 mode pairs and out-of-range modes, on random pixels with random top
// bytes, against the naive reference over a known table.
TEST_F(HostAbi, RenderRecolorsLikeTheReference)
{
    std::mt19937 rng(20240611);
    const std::vector<Point> all_distances = {{0, 0xFF000000, 0},   {1, 0x00FF0000, 1},   {3, 0x7F00FF00, 2},
                                              {7, 0x800000FF, 3},   {15, 0x01FFFFFF, 4},  {31, 0x00808080, 5},
                                              {63, 0xFE123456, 6},  {127, 0x00000000, 7}, {255, 0x40FFFFFF, 8}};
    const std::vector<Point> unsorted_chain = {
        {192, 0x7F00FFFF, 1}, {64, 0x00FF8000, 2}, {0, 0x800000FF, 3}, {128, 0x00102030, 4}};

    struct Case {
        const char* name;
        int map;  // the first enabled map, which is the one shown
        std::vector<Point> points;
        Table table;
    };
    const Case cases[] = {
        {"default map", 0, kDefaultPoints, default_table()},
        {"one point", 3, {{100, 0x9A123456, 0}}, constant_table(0x9A123456)},
        {"every power-of-two distance", 7, all_distances, power_of_two_table(all_distances)},
        {"unsorted, last point below 255", 5, unsorted_chain, power_of_two_table(unsorted_chain)},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preset preset;
        for (int m = 0; m < 8; ++m) {
            preset.maps[m].enabled = m >= c.map;
            preset.maps[m].points = {{0, 0x00C0FFEE, 0}};  // never shown
        }
        preset.maps[c.map].points = c.points;
        Instance fx;
        for (int key_mode = -1; key_mode <= 6; ++key_mode) {
            for (int output_mode = -1; output_mode <= 10; ++output_mode) {
                preset.key_mode = key_mode;
                preset.output_mode = output_mode;
                const int levels[] = {0, 1, 128, 255, static_cast<int>(rng() % 256)};
                preset.adjust_level = levels[rng() % 5];
                load(fx, encode(preset));

                // 131 pixels: not a multiple of any vector width, and not
                // 16-byte aligned.
                std::vector<uint32_t> storage = random_pixels(rng, 132);
                uint32_t* frame = storage.data() + 1;
                std::vector<uint32_t> expected(frame, frame + 131);
                reference::recolor(c.table.data(), expected.data(), 131, key_mode, output_mode, preset.adjust_level);
                ASSERT_EQ(fx.render(0, frame, 131, 1), 0);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), frame))
                    << "key mode " << key_mode << ", output mode " << output_mode << ", level "
                    << preset.adjust_level;
            }
        }
    }
}

// The pixel count is width x height as a signed 32-bit product; 0 or less
// touches nothing.
TEST_F(HostAbi, RenderCountsWidthTimesHeightAsSigned32Bits)
{
    struct Case {
        int32_t width, height, pixels;
    };
    const Case cases[] = {{0, 0, 0},         {0, 7, 0},          {7, 0, 0},          {-1, 7, 0},
                          {7, -1, 0},        {-2, -3, 6},        {65536, 65536, 0},  {65536, 32768, 0},
                          {INT32_MIN, 1, 0}, {5, 3, 15}};
    Preset preset;
    preset.key_mode = 4;
    preset.output_mode = 9;
    preset.adjust_level = 77;
    std::mt19937 rng(7);
    Instance fx;
    load(fx, encode(preset));
    const Table table = default_table();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        std::vector<uint32_t> frame = random_pixels(rng, 64);
        std::vector<uint32_t> expected = frame;
        reference::recolor(table.data(), expected.data(), c.pixels, 4, 9, 77);
        EXPECT_EQ(fx.render(1, frame.data(), c.width, c.height), 0);
        EXPECT_EQ(frame, expected);
    }
}

// A host that calls what it may in an odd order: render with no frame,
// save the largest blob there is into a buffer of exactly its size, and call
// the export and the factory again while instances live.
TEST_F(HostAbi, CarelessHostCalls)
{
    Instance fx;
    Preset cycling;
    cycling.cycle_mode = 2;
    cycling.maps[1] = map_spec(1, {{0, 0x0000FF, 0}});
    load(fx, encode(cycling));
    for (auto [width, height] : {std::pair{0, 0}, {0, 480}, {640, 0}, {-1, 0}})
        EXPECT_EQ(fx.render(1, nullptr, width, height), 0) << width << " x " << height;

    // Every map at the bound on points: 496 + 8 x 256 x 12 = 25072 bytes.
    Preset full;
    for (MapSpec& map : full.maps) {
        map.points.clear();
        for (int32_t i = 0; i < 256; ++i)
            map.points.push_back({i, static_cast<uint32_t>(i * 0x010203), i});
    }
    const Blob largest = encode(full);
    ASSERT_EQ(largest.size(), 25072u);
    load(fx, largest);
    GuardedBytes exact(Blob(largest.size(), 0));
    EXPECT_EQ(fx.save(const_cast<unsigned char*>(exact.data())), 25072);
    EXPECT_EQ(Blob(exact.data(), exact.data() + largest.size()), largest);

    auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(g_dll, kExportName)));
    const char* id = nullptr;
    FactoryFn factory = nullptr;
    EXPECT_EQ(call_export(retr, g_dll, &id, &factory), 1);
    EXPECT_EQ(factory, g_factory);
    Instance later;
    ASSERT_NE(later.self(), nullptr);
    EXPECT_EQ(save(later).size(), 688u);
    uint32_t pixel = 0x00050000;  // red 5: entry 5 of the full map
    EXPECT_EQ(fx.render(0, &pixel, 1, 1), 0);  // the older instance still renders its own maps
    EXPECT_EQ(pixel, 5u * 0x010203u);
}

// Calling bake_map on maps that are already baked changes neither the preset
// nor what is drawn.
TEST_F(HostAbi, BakeSlotKeepsMapsAndTables)
{
    Preset preset;
    preset.key_mode = 3;
    preset.maps[0].points = {{64, 0x00FF8000, 2}, {0, 0x800000FF, 3}, {128, 0x00102030, 4}};
    preset.maps[2] = map_spec(1, {{5, 0x010203, 0}}, "x");
    Instance fx;
    load(fx, encode(preset));
    const Blob before = save(fx);
    std::mt19937 rng(3);
    const std::vector<uint32_t> input = random_pixels(rng, 50);
    std::vector<uint32_t> drawn = input;
    fx.render(0, drawn.data(), 50, 1);

    for (int round = 0; round < 2; ++round)
        for (int m = 0; m < 8; ++m)
            fx.bake_map(m);

    EXPECT_TRUE(same_blob(save(fx), before));
    std::vector<uint32_t> again = input;
    fx.render(0, again.data(), 50, 1);
    EXPECT_EQ(again, drawn);
}

// ---- Cycling, seen in pixels: every map is one color, the output mode is
// Replace, so each pixel shows the frame table's single color. ----

// Black and white maps in sequence: the literal crossfade of a switch.
TEST_F(HostAbi, CrossfadeTakes32Frames)
{
    Preset preset;
    preset.cycle_mode = 2;
    preset.maps[0] = map_spec(1, {{0, 0x000000, 0}});
    preset.maps[1] = map_spec(1, {{0, 0xFFFFFF, 0}});
    Instance fx;
    load(fx, encode(preset));
    auto shown = [&fx](bool beat) {
        uint32_t pixel = 0x12345678;
        fx.render(beat, &pixel, 1, 1);
        return pixel;
    };

    EXPECT_EQ(shown(true), 0x000000u);  // the beat frame: old target, fading to white
    EXPECT_EQ(shown(false), 0x070707u);
    for (int f = 2; f < 16; ++f)
        shown(false);
    EXPECT_EQ(shown(false), 0x7F7F7Fu);  // weight 128
    for (int f = 17; f < 31; ++f)
        shown(false);
    EXPECT_EQ(shown(false), 0xF7F7F7u);  // weight 248
    EXPECT_EQ(shown(false), 0xFFFFFFu);  // the 32nd frame: the target alone
    EXPECT_EQ(shown(false), 0xFFFFFFu);

    EXPECT_EQ(shown(true), 0xFFFFFFu);  // back towards black
    EXPECT_EQ(shown(false), 0xF7F7F7u);
    for (int f = 2; f < 16; ++f)
        shown(false);
    EXPECT_EQ(shown(false), 0x7F7F7Fu);
    // A beat halfway: the old target at once, and a new fade from it.
    EXPECT_EQ(shown(true), 0x000000u);
    EXPECT_EQ(shown(false), 0x070707u);
}

// The cycling stage as a model: current map, target and fade. In random mode
// a target is unknown until a frame shows it; the model then learns it, which
// works because the map colors are far enough apart that every candidate would
// show a different pixel.
class CycleModel {
public:
    static constexpr int kUnknown = -1;

    CycleModel(int32_t cycle_mode, const std::array<bool, 8>& enabled, const std::array<uint32_t, 8>& colors)
        : mode_(cycle_mode), enabled_(enabled), colors_(colors)
    {
        const auto first = std::find(enabled.begin(), enabled.end(), true);
        current_ = next_ = first == enabled.end() ? 0 : static_cast<int>(first - enabled.begin());
    }

    void step(bool beat)
    {
        if (mode_ == 0) {
            fade_ = 0;
            return;
        }
        fade_ = std::min(fade_ + 8, 256);
        if (beat) {
            if (std::find(enabled_.begin(), enabled_.end(), true) != enabled_.end()) {
                current_ = next_;
                if (mode_ == 1) {
                    next_ = kUnknown;
                } else {
                    do
                        next_ = (next_ + 1) % 8;
                    while (!enabled_[next_]);
                }
            }
            fade_ = 0;
        }
        if (fade_ == 256)
            current_ = next_;
    }

    // Checks the pixel against the model, learning unknown maps from it. The
    // target shows only once the fade has begun.
    ::testing::AssertionResult observe(uint32_t pixel)
    {
        const bool target_shows = fade_ != 0;
        std::vector<std::pair<int, int>> matches;
        for (int c : candidates(current_))
            for (int n : target_shows ? candidates(next_) : std::vector<int>{next_})
                if (color_for(c, n) == pixel)
                    matches.emplace_back(c, n);
        if (matches.size() != 1)
            return ::testing::AssertionFailure()
                   << std::hex << "pixel 0x" << pixel << std::dec << " matches " << matches.size()
                   << " states (current " << current_ << ", next " << next_ << ", fade " << fade_ << ")";
        if (next_ == kUnknown && target_shows)
            targets_.push_back(matches[0].second);
        current_ = matches[0].first;
        next_ = matches[0].second;
        return ::testing::AssertionSuccess();
    }

    // The random targets, as they were learned.
    const std::vector<int>& targets() const { return targets_; }

private:
    std::vector<int> candidates(int value) const
    {
        if (value != kUnknown)
            return {value};
        std::vector<int> all;
        for (int i = 0; i < 8; ++i)
            if (enabled_[i])
                all.push_back(i);
        return all;
    }

    uint32_t color_for(int current, int next) const
    {
        if (fade_ == 0 || current == next)
            return colors_[current];
        return blend(colors_[current], colors_[next], fade_);
    }

    int32_t mode_;
    std::array<bool, 8> enabled_;
    std::array<uint32_t, 8> colors_;
    int current_ = 0, next_ = 0, fade_ = 0;
    std::vector<int> targets_;
};

TEST_F(HostAbi, CyclingFollowsTheModelOverManyFrames)
{
    std::array<uint32_t, 8> colors;
    for (int i = 0; i < 8; ++i)
        colors[i] = static_cast<uint32_t>(i * 30) << 24 | static_cast<uint32_t>(i * 36) << 16 |
                    static_cast<uint32_t>(255 - i * 36) << 8 | static_cast<uint32_t>(i * 100 % 256);

    struct Case {
        const char* name;
        int32_t cycle_mode;
        std::vector<int> enabled;
    };
    const Case cases[] = {
        {"sequential", 2, {0, 2, 5}},      {"sequential, one map", 2, {2}},   {"sequential, no map", 2, {}},
        {"sequential, all maps", 2, {0, 1, 2, 3, 4, 5, 6, 7}},                {"other values are sequential", 7, {1, 6}},
        {"random", 1, {0, 2, 5}},          {"random, one map", 1, {2}},
        {"random, all maps", 1, {0, 1, 2, 3, 4, 5, 6, 7}},                    {"off", 0, {3, 5}},
    };
    // Frames of zero size still advance the cycling; random mode needs every
    // frame to see its targets.
    const std::pair<int32_t, int32_t> empty_sizes[] = {{0, 5}, {5, 0}, {-1, 5}, {65536, 65536}};

    std::mt19937 rng(99);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preset preset;
        preset.cycle_mode = c.cycle_mode;
        std::array<bool, 8> enabled{};
        for (int i = 0; i < 8; ++i) {
            enabled[i] = std::find(c.enabled.begin(), c.enabled.end(), i) != c.enabled.end();
            preset.maps[i] = map_spec(enabled[i], {{static_cast<int32_t>(i * 20), colors[i], 0}});
        }
        Instance fx;
        load(fx, encode(preset));
        CycleModel model(c.cycle_mode, enabled, colors);
        int beats = 0;
        for (int frame = 0; frame < 1500; ++frame) {
            // Single beats, and now and then a run of them.
            const bool beat = rng() % 24 == 0 || (frame % 200 >= 100 && frame % 200 < 103);
            beats += beat;
            model.step(beat);
            std::array<uint32_t, 5> pixels;
            for (uint32_t& p : pixels)
                p = rng();
            const auto before = pixels;
            if (c.cycle_mode != 1 && rng() % 8 == 0) {
                const auto [w, h] = empty_sizes[rng() % std::size(empty_sizes)];
                ASSERT_EQ(fx.render(beat, pixels.data(), w, h), 0);
                ASSERT_EQ(pixels, before) << "frame " << frame;
                continue;
            }
            ASSERT_EQ(fx.render(beat, pixels.data(), 5, 1), 0);
            for (uint32_t p : pixels)
                ASSERT_EQ(p, pixels[0]) << "frame " << frame;
            ASSERT_TRUE(model.observe(pixels[0])) << "frame " << frame;
        }
        ASSERT_GT(beats, 50);
        if (c.cycle_mode == 1) {
            // Random targets reach every enabled map.
            for (int i : c.enabled)
                EXPECT_NE(std::find(model.targets().begin(), model.targets().end(), i), model.targets().end())
                    << "map " << i << " never became the target";
        }
    }
}

#if defined(__i386__)
// An MSVC host keeps the stack only 4-byte aligned: each slot at each offset
// from a 16-byte boundary (the thunk checks ESP and the saved registers).
TEST_F(HostAbi, EverySlotAtEveryStackOffset)
{
    const Blob blob = encode(Preset{});
    std::mt19937 rng(16);
    for (int offset = 0; offset < 16; offset += 4) {
        forced_stack_offset() = offset;
        Instance fx;
        ASSERT_NE(fx.self(), nullptr);
        fx.load(blob.data(), static_cast<int32_t>(blob.size()));
        Blob saved(64 * 1024);
        EXPECT_EQ(fx.save(saved.data()), static_cast<int32_t>(blob.size()));
        fx.bake_map(0);
        EXPECT_STREQ(fx.description(), kDescription);
        EXPECT_EQ(fx.open_config(g_dll, nullptr), nullptr);
        std::vector<uint32_t> frame = random_pixels(rng, 64 * 4);
        std::vector<uint32_t> expected = frame;
        reference::recolor(default_table().data(), expected.data(), 64 * 4, 0, 0, 0);
        EXPECT_EQ(fx.render(0, frame.data(), 64, 4), 0);
        EXPECT_EQ(frame, expected) << "offset " << offset;
        fx.destroy();
    }
    forced_stack_offset() = -1;
}

// ---- The heap, counted through the module's imports ----

// Every instance's blocks go back with it, whatever it held and in whatever
// order the instances go.
TEST_F(HostAbi, DestroyedInstancesGiveEveryBlockBack)
{
    EXPECT_EQ(uncounted_, std::vector<std::string>{}) << "imports that take something the count misses";
    const resources::Counts baseline = resources::counts();
    std::mt19937 rng(41);
    {
        Instance instances[3];
        for (Instance& fx : instances) {
            Preset p;
            p.cycle_mode = 1;
            for (MapSpec& map : p.maps) {
                map.enabled = 1;
                map.points.clear();
                for (int j = 0, n = 1 + static_cast<int>(rng() % 30); j < n; ++j)
                    map.points.push_back({static_cast<int32_t>(rng() % 256), rng() & 0xFFFFFF, j});
            }
            load(fx, encode(p));
            std::vector<uint32_t> ramp(256);
            for (int k = 0; k < 256; ++k)
                ramp[k] = static_cast<uint32_t>(k) << 16;
            for (int frame = 0; frame < 40; ++frame)
                fx.render(frame % 7 == 0, ramp.data(), 256, 1);
            save(fx);
        }
        EXPECT_GT(resources::counts().n[resources::HeapBlocks], baseline.n[resources::HeapBlocks]);
        instances[1].destroy();
        instances[0].destroy();
    }
    EXPECT_EQ(resources::counts(), baseline) << resources::counts().difference(baseline);
}

// Slot 0 without the free bit destroys and keeps the instance's own block:
// exactly that one stays.
TEST_F(HostAbi, DestroyWithoutFreeingKeepsOnlyTheInstance)
{
    const resources::Counts baseline = resources::counts();
    void* self = call_factory(g_factory, nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(resources::is_counted_block(self));
    EXPECT_EQ(call_thiscall<void*>((*static_cast<void***>(self))[0], "slot 0", self, 0u), self);
    const resources::Counts after = resources::counts();
    EXPECT_EQ(after.n[resources::HeapBlocks], baseline.n[resources::HeapBlocks] + 1);
    EXPECT_TRUE(resources::is_counted_block(self));
    resources::detail::w_free(self);
    EXPECT_EQ(resources::counts(), baseline);
}

#if defined(__i386__)
// One session through every operation and every pixel loop of the path this
// run caps to, with every heap block 8 bytes past a 16-byte boundary: an
// aligned SSE access to heap data faults here (qemu checks movaps and its
// kind as the processor does), where msvcrt's heap would let most pass.
TEST_F(HostAbi, EveryLoopRunsOnAnEightByteAlignedHeap)
{
    std::mt19937 rng(51);
    Instance a, b;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(a.self()) % 16, 8u) << "the heap is not held to 8-byte alignment";
    for (Instance* fx : {&a, &b}) {
        Preset p;
        for (MapSpec& map : p.maps) {
            map.enabled = 1;
            map.points.clear();
            for (int j = 0; j < 5; ++j)
                map.points.push_back({static_cast<int32_t>(rng() % 256), rng(), j});
        }
        for (int key = 0; key < 6; ++key)
            for (int output = 0; output < 10; ++output) {
                p.key_mode = key;
                p.output_mode = output;
                p.cycle_mode = 1;
                p.adjust_level = static_cast<int32_t>(rng() % 256);
                load(*fx, encode(p));
                for (int length : {13, 64, 67}) {
                    std::vector<uint32_t> frame = random_pixels(rng, length);
                    EXPECT_EQ(fx->render(rng() % 3 == 0, frame.data(), length, 1), 0);
                }
            }
        p.key_mode = 3;
        p.output_mode = 9;
        p.cycle_mode = 2;
        load(*fx, encode(p));
        for (int frame = 0; frame < 40; ++frame) {  // crossfades
            std::vector<uint32_t> pixels = random_pixels(rng, 40);
            fx->render(frame % 17 == 0, pixels.data(), 8, 5);
        }
        fx->bake_map(3);
        load(*fx, save(*fx));
        EXPECT_STREQ(fx->description(), kDescription);
    }
}

extern "C" {
volatile LONG g_fault_seen = 0;
}
HMODULE g_faulting_module = nullptr;

// Ends the thread that faulted in the control module.
void WINAPI leave_faulted_thread()
{
    ExitThread(7);
}
LONG CALLBACK catch_control_fault(EXCEPTION_POINTERS* info)
{
    if (!g_faulting_module || !call_check_detail::in_image(g_faulting_module, info->ExceptionRecord->ExceptionAddress))
        return EXCEPTION_CONTINUE_SEARCH;
    g_fault_seen = 1;
    info->ContextRecord->Eip = reinterpret_cast<DWORD>(&leave_faulted_thread);
    return EXCEPTION_CONTINUE_EXECUTION;
}
DWORD WINAPI run_control(void* fn)
{
    return reinterpret_cast<uint32_t(HOST_CDECL*)(uint32_t)>(fn)(0x12345678u);
}

// The negative control of the heap's alignment: a module that takes new to
// give 16-byte alignment and reads a heap member with an aligned load faults
// on the 8-byte-aligned heap.
TEST(HeapChecks, CatchAnAlignedLoadOfHeapData)
{
    std::string path = HUEGRADE_BROKEN_MODULE_PATH;
    std::replace(path.begin(), path.end(), '/', '\\');
    HMODULE broken = LoadLibraryA(path.c_str());
    ASSERT_NE(broken, nullptr) << path;
    void* fn = reinterpret_cast<void*>(GetProcAddress(broken, "aligned_heap_load"));
    ASSERT_NE(fn, nullptr);
    // Its own allocator goes through the same redirection as the module's.
    void* original = nullptr;
    ASSERT_TRUE(patch_import(broken, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&resources::detail::w_malloc),
                             &original));
    ASSERT_TRUE(patch_import(broken, "msvcrt.dll", "free", reinterpret_cast<void*>(&resources::detail::w_free),
                             &original));
    ASSERT_NE(resources::detail::real_malloc, nullptr) << "the module's watch did not begin";
    g_faulting_module = broken;
    void* handler = AddVectoredExceptionHandler(1, &catch_control_fault);
    HANDLE thread = CreateThread(nullptr, 0, &run_control, fn, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    RemoveVectoredExceptionHandler(handler);
    g_faulting_module = nullptr;
    EXPECT_EQ(g_fault_seen, 1) << "the aligned load of 8-byte-aligned heap data passed (it returned " << code << ")";
    EXPECT_EQ(code, 7u);
}
#endif

// The negative control: the checks catch a cdecl slot, a slot that changes
// EBX and a cdecl window procedure, and keep the host alive through them.
TEST(CallChecks, CatchAModuleThatBreaksTheConventions)
{
    std::string path = HUEGRADE_BROKEN_MODULE_PATH;
    std::replace(path.begin(), path.end(), '/', '\\');
    HMODULE broken = LoadLibraryA(path.c_str());
    ASSERT_NE(broken, nullptr) << path;
    check_procedures_of(broken);
    take_call_faults();
    auto retr = reinterpret_cast<RetrFn>(reinterpret_cast<void*>(GetProcAddress(broken, kExportName)));
    ASSERT_NE(retr, nullptr);
    const char* id = nullptr;
    FactoryFn factory = nullptr;
    EXPECT_EQ(call_export(retr, broken, &id, &factory), 1);
    void* self = call_factory(factory, nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(take_call_faults(), std::vector<std::string>{});
    void** slots = *static_cast<void***>(self);

    auto only_fault = [](const char* expected) {
        const std::vector<std::string> faults = take_call_faults();
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_NE(faults[0].find(expected), std::string::npos) << faults[0];
    };
    call_thiscall<void>(slots[6], "slot 6", self, int32_t{0});
    only_fault("slot 6 at stack offset");
    call_thiscall<void>(slots[6], "slot 6", self, int32_t{0});
    only_fault("popped 0 bytes, not 4");
    EXPECT_STREQ(call_thiscall<const char*>(slots[3], "slot 3", self), "Trans / Broken");
    only_fault("changed EBX");

    HWND window = call_thiscall<HWND>(slots[2], "slot 2", self, static_cast<HINSTANCE>(broken), HWND{});
    ASSERT_NE(window, nullptr);
    SendMessageA(window, WM_USER, 0, 0);
    DestroyWindow(window);
    const std::vector<std::string> faults = take_call_faults();
    ASSERT_FALSE(faults.empty());
    for (const std::string& fault : faults)
        EXPECT_EQ(fault.rfind("window procedure", 0), 0u) << fault;
    EXPECT_NE(faults[0].find("popped 0 bytes, not 16"), std::string::npos) << faults[0];
    call_thiscall<void*>(slots[0], "slot 0", self, 1u);
    EXPECT_EQ(take_call_faults(), std::vector<std::string>{});
}
#endif

}  // namespace
