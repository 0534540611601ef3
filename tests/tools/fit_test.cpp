// The fit: its model of the bake against bake_points, its point counts
// against brute force on small tables, and its exactness claim on random
// tables, judged by the module's own bake.
#include <gtest/gtest.h>

#include <random>

#include "gradients/fit.h"

namespace {

uint32_t random_color(std::mt19937& rng, bool skewed)
{
    // Skewed toward 0x00 and 0xFF, where the blend's ends are.
    auto byte = [&]() -> uint32_t {
        const uint32_t v = rng() & 0xFF;
        if (skewed && (rng() & 3) == 0)
            return (rng() & 1) ? 0xFF : 0x00;
        return v;
    };
    return byte() << 16 | byte() << 8 | byte();
}

std::vector<MapPoint> random_points(std::mt19937& rng, int count, int n, bool distinct)
{
    std::vector<MapPoint> points;
    std::vector<bool> used(n, false);
    while (static_cast<int>(points.size()) < count) {
        const int p = static_cast<int>(rng() % n);
        if (distinct && used[p])
            continue;
        used[p] = true;
        points.push_back({p, random_color(rng, true), static_cast<int32_t>(points.size())});
    }
    return points;
}

Targets bake(const std::vector<MapPoint>& points)
{
    const MapTable table = baked_table(points);
    Targets t;
    std::copy(std::begin(table.entry), std::end(table.entry), t.begin());
    return t;
}

void expect_within(const Targets& baked, const Targets& targets, int tol)
{
    const auto e = largest_error(baked.data(), targets.data(), kMapTableSize);
    EXPECT_LE(e[0], tol);
    EXPECT_LE(e[1], tol);
    EXPECT_LE(e[2], tol);
}

TEST(FitModel, BakeOverTheFullTableIsTheModulesBake)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        // Repeated positions and positions outside 0-255 included.
        std::vector<MapPoint> points = random_points(rng, 1 + static_cast<int>(rng() % 9), 256, false);
        if (round % 5 == 0)
            points[0].position = (round % 10 == 0) ? -7 : 300;
        if (round % 7 == 0)
            points.push_back({255, random_color(rng, true), 99});
        uint32_t mine[256];
        bake_entries(points, 256, mine);
        const Targets module = bake(points);
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(mine[k], module[k]) << "round " << round << " entry " << k;
    }
}

// The fewest points found by trying every set of up to three positions and,
// for each, every value of each channel within tol + 1 of the target there
// (one more than the search itself considers). Channels blend independently,
// so a set of positions fits when each channel fits on its own.
int brute_force_up_to_three(const uint32_t* targets, int n, int tol)
{
    auto channel_fits = [&](const std::vector<int>& pos, int ch) {
        const int shift = 16 - 8 * ch;
        std::vector<int> lo, cnt;
        for (int p : pos) {
            const int t = channel(targets[p], ch);
            lo.push_back(std::max(0, t - tol - 1));
            cnt.push_back(std::min(255, t + tol + 1) - lo.back() + 1);
        }
        std::vector<int> idx(pos.size(), 0);
        for (;;) {
            std::vector<MapPoint> pts;
            for (size_t i = 0; i < pos.size(); ++i)
                pts.push_back({pos[i], static_cast<uint32_t>(lo[i] + idx[i]) << shift, static_cast<int32_t>(i)});
            uint32_t out[16];
            bake_entries(pts, n, out);
            bool ok = true;
            for (int k = 0; k < n && ok; ++k)
                ok = std::abs(channel(out[k], ch) - channel(targets[k], ch)) <= tol;
            if (ok)
                return true;
            size_t i = 0;
            while (i < idx.size() && ++idx[i] == cnt[i])
                idx[i++] = 0;
            if (i == idx.size())
                return false;
        }
    };
    auto fits = [&](const std::vector<int>& pos) {
        return channel_fits(pos, 0) && channel_fits(pos, 1) && channel_fits(pos, 2);
    };
    for (int p = 0; p < n; ++p)
        if (fits({p}))
            return 1;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            if (fits({a, b}))
                return 2;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            for (int c = b + 1; c < n; ++c)
                if (fits({a, b, c}))
                    return 3;
    return 4;  // four or more
}

