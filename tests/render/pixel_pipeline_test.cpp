#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "render/pixel_loops.h"
#include "render/pixel_path_choice.h"
#include "render/pixel_pipeline.h"
#include "support/reference_pixels.h"

namespace {

const char* const kKeyNames[] = {"Red", "Green", "Blue", "HalfSum", "MaxChannel", "ThirdSum"};
const char* const kOutputNames[] = {"Replace",      "Additive",     "Maximum",  "Minimum", "Half",
                                    "Subtractive1", "Subtractive2", "Multiply", "Xor",     "Adjustable"};

// Bytes skewed toward the values where saturation, signed compares and
// rounding turn: 0x00, 0xFF and the 0x7F/0x80 boundary.
uint32_t skewed_word(std::mt19937& rng)
{
    static const uint32_t edges[] = {0x00, 0xFF, 0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
    uint32_t word = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t r = rng();
        const uint32_t byte = r % 3 == 0 ? (r >> 8) & 0xFF : edges[(r >> 8) % std::size(edges)];
        word |= byte << shift;
    }
    return word;
}

MapTable random_table(std::mt19937& rng)
{
    MapTable table;
    for (uint32_t& entry : table.entry)
        entry = rng() % 2 ? skewed_word(rng) : static_cast<uint32_t>(rng());
    return table;
}

// The ways into the pixel stage: each loop path this processor runs, and
// recolor_pixels with the path it chose. All must match the reference.
struct Path {
    const char* name;
    PixelLoop (*find)(int32_t, int32_t);  // null for recolor_pixels
};

std::vector<Path> runnable_paths()
{
    std::vector<Path> paths = {{"plain", plain_pixel_loop}};
    if (cpu_pixel_path() >= kPathSse2)
        paths.push_back({"sse2", sse2_pixel_loop});
    if (cpu_pixel_path() >= kPathAvx2 && avx2_pixel_loop(0, 0)) {
        paths.push_back({"avx2-nogather", avx2_nogather_pixel_loop});
        paths.push_back({"avx2", avx2_pixel_loop});
    }
    if (cpu_pixel_path() >= kPathAvx512 && avx512_pixel_loop(0, 0))
        paths.push_back({"avx512", avx512_pixel_loop});
    paths.push_back({"recolor_pixels", nullptr});
    return paths;
}

const std::vector<Path> kPaths = runnable_paths();

void run(const Path& path, const MapTable& table, uint32_t* frame, int32_t count, int key_mode, int output_mode,
         int level)
{
    if (path.find)
        path.find(key_mode, output_mode)(table.entry, frame, count, level);
    else
        recolor_pixels(table, frame, count, key_mode, output_mode, level);
}

const char* path_name(const Path& path)
{
    return path.name;
}

class PixelPair : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PixelPair, EveryPathMatchesTheReference)
{
    const auto [key_mode, output_mode] = GetParam();
    for (const Path& path : kPaths) {
        if (path.find) {
            ASSERT_NE(path.find(key_mode, output_mode), nullptr) << path.name;
        }
    }

    std::mt19937 rng(1000u + static_cast<uint32_t>(key_mode * 10 + output_mode));
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 20; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {23, 24, 25, 63, 64, 65, 1001});
    constexpr int kGuard = 4;  // words around the frame that must stay as they are

    for (int level : {0, 1, 127, 128, 255, static_cast<int>(rng() % 256)}) {
        const MapTable table = random_table(rng);
        for (int32_t length : lengths) {
            // Frames start at every offset from a 16-byte boundary: the host
            // promises no alignment.
            const int offset = static_cast<int>(rng() % 4);
            std::vector<uint32_t> input(static_cast<size_t>(length + offset + 2 * kGuard));
            for (uint32_t& word : input)
                word = skewed_word(rng);
            std::vector<uint32_t> expected = input;
            reference::recolor(table.entry, expected.data() + kGuard + offset, length, key_mode, output_mode, level);
            for (const Path& path : kPaths) {
                std::vector<uint32_t> frame = input;
                run(path, table, frame.data() + kGuard + offset, length, key_mode, output_mode, level);
                ASSERT_EQ(frame, expected) << path_name(path) << ", length " << length << ", level " << level;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, PixelPair, ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 10)),
                         [](const auto& info) {
                             return std::string(kKeyNames[std::get<0>(info.param)]) + "_" +
                                    kOutputNames[std::get<1>(info.param)];
                         });

