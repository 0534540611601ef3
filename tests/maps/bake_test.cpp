/*
 * Tests how map points are baked into a 256-entry color table, how points compare and how colors
 * blend byte by byte. Each bake writes into a fresh heap table that is first filled with kStale,
 * so any entry the bake leaves unwritten still holds that value and is caught. The tests expect
 * bake_points to leave the caller's points sorted, and check this through sorted_colors and the
 * permutation test. Each table-driven case lists spans of entries that must hold a given color and
 * colors that must not appear. Out-of-range cases compare against a bake of clamped positions, and
 * random rounds check that the input order makes no difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "maps/map_point.h"
#include "support/instance.h"

namespace {

// Packs red into bits 16-23, green into 8-15 and blue into 0-7, leaving the top byte zero; for
// example, rgb(18, 52, 86) is 0x123456.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
constexpr uint32_t grey(uint32_t v) { return rgb(v, v, v); }
constexpr uint32_t kBlack = 0, kWhite = 0xFFFFFFu;
constexpr uint32_t kRed = rgb(255, 0, 0), kGreen = rgb(0, 255, 0), kBlue = rgb(0, 0, 255);
// What the table held before the bake; no case expects it back.
constexpr uint32_t kStale = 0xDEADBEEFu;

// Bakes into a table of its own on the heap, so that a write past either end
// lands in ASan's red zone.
std::unique_ptr<MapTable> bake(std::vector<MapPoint>& points)
{
    auto table = std::make_unique<MapTable>();
    // Any entry the bake skips keeps kStale, and every case then counts kStale as a color that
    // must not appear.
    std::fill(std::begin(table->entry), std::end(table->entry), kStale);
    // The vector's own storage is passed, not a copy, so any reordering bake_points does is
    // visible to the caller afterwards.
    bake_points(points.data(), static_cast<int32_t>(points.size()), *table);
    return table;
}

// An inclusive range of entries, first through last, that must all equal color.
struct Span {
    int first, last;
    uint32_t color;
};

struct BakeCase {
    std::string name;
    std::vector<MapPoint> points;
    std::vector<Span> expect;
    std::vector<uint32_t> absent = {};         // colors that no entry may hold
    std::vector<uint32_t> sorted_colors = {};  // order of the points after the bake, if checked
};

// Expected table for black at 0 and white at 255: entries 0 and 1 are black and entry k holds
// grey(k - 1), so entry 255 is 0xFEFEFE rather than white, which is why kWhite is listed as
// absent.
std::vector<Span> default_map_spans()
{
    std::vector<Span> spans{{0, 1, kBlack}};
    for (int k = 2; k <= 255; ++k)
        spans.push_back({k, k, grey(k - 1)});  // one short of k: the step 257 falls short
    return spans;
}

// Worked case StepOfThree: blue at 0 and black at 3 give entries 1 and 2 blue levels of 170 and
// 85, which are 255 times two thirds and one third, truncated, and every entry past the last point
// keeps its color. In HardStepInside, blue sorts before red at position 100 because 0x0000FF is
// less than 0xFF0000, so the ramp up to 99 heads toward blue and red starts at 100. In
// ColorsCompareSigned, 0x80FFFFFF is negative as an int32, so it sorts first.
const BakeCase kBakeCases[] = {
    {"DefaultMap", {{0, kBlack, 0}, {255, kWhite, 1}}, default_map_spans(), {kWhite}, {kBlack, kWhite}},
    {"PowerOfTwoReachesItsEnd",
     {{0, kBlack, 0}, {128, kWhite, 1}},
     {{0, 0, kBlack}, {64, 64, grey(127)}, {127, 127, grey(253)}, {128, 255, kWhite}}},
    {"StepOfThree",
     {{0, kBlue, 0}, {3, kBlack, 1}},
     {{0, 0, kBlue}, {1, 1, rgb(0, 0, 170)}, {2, 2, rgb(0, 0, 85)}, {3, 255, kBlack}}},
    {"OnePointInside", {{100, rgb(18, 52, 86), 0}}, {{0, 255, rgb(18, 52, 86)}}},
    {"OnePointAtZero", {{0, rgb(18, 52, 86), 0}}, {{0, 255, rgb(18, 52, 86)}}},
    {"OnePointAt255", {{255, rgb(18, 52, 86), 0}}, {{0, 255, rgb(18, 52, 86)}}},
    {"HardStepInside",
     {{255, kWhite, 3}, {100, kRed, 2}, {0, kBlack, 0}, {100, kBlue, 1}},
     {{0, 0, kBlack},
      {98, 98, rgb(0, 0, 249)},
      {99, 99, rgb(0, 0, 252)},
      {100, 100, kRed},
      {254, 254, rgb(255, 252, 252)},
      {255, 255, rgb(255, 254, 254)}},
     {},
     {kBlack, kBlue, kRed, kWhite}},
    {"SamePositionOrderedByColorNotId",
     {{50, kGreen, 0}, {50, kBlue, 1}},
     {{0, 49, kBlue}, {50, 255, kGreen}},
     {},
     {kBlue, kGreen}},
    {"TwoAtZero",
     {{200, kRed, 2}, {0, kGreen, 0}, {0, kBlue, 1}},
     {{0, 0, kGreen}, {1, 1, rgb(0, 254, 0)}, {199, 199, rgb(253, 1, 0)}, {200, 255, kRed}},
     {kBlue}},
    {"TwoAt255BelowSomePoint",
     {{255, kRed, 2}, {255, kBlue, 1}, {0, kBlack, 0}},
     {{128, 128, rgb(0, 0, 127)}, {255, 255, rgb(0, 0, 254)}},
     {kRed}},
    {"AllAt255", {{255, kRed, 0}, {255, kBlue, 1}}, {{0, 254, kBlue}, {255, 255, kRed}}},
    {"TopByteCarried", {{10, 0xFF123456u, 0}}, {{0, 255, 0xFF123456u}}},
    {"TopByteBlends", {{0, 0xFF000000u, 0}, {255, 0, 1}}, {{0, 0, 0xFF000000u}, {1, 1, 0xFE000000u}, {128, 128, 0x7F000000u}}},
    {"ColorsCompareSigned",
     {{50, 0x00000000u, 0}, {50, 0x80FFFFFFu, 1}},
     {{0, 49, 0x80FFFFFFu}, {50, 255, 0x00000000u}},
     {},
     {0x80FFFFFFu, 0x00000000u}},
};

// Lets gtest print a parameter by its case name instead of dumping its bytes.
void PrintTo(const BakeCase& c, std::ostream* os) { *os << c.name; }

class Bake : public ::testing::TestWithParam<BakeCase> {};

TEST_P(Bake, WritesTheExpectedTable)
{
    const BakeCase& c = GetParam();
    // Copied because GetParam is const and the bake may reorder the points.
    std::vector<MapPoint> points = c.points;
    const auto table = bake(points);

    for (const Span& span : c.expect)
        for (int k = span.first; k <= span.last; ++k)
            EXPECT_EQ(table->entry[k], span.color) << "entry " << k;
    // Adding kStale here means every case also checks that all 256 entries were written.
    std::vector<uint32_t> absent = c.absent;
    absent.push_back(kStale);
    for (uint32_t color : absent)
        EXPECT_EQ(std::count(std::begin(table->entry), std::end(table->entry), color), 0) << std::hex << color;
    // An empty sorted_colors means the case does not check the point order.
    if (!c.sorted_colors.empty()) {
        std::vector<uint32_t> colors;
        for (const MapPoint& p : points)
            colors.push_back(p.color);
        EXPECT_EQ(colors, c.sorted_colors);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Bake, ::testing::ValuesIn(kBakeCases),
                         [](const auto& info) { return info.param.name; });

// The table baked from the first order is the reference for every later order.
TEST(BakeOrder, AnyInputOrderGivesTheSameTableAndSortedPoints)
{
    std::vector<MapPoint> points{{0, kBlack, 0}, {100, kBlue, 1}, {100, kRed, 2}, {255, kWhite, 3}};
    const MapTable expected = bake_copy(points);
    // std::next_permutation visits every ordering only when it starts from the ascending order of
    // its comparator; the four distinct ids give 24 orders.
    std::sort(points.begin(), points.end(), [](const MapPoint& a, const MapPoint& b) { return a.id < b.id; });
    do {
        std::vector<MapPoint> shuffled = points;
        EXPECT_TRUE(*bake(shuffled) == expected);
        // The id order here coincides with position-then-color order, so the points must come out
        // the same whatever order they went in.
        EXPECT_EQ(shuffled, (std::vector<MapPoint>{{0, kBlack, 0}, {100, kBlue, 1}, {100, kRed, 2}, {255, kWhite, 3}}));
    } while (std::next_permutation(points.begin(), points.end(),
                                   [](const MapPoint& a, const MapPoint& b) { return a.id < b.id; }));
}

// Positions outside 0-255 come only from damaged stored data; they count as
// the nearest end of the scale. The colors here keep the sorted order the same
// either way.
struct OutOfRangeCase {
    std::string name;
    std::vector<MapPoint> points;
    // The same points with clamped positions; baking them gives the table the wild input must
    // match.
    std::vector<MapPoint> same_as;
};

// In TwoBelowZero, -5 and -1 both clamp to 0, where blue still sorts before red, so the clamped
// input keeps the same order.
const OutOfRangeCase kOutOfRangeCases[] = {
    {"BothSides", {{-1000, kRed, 0}, {100, kGreen, 1}, {300, kBlue, 2}}, {{0, kRed, 0}, {100, kGreen, 1}, {255, kBlue, 2}}},
    {"JustOutside", {{-1, kBlack, 0}, {256, kWhite, 1}}, {{0, kBlack, 0}, {255, kWhite, 1}}},
    {"Extremes", {{INT_MIN, kRed, 0}, {INT_MAX, kBlue, 1}}, {{0, kRed, 0}, {255, kBlue, 1}}},
    {"OneAtIntMax", {{INT_MAX, kBlue, 0}}, {{255, kBlue, 0}}},
    {"OneAtIntMin", {{INT_MIN, kBlue, 0}}, {{0, kBlue, 0}}},
    {"TwoBelowZero", {{-5, kBlue, 0}, {-1, kRed, 1}, {200, kWhite, 2}}, {{0, kBlue, 0}, {0, kRed, 1}, {200, kWhite, 2}}},
    {"TwoAboveTop", {{50, kGreen, 0}, {300, kBlue, 1}, {INT_MAX, kRed, 2}}, {{50, kGreen, 0}, {255, kBlue, 1}, {255, kRed, 2}}},
};

void PrintTo(const OutOfRangeCase& c, std::ostream* os) { *os << c.name; }

class BakeOutOfRange : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(BakeOutOfRange, CountsAsTheNearestEnd)
{
    std::vector<MapPoint> points = GetParam().points;
    // Reversing the input checks that clamping does not depend on where the out-of-range points
    // sit in it.
    std::vector<MapPoint> reversed(points.rbegin(), points.rend());
    const MapTable expected = bake_copy(GetParam().same_as);
    EXPECT_TRUE(*bake(points) == expected);
    EXPECT_TRUE(*bake(reversed) == expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BakeOutOfRange, ::testing::ValuesIn(kOutOfRangeCases),
                         [](const auto& info) { return info.param.name; });

// Arbitrary stored positions: never a write outside the table (ASan watches
// the heap table's edges), and the same table whatever the input order.
TEST(BakeOutOfRange, RandomPositionsStayInsideAndAreDeterministic)
{
    // A fixed seed makes all 2000 rounds repeat exactly from run to run.
    std::mt19937 rng(7);
    const int32_t wild[] = {INT_MIN, INT_MIN + 1, -65536, -256, -1, 256, 257, 65536, INT_MAX - 1, INT_MAX};
    for (int round = 0; round < 2000; ++round) {
        // Each round uses from 1 to 12 points.
        std::vector<MapPoint> points(1 + rng() % 12);
        for (size_t j = 0; j < points.size(); ++j) {
            // Pick 0 takes a value from the wild list, pick 1 takes any int32, and picks 2 and 3
            // stay within 0-255, so half the points are in range.
            const uint32_t pick = rng() % 4;
            const int32_t position = pick == 0   ? wild[rng() % std::size(wild)]
                                     : pick == 1 ? static_cast<int32_t>(rng())
                                                 : static_cast<int32_t>(rng() % 256);
            // Ids are the indices and so are unique; colors take all 32 bits, including the top
            // byte.
            points[j] = {position, static_cast<uint32_t>(rng()), static_cast<int32_t>(j)};
        }
        std::vector<MapPoint> shuffled = points;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        const auto first = bake(points);
        const auto second = bake(shuffled);
        // ASSERT stops at the first failing round instead of reporting every round after it.
        ASSERT_TRUE(*first == *second) << "round " << round;
        ASSERT_EQ(std::count(std::begin(first->entry), std::end(first->entry), kStale), 0) << "round " << round;
    }
}

// Returns -1, 0 or 1, since only the sign of compare_points is specified.
int sign(int32_t v) { return (v > 0) - (v < 0); }

struct CompareCase {
    MapPoint a, b;
    int expected;  // sign of compare_points(a, b)
};

TEST(ComparePoints, OrdersByPositionThenSignedColor)
{
    // Colors compare as int32, so 0x80000000 is INT_MIN and 0xFFFFFFFF is -1, below 0x00FFFFFF; a
    // plain subtraction of INT_MAX from INT_MIN would overflow.
    const CompareCase cases[] = {
        {{0, 0, 0}, {1, 0, 0}, -1},
        {{5, 0xFFFFFFu, 0}, {6, 0, 0}, -1},             // position before color
        {{5, 0x10u, 0}, {5, 0x20u, 0}, -1},
        {{5, 0x80000000u, 0}, {5, 0, 0}, -1},           // colors compare signed
        {{5, 0x80000000u, 0}, {5, 0x7FFFFFFFu, 0}, -1}, // no overflowing subtraction
        {{5, 0xFFFFFFFFu, 0}, {5, 0x00FFFFFFu, 0}, -1},
        {{INT_MIN, 0, 0}, {INT_MAX, 0, 0}, -1},
        {{-1, 0, 0}, {0, 0, 0}, -1},
        {{5, 0x123456u, 1}, {5, 0x123456u, 0}, 0},     // ids take no part
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
        EXPECT_EQ(sign(compare_points(c.a, c.b)), c.expected);
        // Swapping the arguments must flip the sign, or keep 0 for equal points.
        EXPECT_EQ(sign(compare_points(c.b, c.a)), -c.expected);
    }
}

// Reference blend: each of the four bytes, including the top one, becomes (to * weight + from *
// (256 - weight)) / 256, truncated. For from 0xFF000000 and to 0, weight 1 gives 255 * 255 / 256 =
// 254, so 0xFE000000, and weight 128 gives 127, so 0x7F000000, matching TopByteBlends.
uint32_t naive_blend(uint32_t from, uint32_t to, int weight)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t f = (from >> shift) & 0xFF, t = (to >> shift) & 0xFF;
        // The sum is at most 255 * 256 = 65280, and it is divided before the shift, so no byte
        // carries into the next.
        out |= ((t * weight + f * (256 - weight)) / 256) << shift;
    }
    return out;
}

TEST(BlendColors, MatchesThePerByteFormula)
{
    std::mt19937 rng(11);
    // Every ordered pair of these six colors gives 36 pairs, to which 200 random pairs are added.
    const uint32_t corners[] = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F7F7F7Fu, 0xFF00FF00u, 0x00FF00FFu};
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t a : corners)
        for (uint32_t b : corners)
            pairs.emplace_back(a, b);
    for (int i = 0; i < 200; ++i)
        pairs.emplace_back(rng(), rng());
    for (const auto& [from, to] : pairs) {
        // All 257 weights from 0 through 256 are checked.
        for (int weight = 0; weight <= 256; ++weight)
            ASSERT_EQ(blend_colors(from, to, weight), naive_blend(from, to, weight))
                << std::hex << from << " -> " << to << std::dec << " at " << weight;
        EXPECT_EQ(blend_colors(from, to, 0), from);
        EXPECT_EQ(blend_colors(from, to, 256), to);
    }
}

}  // namespace
