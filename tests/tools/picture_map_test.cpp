// Maps from pictures: synthetic pictures whose colour by lightness is known,
// in every format read; the fit within a point budget; the bounds.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gradients/picture_map.h"
#include "gradients/readers.h"
#include "tools/huegrade/writers.h"
#include "tests/support/bmp_file.h"

namespace {

struct Rgb {
    int r, g, b;
};
constexpr Rgb kNavy{0, 0, 128}, kOrange{255, 140, 0};

struct Image {
    int w, h;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
    void set(int x, int y, Rgb c)
    {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<uint8_t>(c.r), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.b);
    }
};

Image blank(int w, int h)
{
    return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
}

// Rows of `top` above rows of `bottom`, `split` of them top.
Image two_colours(int w, int h, int split, Rgb top, Rgb bottom)
{
    Image im = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.set(x, y, y < split ? top : bottom);
    return im;
}

void append(void* context, void* data, int size)
{
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

enum class As { Png, Bmp, Tga, Jpeg };

std::string encode(const Image& im, As as)
{
    std::string out;
    switch (as) {
    case As::Png: {
        std::vector<uint8_t> rgba(static_cast<size_t>(im.w) * im.h * 4, 255);
        for (size_t p = 0; p < static_cast<size_t>(im.w) * im.h; ++p)
            std::copy_n(&im.rgb[3 * p], 3, &rgba[4 * p]);
        return encode_png(rgba.data(), im.w, im.h);
    }
    case As::Bmp: stbi_write_bmp_to_func(append, &out, im.w, im.h, 3, im.rgb.data()); break;
    case As::Tga: stbi_write_tga_to_func(append, &out, im.w, im.h, 3, im.rgb.data()); break;
    case As::Jpeg: stbi_write_jpg_to_func(append, &out, im.w, im.h, 3, im.rgb.data(), 95); break;
    }
    return out;
}

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(HUEGRADE_TEST_PICTURES) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

PictureMap map_of(const std::string& file, int points = kDefaultPicturePoints)
{
    PictureMap m;
    ReadStatus status;
    EXPECT_TRUE(picture_map(bytes(file), file.size(), kMaxHostPicturePixels, points, m, status)) << status.message();
    return m;
}

std::string error_of(const std::string& file, int64_t max_pixels = kMaxHostPicturePixels)
{
    PictureMap m;
    ReadStatus status;
    if (picture_map(bytes(file), file.size(), max_pixels, kDefaultPicturePoints, m, status))
        return "no error";
    return status.message();
}

int distance(uint32_t word, Rgb c)
{
    return std::max({std::abs(channel(word, 0) - c.r), std::abs(channel(word, 1) - c.g), std::abs(channel(word, 2) - c.b)});
}

// OKLab lightness with the library's own mathematics: an independent check.
double lightness(uint32_t word)
{
    double lin[3];
    for (int ch = 0; ch < 3; ++ch) {
        const double c = channel(word, ch) / 255.0;
        lin[ch] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    const double l = std::cbrt(0.4122214708 * lin[0] + 0.5363325363 * lin[1] + 0.0514459929 * lin[2]);
    const double m = std::cbrt(0.2119034982 * lin[0] + 0.6806995451 * lin[1] + 0.1073969566 * lin[2]);
    const double s = std::cbrt(0.0883024619 * lin[0] + 0.2817188376 * lin[1] + 0.6299787005 * lin[2]);
    return 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
}

// The first key that is nearer the second colour than the first.
int turn(const uint32_t* table, Rgb from, Rgb to)
{
    for (int k = 0; k < kMapTableSize; ++k)
        if (distance(table[k], to) < distance(table[k], from))
            return k;
    return kMapTableSize;
}

// Two thirds navy, one third orange (lighter): navy for the lower two thirds
// of the keys, orange above, the turn where the shares meet (key 170.7).
// Every format, the lossy ones a few steps off the colours.
TEST(PictureMap, TwoThirdsNavyOneThirdOrangeInEveryFormat)
{
    const Image im = two_colours(96, 96, 64, kNavy, kOrange);
    struct Case {
        const char* name;
        std::string file;
        int slack;  // per channel, what the format's compression moves
    };
    const Case cases[] = {
        {"PNG", encode(im, As::Png), 2},
        {"BMP", encode(im, As::Bmp), 2},
        {"TGA", encode(im, As::Tga), 2},
        {"baseline JPEG", encode(im, As::Jpeg), 8},
        {"progressive JPEG", fixture("navy-orange-progressive.jpg"), 8},
        {"GIF, first frame of two", fixture("navy-orange-then-green.gif"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        const PictureMap m = map_of(c.file);
        EXPECT_EQ(m.width, 96);
        EXPECT_EQ(m.height, 96);
        for (int k : {0, 60, 150})
            EXPECT_LE(distance(m.targets[k], kNavy), c.slack) << "key " << k;
        for (int k : {190, 230, 255})
            EXPECT_LE(distance(m.targets[k], kOrange), c.slack) << "key " << k;
        EXPECT_NEAR(turn(m.targets.data(), kNavy, kOrange), 171, 4);
        // The fitted map says the same, in few points.
        const MapTable baked = baked_table(m.fit.points);
        EXPECT_LE(m.fit.points.size(), 6u);
        EXPECT_NEAR(turn(baked.entry, kNavy, kOrange), 171, 4);
        EXPECT_LE(distance(baked.entry[40], kNavy), c.slack + 2);
        EXPECT_LE(distance(baked.entry[220], kOrange), c.slack + 2);
    }
}

// The turn follows the shares: a quarter black, half red, a quarter white.
TEST(PictureMap, EachColourTakesItsShareOfTheKeys)
{
    Image im = blank(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            im.set(x, y, x < 16 ? Rgb{0, 0, 0} : x < 48 ? Rgb{200, 20, 20} : Rgb{255, 255, 255});
    const PictureMap m = map_of(encode(im, As::Png));
    EXPECT_NEAR(turn(m.targets.data(), {0, 0, 0}, {200, 20, 20}), 64, 4);
    EXPECT_NEAR(turn(m.targets.data(), {200, 20, 20}, {255, 255, 255}), 192, 4);
    EXPECT_EQ(m.targets[0], 0x000000u);
    EXPECT_EQ(m.targets[128], 0xC81414u);
    EXPECT_EQ(m.targets[255], 0xFFFFFFu);
}

// Noise moves every pixel, yet the map stays navy and orange: each key takes
// the heaviest cluster, not the mean of all hues there.
TEST(PictureMap, NoiseDoesNotTurnTwoColoursGrey)
{
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> noise(-24, 24);
    Image im = blank(200, 150);
    // Both colours in speckles all over the picture, two thirds navy.
    const Rgb navy{20, 30, 128};
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const Rgb base = rng() % 3 ? navy : kOrange;
            auto clamp = [](int v) { return std::clamp(v, 0, 255); };
            im.set(x, y, {clamp(base.r + noise(rng)), clamp(base.g + noise(rng)), clamp(base.b + noise(rng))});
        }
    for (As as : {As::Png, As::Jpeg}) {
        const PictureMap m = map_of(encode(im, as));
        for (int k : {30, 90, 140}) {
            // Blue, and nearer navy than the noise's reach.
            EXPECT_LE(distance(m.targets[k], navy), 30) << "key " << k;
            EXPECT_GT(channel(m.targets[k], 2) - channel(m.targets[k], 0), 60) << "key " << k;
        }
        for (int k : {200, 240}) {
            EXPECT_LE(distance(m.targets[k], kOrange), 30) << "key " << k;
            EXPECT_GT(channel(m.targets[k], 0) - channel(m.targets[k], 2), 150) << "key " << k;
        }
        EXPECT_NEAR(turn(m.targets.data(), navy, kOrange), 171, 8);
    }
}

// Greys in any arrangement give a grey map, dark to bright, its ends the
// picture's darkest and brightest.
TEST(PictureMap, GreyPictureGivesGreyMapFromItsDarkestToItsBrightest)
{
    std::mt19937 rng(7);
    Image im = blank(120, 80);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const int v = 30 + static_cast<int>(rng() % 181);  // 30..210
            im.set(x, y, {v, v, v});
        }
    for (As as : {As::Png, As::Bmp}) {
        const PictureMap m = map_of(encode(im, as));
        for (int k = 0; k < kMapTableSize; ++k) {
            EXPECT_LE(std::abs(channel(m.targets[k], 0) - channel(m.targets[k], 1)), 1) << "key " << k;
            EXPECT_LE(std::abs(channel(m.targets[k], 2) - channel(m.targets[k], 1)), 1) << "key " << k;
            if (k)
                EXPECT_GE(channel(m.targets[k], 1), channel(m.targets[k - 1], 1)) << "key " << k;
        }
        EXPECT_LE(channel(m.targets[0], 1), 31);
        EXPECT_GE(channel(m.targets[255], 1), 209);
        const MapTable baked = baked_table(m.fit.points);
        for (int k = 0; k < kMapTableSize; ++k)
            EXPECT_LE(std::abs(channel(baked.entry[k], 0) - channel(baked.entry[k], 2)), 2 * m.tolerance + 1);
    }
}

// Random colourful pictures: lightness rises from key 0 to 255, the ends are
// the picture's own darkest and brightest colours, and every target is a
// colour the picture holds nearby (no average of far-apart hues).
TEST(PictureMap, LightnessRisesAndEndsAreThePicturesOwn)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 4; ++round) {
        // A handful of colours in blocks, a black and a white patch among them.
        std::vector<Rgb> palette;
        for (int i = 0; i < 6; ++i)
            palette.push_back({static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)});
        Image im = blank(90, 60);
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x)
                im.set(x, y, palette[static_cast<size_t>((x / 15 + y / 20 * 6) * 7 % 6)]);
        for (int x = 0; x < 3; ++x)
            im.set(x, 0, {0, 0, 0}), im.set(x, 59, {255, 255, 255});
        const PictureMap m = map_of(encode(im, As::Png));
        for (int k = 1; k < kMapTableSize; ++k)
            EXPECT_GE(lightness(m.targets[k]), lightness(m.targets[k - 1]) - 0.01) << "round " << round << " key " << k;
        // 3 pixels of 5400 each: the darkest and brightest shares are the
        // darkest and brightest colours of the blocks.
        const auto by_lightness = [](Rgb a, Rgb b) {
            return lightness(uint32_t(a.r << 16 | a.g << 8 | a.b)) < lightness(uint32_t(b.r << 16 | b.g << 8 | b.b));
        };
        const Rgb darkest = *std::min_element(palette.begin(), palette.end(), by_lightness);
        const Rgb brightest = *std::max_element(palette.begin(), palette.end(), by_lightness);
        EXPECT_LE(distance(m.targets[0], darkest), 2) << "round " << round;
        EXPECT_LE(distance(m.targets[255], brightest), 2) << "round " << round;
        for (int k : {10, 60, 110, 160, 210, 250}) {
            int nearest = 255;
            for (Rgb c : palette)
                nearest = std::min(nearest, distance(m.targets[k], c));
            EXPECT_LE(nearest, 40) << "round " << round << " key " << k;
        }
    }
}