// The keys over every red and green byte with a handful of blue bytes: the
// identity table with Replace writes each pixel's key back.
class PixelKey : public ::testing::TestWithParam<int> {};

TEST_P(PixelKey, CoversTheWholeByteGrid)
{
    const int key_mode = GetParam();
    MapTable identity;
    for (uint32_t k = 0; k < 256; ++k)
        identity.entry[k] = k;
    std::vector<uint32_t> frame;
    for (uint32_t blue : {0u, 1u, 2u, 127u, 128u, 253u, 254u, 255u})
        for (uint32_t red = 0; red < 256; ++red)
            for (uint32_t green = 0; green < 256; ++green)
                frame.push_back(0xA5000000u | red << 16 | green << 8 | blue);
    std::vector<uint32_t> expected;
    for (uint32_t p : frame)
        expected.push_back(static_cast<uint32_t>(reference::key(p, key_mode)));
    for (const Path& path : kPaths) {
        std::vector<uint32_t> keys = frame;
        run(path, identity, keys.data(), static_cast<int32_t>(keys.size()), key_mode, 0, 0);
        EXPECT_EQ(keys, expected) << path_name(path);
    }
}

INSTANTIATE_TEST_SUITE_P(AllKeys, PixelKey, ::testing::Range(0, 6),
                         [](const auto& info) { return std::string(kKeyNames[info.param]); });

TEST(RecolorPixels, ModesOutOfRangeLeaveTheFrame)
{
    std::mt19937 rng(3);
    const MapTable table = random_table(rng);
    const std::pair<int32_t, int32_t> modes[] = {{6, 0}, {0, 10}, {-1, 0}, {0, -1}, {6, 10}, {5, 10},
                                                  {6, 9}, {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MIN}};
    std::vector<uint32_t> input(37);
    for (uint32_t& word : input)
        word = skewed_word(rng);
    for (const auto& [key_mode, output_mode] : modes) {
        SCOPED_TRACE(std::to_string(key_mode) + ", " + std::to_string(output_mode));
        for (int32_t path = 0; path < kPixelPathCount; ++path)
            EXPECT_EQ(pixel_loop(static_cast<PixelPath>(path), key_mode, output_mode), nullptr);
        std::vector<uint32_t> frame = input;
        recolor_pixels(table, frame.data(), static_cast<int32_t>(frame.size()), key_mode, output_mode, 128);
        EXPECT_EQ(frame, input);
    }
}

TEST(RecolorPixels, CountOfZeroOrLessTouchesNothing)
{
    MapTable table;
    std::fill(std::begin(table.entry), std::end(table.entry), 0x00ABCDEFu);
    for (int32_t count : {0, -1, -4, INT_MIN}) {
        std::vector<uint32_t> frame(8, 0x12345678u);
        recolor_pixels(table, frame.data(), count, 0, 0, 0);
        EXPECT_EQ(frame, std::vector<uint32_t>(8, 0x12345678u)) << count;
    }
    recolor_pixels(table, nullptr, 0, 0, 0, 0);
}

TEST(RecolorPixels, AdjustLevelIsClampedIntoRange)
{
    std::mt19937 rng(5);
    const MapTable table = random_table(rng);
    std::vector<uint32_t> input(21);
    for (uint32_t& word : input)
        word = skewed_word(rng);
    const std::pair<int32_t, int> levels[] = {{-1, 0}, {-1000, 0}, {INT_MIN, 0}, {256, 255}, {300, 255}, {INT_MAX, 255}};
    for (const auto& [level, clamped] : levels) {
        for (int key_mode = 0; key_mode < 6; ++key_mode) {
            std::vector<uint32_t> frame = input, expected = input;
            recolor_pixels(table, frame.data(), static_cast<int32_t>(frame.size()), key_mode, 9, level);
            reference::recolor(table.entry, expected.data(), static_cast<int32_t>(expected.size()), key_mode, 9, clamped);
            EXPECT_EQ(frame, expected) << "level " << level << ", key mode " << key_mode;
        }
    }
}

struct KeyCase {
    uint32_t pixel;
    int keys[6];  // key modes 0-5
};

