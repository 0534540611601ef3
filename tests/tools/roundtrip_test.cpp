// Round trips: a map written as .ggr, .svg and .cpt and read back is the
// same gradient, within the difference between the module's integer bake
// and the other tools' exact interpolation; fitted again, within the
// tolerance on top of that. A map file goes through unchanged.
#include <gtest/gtest.h>

#include <random>

#include "gradients/fit.h"
#include "tools/huegrade/inputs.h"
#include "tools/huegrade/writers.h"

namespace {

Targets bake(const std::vector<MapPoint>& points)
{
    const MapTable table = baked_table(points);
    Targets t;
    std::copy(std::begin(table.entry), std::end(table.entry), t.begin());
    return t;
}

int worst(const Targets& a, const Targets& b)
{
    const auto e = largest_error(a.data(), b.data(), kMapTableSize);
    return std::max({e[0], e[1], e[2]});
}

std::vector<MapPoint> random_map(std::mt19937& rng)
{
    std::vector<MapPoint> points;
    const int count = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < count; ++i)
        points.push_back({static_cast<int32_t>(rng() % 256), static_cast<uint32_t>(rng() & 0xFFFFFFu), i});
    std::sort(points.begin(), points.end(), [](const MapPoint& a, const MapPoint& b) { return compare_points(a, b) < 0; });
    return points;
}

// Exact interpolation differs from the integer bake by the bake's dropped
// remainders: the weight (k * step) / 256 and the blend / 256 each lose
// less than one step, and the top entry of a long last segment one more.
constexpr int kBakeVersusExact = 2;

TEST(RoundTrip, MapsThroughOtherFormatsAndBack)
{
    std::mt19937 rng(21);
    int largest_seen = 0;
    for (int round = 0; round < 40; ++round) {
        const std::vector<MapPoint> original = random_map(rng);
        const Targets module = bake(original);
        for (Format f : {Format::Ggr, Format::Svg, Format::Cpt}) {
            const std::string bytes = write_map(f, "round trip", original);
            std::vector<Gradient> back;
            ReadStatus status;
            ASSERT_TRUE(read_gradients(f, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "x", back, status))
                << status.message();
            ASSERT_EQ(back.size(), 1u);
            const Targets sampled = sample_targets(back[0], std::nullopt);
            const int diff = worst(sampled, module);
            largest_seen = std::max(largest_seen, diff);
            EXPECT_LE(diff, kBakeVersusExact) << format_name(f) << " round " << round;
            const int tol = round % 3;
            const FitResult fit = fit_targets(sampled, tol);
            EXPECT_LE(worst(bake(fit.points), module), tol + kBakeVersusExact) << format_name(f) << " round " << round;
        }
        const std::string hgd = write_hgd(original);
        std::vector<Gradient> back;
        ReadStatus status;
        ASSERT_TRUE(read_hgd(reinterpret_cast<const uint8_t*>(hgd.data()), hgd.size(), "x", back, status));
        EXPECT_EQ(sample_targets(back.at(0), std::nullopt), module);
        EXPECT_EQ(write_hgd(back.at(0).points), hgd);
    }
    RecordProperty("largest_difference", largest_seen);
}

TEST(RoundTrip, FittedMapFileReadsBackToTheSameBake)
{
    // A gradient fitted and written as .hgd bakes, read back, as it did.
    const std::string cpt = "0 68/1/84 0.5 33/145/140\n0.5 33/145/140 1 253/231/37\n";
    std::vector<Gradient> g, back;
    ReadStatus status;
    ASSERT_TRUE(read_input(Format::Cpt, reinterpret_cast<const uint8_t*>(cpt.data()), cpt.size(), "viridis-ish", g, status));
    const Targets targets = sample_targets(g.at(0), std::nullopt);
    const FitResult fit = fit_targets(targets, 1);
    const std::string hgd = write_hgd(fit.points);
    ASSERT_TRUE(read_input(Format::Hgd, reinterpret_cast<const uint8_t*>(hgd.data()), hgd.size(), "x", back, status));
    EXPECT_EQ(sample_targets(back.at(0), std::nullopt), bake(fit.points));
    EXPECT_LE(worst(bake(fit.points), targets), 1);
}

}  // namespace
