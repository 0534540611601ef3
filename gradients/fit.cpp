// A shortest path over states "a point at position p with colour c". The
// bake is decided segment by segment: the segment from a point at a to the
// next at b writes entries a..b-1 from the two colours alone (entry b too
// when b is the top entry and no segment starts there), the first point
// fills below itself and the last above itself. A point followed by a
// higher one shows its own colour at its entry, so its colour lies within
// the tolerance box of the target there; only a last point at the top can
// sit one step outside it, since the top entry falls just short of it.
//
// Channels blend independently, so whether a segment fits is decided per
// channel, and for a fixed start value the end values that fit form an
// interval (the blend rises with the end value at every entry). The minimum
// over predecessor colours then separates channel by channel.
#include "gradients/fit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

namespace {

constexpr uint16_t kUnreached = std::numeric_limits<uint16_t>::max();
constexpr int kMaxBox = 2 * kMaxFitTolerance + 3;

struct Problem {
    int n, top, tol;
    std::vector<std::array<int, 3>> t;      // target channels per entry
    std::vector<std::array<int, 3>> lo;     // first candidate value per channel
    std::vector<std::array<int, 3>> count;  // candidates per channel
    int states(int p) const { return count[p][0] * count[p][1] * count[p][2]; }
};

// The fewest points reaching each state, every entry's states in one block:
// a fit allocates a handful of times, not once per entry (each allocation is
// one more way for a host short of memory to refuse it).
class Distances {
public:
    explicit Distances(const Problem& P) : start_(static_cast<size_t>(P.n) + 1, 0)
    {
        for (int p = 0; p < P.n; ++p)
            start_[p + 1] = start_[p] + static_cast<size_t>(P.states(p));
        all_.assign(start_[P.n], kUnreached);
    }
    std::span<uint16_t> operator[](int p) { return {all_.data() + start_[p], all_.data() + start_[p + 1]}; }

private:
    std::vector<size_t> start_;
    std::vector<uint16_t> all_;
};

int weight_at(int k, int step)
{
    return std::min((k * step) >> 8, 256);
}

int floor_div(int n, int d)  // d > 0
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// Narrows [y0[i], y1[i]] to the end values y at b that fit the segment from
// value lo[a] + i at a, for each start value i, on one channel; an interval
// is empty when y0 > y1.
void narrow_ends(const Problem& P, int ch, int a, int b, int* y0, int* y1)
{
    const int d = b - a;
    const int step = 65536 / d;
    const int last = b == P.top ? d : d - 1;
    const int tol = P.tol;
    const int x0 = P.lo[a][ch], xs = P.count[a][ch];
    const std::array<int, 3>* t = P.t.data() + a;
    int open = 0;
    for (int i = 0; i < xs; ++i)
        open += y0[i] <= y1[i];
    for (int k = 1; k <= last && open; ++k) {
        const int w = weight_at(k, step);
        // floor((y*w + x*(256 - w)) / 256) >= target - tol  and  <= target + tol.
        // Most entries leave the ends where they are: divide only when one
        // of them fails.
        const int low = 256 * (t[k][ch] - tol), high = 256 * (t[k][ch] + tol + 1) - 1;
        for (int i = 0; i < xs; ++i) {
            if (y0[i] > y1[i])
                continue;
            const int base = (x0 + i) * (256 - w);
            if (w == 0) {
                if (base < low || base > high)
                    y0[i] = 1, y1[i] = 0;
            } else {
                if (y0[i] * w < low - base)
                    y0[i] = -floor_div(base - low, w);
                if (y1[i] * w > high - base)
                    y1[i] = floor_div(high - base, w);
            }
            open -= y0[i] > y1[i];
        }
    }
}

// The slopes (y - x) / d left to segments that start from value x at a,
// whatever their length d. Entry a + k of such a segment shows
// floor(x + (y - x) * w / 256), where w / 256 falls short of k / d by less
// than 2 / 256, and |y - x| <= 255: so x + (y - x) * k / d lies within 2 of
// what the entry shows, and the slope within
// ((t - tol - 2 - x) / k, (t + tol + 3 - x) / k) for the target t there. The
// entries a segment passes over only add bounds, so once the slopes are
// empty no longer segment from x fits, and a segment's end must lie in them.
// A filter only: the exact test is narrow_ends.
struct Slopes {
    int lo_num = -256, lo_den = 1, hi_num = 256, hi_den = 1;