TEST(PixelKeys, Examples)
{
    const KeyCase cases[] = {
        {0x00FFFFFFu, {255, 255, 255, 255, 255, 255}},
        {0x00808080u, {128, 128, 128, 192, 128, 128}},
        {0x00FF00FFu, {255, 0, 255, 255, 255, 170}},
        {0x00000101u, {0, 1, 1, 1, 1, 0}},
        {0x00010203u, {1, 2, 3, 3, 3, 2}},
        {0xFF000000u, {0, 0, 0, 0, 0, 0}},
    };
    MapTable identity;
    for (uint32_t k = 0; k < 256; ++k)
        identity.entry[k] = k;
    for (const KeyCase& c : cases) {
        for (int key_mode = 0; key_mode < 6; ++key_mode) {
            for (const Path& path : kPaths) {
                std::vector<uint32_t> frame(5, c.pixel);  // one vector step and a scalar tail
                run(path, identity, frame.data(), 5, key_mode, 0, 0);
                EXPECT_EQ(frame, std::vector<uint32_t>(5, static_cast<uint32_t>(c.keys[key_mode])))
                    << std::hex << c.pixel << std::dec << ", key mode " << key_mode << ", " << path_name(path);
            }
        }
    }
}

struct OutputCase {
    const char* what;
    int output_mode;
    int level;
    uint32_t entry, pixel, expected;  // 0xTTRRGGBB
};

// A table of one color gives every key the same entry, so every key mode must
// give the same result: the combination does not depend on how the key came.
TEST(PixelOutputs, ExamplesUnderEveryKeyMode)
{
    const OutputCase cases[] = {
        {"white times white", 7, 0, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FEFEFEu},
        {"half of red and black", 4, 0, 0x00FF0000u, 0x00000000u, 0x007F0000u},
        {"half of black and a top byte", 4, 0, 0x00000000u, 0x7F123456u, 0x3F091A2Bu},
        {"additive saturates", 1, 0, 0x00808080u, 0x00808080u, 0x00FFFFFFu},
        {"subtractive 1", 5, 0, 0x00203010u, 0x00102030u, 0x00000020u},
        {"subtractive 2", 6, 0, 0x00203010u, 0x00102030u, 0x00101000u},
        {"adjustable 0 white", 9, 0, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu},
        {"adjustable white over black 128", 9, 128, 0x00FFFFFFu, 0x00000000u, 0x007F7F7Fu},
        {"adjustable white over black 255", 9, 255, 0x00FFFFFFu, 0x00000000u, 0x00FEFEFEu},
        {"adjustable 0 keeps the pixel", 9, 0, 0x00123456u, 0x7F654321u, 0x7F654321u},
        {"adjustable 128", 9, 128, 0x00123456u, 0x7F654321u, 0x3F3B3B3Bu},
        {"adjustable 255", 9, 255, 0x00123456u, 0x7F654321u, 0x00113355u},
        {"maximum keeps a positive top", 2, 0, 0x00000000u, 0x40123456u, 0x40123456u},
        {"maximum drops a negative top", 2, 0, 0x00000000u, 0x80123456u, 0x00123456u},
        {"minimum keeps a positive top", 3, 0, 0x00FFFFFFu, 0x40123456u, 0x40123456u},
        {"minimum drops a negative top", 3, 0, 0x00FFFFFFu, 0xC0123456u, 0x00123456u},
        {"xor of equals", 8, 0, 0x5A123456u, 0x5A123456u, 0x00000000u},
        {"xor with white", 8, 0, 0x00FFFFFFu, 0x12345678u, 0x12CBA987u},
        {"replace takes all 32 bits", 0, 0, 0x00ABCDEFu, 0x7F123456u, 0x00ABCDEFu},
    };
    std::vector<OutputCase> all(std::begin(cases), std::end(cases));
    for (int level = 1; level <= 255; ++level)
        all.push_back({"adjustable white over white", 9, level, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FEFEFEu});

    for (const OutputCase& c : all) {
        MapTable table;
        std::fill(std::begin(table.entry), std::end(table.entry), c.entry);
        for (int key_mode = 0; key_mode < 6; ++key_mode) {
            for (const Path& path : kPaths) {
                std::vector<uint32_t> frame(5, c.pixel);
                run(path, table, frame.data(), 5, key_mode, c.output_mode, c.level);
                EXPECT_EQ(frame, std::vector<uint32_t>(5, c.expected))
                    << c.what << " (level " << c.level << "), key mode " << key_mode << ", " << path_name(path);
            }
        }
    }
}