TEST(FitSearch, AgreesWithBruteForceOnSmallTables)
{
    std::mt19937 rng(11);
    int seen[5] = {0, 0, 0, 0, 0};
    for (int round = 0; round < 120; ++round) {
        const int n = 5 + static_cast<int>(rng() % 4);
        const int tol = static_cast<int>(rng() % 3);
        // A bake of two to four points plus a little noise: answers of 1-4.
        uint32_t targets[16];
        bake_entries(random_points(rng, 2 + static_cast<int>(rng() % 3), n, true), n, targets);
        for (int k = 0; k < n; ++k)
            if (rng() % 3 == 0)
                targets[k] ^= rng() % 4;
        const FitResult fit = fit_entries(targets, n, tol);
        const int brute = brute_force_up_to_three(targets, n, tol);
        const int found = static_cast<int>(fit.points.size());
        if (brute <= 3)
            EXPECT_EQ(found, brute) << "round " << round;
        else
            EXPECT_GE(found, 4) << "round " << round;
        ++seen[std::min(found, 4)];
        uint32_t baked[16];
        bake_entries(fit.points, n, baked);
        const auto e = largest_error(baked, targets, n);
        EXPECT_LE(std::max({e[0], e[1], e[2]}), tol);
    }
    // The rounds reached every kind of answer.
    EXPECT_GT(seen[2], 10);
    EXPECT_GT(seen[3], 10);
    EXPECT_GT(seen[4], 5);
}

TEST(FitSearch, ExactOnRandomBakedTables)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 60; ++round) {
        const std::vector<MapPoint> original = random_points(rng, 1 + static_cast<int>(rng() % 12), 256, true);
        const Targets targets = bake(original);
        const FitResult fit = fit_targets(targets, 0);
        EXPECT_EQ(bake(fit.points), targets) << "round " << round;
        // Never more than the points that made the table.
        EXPECT_LE(fit.points.size(), original.size()) << "round " << round;
        EXPECT_EQ(fit.max_error, (std::array<int, 3>{0, 0, 0}));
        for (size_t i = 0; i < fit.points.size(); ++i)
            EXPECT_EQ(fit.points[i].id, static_cast<int32_t>(i));
    }
}

TEST(FitSearch, WithinToleranceOnRandomTables)
{
    // Noise and smooth tables alike; the module's bake judges.
    std::mt19937 rng(5);
    for (int round = 0; round < 24; ++round) {
        Targets targets;
        if (round % 2 == 0) {
            for (uint32_t& t : targets)
                t = random_color(rng, true);
        } else {
            targets = bake(random_points(rng, 6, 256, true));
            for (uint32_t& t : targets)
                t ^= rng() % 8;  // low-bit noise
        }
        for (int tol : {0, 1, 2, 4}) {
            const FitResult fit = fit_targets(targets, tol);
            expect_within(bake(fit.points), targets, tol);
            ASSERT_LE(fit.points.size(), static_cast<size_t>(kMaxMapPoints));
        }
    }
}

TEST(FitSearch, TopEntryQuirk)
{
    // Black to white as the module bakes it: the default map's own two points.
    const Targets def = bake({{0, 0x000000u, 0}, {255, 0xFFFFFFu, 1}});
    EXPECT_EQ(fit_targets(def, 0).points.size(), 2u);
    // Entry k = k exactly: white at 255 cannot come from a long last segment
    // (it falls just short), so exactness needs a point close to the top.
    Targets ramp;
    for (int k = 0; k < 256; ++k)
        ramp[k] = static_cast<uint32_t>(k * 0x010101);
    const FitResult exact = fit_targets(ramp, 0);
    EXPECT_EQ(bake(exact.points), ramp);
    EXPECT_LE(fit_targets(ramp, 1).points.size(), 2u);
    // A single colour is one point.
    Targets flat;
    flat.fill(0x123456u);
    EXPECT_EQ(fit_targets(flat, 0).points.size(), 1u);
}

TEST(FitSearch, RefusesToleranceOutOfRange)
{
    Targets flat{};
    EXPECT_TRUE(fit_targets(flat, -1).points.empty());
    EXPECT_TRUE(fit_targets(flat, kMaxFitTolerance + 1).points.empty());
}

}  // namespace