// The same picture gives the same bytes; lossless formats of one picture
// give one set of colours.
TEST(PictureMap, SamePictureSameBytes)
{
    const std::string photo = fixture("rocket-photo.jpg");
    const PictureMap a = map_of(photo), b = map_of(photo);
    EXPECT_EQ(write_hgd(a.fit.points), write_hgd(b.fit.points));
    // One picture in three lossless formats: one set of colours.
    std::mt19937 rng(11);
    Image im = blank(160, 100);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x)
            im.set(x, y, {static_cast<int>((x * 255) / 159), static_cast<int>(rng() % 80), static_cast<int>((y * 255) / 99)});
    std::vector<Targets> found;
    for (As as : {As::Png, As::Bmp, As::Tga}) {
        const std::string file = encode(im, as);
        DecodedPicture pic;
        ReadStatus status;
        ASSERT_TRUE(decode_picture(bytes(file), file.size(), kMaxHostPicturePixels, pic, status)) << status.message();
        found.emplace_back();
        ASSERT_TRUE(picture_targets(pic, found.back()));
    }
    EXPECT_EQ(found[0], found[1]);
    EXPECT_EQ(found[0], found[2]);
}

// At most the points asked for, at the smallest tolerance of the fit that
// allows them; past the widest tolerance, points at the targets' colours.
TEST(PictureMap, FitWithinAPointBudget)
{
    std::mt19937 rng(5);
    Targets smooth{}, rough{};
    for (int k = 0; k < kMapTableSize; ++k) {
        const int wave = static_cast<int>(100 + 90 * std::sin(k / 20.0));
        smooth[k] = static_cast<uint32_t>(k << 16 | wave << 8 | (255 - k));
        rough[k] = rng() & 0xFFFFFF;
    }
    // 10 points take tolerance 5, 32 points tolerance 2.
    for (int budget : {10, 32}) {
        SCOPED_TRACE(budget);
        int tol = -1;
        const FitResult r = fit_within_points(smooth, budget, tol);
        ASSERT_FALSE(r.points.empty());
        EXPECT_LE(r.points.size(), static_cast<size_t>(budget));
        const MapTable baked = baked_table(r.points);
        const auto err = largest_error(baked.entry, smooth.data(), kMapTableSize);
        EXPECT_EQ(err, r.max_error);
        if (tol >= 2 && tol <= kMaxFitTolerance) {
            EXPECT_LE(std::max({err[0], err[1], err[2]}), tol);
            if (tol > 2)
                EXPECT_GT(fit_targets(smooth, tol - 1).points.size(), static_cast<size_t>(budget));
        } else {
            EXPECT_GT(fit_targets(smooth, kMaxFitTolerance).points.size(), static_cast<size_t>(budget));
            EXPECT_EQ(tol, std::max({err[0], err[1], err[2]}));
        }
    }
    // Noise fits no budget of 8 within any tolerance: the fallback still
    // keeps the budget and both ends.
    int tol = -1;
    const FitResult r = fit_within_points(rough, 8, tol);
    ASSERT_GE(r.points.size(), 2u);
    ASSERT_LE(r.points.size(), 8u);
    EXPECT_EQ(r.points.front().position, 0);
    EXPECT_EQ(r.points.back().position, 255);
    EXPECT_EQ(r.points.front().color, rough[0]);
    EXPECT_GT(tol, kMaxFitTolerance);
}