    void pass(int t, int tol, int x, int k)
    {
        const int lo = t - tol - 2 - x, hi = t + tol + 3 - x;
        if (lo * lo_den > lo_num * k)
            lo_num = lo, lo_den = k;
        if (hi * hi_den < hi_num * k)
            hi_num = hi, hi_den = k;
    }
    bool empty() const { return lo_num * hi_den > hi_num * lo_den; }
    // Narrows [y0, y1] to the ends at distance d these slopes allow.
    void clip(int x, int d, int& y0, int& y1) const
    {
        y0 = std::max(y0, x - floor_div(-d * lo_num, lo_den));
        y1 = std::min(y1, x + floor_div(d * hi_num, hi_den));
    }
};

void decode_state(const Problem& P, int p, int s, int* c)
{
    const int ib = s % P.count[p][2];
    const int ig = (s / P.count[p][2]) % P.count[p][1];
    const int ir = s / (P.count[p][2] * P.count[p][1]);
    c[0] = P.lo[p][0] + ir;
    c[1] = P.lo[p][1] + ig;
    c[2] = P.lo[p][2] + ib;
}

int error_sum(const Problem& P, int p, const int* c)
{
    return std::abs(c[0] - P.t[p][0]) + std::abs(c[1] - P.t[p][1]) + std::abs(c[2] - P.t[p][2]);
}

// Whether a segment can shorten the path to some state at its end: a state
// the masks allow that no path of `reach` points reaches yet.
bool improves(std::span<const uint16_t> dist_b, const std::array<int, 3>& cb,
              const std::array<std::array<uint32_t, kMaxBox>, 3>& mask, int reach)
{
    for (int yr = 0; yr < cb[0]; ++yr) {
        if (!mask[0][yr])
            continue;
        for (int yg = 0; yg < cb[1]; ++yg) {
            if (!mask[1][yg])
                continue;
            const uint16_t* row = &dist_b[(yr * cb[1] + yg) * cb[2]];
            for (int yb = 0; yb < cb[2]; ++yb)
                if (mask[2][yb] && row[yb] > reach)
                    return true;
        }
    }
    return false;
}

}  // namespace

void bake_entries(std::vector<MapPoint> points, int n, uint32_t* out)
{
    std::sort(points.begin(), points.end(), [](const MapPoint& a, const MapPoint& b) { return compare_points(a, b) < 0; });
    const int top = n - 1;
    auto key = [&](const MapPoint& p) { return std::clamp<int32_t>(p.position, 0, top); };
    const MapPoint& first = points.front();
    const MapPoint& last = points.back();
    for (int k = 0; k < key(first); ++k)
        out[k] = first.color;
    for (size_t j = 0; j + 1 < points.size(); ++j) {
        const int a = key(points[j]);
        const int d = key(points[j + 1]) - a;
        if (d == 0)
            continue;
        const int step = 65536 / d;
        for (int k = 0; k <= d; ++k)
            out[a + k] = blend_colors(points[j].color, points[j + 1].color, weight_at(k, step));
    }
    if (key(last) < top) {
        for (int k = key(last); k < n; ++k)
            out[k] = last.color;
    } else if (key(first) == top) {
        out[top] = last.color;
    }
}

std::array<int, 3> largest_error(const uint32_t* a, const uint32_t* b, int n)
{
    std::array<int, 3> e{0, 0, 0};
    for (int k = 0; k < n; ++k)
        for (int ch = 0; ch < 3; ++ch)
            e[ch] = std::max(e[ch], std::abs(channel(a[k], ch) - channel(b[k], ch)));
    return e;
}

