// Each reader against small hand-written files of its format, the corner
// cases of each format included, and its refusals: where and what.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/huegrade/inputs.h"
#include "tools/huegrade/writers.h"

namespace {

std::vector<Gradient> read(Format f, const std::string& text, const std::string& stem = "test")
{
    std::vector<Gradient> out;
    ReadStatus status;
    EXPECT_TRUE(read_input(f, reinterpret_cast<const uint8_t*>(text.data()), text.size(), stem, out, status))
        << status.message();
    return out;
}

Targets targets_of(Format f, const std::string& text, std::optional<Rgba> over = std::nullopt)
{
    const auto g = read(f, text);
    EXPECT_EQ(g.size(), 1u);
    return sample_targets(g.at(0), over);
}

uint32_t rgb(int r, int g, int b)
{
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// The error a reader gives: "where: what".
std::string error_of(Format f, const std::string& text)
{
    std::vector<Gradient> out;
    ReadStatus status;
    if (read_input(f, reinterpret_cast<const uint8_t*>(text.data()), text.size(), "test", out, status))
        return "no error";
    EXPECT_TRUE(out.empty());
    return status.where + ": " + status.what;
}

std::string ggr(const std::string& segments, int count = 1)
{
    return "GIMP Gradient\nName: Test\n" + std::to_string(count) + "\n" + segments;
}

int gray_at(const Targets& t, double x)
{
    return channel(t[static_cast<int>(std::lround(x * 255))], 0);
}

TEST(GgrReader, BlendTypesFollowGimpsFactors)
{
    // Black to white over one segment; the middle at 0.5 unless stated.
    auto seg = [](const std::string& middle, int blend) {
        return ggr("0 " + middle + " 1 0 0 0 1 1 1 1 1 " + std::to_string(blend) + " 0\n");
    };
    const Targets linear = targets_of(Format::Ggr, seg("0.5", kBlendLinear));
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(linear[k], rgb(k, k, k)) << k;
    // Moving the middle to 0.2 puts half-way there.
    EXPECT_EQ(gray_at(targets_of(Format::Ggr, seg("0.2", kBlendLinear)), 0.2), 128);
    // Curved: pos ^ (log 0.5 / log middle); middle 0.25 gives the square root.
    const Targets curved = targets_of(Format::Ggr, seg("0.25", kBlendCurved));
    EXPECT_EQ(channel(curved[64], 0), std::lround(std::sqrt(64 / 255.0) * 255));
    // Sine at a quarter: (sin(-pi/2 + pi/4) + 1) / 2.
    EXPECT_EQ(channel(targets_of(Format::Ggr, seg("0.5", kBlendSine))[64], 0),
              std::lround((std::sin(-M_PI / 2 + M_PI * 64 / 255.0) + 1) / 2 * 255));
    // Spheres at half-way: sqrt(3)/2 rising, 1 - sqrt(3)/2 falling.
    const double f = 128 / 255.0;
    EXPECT_EQ(channel(targets_of(Format::Ggr, seg("0.5", kBlendSphereIncreasing))[128], 0),
              std::lround(std::sqrt(1 - (f - 1) * (f - 1)) * 255));
    EXPECT_EQ(channel(targets_of(Format::Ggr, seg("0.5", kBlendSphereDecreasing))[128], 0),
              std::lround((1 - std::sqrt(1 - f * f)) * 255));
    // Curved with the middle at the right end: log(1) = 0 makes GIMP's
    // exponent infinite; the curve's limit keeps the left colour (found by
    // the fuzzer as a NaN hue in an HSV segment).
    const Targets edge = targets_of(Format::Ggr, ggr("0 1 1 1 0 0 1 0 0 1 1 1 1\n"));
    EXPECT_EQ(edge[128], rgb(255, 0, 0));
    EXPECT_EQ(edge[255], rgb(0, 0, 255));
    // Step: the left colour before the middle, the right one from it on.
    const Targets step = targets_of(Format::Ggr, seg("0.3", kBlendStep));
    EXPECT_EQ(step[76], rgb(0, 0, 0));   // 76/255 < 0.3
    EXPECT_EQ(step[77], rgb(255, 255, 255));
}

TEST(GgrReader, HsvColourTypesTurnTheHueEachWay)
{
    // Red to blue: counter-clockwise through green, clockwise through magenta.
    const Targets ccw = targets_of(Format::Ggr, ggr("0 0.5 1 1 0 0 1 0 0 1 1 0 1\n"));
    const Targets cw = targets_of(Format::Ggr, ggr("0 0.5 1 1 0 0 1 0 0 1 1 0 2\n"));
    const Targets plain = targets_of(Format::Ggr, ggr("0 0.5 1 1 0 0 1 0 0 1 1 0 0\n"));
    // Near half-way from red (hue 0) to blue (hue 2/3): hue 1/3 one way, 5/6 the other.
    EXPECT_EQ(ccw[0], rgb(255, 0, 0));
    EXPECT_EQ(ccw[255], rgb(0, 0, 255));
    EXPECT_GT(channel(ccw[128], 1), 240);  // green
    EXPECT_LT(channel(ccw[128], 0), 5);
    EXPECT_LT(channel(ccw[128], 2), 5);
    EXPECT_EQ(channel(cw[128], 1), 0);  // magenta: red and blue, no green
    EXPECT_GT(channel(cw[128], 0), 240);
    EXPECT_GT(channel(cw[128], 2), 240);
    EXPECT_EQ(plain[128], rgb(127, 0, 128));
}

TEST(GgrReader, ForegroundAndBackgroundAreBlackAndWhite)
{
    // 15 fields: the endpoint types replace the stored red and green.
    const Targets t = targets_of(Format::Ggr, ggr("0 0.5 1 1 0 0 1 0 1 0 1 0 0 1 3\n"));
    EXPECT_EQ(t[0], rgb(0, 0, 0));
    EXPECT_EQ(t[255], rgb(255, 255, 255));
    // Transparent forms: the colour stays, the transparency goes unless --over.
    const std::string faded = ggr("0 0.5 1 0 0 0 1 1 0 0 1 0 0 0 4\n");
    EXPECT_EQ(targets_of(Format::Ggr, faded)[255], rgb(255, 255, 255));
    EXPECT_EQ(targets_of(Format::Ggr, faded, Rgba{1, 0, 0, 1})[255], rgb(255, 0, 0));
}

TEST(GgrReader, SegmentsAndTransparency)
{
    // Two segments with a hard step at 0.5; the boundary belongs to the left one.
    const std::string two = ggr("0 0.25 0.5 1 0 0 1 1 0 0 1 0 0\n0.5 0.75 1 0 0 1 0.5 0 0 1 0 0 0\n", 2);
    const auto g = read(Format::Ggr, two);
    EXPECT_EQ(g.at(0).name, "Test");
    EXPECT_EQ(g.at(0).source_size(), 3u);
    const Targets t = sample_targets(g.at(0), std::nullopt);
    EXPECT_EQ(t[127], rgb(255, 0, 0));
    EXPECT_EQ(t[128], rgb(0, 0, 255));
    // Half-transparent red over white.
    const Targets over = targets_of(Format::Ggr, ggr("0 0.5 1 1 0 0 0.5 1 0 0 0.5 0 0\n"), Rgba{1, 1, 1, 1});
    EXPECT_EQ(over[10], rgb(255, 128, 128));
}

TEST(GgrReader, RefusalsSayWhereAndWhat)
{
    const struct {
        std::string text, expected;
    } cases[] = {
        {"GIMP Palette\n", "line 1: not a GIMP gradient"},
        {"GIMP Gradient\nName: x\n", "line 3: the segment count is missing"},
        {"GIMP Gradient\nName: x\nmany\n", "line 3: expected the segment count"},
        {"GIMP Gradient\nName: x\n1000000000\n0 0.5 1 0 0 0 1 1 1 1 1 0 0\n", "line 3: the file announces 1000000000 segments"},
        {ggr("0 0.5 1 0 0 0 1 1 1 1 1 0\n"), "line 4: a segment has 13 or 15 fields"},
        {ggr("0 0.5 1 0 zero 0 1 1 1 1 1 0 0\n"), "line 4: field 5 is not a number"},
        {ggr("0 0.5 1 0 0 0 1 1 1 1 1 6 0\n"), "line 4: unknown blend type 6"},
        {ggr("0 0.5 1 0 0 0 1 1 1 1 1 0 3\n"), "line 4: unknown colour type 3"},
        {ggr("0 0.5 1 0 0 0 1 1 1 1 1 0 0 5 0\n"), "line 4: unknown endpoint colour type 5"},
        {ggr("0 0.7 0.5 0 0 0 1 1 1 1 1 0 0\n"), "line 4: a segment needs 0 <= left <= middle <= right <= 1"},
        {ggr("0 0.5 1 0 0 0 1 1 1 1 1 0 0\n0.2 0.5 1 0 0 0 1 1 1 1 1 0 0\n", 2), "line 5: this segment starts before"},
        {ggr("0 0.5 1 nan 0 0 1 1 1 1 1 0 0\n"), "line 4: field 4 is not a number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(Format::Ggr, c.text).rfind(c.expected, 0), 0u) << error_of(Format::Ggr, c.text);
}

TEST(CptReader, ModelsFormsAndRanges)
{
    // Any z range; B, F and N lines ignored; comments and labels skipped.
    const Targets t = targets_of(Format::Cpt,
                                 "# a table\n-100\t0/0/0\t0\t255/0/0\n0 blue 100 #00ff00 ; label\nB 1/2/3\nF white\nN 128\n");
    EXPECT_EQ(t[0], rgb(0, 0, 0));
    EXPECT_EQ(t[64], rgb(128, 0, 0));  // z = -49.8
    EXPECT_EQ(t[128], rgb(0, 1, 254));  // z = 0.39: the upper slice from its start
    EXPECT_EQ(t[255], rgb(0, 255, 0));
    // Gray numbers, names with spaces ignored, X11 grey levels.
    const Targets gray = targets_of(Format::Cpt, "0 64 1 gray100\n");
    EXPECT_EQ(gray[0], rgb(64, 64, 64));
    EXPECT_EQ(gray[255], rgb(255, 255, 255));
    // The older form with spaces between the bytes.
    EXPECT_EQ(targets_of(Format::Cpt, "0 10 20 30 1 40 50 60\n")[0], rgb(10, 20, 30));
}

TEST(CptReader, HsvTablesInterpolateHue)
{
    // Hue 0 to 360 at full saturation and value: a whole turn of hue.
    const Targets t = targets_of(Format::Cpt, "# COLOR_MODEL = hsv\n0 0-1-1 1 360-1-1\nB 0-0-1\n");
    EXPECT_EQ(t[0], rgb(255, 0, 0));
    EXPECT_EQ(t[85], rgb(0, 255, 0));    // hue 120
    EXPECT_EQ(t[170], rgb(0, 0, 255));   // hue 240
    EXPECT_EQ(t[255], rgb(255, 0, 0));
    // An RGB table may still name single colours in h-s-v.
    EXPECT_EQ(targets_of(Format::Cpt, "0 120-1-1 1 120-1-0.5\n")[0], rgb(0, 255, 0));
}

TEST(CptReader, CategoricalTablesAreEqualBands)
{
    const auto g = read(Format::Cpt, "0 red;first\n1 0/0/255\n2 green\n");
    const Targets t = sample_targets(g.at(0), std::nullopt);
    EXPECT_EQ(t[0], rgb(255, 0, 0));
    EXPECT_EQ(t[84], rgb(255, 0, 0));
    EXPECT_EQ(t[86], rgb(0, 0, 255));
    EXPECT_EQ(t[255], rgb(0, 255, 0));  // X11 green
}

TEST(CptReader, RefusalsSayWhereAndWhat)
{
    const struct {
        std::string text, expected;
    } cases[] = {
        {"# only comments\nB 0/0/0\n", ": no colour slices"},
        {"0 0/0/0 1 nosuchcolour\n", "line 1: not a colour name"},
        {"0 0/0/0 1 300/0/0\n", "line 1: colour values lie in 0-255"},
        {"0 0/0/0 1 1/1\n", "line 1: expected r/g/b"},
        {"0 0/0/0 1 p200/16\n", "line 1: fill patterns are not colours"},
        {"0 0/0/0 2 1/1/1\n1 0/0/0 3 1/1/1\n", "line 2: slices overlap or are out of order"},
        {"1 0/0/0 0 1/1/1\n", "line 1: a slice must not end below its start"},
        {"0 0/0/0 1\n", "line 1: a slice is \"z0 colour z1 colour\""},
        {"# COLOR_MODEL = LAB\n0 0/0/0 1 1/1/1\n", "line 1: unknown colour model"},
        {"0 0-2-1 1 0-1-1\n", "line 1: saturation and value lie in 0-1"},
        {"5 0/0/0 5 1/1/1\n", ": the table spans no z range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(Format::Cpt, c.text).rfind(c.expected, 0), 0u) << error_of(Format::Cpt, c.text);
}

TEST(SvgReader, StopsPercentagesShorthandAndStyles)
{
    const std::string svg = R"(<?xml version="1.0"?>
<!-- a comment with <linearGradient> in it -->
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
  <defs>
    <linearGradient id="fire">
      <stop offset="0%" stop-color="#000"/>
      <stop offset="50%" style="stop-color: rgb(255, 0, 0); stop-opacity: 1"/>
      <stop offset="1" stop-color="yellow"/>
    </linearGradient>
    <linearGradient id="linked" xlink:href="#fire" x2="0"/>
    <svg:linearGradient id="hard"><svg:stop offset=".5" stop-color="red"/><svg:stop offset=".5" stop-color="lime"/></svg:linearGradient>
    <linearGradient id="empty"/>
  </defs>
</svg>)";
    const auto g = read(Format::Svg, svg);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].name, "fire");
    EXPECT_EQ(g[1].name, "linked");
    EXPECT_EQ(g[2].name, "hard");
    const Targets fire = sample_targets(g[0], std::nullopt);
    EXPECT_EQ(fire[0], rgb(0, 0, 0));
    EXPECT_EQ(fire[64], rgb(128, 0, 0));
    EXPECT_EQ(fire[255], rgb(255, 255, 0));
    EXPECT_EQ(sample_targets(g[1], std::nullopt), fire);
    const Targets hard = sample_targets(g[2], std::nullopt);
    EXPECT_EQ(hard[127], rgb(255, 0, 0));
    EXPECT_EQ(hard[128], rgb(0, 255, 0));  // CSS lime
    // Offsets out of order take the previous one; opacity over a colour.
    const Targets t = targets_of(
        Format::Svg, R"(<svg><linearGradient><stop offset="0.8" stop-color="#ffffff" stop-opacity="0"/><stop offset="0.2" stop-color="#000000"/></linearGradient></svg>)",
        Rgba{0, 0, 1, 1});
    EXPECT_EQ(t[0], rgb(0, 0, 255));
    EXPECT_EQ(t[255], rgb(0, 0, 0));
}

TEST(SvgReader, RefusalsSayWhereAndWhat)
{
    const struct {
        std::string text, expected;
    } cases[] = {
        {"<svg>\n<linearGradient>\n</svg>", "line 3: </svg> closes <linearGradient>"},
        {"<svg>\n<linearGradient>\n<stop offset=\"x\"/></linearGradient></svg>", "line 3: a stop offset is a number or a percentage"},
        {"<svg><linearGradient><stop stop-color=\"#12\"/></linearGradient></svg>", "line 1: not a colour"},
        {"<svg><linearGradient></linearGradient></svg>", ": no linearGradient with stops"},
        {"<svg>\n\n<!-- open", "line 3: an unterminated comment"},
        {"<svg><a b=c/></svg>", "line 1: an attribute value must be quoted"},
        {"<svg><a b=\"&bogus;\"/></svg>", "line 1: an unknown entity &bogus;"},
        {"<svg>", "line 1: <svg> is never closed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(Format::Svg, c.text).rfind(c.expected, 0), 0u) << error_of(Format::Svg, c.text);
}

TEST(PaletteReaders, MapPalAndAct)
{
    std::string map;
    for (int i = 0; i < 256; ++i)
        map += std::to_string(i) + " " + std::to_string(255 - i) + " 7 comment\n";
    const Targets m = targets_of(Format::Map, map);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(m[k], rgb(k, 255 - k, 7));
    // Two colours are a gradient between them.
    EXPECT_EQ(targets_of(Format::Map, "0 0 0\n255 255 255\n")[51], rgb(51, 51, 51));

    const Targets pal = targets_of(Format::Pal, "JASC-PAL\r\n0100\r\n3\r\n255 0 0\r\n0 255 0\r\n0 0 255\r\n");
    EXPECT_EQ(pal[0], rgb(255, 0, 0));
    EXPECT_EQ(pal[255], rgb(0, 0, 255));
    EXPECT_EQ(pal[128], rgb(0, 254, 1));

    std::string act(768, '\0');
    for (int i = 0; i < 256; ++i)
        act[3 * i] = static_cast<char>(i);
    EXPECT_EQ(targets_of(Format::Act, act)[200], rgb(200, 0, 0));
    // 772 bytes: a count of 2 and the second colour transparent.
    std::string counted(772, '\0');
    counted[3] = counted[4] = counted[5] = '\xFF';
    counted[769] = 2;
    counted[771] = 1;
    EXPECT_EQ(targets_of(Format::Act, counted)[255], rgb(255, 255, 255));
    EXPECT_EQ(targets_of(Format::Act, counted, Rgba{1, 0, 0, 1})[255], rgb(255, 0, 0));
}

TEST(PaletteReaders, RefusalsSayWhereAndWhat)
{
    const struct {
        Format format;
        std::string text, expected;
    } cases[] = {
        {Format::Map, "0 0 0\n1 2 300\n", "line 2: expected a number 0-255"},
        {Format::Map, "0 0\n", "line 1: expected three numbers"},
        {Format::Map, "\n\n", ": no colours"},
        {Format::Pal, "JASC-PAL\n0100\n3\n1 2 3\n", "line 3: the palette announces 3 colours but holds 1"},
        {Format::Pal, "RIFF\0\0\0\0PAL data", "offset 0: a RIFF palette"},
        {Format::Pal, "GIMP Palette\n", "line 1: not a JASC palette"},
        {Format::Act, std::string(100, '\0'), "offset 100: an Adobe colour table is 768 or 772 bytes long"},
        {Format::Act, std::string(768, '\0') + std::string("\x01\x01\0\0", 4), "offset 768: colour count 257"},
        {Format::Hgd, "HGD2", "offset 0: not a map file"},
        {Format::Hgd, "HGD1", "offset 4: the point count is missing"},
        {Format::Hgd, std::string("HGD1\x02\0\0\0", 8) + std::string(12, '\0'), "offset 8: the point count announces more"},
        {Format::Png, "GIF89a", "offset 0: not a PNG file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.format, c.text).rfind(c.expected, 0), 0u) << error_of(c.format, c.text);
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += "1 2 3\n";
    EXPECT_EQ(error_of(Format::Map, many), "line 257: a palette map holds at most 256 colours");
}

TEST(PngReader, MiddleRowSampledAcross)
{
    // 256 x 3: the middle row holds the gradient, the others noise.
    std::vector<uint8_t> rgba(256 * 3 * 4, 0x5A);
    for (int x = 0; x < 256; ++x) {
        uint8_t* px = &rgba[(256 + x) * 4];
        px[0] = static_cast<uint8_t>(x), px[1] = 0, px[2] = static_cast<uint8_t>(255 - x), px[3] = 255;
    }
    const std::string png = encode_png(rgba.data(), 256, 3);
    const Targets t = targets_of(Format::Png, png);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(t[k], rgb(k, 0, 255 - k));
    // Two pixels across are a gradient between them.
    const uint8_t two[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    EXPECT_EQ(targets_of(Format::Png, encode_png(two, 2, 1))[100], rgb(100, 100, 100));
}

TEST(PngReader, HugeHeaderRefusedBeforeAllocating)
{
    const uint8_t one[4] = {1, 2, 3, 255};
    std::string png = encode_png(one, 1, 1);
    // IHDR width at offset 16: claim 60000 x 60000 (CRC left stale; the
    // size check comes first).
    png[16] = 0, png[17] = 0, png[18] = '\xEA', png[19] = 0x60;
    png[20] = 0, png[21] = 0, png[22] = '\xEA', png[23] = 0x60;
    const std::string e = error_of(Format::Png, png);
    EXPECT_TRUE(e.find("60000 x 60000") != std::string::npos || e.find("unreadable PNG header") != std::string::npos) << e;
    EXPECT_EQ(error_of(Format::Png, png.substr(0, 40)).find("no error"), std::string::npos);
}

TEST(HgdReader, TargetsAreTheModulesBake)
{
    const std::vector<MapPoint> points = {{0, 0x000000u, 0}, {255, 0xFFFFFFu, 1}};
    const std::string file = write_hgd(points);
    const Targets t = targets_of(Format::Hgd, file);
    EXPECT_EQ(t[1], 0u);
    EXPECT_EQ(t[2], rgb(1, 1, 1));
    EXPECT_EQ(t[255], rgb(254, 254, 254));  // the bake falls just short at the top
    // A count of 0 stands for the default map, as in the module.
    EXPECT_EQ(targets_of(Format::Hgd, std::string("HGD1\0\0\0\0", 8)), t);
}

TEST(Formats, ExtensionsAndSafeNames)
{
    EXPECT_EQ(format_from_path("a/b.GGR"), Format::Ggr);
    EXPECT_EQ(format_from_path("x.cpt"), Format::Cpt);
    EXPECT_EQ(format_from_path("dir.d/noext"), std::nullopt);
    EXPECT_EQ(safe_file_name("../etc/passwd"), "_._etc_passwd");
    EXPECT_EQ(safe_file_name("Abstract 1"), "Abstract_1");
    EXPECT_EQ(safe_file_name(""), "gradient");
    EXPECT_EQ(safe_file_name("a\\b:c"), "a_b_c");
}

// Inputs made to exhaust memory or to trip the readers over bytes they do
// not expect: each is refused with a status that says where and what.
TEST(Bounds, WhatWouldBlowUpIsRefusedWithAMessage)
{
    std::string segments = "GIMP Gradient\nName: many\n5000\n";
    for (int i = 0; i < 5000; ++i)
        segments += "0 0.5 1 0 0 0 1 1 1 1 1 0 0\n";
    std::string slices;
    for (int i = 0; i < 16385; ++i)
        slices += std::to_string(i) + " 0/0/0 " + std::to_string(i + 1) + " 9/9/9\n";
    std::string deep = "<svg>";
    for (int i = 0; i < 300; ++i)
        deep += "<g>";
    std::string links = "<svg><linearGradient id=\"a\">";
    for (int i = 0; i < 300; ++i)
        links += "<stop offset=\"" + std::to_string(i % 100) + "%\" stop-color=\"#123456\"/>";
    links += "</linearGradient>";
    for (int i = 0; i < 300; ++i)
        links += "<linearGradient id=\"l" + std::to_string(i) + "\" href=\"#a\"/>";
    links += "</svg>";
    std::string gradients = "<svg>";
    for (int i = 0; i < 4097; ++i)
        gradients += "<linearGradient/>";
    gradients += "</svg>";
    std::string stops = "<svg><linearGradient>";
    for (int i = 0; i < 65537; ++i)
        stops += "<stop/>";
    stops += "</linearGradient></svg>";
    std::string colours = "JASC-PAL\n0100\n65537\n";

    const struct {
        const char* name;
        Format format;
        std::string text, expected;
    } cases[] = {
        {"segments", Format::Ggr, segments, "line 3: the file announces 5000 segments, at most 4096 are read"},
        {"newlines", Format::Ggr, "GIMP Gradient\n" + std::string(1 << 20, '\n'), "line 2: expected the segment count"},
        {"slices", Format::Cpt, slices, ": the table holds 16385 slices, at most 16384 are read"},
        {"nesting", Format::Svg, deep, "line 1: elements nest more than 256 deep"},
        {"linked stops", Format::Svg, links, ": the gradients hold more than 65536 stops in all"},
        {"gradients", Format::Svg, gradients, "line 1: more than 4096 linearGradients"},
        {"stops", Format::Svg, stops, "line 1: more than 65536 stops"},
        {"colours", Format::Pal, colours, "line 3: expected the colour count (1-65536)"},
        // Bytes of 0x80 and above where digits, names and colours are read.
        {"high bytes in a colour", Format::Cpt, "0 \xC3\xA9 1 white\n", "line 1: not a colour name: \"??\""},
        {"high bytes in a grey", Format::Cpt, "0 gray\xB2\xB3 1 white\n", "line 1: not a colour name"},
        {"high bytes in a number", Format::Ggr, ggr("0 0.5 1 0 0 0 1 1 1 1 \xFF 0 0\n"), "line 4: field 11 is not a number"},
        {"high bytes in a name", Format::Svg, "<svg><\xFF\xFE x=\"1\"></svg>", "line 1: </svg> closes <\xFF\xFE>"},
        {"high bytes in a palette", Format::Map, "1 2 \xB3\n", "line 1: expected a number 0-255, got \"?\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.format, c.text).rfind(c.expected, 0), 0u) << c.name << ": " << error_of(c.format, c.text);
}

TEST(Bounds, PngDecodingHeldToWhatTheHeaderAllows)
{
    // 1 x 1 pixels whose data inflates to 16 MiB: the decoder's memory runs
    // out of its budget instead of taking it all.
    const uint8_t one[4] = {1, 2, 3, 255};
    std::string png = encode_png(one, 1, 1);
    std::vector<uint8_t> zeros(16 << 20, 0);
    std::string bomb = encode_png(zeros.data(), 2048, 2048);
    // The first picture's header with the second's data.
    const size_t idat = png.find("IDAT") - 4, bomb_idat = bomb.find("IDAT") - 4;
    const std::string inflating = png.substr(0, idat) + bomb.substr(bomb_idat);
    EXPECT_EQ(error_of(Format::Png, inflating).rfind(": damaged PNG", 0), 0u) << error_of(Format::Png, inflating);
    // A gradient picture larger than 2^21 pixels is refused before decoding.
    EXPECT_EQ(error_of(Format::Png, bomb).rfind("offset 16: picture of 2048 x 2048 pixels", 0), 0u) << error_of(Format::Png, bomb);
    // The tool's pictures may be larger.
    Picture picture;
    ReadStatus status;
    EXPECT_TRUE(decode_png(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size(), kMaxPicturePixels, picture, status))
        << status.message();
    EXPECT_EQ(picture.width, 2048);
}

}  // namespace
