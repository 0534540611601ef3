// The CSS gradient reader against a browser's drawing of a corpus of
// gradients as users copy them (tests/tools/css, browser.txt made by
// tools/css-reference.py), its refusals, and the palette forms of the
// editor's paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gradients/css_gradient.h"
#include "gradients/fit.h"
#include "gradients/format_readers.h"
#include "gradients/map_text.h"

namespace {

// What the browser may differ by beyond the fit's tolerance: it draws in 8
// bits with a dither of +-1 that the fixtures average out to within 1, and
// its colour conversions run in single precision (docs/css-gradients.md).
constexpr int kBrowserSlack = 2;
constexpr int kFitTolerance = 2;
// White has no hue, but converted to Oklch it keeps a chroma of a few
// hundred-millionths whose direction is rounding noise: the browser's comes
// out near 107 degrees, the reader's (in double precision, as the reference
// formulas give it) near 90, and the blend from white bends through a
// slightly different yellow. Measured, not a tolerance to grow.
constexpr struct {
    const char* name;
    int error;
} kKnownDifferences[] = {{"in-oklch-white", 11}};

std::string file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Fixture {
    std::string name;
    std::vector<uint32_t> colors;
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> out;
    std::istringstream lines(file(HUEGRADE_CSS_CORPUS "/browser.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        Fixture f;
        words >> f.name;
        for (std::string hex; words >> hex;)
            f.colors.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
        out.push_back(f);
    }
    return out;
}

bool read_text(const std::string& text, std::vector<Gradient>& out, ReadStatus& status, bool as_paste)
{
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    return as_paste ? read_map_text(data, text.size(), "pasted", out, status)
                    : read_css(data, text.size(), "file", out, status);
}

// Every gradient of the corpus, read as a .css file and as pasted text,
// fitted as the editor fits it: the baked map within the fit's tolerance
// plus the browser's slack of what the browser drew, at every key.
TEST(CssReader, MatchesTheBrowserOverTheCorpus)
{
    const std::vector<Fixture> all = fixtures();
    ASSERT_GE(all.size(), 40u);
    int worst = 0, worst_sampled = 0;
    size_t points = 0, most_points = 0;
    std::string worst_name;
    for (const Fixture& f : all) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.colors.size(), 256u);
        const std::string text = file(HUEGRADE_CSS_CORPUS "/" + f.name + ".css");
        std::vector<Gradient> as_file, as_paste;
        ReadStatus status;
        ASSERT_TRUE(read_text(text, as_file, status, false)) << status.message();
        ASSERT_TRUE(read_text(text, as_paste, status, true)) << status.message();
        const Targets targets = sample_targets(as_file.front(), std::nullopt);
        ASSERT_EQ(targets, sample_targets(as_paste.front(), std::nullopt));
        const FitResult fit = fit_targets(targets, kFitTolerance);
        ASSERT_FALSE(fit.points.empty());
        const MapTable baked = baked_table(fit.points);
        int allowed = kFitTolerance + kBrowserSlack;
        for (const auto& known : kKnownDifferences)
            if (f.name == known.name)
                allowed = known.error;
        int sampled_error = 0, error = 0;
        for (int k = 0; k < 256; ++k)
            for (int c = 0; c < 3; ++c) {
                const int browser = channel(f.colors[k], c);
                sampled_error = std::max(sampled_error, std::abs(channel(targets[k], c) - browser));
                const int e = std::abs(channel(baked.entry[k], c) - browser);
                EXPECT_LE(e, allowed) << "key " << k << " channel " << c;
                error = std::max(error, e);
            }
        if (allowed == kFitTolerance + kBrowserSlack) {
            if (error > worst)
                worst_name = f.name;
            worst = std::max(worst, error);
            worst_sampled = std::max(worst_sampled, sampled_error);
        }
        points += fit.points.size();
        most_points = std::max(most_points, fit.points.size());
        std::printf("  %-20s %3zu points, sampled %d, baked %d\n", f.name.c_str(), fit.points.size(), sampled_error, error);
    }
    std::printf("%zu gradients: largest error (the known differences aside) sampled %d, baked %d (%s); points %.1f "
                "on average, at most %zu\n",
                all.size(), worst_sampled, worst, worst_name.c_str(), static_cast<double>(points) / all.size(),
                most_points);
}