TEST(PictureMap, GradientPicturesAreToldApart)
{
    Image ramp = blank(256, 20), photo = two_colours(40, 30, 10, kNavy, kOrange);
    for (int y = 0; y < ramp.h; ++y)
        for (int x = 0; x < ramp.w; ++x)
            ramp.set(x, y, {x, 255 - x, 60});
    for (const auto& [image, uniform] : {std::pair{ramp, true}, std::pair{photo, false}, std::pair{blank(7, 1), true}}) {
        const std::string png = encode(image, As::Png);
        DecodedPicture pic;
        ReadStatus status;
        ASSERT_TRUE(decode_picture(bytes(png), png.size(), kMaxHostPicturePixels, pic, status)) << status.message();
        EXPECT_EQ(columns_uniform(pic), uniform);
    }
    // Read as a gradient, a ramp is its middle row, as read_png reads it.
    const std::string png = encode(ramp, As::Png);
    DecodedPicture pic;
    ReadStatus status;
    ASSERT_TRUE(decode_picture(bytes(png), png.size(), kMaxHostPicturePixels, pic, status));
    std::vector<Gradient> read;
    ASSERT_TRUE(read_gradients(Format::Png, bytes(png), png.size(), "ramp", read, status));
    EXPECT_EQ(sample_targets(middle_row_gradient(pic, "ramp"), std::nullopt), sample_targets(read.front(), std::nullopt));
}