// Every pair of entry byte and pixel byte in every lane, top byte included,
// for each output mode (and each level of Adjustable). With the table
// entry k = k in all four bytes, a red key puts the pixel's red byte a as the
// entry byte of every lane, so the green, blue and top lanes of pixel
// (b, a, b, b) see the pair (a, b); a green key does the same for red.
class PixelBytePairs : public ::testing::TestWithParam<int> {};

TEST_P(PixelBytePairs, EveryLaneEveryPair)
{
    const int output_mode = GetParam();
    MapTable spread;
    for (uint32_t k = 0; k < 256; ++k)
        spread.entry[k] = k * 0x01010101u;
    struct Layout {
        int key_mode;
        int key_shift;  // where the pixel carries a
    };
    const Layout layouts[] = {{0, 16}, {1, 8}};
    std::vector<uint32_t> input;
    input.reserve(2 * 65536);
    for (const Layout& layout : layouts)
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t b = 0; b < 256; ++b)
                input.push_back((b * 0x01010101u & ~(0xFFu << layout.key_shift)) | a << layout.key_shift);
    const int32_t half = 65536;

    const int last_level = output_mode == kOutAdjustable ? 255 : 0;
    std::vector<uint32_t> expected(input.size()), frame(input.size());
    for (int level = 0; level <= last_level; ++level) {
        for (size_t i = 0; i < input.size(); ++i) {
            const int key_mode = layouts[i / half].key_mode;
            expected[i] = reference::combine(spread.entry[reference::key(input[i], key_mode)], input[i], output_mode, level);
        }
        for (const Path& path : kPaths) {
            frame = input;
            for (int l = 0; l < 2; ++l)
                run(path, spread, frame.data() + l * half, half, layouts[l].key_mode, output_mode, level);
            // One message per path and level at most, not one per pixel.
            const auto wrong = std::mismatch(frame.begin(), frame.end(), expected.begin());
            ASSERT_TRUE(wrong.first == frame.end())
                << path.name << ", level " << level << ": pixel " << std::hex << input[wrong.first - frame.begin()]
                << " gave " << *wrong.first << ", expected " << *wrong.second;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllOutputs, PixelBytePairs, ::testing::Range(0, 10),
                         [](const auto& info) { return std::string(kOutputNames[info.param]); });

// Every one of the 2^24 colours, under each key mode: the identity table with
// Replace writes each pixel's key back. The top bytes vary so that none can
// leak into a key.
class PixelKeyAllColours : public ::testing::TestWithParam<int> {};

TEST_P(PixelKeyAllColours, EveryColour)
{
    const int key_mode = GetParam();
    MapTable identity;
    for (uint32_t k = 0; k < 256; ++k)
        identity.entry[k] = k;
    constexpr int32_t kColours = 1 << 24;
    std::vector<uint32_t> input(kColours), expected(kColours);
    for (uint32_t c = 0; c < kColours; ++c) {
        input[c] = (c * 2654435761u & 0xFF000000u) | c;
        expected[c] = static_cast<uint32_t>(reference::key(c, key_mode));
    }
    std::vector<uint32_t> frame;
    for (const Path& path : kPaths) {
        frame = input;
        run(path, identity, frame.data(), kColours, key_mode, kOutReplace, 0);
        const auto wrong = std::mismatch(frame.begin(), frame.end(), expected.begin());
        ASSERT_TRUE(wrong.first == frame.end()) << path.name << ": colour " << std::hex
                                                << (wrong.first - frame.begin()) << " gave key " << *wrong.first
                                                << ", expected " << *wrong.second;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKeys, PixelKeyAllColours, ::testing::Range(0, 6),
                         [](const auto& info) { return std::string(kKeyNames[info.param]); });

TEST(PixelPathChoice, CapNamesAPathOrLeavesTheBest)
{
    struct Case {
        PixelPath best;
        const char* cap;
        PixelPath capped;
        int32_t forced;  // -1: measured
    };
    const Case cases[] = {
        {kPathAvx2, nullptr, kPathAvx2, -1},
        {kPathAvx2, "", kPathAvx2, -1},
        {kPathAvx2, "auto", kPathAvx2, -1},
        {kPathAvx2, "plain", kPathPlain, kPathPlain},
        {kPathAvx2, "sse2", kPathSse2, kPathSse2},
        {kPathAvx2, "avx2-nogather", kPathAvx2NoGather, kPathAvx2NoGather},
        {kPathAvx2, "avx2", kPathAvx2, kPathAvx2},
        {kPathSse2, "avx2", kPathSse2, kPathSse2},
        {kPathSse2, "avx2-nogather", kPathSse2, kPathSse2},
        {kPathPlain, "avx2", kPathPlain, kPathPlain},
        {kPathSse2, "SSE2", kPathSse2, -1},
        {kPathAvx2, "avx512", kPathAvx2, kPathAvx2},
        {kPathAvx512, nullptr, kPathAvx512, -1},
        {kPathAvx512, "avx512", kPathAvx512, kPathAvx512},
        {kPathAvx512, "avx2", kPathAvx2, kPathAvx2},
        {kPathSse2, "avx512", kPathSse2, kPathSse2},
        {kPathAvx512, "avx512 ", kPathAvx512, -1},
        {kPathAvx512, "AVX512", kPathAvx512, -1},
        {kPathAvx2, "sse2 ", kPathAvx2, -1},
        {kPathAvx2, "avx2-", kPathAvx2, -1},
        {kPathSse2, "plain", kPathPlain, kPathPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pixel_path_name(c.best)) + " capped by \"" + (c.cap ? c.cap : "(unset)") + "\"");
        EXPECT_EQ(capped_pixel_path(c.best, c.cap), c.capped);
        EXPECT_EQ(forced_pixel_path(c.best, c.cap), c.forced);
    }
    for (int32_t path = 0; path < kPixelPathCount; ++path)
        EXPECT_EQ(pixel_path_named(pixel_path_name(static_cast<PixelPath>(path))), path);
}

// The choice by measuring, on stand-in loops that cost what a test says in
// ticks of a fake clock: no real speed is asserted anywhere.
namespace fake {

uint64_t g_now = 0;
uint64_t g_cost[kPixelPathCount];   // ticks per run of each path's loop
uint64_t g_extra[kPixelPathCount];  // added once, to the next run: a preemption
int g_runs[kPixelPathCount];

uint64_t clock() { return g_now; }

template <int path>
void loop(const uint32_t*, uint32_t*, int32_t, uint32_t)
{
    g_now += g_cost[path] + g_extra[path];
    g_extra[path] = 0;
    ++g_runs[path];
}

PixelLoop find(PixelPath path, int32_t, int32_t)
{
    static const PixelLoop loops[] = {loop<0>, loop<1>, loop<2>, loop<3>, loop<4>};
    static_assert(std::size(loops) == kPixelPathCount);
    return loops[path];
}

// Sse2 and Avx2 only: a build or a pair without the others.
PixelLoop find_gapped(PixelPath path, int32_t key_mode, int32_t output_mode)
{
    return path == kPathSse2 || path == kPathAvx2 ? find(path, key_mode, output_mode) : nullptr;
}

void reset(std::initializer_list<uint64_t> costs)
{
    std::fill(std::begin(g_cost), std::end(g_cost), 0);
    std::copy(costs.begin(), costs.end(), g_cost);
    std::fill(std::begin(g_extra), std::end(g_extra), 0);
    std::fill(std::begin(g_runs), std::end(g_runs), 0);
}

}  // namespace fake

TEST(PixelPathChoice, MeasuringKeepsTheFastestAndOnTiesTheNarrower)
{
    struct Case {
        const char* what;
        std::initializer_list<uint64_t> costs;  // plain, sse2, avx2-nogather, avx2, avx512
        PixelPath best;
        LoopFinder find;
        PixelPath chosen;
    };
    const Case cases[] = {
        {"fast gathers", {900, 200, 150, 100}, kPathAvx2, fake::find, kPathAvx2},
        {"slow gathers", {900, 200, 100, 150}, kPathAvx2, fake::find, kPathAvx2NoGather},
        {"gathers slower than SSE2", {900, 200, 210, 250}, kPathAvx2, fake::find, kPathSse2},
        {"plain fastest", {90, 200, 210, 250}, kPathAvx2, fake::find, kPathPlain},
        {"all tied", {100, 100, 100, 100}, kPathAvx2, fake::find, kPathPlain},
        {"wider tied", {900, 100, 100, 100}, kPathAvx2, fake::find, kPathSse2},
        {"gather ties the loads", {900, 200, 100, 100}, kPathAvx2, fake::find, kPathAvx2NoGather},
        {"one tick decides", {900, 101, 100, 101}, kPathAvx2, fake::find, kPathAvx2NoGather},
        {"processor without AVX2", {900, 200, 100, 50}, kPathSse2, fake::find, kPathSse2},
        {"processor without SSE2", {900, 200, 100, 50}, kPathPlain, fake::find, kPathPlain},
        {"paths without loops skipped", {10, 200, 1, 150}, kPathAvx2, fake::find_gapped, kPathAvx2},
        {"lookups in registers", {900, 200, 100, 150, 40}, kPathAvx512, fake::find, kPathAvx512},
        {"lookups in registers slower", {900, 200, 100, 150, 120}, kPathAvx512, fake::find, kPathAvx2NoGather},
        {"processor without AVX-512 VBMI", {900, 200, 100, 150, 1}, kPathAvx2, fake::find, kPathAvx2NoGather},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset(c.costs);
        EXPECT_EQ(choose_pair_path(c.best, -1, 0, 0, nullptr, c.find, fake::clock), c.chosen);
        // Every candidate ran once untimed and then every round, and nothing
        // above the processor's best ran.
        for (int32_t path = 0; path < kPixelPathCount; ++path) {
            const bool candidate = path <= c.best && c.find(static_cast<PixelPath>(path), 0, 0);
            EXPECT_EQ(fake::g_runs[path], candidate && c.best > kPathPlain ? 1 + kMeasureRounds * kMeasurePasses : 0)
                << path;
        }
    }
}

// One run of one loop, in any round (the untimed first run included), moves
// the clock differently: a preemption stretches a run of the fastest loop, or
// a clock jump (a thread moved to a core whose counter lags) makes a slow
// loop's round look the shortest of all. Neither changes the choice.
TEST(PixelPathChoice, OneDisturbedRoundDecidesNothing)
{
    static int disturbed_run;
    static int disturbed_path;
    static int64_t disturbed_delta;  // the clock's move in that run, in place of the loop's cost
    const LoopFinder find = [](PixelPath path, int32_t, int32_t) -> PixelLoop {
        static const PixelLoop loops[] = {fake::loop<0>, fake::loop<1>, fake::loop<2>, fake::loop<3>, fake::loop<4>};
        if (path != disturbed_path)
            return loops[path];
        return [](const uint32_t*, uint32_t*, int32_t, uint32_t) {
            const int run = fake::g_runs[disturbed_path]++;
            fake::g_now += run == disturbed_run ? static_cast<uint64_t>(disturbed_delta) : fake::g_cost[disturbed_path];
        };
    };
    struct Case {
        const char* what;
        int path;
        int64_t delta;
    };
    // Costs 900, 200, 150 and 100 per run, two runs a round: a round of
    // plain with the jump measures 900 - 850 = 50, below avx2's 200.
    const Case cases[] = {{"fastest preempted", kPathAvx2, 100000},
                          {"plain's clock jumps back", kPathPlain, -850},
                          {"sse2's clock jumps back", kPathSse2, -190}};
    for (const Case& c : cases) {
        for (int run = 0; run < 1 + kMeasureRounds * kMeasurePasses; ++run) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
            fake::reset({900, 200, 150, 100});
            fake::g_now = 1u << 30;
            disturbed_path = c.path, disturbed_run = run, disturbed_delta = c.delta;
            EXPECT_EQ(choose_pair_path(kPathAvx2, -1, 0, 0, nullptr, find, fake::clock), kPathAvx2);
        }
    }
}