// Each refusal names what and where: the line and column, the stop.
TEST(CssReader, Refusals)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // "where: what"
    };
    const std::vector<Case> cases = {
        {"no gradient", "background: #fff;", ": no linear-gradient(), radial-gradient() or conic-gradient()"},
        {"gradient in a comment only", "/* linear-gradient(red, blue) */ color: red",
         ": no linear-gradient(), radial-gradient() or conic-gradient()"},
        {"one stop", "linear-gradient(red)", "line 1, column 1: a gradient needs at least two colour stops"},
        {"geometry only", "x {\n  background: radial-gradient(circle at top)",
         "line 2, column 15: a gradient needs at least two colour stops"},
        {"unknown colour", "linear-gradient(to right, red, reed 50%)", "line 1, column 32: stop 2: \"reed\" is no colour"},
        {"after a double position", "linear-gradient(red 0 50%, reed)", "line 1, column 28: stop 2: \"reed\" is no colour"},
        {"an X11 name", "linear-gradient(navyblue, red)", "line 1, column 17: stop 1: \"navyblue\" is no colour"},
        {"var()", "linear-gradient(var(--a), red)",
         "line 1, column 17: stop 1: var() takes its value from the page's custom properties, which a pasted "
         "gradient does not bring: write the colour itself"},
        {"currentColor", "linear-gradient(red, currentColor)",
         "line 1, column 22: stop 2: currentColor is the colour of the element the gradient stands on: write the "
         "colour itself"},
        {"length", "linear-gradient(red 0, blue\n 20px)",
         "line 2, column 2: stop 2: \"20px\" is a length, which depends on the size of the box the gradient "
         "fills: give the positions in %"},
        {"calc", "linear-gradient(red calc(50% - 1px), blue)",
         "line 1, column 21: stop 1: calc() positions are not read: give the positions in %"},
        {"angle outside conic", "linear-gradient(red 10deg, blue)",
         "line 1, column 21: stop 1: \"10deg\" is a length, which depends on the size of the box the gradient "
         "fills: give the positions in %"},
        {"unclosed comment", "background: linear-gradient(red, /* blue",
         "line 1, column 34: a comment opened here is never closed"},
        {"unclosed comment before", "/* note\nlinear-gradient(red, blue)", "line 1, column 1: a comment opened here is never closed"},
        {"bad hex", "linear-gradient(#12345, blue)",
         "line 1, column 17: stop 1: \"#12345\" is no hex colour: #rgb, #rgba, #rrggbb or #rrggbbaa"},
        {"mixed legacy rgb", "linear-gradient(rgb(255, 50%, 0), blue)",
         "line 1, column 17: stop 1: rgb() is not written as CSS writes it"},
        {"legacy form of lab", "linear-gradient(lab(50, 20, 10), blue)",
         "line 1, column 17: stop 1: lab() is not written as CSS writes it"},
        {"unknown function", "linear-gradient(color(display-p3 1 0 0), blue)",
         "line 1, column 17: stop 1: \"color(display-p3\" is no colour: reads #hex, rgb(), hsl(), hwb(), lab(), "
         "lch(), oklab(), oklch() and the colour names"},
        {"two hints", "linear-gradient(red, 10%, 20%, blue)",
         "line 1, column 27: stop 2: a hint (a position alone) stands between two colour stops"},
        {"hint first", "linear-gradient(to right, 10%, blue, red)",
         "line 1, column 27: stop 1: a hint (a position alone) stands between two colour stops"},
        {"hint last", "linear-gradient(red, blue, 10%)",
         "line 1, column 1: a hint (a position alone) stands between two colour stops, not at the end"},
        {"three positions", "linear-gradient(red 1% 2% 3%, blue)",
         "line 1, column 27: stop 1: \"3%\" follows the stop's position: write a stop as a colour and at most two "
         "positions"},
        {"trailing comma", "linear-gradient(red, blue,)", "line 1, column 27: a stop is missing after the last comma"},
        {"unknown space", "linear-gradient(in display-p3, red, blue)",
         "line 1, column 20: \"display-p3\" is no colour space a gradient is read in here: srgb, srgb-linear, lab, "
         "oklab, lch, oklch, hsl, hwb or xyz"},
        {"hue method without hue", "linear-gradient(in oklab longer hue, red, blue)",
         "line 1, column 20: a hue method needs a colour space with a hue: hsl, hwb, lch or oklch"},
        {"hue method without \"hue\"", "linear-gradient(in oklch longer, red, blue)",
         "line 1, column 32: a hue method ends in \"hue\", as in \"longer hue\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Gradient> out;
        ReadStatus status;
        for (bool as_paste : {false, true}) {
            EXPECT_FALSE(read_text(c.text, out, status, as_paste));
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(status.where + ": " + status.what, c.error);
            status = ReadStatus();
            if (!holds_css_gradient(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()))
                break;  // pasted, such text is read as a list of colours
        }
    }
}