// Picture extensions name picture formats; a gradient reader refuses them
// and says where their map comes from.
TEST(PictureMap, PictureFormatsByExtension)
{
    const std::pair<const char*, Format> cases[] = {
        {"a.jpg", Format::Jpeg}, {"b.JPEG", Format::Jpeg}, {"c.bmp", Format::Bmp},
        {"d.Gif", Format::Gif},  {"e.tga", Format::Tga},   {"f.png", Format::Png},
    };
    for (const auto& [path, format] : cases) {
        SCOPED_TRACE(path);
        ASSERT_EQ(format_from_path(path), format);
        EXPECT_EQ(photo_format(format), format != Format::Png);
    }
    const std::string jpeg = fixture("navy-orange-progressive.jpg");
    std::vector<Gradient> read;
    ReadStatus status;
    EXPECT_FALSE(read_gradients(Format::Jpeg, bytes(jpeg), jpeg.size(), "x", read, status));
    EXPECT_EQ(status.message(), "a picture, not a gradient: huegrade palette makes its map");
    EXPECT_TRUE(read.empty());
    EXPECT_STREQ(picture_format(bytes(jpeg), jpeg.size()), "JPEG");
    // stb_image takes fill bytes before the start of image: so does the walk
    // over its markers.
    const std::string filled = "\xFF\xFF" + jpeg.substr(1);
    EXPECT_STREQ(picture_format(bytes(filled), filled.size()), "JPEG");
}

