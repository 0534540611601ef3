/*
 * Samples a gradient of any source kind at t in 0-1 by that source's own rules, and flattens it
 * into the 256-entry target table. sample_gradient dispatches on Kind to the samplers in the
 * anonymous namespace. For GIMP segments, blend_factor gives the shape, endpoint gives the colour
 * source, and the result is then interpolated in RGB or HSV. A Points gradient is never
 * interpolated: it is baked through baked_table, and sample_gradient reads back the nearest entry
 * of that bake.
 */
#include "gradients/gradient.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gradients/css_gradient.h"

namespace {

constexpr double kEpsilon = 1e-10;  // GIMP's own

double lerp(double a, double b, double f)
{
    return a + (b - a) * f;
}

// Bends pos so that middle lands on 0.5, linearly on each side. With middle 0.25, pos 0.125 gives
// 0.25 and pos 0.625 gives 0.5 + 0.5 * 0.375 / 0.75 = 0.75. A middle at either end collapses that
// side to 0 or 1.
double linear_factor(double middle, double pos)
{
    if (pos <= middle)
        return middle < kEpsilon ? 0.0 : 0.5 * pos / middle;
    pos -= middle;
    middle = 1.0 - middle;
    return middle < kEpsilon ? 1.0 : 0.5 + 0.5 * pos / middle;
}

// Each shape keeps middle mapped to 0.5. For curved, pos is raised to log 0.5 / log middle, so
// middle 0.25 gives exponent 0.5 and pos 0.25 gives 0.5. Unknown blend numbers fall back to
// linear.
double blend_factor(int blend, double middle, double pos)
{
    switch (blend) {
    case kBlendCurved:
        // Raising middle to kEpsilon keeps log(middle) finite.
        if (middle < kEpsilon)
            middle = kEpsilon;
        // A middle at the right end: the curve's limit, not log(1) = 0's infinity.
        if (middle > 1.0 - kEpsilon)
            return pos >= 1.0 ? 1.0 : 0.0;
        return std::pow(pos, std::log(0.5) / std::log(middle));
    case kBlendSine:
        return (std::sin(-std::numbers::pi / 2 + std::numbers::pi * linear_factor(middle, pos)) + 1.0) / 2.0;
    case kBlendSphereIncreasing: {
        const double f = linear_factor(middle, pos) - 1.0;
        return std::sqrt(std::max(0.0, 1.0 - f * f));
    }
    case kBlendSphereDecreasing: {
        const double f = linear_factor(middle, pos);
        return 1.0 - std::sqrt(std::max(0.0, 1.0 - f * f));
    }
    case kBlendStep:
        return pos >= middle ? 1.0 : 0.0;
    default:
        return linear_factor(middle, pos);
    }
}

// kEndFixed, or any number outside the enum, keeps the segment's own colour.
Rgba endpoint(int end, const Rgba& own)
{
    switch (end) {
    case kEndForeground: return kGimpForeground;
    case kEndForegroundTransparent: return {kGimpForeground.r, kGimpForeground.g, kGimpForeground.b, 0};
    case kEndBackground: return kGimpBackground;
    case kEndBackgroundTransparent: return {kGimpBackground.r, kGimpBackground.g, kGimpBackground.b, 0};
    default: return own;
    }
}

// Needs at least one segment; read_ggr rejects a count below 1.
Rgba sample_ggr(const std::vector<GgrSegment>& segments, double pos)
{
    pos = std::clamp(pos, 0.0, 1.0);
    // The first segment that holds pos: a boundary belongs to the left one.
    const GgrSegment* seg = &segments.back();
    // A pos beyond every right end, for example past a last segment ending at 0.9, keeps the last
    // segment.
    for (const GgrSegment& s : segments)
        if (pos <= s.right) {
            seg = &s;
            break;
        }
    const double len = seg->right - seg->left;
    double middle, local;
    // A zero-length segment samples its halfway colour.
    if (len < kEpsilon) {
        middle = 0.5;
        local = 0.5;
    } else {
        middle = (seg->middle - seg->left) / len;
        // The clamp matters when pos sits in a gap before this segment's left end: it then gets
        // the segment's left colour.
        local = std::clamp((pos - seg->left) / len, 0.0, 1.0);
    }
    double f = blend_factor(seg->blend, middle, local);
    // A NaN or infinite factor falls back to the left colour instead of spreading through the
    // lerp.
    f = std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
    const Rgba l = endpoint(seg->left_end, seg->left_color);
    const Rgba r = endpoint(seg->right_end, seg->right_color);
    if (seg->color_type == kColorRgb)
        return {lerp(l.r, r.r, f), lerp(l.g, r.g, f), lerp(l.b, r.b, f), lerp(l.a, r.a, f)};

    const Hsv lh = rgb_to_hsv(l), rh = rgb_to_hsv(r);
    double h;
    // Counter-clockwise raises the hue and wraps through 1. With lh 0.8 and rh 0.2, h = 0.8 +
    // 0.4f, so f = 1 gives 1.2, which becomes 0.2. Clockwise mirrors this, lowering the hue and
    // wrapping through 0.
    if (seg->color_type == kColorHsvCcw) {
        if (lh.h < rh.h) {
            h = lh.h + (rh.h - lh.h) * f;
        } else {
            h = lh.h + (1.0 - (lh.h - rh.h)) * f;
            if (h > 1.0)
                h -= 1.0;
        }
    } else {
        if (rh.h < lh.h) {
            h = lh.h - (lh.h - rh.h) * f;
        } else {
            h = lh.h - (1.0 - (rh.h - lh.h)) * f;
            if (h < 0.0)
                h += 1.0;
        }
    }
    return hsv_to_rgb({h, lerp(lh.s, rh.s, f), lerp(lh.v, rh.v, f)}, lerp(l.a, r.a, f));
}

Rgba lerp_rgba(const Rgba& a, const Rgba& b, double f)
{
    return {lerp(a.r, b.r, f), lerp(a.g, b.g, f), lerp(a.b, b.b, f), lerp(a.a, b.a, f)};
}

// Needs at least one stop.
Rgba sample_stops(const std::vector<GradientStop>& stops, double t)
{
    // Padding beyond the ends; at a repeated offset the later stop wins.
    if (t < stops.front().offset)
        return stops.front().color;
    if (t >= stops.back().offset)
        return stops.back().color;
    // upper_bound finds the first stop whose offset exceeds t. With stops at 0, 0.5, 0.5 and 1 and
    // t = 0.5, prev is the second stop at 0.5, which is why the later stop wins.
    const auto next = std::upper_bound(stops.begin(), stops.end(), t,
                                       [](double v, const GradientStop& s) { return v < s.offset; });
    const auto prev = std::prev(next);
    const double span = next->offset - prev->offset;
    return span <= 0 ? prev->color : lerp_rgba(prev->color, next->color, (t - prev->offset) / span);
}

// Maps t linearly onto the z range from the first slice's z0 to the last slice's z1. In HSV tables
// the h, s and v values are interpolated first and converted to RGB only afterwards.
Rgba sample_cpt(const Gradient& g, double t)
{
    const double zmin = g.cpt.front().z0, zmax = g.cpt.back().z1;
    const double z = zmin + (zmax - zmin) * std::clamp(t, 0.0, 1.0);
    // The slice with z0 <= z < z1; the top end belongs to the last slice. A
    // z in a gap between slices takes the colour where the previous one ends.
    const CptSegment* seg = &g.cpt.back();
    double f = 1.0;
    for (const CptSegment& s : g.cpt) {
        // The first slice starts at zmin, so a gap can only be detected at a later slice, and seg
        // - 1 is its predecessor. The check against front is only a guard.
        if (z < s.z0) {
            seg = &s;  // a gap: the previous slice's end is checked below
            f = -1.0;
            break;
        }
        if (z < s.z1) {
            seg = &s;
            // A zero-width slice gives its start colour.
            f = s.z1 > s.z0 ? (z - s.z0) / (s.z1 - s.z0) : 0.0;
            break;
        }
    }
    if (f < 0) {
        const CptSegment* prev = seg == &g.cpt.front() ? seg : seg - 1;
        return g.cpt_hsv ? hsv_to_rgb({prev->c1.r, prev->c1.g, prev->c1.b}, 1.0) : prev->c1;
    }
    const Rgba c = lerp_rgba(seg->c0, seg->c1, f);
    return g.cpt_hsv ? hsv_to_rgb({c.r, c.g, c.b}, 1.0) : c;
}

Rgba sample_table(const std::vector<Rgba>& table, double t)
{
    if (table.size() == 1)
        return table[0];
    // The clamp on i lets t = 1 use the last pair at fraction 1. With 3 entries, x = 2 and i = 1,
    // which yields table[2].
    const double x = std::clamp(t, 0.0, 1.0) * static_cast<double>(table.size() - 1);
    const size_t i = std::min(static_cast<size_t>(x), table.size() - 2);
    return lerp_rgba(table[i], table[i + 1], x - static_cast<double>(i));
}

}  // namespace