// The 148 names of CSS, in any case, and none of the names X11 adds.
TEST(CssReader, NamedColours)
{
    const std::string names =
        "aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown "
        "burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan "
        "darkgoldenrod darkgray darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid darkred "
        "darksalmon darkseagreen darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink "
        "deepskyblue dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite gold "
        "goldenrod gray green greenyellow grey honeydew hotpink indianred indigo ivory khaki lavender lavenderblush "
        "lawngreen lemonchiffon lightblue lightcoral lightcyan lightgoldenrodyellow lightgray lightgreen lightgrey "
        "lightpink lightsalmon lightseagreen lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime "
        "limegreen linen magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen "
        "mediumslateblue mediumspringgreen mediumturquoise mediumvioletred midnightblue mintcream mistyrose moccasin "
        "navajowhite navy oldlace olive olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise "
        "palevioletred papayawhip peachpuff peru pink plum powderblue purple rebeccapurple red rosybrown royalblue "
        "saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue slateblue slategray slategrey snow "
        "springgreen steelblue tan teal thistle tomato turquoise violet wheat white whitesmoke yellow yellowgreen";
    std::istringstream words(names);
    int count = 0;
    for (std::string name; words >> name; ++count) {
        std::string upper = name;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        std::vector<Gradient> g;
        ReadStatus status;
        EXPECT_TRUE(read_text("linear-gradient(" + name + ", " + upper + ")", g, status, false)) << status.message();
    }
    EXPECT_EQ(count, 148);
    for (const char* x11 : {"navyblue", "violetred", "lightgoldenrod", "lightslateblue", "debianred", "gray50",
                            "grey100", "red1", "navy_blue"}) {
        std::vector<Gradient> g;
        ReadStatus status;
        EXPECT_FALSE(read_text(std::string("linear-gradient(red, ") + x11 + ")", g, status, false)) << x11;
        EXPECT_EQ(status.what, std::string("stop 2: \"") + x11 + "\" is no colour");
    }
    // The values where CSS and X11 differ are CSS's.
    std::vector<Gradient> g;
    ReadStatus status;
    ASSERT_TRUE(read_text("linear-gradient(gray, green, maroon, purple)", g, status, false));
    const Targets t = sample_targets(g.at(0), std::nullopt);
    EXPECT_EQ(t[0], 0x808080u);
    EXPECT_EQ(t[85], 0x008000u);
    EXPECT_EQ(t[170], 0x800000u);
    EXPECT_EQ(t[255], 0x800080u);
}

// What CSS closes at the end of the text reads as if it were closed.
TEST(CssReader, TextThatEndsOpen)
{
    const std::string closed = "linear-gradient(to right, #ff512f, hsl(200 50% 50%) 40%, #dd2476)";
    const Targets want = [&] {
        std::vector<Gradient> g;
        ReadStatus status;
        EXPECT_TRUE(read_text(closed, g, status, false));
        return sample_targets(g.at(0), std::nullopt);
    }();
    for (size_t cut : {closed.size() - 1, closed.size() - 9}) {  // without ")", without ")" and "#dd2476"
        std::string text = closed.substr(0, cut);
        if (cut != closed.size() - 1)
            text += "#dd2476";
        std::vector<Gradient> g;
        ReadStatus status;
        ASSERT_TRUE(read_text(text, g, status, false)) << text << ": " << status.message();
        EXPECT_EQ(sample_targets(g.at(0), std::nullopt), want) << text;
    }
    // hsl() closed by the end of the text too.
    std::vector<Gradient> g;
    ReadStatus status;
    EXPECT_TRUE(read_text("linear-gradient(red, hsl(200 50% 50%", g, status, false)) << status.message();
}

