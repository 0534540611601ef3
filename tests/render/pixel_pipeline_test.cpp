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

// The choice by trial, on stand-in loops that cost what a test says in ticks
// of a fake clock: no real speed is asserted anywhere.
namespace fake {

uint64_t g_now = 0;
uint64_t g_cost[kPixelPathCount];  // ticks per 1024 pixels once warm
int g_cold_runs[kPixelPathCount];  // the first this many runs of a path take 4 times as long
int g_runs[kPixelPathCount];
// When set, the clock's move in one run in place of the loop's cost: a
// preemption, or a clock that jumped back.
int g_disturbed_path = -1, g_disturbed_run = -1;
int64_t g_disturbed_delta = 0;

uint64_t clock() { return g_now; }

template <int path>
void loop(const uint32_t*, uint32_t*, int32_t count, uint32_t)
{
    const int run = g_runs[path]++;
    const uint64_t warm = g_cost[path] * static_cast<uint64_t>(count) / 1024;
    if (path == g_disturbed_path && run == g_disturbed_run)
        g_now += static_cast<uint64_t>(g_disturbed_delta);
    else
        g_now += run < g_cold_runs[path] ? 4 * warm : warm;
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

void reset(std::initializer_list<uint64_t> costs, std::initializer_list<int> cold_runs = {})
{
    g_now = 1u << 30;
    std::fill(std::begin(g_cost), std::end(g_cost), 0);
    std::copy(costs.begin(), costs.end(), g_cost);
    std::fill(std::begin(g_cold_runs), std::end(g_cold_runs), 0);
    std::copy(cold_runs.begin(), cold_runs.end(), g_cold_runs);
    std::fill(std::begin(g_runs), std::end(g_runs), 0);
    g_disturbed_path = g_disturbed_run = -1;
}

int total_runs()
{
    int runs = 0;
    for (int r : g_runs)
        runs += r;
    return runs;
}

// A pair's choice from nothing, fed frames of `count` pixels until it keeps
// a path or `limit` frames have passed; the frames it took in `frames`.
struct Pair {
    int32_t chosen = 0;
    PairTrial trial = {};
    int frames = 0;

    PixelPath run(const PathChoiceSetup& setup, int32_t count = kTrialMinPixels, int limit = 100)
    {
        while (!chosen && frames < limit) {
            recolor_choosing(&chosen, &trial, setup, 0, 0, nullptr, nullptr, count, 0);
            ++frames;
        }
        return static_cast<PixelPath>(chosen - 1);
    }
};

PathChoiceSetup setup(PixelPath best, LoopFinder find = fake::find, int32_t forced = -1)
{
    return {best, forced, find, fake::clock};
}

}  // namespace fake

// The most frames a trial can take: a warm-up and kTrialRounds timed frames
// for each of four candidates (plain takes no part beside SSE2).
constexpr int kLongestTrial = 4 * (1 + kTrialRounds);

TEST(PixelPathChoice, TrialKeepsTheFastestAndOnTiesTheNarrower)
{
    struct Case {
        const char* what;
        std::initializer_list<uint64_t> costs;  // plain, sse2, avx2-nogather, avx2, avx512
        PixelPath best;
        LoopFinder find;
        PixelPath chosen;
        int frames;  // until kept
    };
    // Four candidates: 4 warm-up frames, then 4 a round until only close
    // ones are left (within 30% of the leader), 2 timed rounds at least.
    const Case cases[] = {
        {"fast gathers", {9000, 2000, 1500, 1000}, kPathAvx2, fake::find, kPathAvx2, 3 + 3 + 3},
        {"slow gathers", {9000, 2000, 1000, 1500}, kPathAvx2, fake::find, kPathAvx2NoGather, 3 + 3 + 3},
        {"gathers slower than SSE2", {9000, 2000, 2100, 2500}, kPathAvx2, fake::find, kPathSse2, 3 + 3 * 5},
        {"plain is no candidate beside SSE2", {90, 2000, 2100, 2500}, kPathAvx2, fake::find, kPathSse2, 3 + 3 * 5},
        {"all tied", {1000, 1000, 1000, 1000}, kPathAvx2, fake::find, kPathSse2, 3 + 3 * 5},
        {"wider tied", {9000, 1000, 1000, 1000, 1000}, kPathAvx512, fake::find, kPathSse2, 4 + 4 * 5},
        {"one tick decides", {9000, 1001, 1000, 1001}, kPathAvx2, fake::find, kPathAvx2NoGather, 3 + 3 * 5},
        {"processor without AVX2", {9000, 2000, 1000, 500}, kPathSse2, fake::find, kPathSse2, 1},
        {"processor without SSE2", {9000, 2000, 1000, 500}, kPathPlain, fake::find, kPathPlain, 1},
        {"paths without loops skipped", {10, 2000, 1, 1500}, kPathAvx2, fake::find_gapped, kPathAvx2, 2 + 2 + 2},
        {"lookups in registers", {9000, 2000, 1000, 1500, 400}, kPathAvx512, fake::find, kPathAvx512, 4 + 4 + 4},
        {"lookups in registers close", {9000, 2000, 1000, 1500, 900}, kPathAvx512, fake::find, kPathAvx512,
         4 + 4 + 4 + 2 * 3},
        {"lookups in registers slower", {9000, 2000, 1000, 1500, 1200}, kPathAvx512, fake::find, kPathAvx2NoGather,
         4 + 4 + 4 + 2 * 3},
        {"processor without AVX-512 VBMI", {9000, 2000, 1000, 1500, 1}, kPathAvx2, fake::find, kPathAvx2NoGather,
         3 + 3 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset(c.costs);
        fake::Pair pair;
        EXPECT_EQ(pair.run(fake::setup(c.best, c.find)), c.chosen);
        EXPECT_EQ(pair.frames, c.frames);
        EXPECT_LE(pair.frames, kLongestTrial);
        // One loop a frame, none above the processor's best, plain only alone.
        EXPECT_EQ(fake::total_runs(), pair.frames);
        for (int32_t path = c.best + 1; path < kPixelPathCount; ++path)
            EXPECT_EQ(fake::g_runs[path], 0) << path;
        if (c.best > kPathPlain) {
            EXPECT_EQ(fake::g_runs[kPathPlain], 0);
        }
        // Kept: later frames take the kept path and time nothing.
        const int before = fake::g_runs[c.chosen];
        const uint64_t now = fake::g_now;
        recolor_choosing(&pair.chosen, &pair.trial, fake::setup(c.best, c.find), 0, 0, nullptr, nullptr,
                         kTrialMinPixels, 0);
        EXPECT_EQ(fake::g_runs[c.chosen], before + 1);
        EXPECT_EQ(fake::total_runs(), pair.frames + 1);
        EXPECT_GT(fake::g_now, now);
    }
}

// 512-bit units powered down until used run the first calls slowly; a trial
// that judged the paths by their first runs would keep AVX2 where AVX-512 is
// the faster once warm. The warm-up frame, and the second shortest of the
// timed ones, look past two slow first runs (at 1080p a frame takes some
// hundreds of microseconds: the slow start falls into its first).
TEST(PixelPathChoice, ColdWideUnitsDoNotDecide)
{
    for (int cold_runs = 1; cold_runs <= 2; ++cold_runs) {
        SCOPED_TRACE(std::to_string(cold_runs) + " slow first runs");
        // Warm, avx512 takes 700 ticks per 1024 pixels against avx2's 1000;
        // cold, 2800.
        fake::reset({9000, 2000, 1000, 1500, 700}, {0, 0, 0, 0, cold_runs});
        fake::Pair pair;
        EXPECT_EQ(pair.run(fake::setup(kPathAvx512)), kPathAvx512);
        // And where it is slower once warm too, it is not kept.
        fake::reset({9000, 2000, 1000, 1500, 1100}, {0, 0, 0, 0, cold_runs});
        fake::Pair slower;
        EXPECT_EQ(slower.run(fake::setup(kPathAvx512)), kPathAvx2NoGather);
    }
}

// One frame of one path, in any round (the warm-up included), moves the
// clock differently: a preemption stretches a frame of the fastest path, or
// a clock jump (a thread moved to a core whose counter lags) makes a slow
// path's frame look the shortest of all, or ends before it began. Neither
// changes the choice.
TEST(PixelPathChoice, OneDisturbedFrameDecidesNothing)
{
    struct Case {
        const char* what;
        int path;
        int64_t delta;
    };
    // 4096 pixels at 9000, 2000, 1500 and 1000 ticks per 1024.
    const Case cases[] = {{"fastest preempted", kPathAvx2, 100000000},
                          {"sse2's clock jumps back", kPathSse2, 100},
                          {"nogather's clock jumps back", kPathAvx2NoGather, 10},
                          {"clock runs backwards", kPathAvx2NoGather, -1000}};
    for (const Case& c : cases) {
        for (int run = 0; run <= kTrialRounds; ++run) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
            fake::reset({9000, 2000, 1500, 1000});
            fake::g_disturbed_path = c.path, fake::g_disturbed_run = run, fake::g_disturbed_delta = c.delta;
            fake::Pair pair;
            EXPECT_EQ(pair.run(fake::setup(kPathAvx2)), kPathAvx2);
        }
    }
}

// Small frames and frames that find another thread in the trial render on
// the leading path untimed; a forced path is kept at the first frame.
TEST(PixelPathChoice, FramesOutsideTheTrial)
{
    fake::reset({9000, 2000, 1500, 1000, 500});
    fake::Pair pair;
    const PathChoiceSetup setup = fake::setup(kPathAvx512);
    for (int32_t count : {1, 256, kTrialMinPixels - 1})
        recolor_choosing(&pair.chosen, &pair.trial, setup, 0, 0, nullptr, nullptr, count, 0);
    EXPECT_EQ(fake::g_runs[kPathAvx512], 3);  // the widest candidate, before any measure
    EXPECT_EQ(pair.trial.live, 0u);           // no trial begun
    EXPECT_EQ(pair.chosen, 0);

    // Busy: another thread holds the trial. Its state stays as it is.
    fake::Pair held;
    held.run(setup, kTrialMinPixels, 4 + 4);  // the warm-up and one timed round: avx512 leads
    EXPECT_EQ(held.trial.leading, kPathAvx512 + 1);
    const PairTrial before = held.trial;
    held.trial.busy = 1;
    fake::reset({9000, 2000, 1500, 1000, 500});
    recolor_choosing(&held.chosen, &held.trial, setup, 0, 0, nullptr, nullptr, kTrialMinPixels, 0);
    EXPECT_EQ(fake::g_runs[kPathAvx512], 1);
    EXPECT_EQ(held.trial.turn, before.turn);
    EXPECT_EQ(held.trial.round, before.round);
    EXPECT_EQ(held.chosen, 0);
    held.trial.busy = 0;

    // No path with a loop for the pair: nothing runs, nothing is kept.
    fake::reset({9000, 2000, 1500, 1000, 500});
    fake::Pair none;
    EXPECT_EQ(none.run(fake::setup(kPathPlain, fake::find_gapped), kTrialMinPixels, 3), -1);
    EXPECT_EQ(fake::total_runs(), 0);

    for (int32_t forced = 0; forced < kPixelPathCount; ++forced) {
        fake::reset({9000, 2000, 1500, 1000, 500});
        fake::Pair kept;
        EXPECT_EQ(kept.run(fake::setup(kPathAvx512, fake::find, forced), 1), forced);
        EXPECT_EQ(kept.frames, 1);
        EXPECT_EQ(fake::g_runs[forced], 1);
        EXPECT_EQ(fake::total_runs(), 1);
    }
}

// The real loops on the real clock: every frame of a pair's trial comes out
// exact whichever path renders it, and every pair keeps a path this
// processor runs, within the longest trial.
TEST(PixelPathChoice, EachPairKeepsItsPathForTheProcess)
{
    std::mt19937 rng(11);
    const MapTable table = random_table(rng);
    const int32_t forced = forced_pixel_path(cpu_pixel_path(), std::getenv("HUEGRADE_SIMD"));
    std::vector<uint32_t> input(kTrialMinPixels), expected, frame;
    for (uint32_t& word : input)
        word = skewed_word(rng);
    std::vector<int> seen(kPixelPathCount);
    for (int k = 0; k < kKeyModeCount; ++k) {
        for (int o = 0; o < kOutputModeCount; ++o) {
            expected = input;
            reference::recolor(table.entry, expected.data(), kTrialMinPixels, k, o, 77);
            int frames = 0;
            for (; !g_pair_paths[k][o] && frames <= kLongestTrial; ++frames) {
                frame = input;
                recolor_pixels(table, frame.data(), kTrialMinPixels, k, o, 77);
                ASSERT_EQ(frame, expected) << "frame " << frames;
            }
            ASSERT_NE(g_pair_paths[k][o], 0) << "no path kept after " << frames << " frames";
            const PixelPath path = pair_pixel_path(k, o);
            EXPECT_EQ(g_pair_paths[k][o], path + 1);
            EXPECT_LE(path, cpu_pixel_path());
            if (forced >= 0) {
                EXPECT_EQ(path, forced);
                EXPECT_LE(frames, 1);
            }
            ++seen[path];
        }
    }
    std::printf("pixel paths kept (processor: %s):", pixel_path_name(cpu_pixel_path()));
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
