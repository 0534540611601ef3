// Fitting: the fewest map points whose bake, by the module's own integer
// baking, reproduces a table of target colours within a tolerance.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "maps/map_point.h"
#include "gradients/gradient.h"

constexpr int kMaxFitTolerance = 8;

struct FitResult {
    std::vector<MapPoint> points;  // sorted, ids 0..n-1; empty when there is no result
    std::array<int, 3> max_error{};  // red, green, blue: largest |bake - target|
};

// Targets are 0x00RRGGBB words; tolerance 0..kMaxFitTolerance per channel.
// Among point sets at distinct positions the result has the fewest points;
// its bake by bake_points is checked against the targets before returning.
// No points: a tolerance out of range, or a result that failed that check
// (a fault of the search, never expected).
FitResult fit_targets(const Targets& targets, int tolerance);

// The same search over a table of `n` entries (2..256), baked by the same
// rules with the top entry at n - 1; n = 256 is the module's table. Lets the
// tests compare the search with brute force on small tables.
FitResult fit_entries(const uint32_t* targets, int n, int tolerance);

// The module's baking rules over `n` entries (what bake_points does for 256).
void bake_entries(std::vector<MapPoint> points, int n, uint32_t* out);

std::array<int, 3> largest_error(const uint32_t* a, const uint32_t* b, int n);