// Stops as CSS fixes them up, against hand-worked positions on the gradient
// line: double positions, defaults, clamping, spreading, hints; then the map
// runs from the first stop to the last (stops all at one place keep the line).
TEST(CssReader, StopPositions)
{
    struct Case {
        const char* text;
        std::vector<double> offsets;  // on the gradient line, as CSS resolves them
        double from = NAN, to = NAN;  // the map's span where it is not the first stop to the last
    };
    const std::vector<Case> cases = {
        {"linear-gradient(red, lime, blue)", {0, 0.5, 1}},
        {"linear-gradient(red 0 25%, blue 75% 100%)", {0, 0.25, 0.75, 1}},
        {"linear-gradient(red 50%, blue 20%)", {0.5, 0.5}},
        {"linear-gradient(red 40%, lime, blue, white 10%, black)", {0.4, 0.4, 0.4, 0.4, 1}, 0, 1},
        {"linear-gradient(red -20%, lime, blue 100%, black)", {-0.2, 0.4, 1, 1}},
        {"linear-gradient(red 10%, lime, black 40%)", {0.1, 0.25, 0.4}},
        {"linear-gradient(#803F43 0%, #451C20 50%)", {0, 0.5}},
        {"repeating-linear-gradient(red 10%, lime 20%, blue 30%)", {0.1, 0.2, 0.3}},
        {"conic-gradient(red 90deg, lime 0.5turn, blue 100grad)", {0.25, 0.5, 0.5}, 0.25, 1},
        // A hard stop at an end inside the line runs the map on to that end;
        // not past 0% or 100%, not for a repeating gradient's period.
        {"linear-gradient(red 0 33%, white 33% 66%, blue 66%)", {0, 0.33, 0.33, 0.66, 0.66}, 0, 1},
        {"linear-gradient(red 30%, lime 30% 50%, blue 80%)", {0.3, 0.3, 0.5, 0.8}, 0, 0.8},
        {"linear-gradient(red 0 33%, white 33% 66%, blue 66% 85%)", {0, 0.33, 0.33, 0.66, 0.66, 0.85}},
        {"linear-gradient(red -10%, lime -10%, blue 110%, white 110%)", {-0.1, -0.1, 1.1, 1.1}},
        {"repeating-linear-gradient(red 10%, lime 10% 20%, blue 20%)", {0.1, 0.1, 0.2, 0.2}},
        {"linear-gradient(red, 50%, blue)", {0, 1}},  // a hint in the middle is no hint
        {"linear-gradient(red, 0%, blue)", {0, 0, 1}},  // a hint on a stop is a hard edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Gradient> g;
        ReadStatus status;
        ASSERT_TRUE(read_text(c.text, g, status, false)) << status.message();
        std::vector<double> got;
        for (const CssStop& s : g.at(0).css)
            got.push_back(s.offset);
        ASSERT_EQ(got.size(), c.offsets.size());
        const double first = std::isnan(c.from) ? c.offsets.front() : c.from;
        const double span = (std::isnan(c.to) ? c.offsets.back() : c.to) - first;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], span > 0 ? (c.offsets[i] - first) / span : c.offsets[i], 1e-12) << i;
    }
    // Key 0 is the first stop and key 255 the last; a hard stop at an end
    // inside the line shows the end colour's stripe, one at or past the
    // line's end (or a repeating gradient's) the colour on the inside; all at
    // one place, red then blue. `mid` is where the stripes change.
    const struct {
        const char* text;
        uint32_t key0, key255;
        int mid = -1;
        uint32_t before = 0, after = 0;  // keys mid - 1 and mid
    } ends[] = {
        {"linear-gradient(180deg, #803F43 0%, #451C20 50%)", 0x803F43, 0x451C20},
        {"linear-gradient(red -20%, blue 120%)", 0xFF0000, 0x0000FF},
        {"linear-gradient(red 40%, lime, white 10%, black)", 0xFF0000, 0x000000, 102, 0xFF0000, 0xFFFFFF},
        {"linear-gradient(red 50%, yellow 70%, blue 20%)", 0xFF0000, 0x0000FF},
        {"linear-gradient(red 50%, blue 50%)", 0xFF0000, 0x0000FF},
        {"linear-gradient(red 0 33%, white 33% 66%, blue 66%)", 0xFF0000, 0x0000FF, 169, 0xFFFFFF, 0x0000FF},
        {"linear-gradient(red 30%, lime 30% 50%, blue 80%)", 0xFF0000, 0x0000FF, 96, 0xFF0000, 0x00FF00},
        {"linear-gradient(red 0 33%, white 33% 66%, blue 66% 85%)", 0xFF0000, 0x0000FF, 198, 0xFFFFFF, 0x0000FF},
        {"linear-gradient(red, white 120%, blue 120%)", 0xFF0000, 0xFFFFFF},
        {"repeating-linear-gradient(red 0 10%, white 10% 20%, blue 20%)", 0xFF0000, 0xFFFFFF, 128, 0xFF0000, 0xFFFFFF},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.text);
        std::vector<Gradient> g;
        ReadStatus status;
        ASSERT_TRUE(read_text(e.text, g, status, false)) << status.message();
        const Targets t = sample_targets(g.at(0), std::nullopt);
        EXPECT_EQ(t[0], e.key0);
        EXPECT_EQ(t[255], e.key255);
        if (e.mid > 0) {
            EXPECT_EQ(t[e.mid - 1], e.before);
            EXPECT_EQ(t[e.mid], e.after);
        }
    }
}