// A BMP header of w x h pixels, 24 bits, and `rows` grey rows after it.
std::string bmp_header(int w, int h, int rows)
{
    const std::vector<unsigned char> file = bmp_file(w, h, rows);
    return std::string(file.begin(), file.end());
}

// A camera's 24 megapixels are read in a host; more is refused by the
// header, before any pixel is decoded, with the limit in the message, as is
// anything that is no picture or is damaged.
TEST(PictureMap, BoundsAndRefusals)
{
    {
        const std::string camera = bmp_header(6000, 4000, 4000);
        const PictureMap m = map_of(camera);
        EXPECT_EQ(m.width, 6000);
        EXPECT_EQ(m.targets[0], 0x404040u);
        EXPECT_EQ(m.fit.points.size(), 1u);
    }
    std::string truncated_jpeg = encode(two_colours(64, 64, 20, kNavy, kOrange), As::Jpeg);
    truncated_jpeg.resize(truncated_jpeg.size() / 3);
    std::string broken_png = encode(two_colours(64, 64, 20, kNavy, kOrange), As::Png);
    broken_png[broken_png.find("IDAT") + 10] ^= 0x55;
    // A Huffman table of 510 codes, where 256 is the most (stb_image 2.27
    // would write past its tables).
    std::string huffman = fixture("navy-orange-progressive.jpg");
    const size_t dht = huffman.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    huffman[dht + 5] = huffman[dht + 6] = '\xFF';
    // The same table after a segment one byte shorter than its length says:
    // the decoder reads on into the next marker (here the frame's), then
    // looks for another byte by byte, and so must the check (the header's
    // read alone would write past the tables).
    std::string lost_sync = huffman;
    const size_t second_dqt = lost_sync.find("\xFF\xDB", lost_sync.find("\xFF\xDB") + 2);
    ASSERT_LT(second_dqt, dht);
    lost_sync.erase(second_dqt + 10, 1);
    struct Case {
        const char* what;
        std::string file;
        const char* message;  // the start of it
    };
    const Case cases[] = {
        {"empty", "", "an empty file"},
        {"text", "hello, picture", "offset 0: not a picture: reads PNG, JPEG, BMP, GIF and TGA"},
        {"over 24 megapixels", bmp_header(7000, 4000, 0),
         "picture of 7000 x 4000 pixels: at most 25165824 pixels (24 megapixels) and 65536 a side"},
        {"over a side", bmp_header(70000, 2, 0), "picture of 70000 x 2 pixels: at most"},
        {"truncated JPEG", truncated_jpeg, "damaged JPEG"},
        {"Huffman table too long", huffman, "damaged JPEG: a Huffman table of more than 256 codes"},
        {"Huffman table too long after a lost marker", lost_sync,
         "damaged JPEG: a Huffman table of more than 256 codes"},
        // Found by fuzzing: a progressive scan whose data ends at a marker
        // inside a code. The decoder's bit count runs below zero and its
        // refills shift zeros by more than 31 (UBSan is told that this is
        // harmless); it reads nothing outside its memory and refuses.
        {"entropy data ending inside a code", fixture("entropy-ends-inside-a-code.jpg"), "damaged JPEG: unknown marker"},
        {"damaged PNG", broken_png, "damaged PNG"},
        {"GIF header alone", fixture("navy-orange-then-green.gif").substr(0, 20), "damaged GIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(c.file).rfind(c.message, 0), 0u) << error_of(c.file);
    }
    // The tool's own limit is wider. Rows missing at the end read as zeros,
    // as stb_image reads them: nothing past the file's end.
    EXPECT_EQ(error_of(bmp_header(7000, 4000, 1), kMaxPicturePixels), "no error");
}

}  // namespace