size_t Gradient::source_size() const
{
    switch (kind) {
    // n segments have n + 1 ends; the same holds for cpt slices.
    case Kind::Ggr: return segments.size() + 1;
    case Kind::Stops: return stops.size();
    case Kind::Cpt: return cpt.size() + 1;
    case Kind::Table: return table.size();
    case Kind::Points: return points.size();
    case Kind::Css: return css_colors;
    }
    return 0;
}

Rgba sample_gradient(const Gradient& g, double t)
{
    switch (g.kind) {
    case Gradient::Kind::Ggr: return sample_ggr(g.segments, t);
    case Gradient::Kind::Stops: return sample_stops(g.stops, t);
    case Gradient::Kind::Cpt: return sample_cpt(g, t);
    case Gradient::Kind::Table: return sample_table(g.table, t);
    case Gradient::Kind::Css: return sample_css(g, t);
    case Gradient::Kind::Points: break;
    }
    // Bakes the whole table on every call and rounds to the nearest entry: t = 0.5 gives 127.5,
    // which lround makes 128. The result is always opaque.
    const auto targets = sample_targets(g, std::nullopt);
    const uint32_t w = targets[std::clamp(static_cast<int>(std::lround(t * 255)), 0, 255)];
    return {channel(w, 0) / 255.0, channel(w, 1) / 255.0, channel(w, 2) / 255.0, 1.0};
}

MapTable baked_table(std::vector<MapPoint> points)
{
    MapTable table;
    bake_points(points.data(), static_cast<int32_t>(points.size()), table);
    return table;
}

Targets sample_targets(const Gradient& g, const std::optional<Rgba>& over)
{
    Targets out{};
    if (g.kind == Gradient::Kind::Points) {
        // Masking keeps only the RGB bytes of each baked entry.
        const MapTable table = baked_table(g.points);
        for (int k = 0; k < kMapTableSize; ++k)
            out[k] = table.entry[k] & 0x00FFFFFFu;
        return out;
    }
    for (int k = 0; k < kMapTableSize; ++k)
        out[k] = to_color_word(sample_gradient(g, k / 255.0), over);
    return out;
}