TEST(PixelPathChoice, ForcedPathIsNotMeasured)
{
    for (int32_t forced = 0; forced < kPixelPathCount; ++forced) {
        fake::reset({900, 200, 150, 100});
        EXPECT_EQ(choose_pair_path(kPathAvx2, forced, 3, 4, nullptr, fake::find, fake::clock), forced);
        for (int runs : fake::g_runs)
            EXPECT_EQ(runs, 0);
    }
}

// The real loops on the real clock: only that the measuring frame is the
// loops' own and every pair gets a path this processor runs, kept for good.
TEST(PixelPathChoice, EachPairKeepsItsPathForTheProcess)
{
    std::mt19937 rng(11);
    const MapTable table = random_table(rng);
    const MapTable copy = table;
    const int32_t forced = forced_pixel_path(cpu_pixel_path(), std::getenv("HUEGRADE_SIMD"));
    std::vector<int> seen(kPixelPathCount);
    for (int k = 0; k < kKeyModeCount; ++k) {
        for (int o = 0; o < kOutputModeCount; ++o) {
            const PixelPath path = pair_pixel_path(k, o, table.entry);
            EXPECT_LE(path, cpu_pixel_path());
            if (forced >= 0) {
                EXPECT_EQ(path, forced);
            }
            EXPECT_EQ(g_pair_paths[k][o], path + 1);
            EXPECT_EQ(pair_pixel_path(k, o, nullptr), path);  // kept: no second measuring
            ++seen[path];
        }
    }
    EXPECT_TRUE(std::equal(std::begin(table.entry), std::end(table.entry), std::begin(copy.entry)));
    std::printf("pixel paths chosen (processor: %s):", pixel_path_name(cpu_pixel_path()));
    for (int32_t path = 0; path < kPixelPathCount; ++path)
        std::printf(" %s %d", pixel_path_name(static_cast<PixelPath>(path)), seen[path]);
    std::printf("\n");
}