FitResult fit_entries(const uint32_t* targets, int n, int tol)
{
    if (n < 2 || n > kMapTableSize || tol < 0 || tol > kMaxFitTolerance)
        return {};
    Problem P{n, n - 1, tol, {}, {}, {}};
    P.t.resize(n);
    P.lo.resize(n);
    P.count.resize(n);
    for (int p = 0; p < n; ++p)
        for (int ch = 0; ch < 3; ++ch) {
            P.t[p][ch] = channel(targets[p], ch);
            // A last point at the top shows itself or one less.
            const int reach = p == P.top ? tol + 1 : tol;
            const int lo = std::max(0, P.t[p][ch] - reach);
            const int hi = std::min(255, P.t[p][ch] + reach);
            P.lo[p][ch] = lo;
            P.count[p][ch] = hi - lo + 1;
        }

    // Prefix and suffix ranges of each channel: a first point paints every
    // entry up to itself, a last point every entry from itself on.
    std::vector<std::array<int, 3>> pre_min(n), pre_max(n), suf_min(n), suf_max(n);
    for (int p = 0; p < n; ++p)
        for (int ch = 0; ch < 3; ++ch) {
            pre_min[p][ch] = p ? std::min(pre_min[p - 1][ch], P.t[p][ch]) : P.t[p][ch];
            pre_max[p][ch] = p ? std::max(pre_max[p - 1][ch], P.t[p][ch]) : P.t[p][ch];
        }
    for (int p = n - 1; p >= 0; --p)
        for (int ch = 0; ch < 3; ++ch) {
            suf_min[p][ch] = p < n - 1 ? std::min(suf_min[p + 1][ch], P.t[p][ch]) : P.t[p][ch];
            suf_max[p][ch] = p < n - 1 ? std::max(suf_max[p + 1][ch], P.t[p][ch]) : P.t[p][ch];
        }
    auto covers = [&](const std::array<int, 3>& mn, const std::array<int, 3>& mx, const int* c) {
        for (int ch = 0; ch < 3; ++ch)
            if (c[ch] < mx[ch] - tol || c[ch] > mn[ch] + tol)
                return false;
        return true;
    };

    Distances dist(P);
    for (int p = 0; p < n; ++p) {
        if (p == P.top)
            continue;  // a lone point at the top is no different from one anywhere
        for (int s = 0; s < P.states(p); ++s) {
            int c[3];
            decode_state(P, p, s, c);
            if (covers(pre_min[p], pre_max[p], c))
                dist[p][s] = 1;
        }
    }
    // A state a whole map may end in: the top, or a last point whose colour
    // covers every entry above it.
    auto final_state = [&](int p, const int* c) { return p == P.top || covers(suf_min[p], suf_max[p], c); };
    // The fewest points of a whole map found so far. Segments from states
    // that already need as many lead only to longer maps; ties still count,
    // for the colour nearest its target.
    int fewest = kUnreached;
    for (int p = 0; p < P.top; ++p)
        for (int s = 0; s < P.states(p) && fewest > 1; ++s) {
            int c[3];
            decode_state(P, p, s, c);
            if (dist[p][s] == 1 && final_state(p, c))
                fewest = 1;
        }

    // Push every reached state along every segment that fits.
    std::vector<uint16_t> d1(kMaxBox * kMaxBox * kMaxBox), d2(kMaxBox * kMaxBox * kMaxBox);
    std::array<std::array<uint32_t, kMaxBox>, 3> mask;
    for (int a = 0; a < P.top; ++a) {
        const std::span<uint16_t> from = dist[a];
        const uint16_t nearest = *std::min_element(from.begin(), from.end());
        if (nearest >= fewest)
            continue;
        const auto& ca = P.count[a];
        // Range of the targets inside the segment, for a quick refusal.
        std::array<int, 3> run_min{256, 256, 256}, run_max{-1, -1, -1};
        std::array<std::array<Slopes, kMaxBox>, 3> slopes{};
        for (int b = a + 1; b < n; ++b) {
            auto widen = [&](std::array<int, 3>& mn, std::array<int, 3>& mx, int k) {
                for (int ch = 0; ch < 3; ++ch) {
                    mn[ch] = std::min(mn[ch], P.t[k][ch]);
                    mx[ch] = std::max(mx[ch], P.t[k][ch]);
                }
            };
            if (b - 1 > a) {
                widen(run_min, run_max, b - 1);
                bool ends_here = false;
                for (int ch = 0; ch < 3; ++ch) {
                    bool all_empty = true;
                    for (int ix = 0; ix < ca[ch]; ++ix) {
                        slopes[ch][ix].pass(P.t[b - 1][ch], tol, P.lo[a][ch] + ix, b - 1 - a);
                        all_empty = all_empty && slopes[ch][ix].empty();
                    }
                    ends_here = ends_here || all_empty;
                }
                if (ends_here)
                    break;  // no segment from a fits beyond here
            }
            std::array<int, 3> in_min = run_min, in_max = run_max;
            if (b == P.top)
                widen(in_min, in_max, b);
            const auto& cb = P.count[b];
            bool possible = true;
            for (int ch = 0; ch < 3 && possible; ++ch) {
                const int lowest = std::min(P.lo[a][ch], P.lo[b][ch]) - tol;
                const int highest = std::max(P.lo[a][ch] + ca[ch], P.lo[b][ch] + cb[ch]) - 1 + tol;
                if (in_max[ch] >= 0 && (in_min[ch] < lowest || in_max[ch] > highest))
                    possible = false;
            }
            if (!possible)
                continue;
            // The ends each start value may reach: first as the slopes
            // allow, then exactly, channel by channel. The segment is
            // dropped once no state it reaches would be reached in fewer
            // points than it is already.
            std::array<std::array<int, kMaxBox>, 3> y0, y1;
            auto fill_mask = [&](int ch) {
                std::fill(mask[ch].begin(), mask[ch].begin() + cb[ch], 0u);
                bool any = false;
                for (int ix = 0; ix < ca[ch]; ++ix)
                    for (int y = y0[ch][ix]; y <= y1[ch][ix]; ++y) {
                        mask[ch][y - P.lo[b][ch]] |= 1u << ix;
                        any = true;
                    }
                return any;
            };
            for (int ch = 0; ch < 3 && possible; ++ch) {
                for (int ix = 0; ix < ca[ch]; ++ix) {
                    y0[ch][ix] = P.lo[b][ch];
                    y1[ch][ix] = P.lo[b][ch] + cb[ch] - 1;
                    slopes[ch][ix].clip(P.lo[a][ch] + ix, b - a, y0[ch][ix], y1[ch][ix]);
                }
                possible = fill_mask(ch);
            }
            possible = possible && improves(dist[b], cb, mask, nearest + 1);
            for (int ch = 0; ch < 3 && possible; ++ch) {
                narrow_ends(P, ch, a, b, y0[ch].data(), y1[ch].data());
                possible = fill_mask(ch) && improves(dist[b], cb, mask, nearest + 1);
            }
            if (!possible)
                continue;
            // min over the red candidates, then green, then blue.
            const uint16_t* da = dist[a].data();
            for (int yr = 0; yr < cb[0]; ++yr) {
                if (!mask[0][yr])
                    continue;
                for (int g = 0; g < ca[1]; ++g)
                    for (int bl = 0; bl < ca[2]; ++bl) {
                        uint16_t m = kUnreached;
                        for (int xr = 0; xr < ca[0]; ++xr)
                            if (mask[0][yr] >> xr & 1u)
                                m = std::min(m, da[(xr * ca[1] + g) * ca[2] + bl]);
                        d1[(yr * ca[1] + g) * ca[2] + bl] = m;
                    }
            }
            for (int yr = 0; yr < cb[0]; ++yr) {
                if (!mask[0][yr])
                    continue;
                for (int yg = 0; yg < cb[1]; ++yg) {
                    if (!mask[1][yg])
                        continue;
                    for (int bl = 0; bl < ca[2]; ++bl) {
                        uint16_t m = kUnreached;
                        for (int xg = 0; xg < ca[1]; ++xg)
                            if (mask[1][yg] >> xg & 1u)
                                m = std::min(m, d1[(yr * ca[1] + xg) * ca[2] + bl]);
                        d2[(yr * cb[1] + yg) * ca[2] + bl] = m;
                    }
                    for (int yb = 0; yb < cb[2]; ++yb) {
                        if (!mask[2][yb])
                            continue;
                        uint16_t m = kUnreached;
                        for (int xb = 0; xb < ca[2]; ++xb)
                            if (mask[2][yb] >> xb & 1u)
                                m = std::min(m, d2[(yr * cb[1] + yg) * ca[2] + xb]);
                        uint16_t& slot = dist[b][(yr * cb[1] + yg) * cb[2] + yb];
                        if (m != kUnreached && m + 1 < slot) {
                            slot = m + 1;
                            const int c[3] = {P.lo[b][0] + yr, P.lo[b][1] + yg, P.lo[b][2] + yb};
                            if (slot < fewest && final_state(b, c))
                                fewest = slot;
                        }
                    }
                }
            }
        }
    }

    // The best final state: fewest points, then the colour nearest its target.
    int best_p = -1, best_s = -1, best_d = kUnreached, best_err = 0;
    for (int p = 0; p < n; ++p)
        for (int s = 0; s < P.states(p); ++s) {
            const int d = dist[p][s];
            if (d == kUnreached || d > best_d)
                continue;
            int c[3];
            decode_state(P, p, s, c);
            if (!final_state(p, c))
                continue;
            const int err = error_sum(P, p, c);
            if (d < best_d || err < best_err) {
                best_p = p, best_s = s, best_d = d, best_err = err;
            }
        }
    if (best_p < 0)
        return {};  // never: one point per entry always fits

    // Walk back along segments that fit, one point fewer at each step,
    // looking only where some state is that many points in.
    std::vector<std::pair<uint16_t, uint16_t>> reached(n, {kUnreached, 0});
    for (int p = 0; p < n; ++p)
        for (uint16_t v : dist[p])
            if (v != kUnreached)
                reached[p] = {std::min(reached[p].first, v), std::max(reached[p].second, v)};
    std::vector<MapPoint> points;
    int b = best_p, sb = best_s;
    for (;;) {
        int cb[3];
        decode_state(P, b, sb, cb);
        points.push_back({b, static_cast<uint32_t>(cb[0] << 16 | cb[1] << 8 | cb[2]), 0});
        const int want = dist[b][sb] - 1;
        if (want == 0)
            break;
        int next_a = -1, next_s = -1, next_err = 0;
        for (int a = b - 1; a >= 0; --a) {
            if (want < reached[a].first || want > reached[a].second)
                continue;
            // Which start values fit, channel by channel.
            std::array<std::array<bool, kMaxBox>, 3> fits{};
            for (int ch = 0; ch < 3; ++ch) {
                std::array<int, kMaxBox> y0, y1;
                y0.fill(cb[ch]);
                y1.fill(cb[ch]);
                narrow_ends(P, ch, a, b, y0.data(), y1.data());
                for (int ix = 0; ix < P.count[a][ch]; ++ix)
                    fits[ch][ix] = y0[ix] <= y1[ix];
            }
            for (int s = 0; s < P.states(a); ++s) {
                if (dist[a][s] != want)
                    continue;
                int c[3];
                decode_state(P, a, s, c);
                if (!fits[0][c[0] - P.lo[a][0]] || !fits[1][c[1] - P.lo[a][1]] || !fits[2][c[2] - P.lo[a][2]])
                    continue;
                const int err = error_sum(P, a, c);
                if (next_a < 0 || err < next_err)
                    next_a = a, next_s = s, next_err = err;
            }
        }
        if (next_a < 0)
            return {};  // never: every state reached has a predecessor
        b = next_a;
        sb = next_s;
    }
    std::reverse(points.begin(), points.end());
    for (size_t i = 0; i < points.size(); ++i)
        points[i].id = static_cast<int32_t>(i);

    std::vector<uint32_t> baked(n);
    bake_entries(points, n, baked.data());
    FitResult result{points, largest_error(baked.data(), targets, n)};
    for (int e : result.max_error)
        if (e > tol)
            return {};
    return result;
}

FitResult fit_targets(const Targets& targets, int tolerance)
{
    FitResult result = fit_entries(targets.data(), kMapTableSize, tolerance);
    if (result.points.empty())
        return result;
    // The module's own bake is the judge.
    const MapTable table = baked_table(result.points);
    result.max_error = largest_error(table.entry, targets.data(), kMapTableSize);
    for (int e : result.max_error)
        if (e > tolerance)
            return {};
    return result;
}
