// A gradient as read from another tool's file, kept in that tool's own terms
// so that sampling it gives what the tool itself shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maps/map_point.h"
#include "gradients/color.h"

// GIMP's segment blend and colour types, numbered as in .ggr files.
enum GgrBlend : int { kBlendLinear, kBlendCurved, kBlendSine, kBlendSphereIncreasing, kBlendSphereDecreasing, kBlendStep };
enum GgrColorType : int { kColorRgb, kColorHsvCcw, kColorHsvCw };
// Where an endpoint's colour comes from: its own, or the foreground or
// background colour (opaque or fully transparent).
enum GgrEndpoint : int { kEndFixed, kEndForeground, kEndForegroundTransparent, kEndBackground, kEndBackgroundTransparent };

struct GgrSegment {
    double left = 0, middle = 0.5, right = 1;
    Rgba left_color, right_color;
    int blend = kBlendLinear;
    int color_type = kColorRgb;
    int left_end = kEndFixed, right_end = kEndFixed;
};

struct GradientStop {
    double offset;
    Rgba color;
};

struct CptSegment {
    double z0, z1;
    Rgba c0, c1;  // in HSV tables: h (0-1), s, v in r, g, b
};

// A CSS gradient's stop in the gradient's interpolation space (CssSpace in
// gradients/css_gradient.h): the three components as that space writes them,
// not premultiplied; a hue missing (an achromatic colour in a space with hue)
// takes the neighbour's at each side.
struct CssStop {
    double offset;
    double c[3];
    double alpha;
    bool hue_missing;
};

struct Gradient {
    enum class Kind { Ggr, Stops, Cpt, Table, Points, Css };
    Kind kind = Kind::Table;
    std::string name;
    std::vector<GgrSegment> segments;  // Ggr
    std::vector<GradientStop> stops;   // Stops (SVG): ascending offsets
    std::vector<CptSegment> cpt;       // Cpt: ascending z
    bool cpt_hsv = false;
    std::vector<Rgba> table;           // Table: evenly spaced colours, first at 0, last at 1
    std::vector<MapPoint> points;      // Points (.hgd)
    std::vector<CssStop> css;          // Css: ascending offsets on the map's span, 0 to 1
    int css_space = 0, css_hue = 0;    // Css: CssSpace and CssHue
    size_t css_colors = 0;             // Css: the colour stops written, hints and double positions not counted

    // How many colours the source itself defines (stops, segment ends,
    // table entries or points): the "before" of a fit.
    size_t source_size() const;
};

// The colour at t in 0-1, as the source's tool interpolates it.
Rgba sample_gradient(const Gradient& g, double t);

// The module's bake of `points` (a copy: baking sorts what it is given).
MapTable baked_table(std::vector<MapPoint> points);

// Entry k at t = k / 255, flattened to 0x00RRGGBB words. A map file's
// targets are its own bake.
using Targets = std::array<uint32_t, kMapTableSize>;
Targets sample_targets(const Gradient& g, const std::optional<Rgba>& over);

// The foreground and background colours of a fresh GIMP.
constexpr Rgba kGimpForeground{0, 0, 0, 1};
constexpr Rgba kGimpBackground{1, 1, 1, 1};