// The forms palette sites export, read by paste (and a .txt) as a list: the
// colours in the order given, 8-digit ones composed over black; names left
// out; bare words that happen to be hex are no colours.
TEST(CssReader, PaletteForms)
{
    const std::vector<uint32_t> five = {0x264653, 0x2A9D8F, 0xE9C46A, 0xF4A261, 0xE76F51};
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint32_t> colors;  // empty: refused with `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {"share link", "https://coolors.co/264653-2a9d8f-e9c46a-f4a261-e76f51", five, ""},
        {"share link of a palette page", "https://coolors.co/palette/264653-2a9d8f-e9c46a-f4a261-e76f51?x=1", five, ""},
        {"custom properties",
         "/* CSS HEX */\n:root {\n  --charcoal: #264653ff;\n  --persian-green: #2a9d8fff;\n  --saffron: "
         "#e9c46aff;\n  --sandy-brown: #f4a261ff;\n  --burnt-sienna: #e76f51ff;\n}\n",
         five, ""},
        {"SCSS variables", "$charcoal: #264653ff;\n$persian-green: #2a9d8fff;\n$saffron: #e9c46aff;\n$sandy-brown: "
                           "#f4a261ff;\n$burnt-sienna: #e76f51ff;\n",
         five, ""},
        {"JSON object", "{\"Charcoal\":\"264653\",\"Persian Green\":\"2a9d8f\",\"Saffron\":\"e9c46a\",\"Sandy "
                        "Brown\":\"f4a261\",\"Burnt Sienna\":\"e76f51\"}",
         five, ""},
        {"JSON object, # and blanks", "{ \"a\": \"#264653\", \"b\" : \"#2A9D8F\" }", {0x264653, 0x2A9D8F}, ""},
        {"8 digits composed over black", "#ff000080 #00ff00ff 0000ff00", {0x800000, 0x00FF00, 0x000000}, ""},
        {"# short forms", "#f00, #0f08", {0xFF0000, 0x008800}, ""},
        {"bare word that is hex", "bad cafe", {}, "line 1: \"bad\" is no hex colour"},
        {"bare word of 4 digits", "#264653 cafe", {}, "line 1: \"cafe\" is no hex colour"},
        {"a value no colour", ":root {\n  --a: #264653;\n  --b: red;\n}", {}, "line 3: \"red\" is no hex colour"},
        {"a link without colours", "https://coolors.co/palettes/trending", {},
         "line 1: the link \"https://coolors.co/palettes/trending\" ends in no hex colours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Gradient> g;
        ReadStatus status;
        const bool ok = read_text(c.text, g, status, true);
        ASSERT_EQ(ok, !c.colors.empty()) << status.message();
        if (!ok) {
            EXPECT_EQ(status.message(), c.error);
            continue;
        }
        std::vector<uint32_t> got;
        for (const MapPoint& p : g.at(0).points)
            got.push_back(p.color);
        EXPECT_EQ(got, c.colors);
        EXPECT_EQ(g.at(0).points.front().position, 0);
        EXPECT_EQ(g.at(0).points.back().position, 255);
    }
}

}  // namespace