// Where the processor check offers the AVX-512 loops, the tests above run
// them beside the others; elsewhere make test-avx512 runs them under Bochs.
TEST(PixelPathChoice, Avx512LoopsRunWhereOffered)
{
    if (cpu_pixel_path() < kPathAvx512)
        GTEST_SKIP() << "no AVX-512 VBMI on this processor (or its system saves no zmm state): the AVX-512 loops "
                        "are not run here; make test-avx512 proves them as 32-bit code under Bochs";
    for (int k = 0; k < kKeyModeCount; ++k)
        for (int o = 0; o < kOutputModeCount; ++o)
            EXPECT_NE(avx512_pixel_loop(k, o), nullptr);
    EXPECT_EQ(kPaths[kPaths.size() - 2].name, std::string("avx512"));
}

TEST(PixelPathChoice, ProcessorPath)
{
    EXPECT_EQ(cpu_has_sse2(), cpu_pixel_path() >= kPathSse2);
#if defined(__x86_64__)
    EXPECT_GE(cpu_pixel_path(), kPathSse2);  // part of the 64-bit instruction set
#endif
    // Runs on an emulated processor name the path it must find.
    if (const char* expected = std::getenv("HUEGRADE_EXPECT_CPU_PATH")) {
        EXPECT_STREQ(pixel_path_name(cpu_pixel_path()), expected);
    }
}

// Every vector loop's bound, at the top of the count range. No frame of
// INT32_MAX pixels can be made, so the helper the loops share is driven from
// near the end: blocks of 8 while 8 pixels are left, then single pixels, and
// never an index at or past the count.
TEST(PixelLoopBound, BlocksStopShortOfTheLargestCounts)
{
    for (int32_t count : {INT32_MAX, INT32_MAX - 1, INT32_MAX - 4, INT32_MAX - 7, INT32_MAX - 8, INT32_MAX - 9, 37}) {
        SCOPED_TRACE(count);
        const int32_t begin = count - 37;  // four blocks and five pixels
        std::vector<int32_t> blocks, pixels;
        for_each_block<8>(
            begin, count, [&](int32_t i) { blocks.push_back(i); }, [&](int32_t i) { pixels.push_back(i); });
        EXPECT_EQ(blocks, (std::vector<int32_t>{begin, begin + 8, begin + 16, begin + 24}));
        EXPECT_EQ(pixels, (std::vector<int32_t>{count - 5, count - 4, count - 3, count - 2, count - 1}));
    }
}

}  // namespace
