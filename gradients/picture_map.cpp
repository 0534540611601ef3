// Colours by lightness. The pixels of a grid over the picture are taken to
// OKLab and ranked by lightness, so that each key stands for an equal share
// of them: a colour that fills two thirds of the picture fills two thirds of
// the keys, and a turn to another colour falls where the shares say. At each
// key the colour is the heaviest cluster of hue and chroma among the pixels
// of that lightness (a mean over every pixel there would turn blue and
// orange into grey), at the lightness of that rank; both are smoothed a
// little along the keys, across no turn.
//
// Only +, -, *, / and comparisons in doubles, no library mathematics: every
// build (SSE2 arithmetic in all of them) gives the same bytes, and the
// module's drop gives the tool's map.
#include "gradients/picture_map.h"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "gradients/picture.h"
#include "gradients/stb_budget.h"

namespace {

// a^(1/n) for a in (0, 1], by Newton's steps from 1: from above, steadily down.
double unit_root(double a, int n)
{
    double y = 1;
    for (int i = 0; i < 64; ++i) {
        double p = 1;
        for (int j = 1; j < n; ++j)
            p *= y;
        y = ((n - 1) * y + a / p) / n;
    }
    return y;
}

double srgb_to_linear(double c)
{
    if (c <= 0.04045)
        return c / 12.92;
    const double x = (c + 0.055) / 1.055;
    return x * x * unit_root(x * x, 5);  // x^2.4
}

double cube_root(double x)
{
    if (x <= 0)
        return 0;
    // A first guess from the exponent's bits, then Newton's steps.
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = bits / 3 + 0x2A9F7893782DA1CEull;
    double y;
    std::memcpy(&y, &bits, sizeof y);
    for (int i = 0; i < 5; ++i)
        y = y - (y * y * y - x) / (3 * y * y);
    return y;
}

struct Lab {
    double l, a, b;
};

struct Tables {
    double linear[256];
    double threshold[255];  // linear value between byte v and v + 1
};

// Made for each picture: a static made on first use would bring the
// runtime's guard, and with it the exception machinery, into the module.
void fill_tables(Tables& t)
{
    for (int v = 0; v < 256; ++v)
        t.linear[v] = srgb_to_linear(v / 255.0);
    for (int v = 0; v < 255; ++v)
        t.threshold[v] = srgb_to_linear((v + 0.5) / 255.0);
}

Lab to_lab(const Tables& t, const uint8_t* rgb)
{
    const double r = t.linear[rgb[0]], g = t.linear[rgb[1]], b = t.linear[rgb[2]];
    const double l = cube_root(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = cube_root(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = cube_root(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

int to_byte(const Tables& t, double linear)
{
    // The byte whose interval holds the value; out of gamut clips.
    return static_cast<int>(std::upper_bound(t.threshold, t.threshold + 255, linear) - t.threshold);
}

uint32_t to_word(const Tables& t, const Lab& c)
{
    const double l_ = c.l + 0.3963377774 * c.a + 0.2158037573 * c.b;
    const double m_ = c.l - 0.1055613458 * c.a - 0.0638541728 * c.b;
    const double s_ = c.l - 0.0894841775 * c.a - 1.2914855480 * c.b;
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    const int r = to_byte(t, 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s);
    const int g = to_byte(t, -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s);
    const int b = to_byte(t, -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s);
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// Hue and chroma bins: a and b from -0.5 to 0.5 in steps of 0.02. A cluster
// is a bin with its eight neighbours, so a colour on a bin's edge is not split.
constexpr int kBins = 50;
constexpr double kBinWidth = 0.02;
// Each key's colour is chosen among the pixels of its own share and of two
// shares on either side, and then smoothed along the keys.
constexpr int kShareRadius = 2;
constexpr int kSmoothRadius = 3;
// Keys this far apart in OKLab are of different colours, not noise.
constexpr double kSameColour = 0.08;
constexpr int kLightnessSteps = 4096;

template <typename T>
std::unique_ptr<T[]> try_array(size_t n)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

int bin_of(double v)
{
    const double x = (v + 0.5) / kBinWidth;
    return x < 0 ? 0 : x >= kBins ? kBins - 1 : static_cast<int>(x);
}

// Where a JPEG's markers begin after its start of image (fill bytes before
// it, as stb_image takes them), or 0 when it is no JPEG.
size_t jpeg_start(const uint8_t* d, size_t size)
{
    size_t i = 0;
    if (size < 2 || d[0] != 0xFF)
        return 0;
    while (i < size && d[i] == 0xFF)
        ++i;
    return i < size && d[i] == 0xD8 ? i + 1 : 0;
}

}  // namespace

// The markers are walked here as stb_image's decoder walks them, tables
// read on past a segment's end as it reads them.
bool jpeg_tables_sound(const uint8_t* d, size_t size)
{
    auto at = [&](size_t i) -> int { return i < size ? d[i] : 0; };
    for (size_t i = jpeg_start(d, size); i + 1 < size;) {
        if (d[i] != 0xFF || d[i + 1] == 0xFF || d[i + 1] == 0x00) {
            ++i;  // entropy-coded data, a fill byte, a stuffed zero
            continue;
        }
        const int marker = d[i + 1];
        if (marker == 0xD9)
            break;
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
            i += 2;
            continue;
        }
        const size_t length = static_cast<size_t>(at(i + 2) << 8 | at(i + 3));
        if (marker == 0xC4) {
            long left = static_cast<long>(length) - 2;
            for (size_t t = i + 4; left > 0;) {
                int codes = 0;
                for (int k = 1; k <= 16; ++k)
                    codes += at(t + k);
                if (codes > 256)
                    return false;
                t += 17 + codes;
                left -= 17 + codes;
            }
        }
        i += 2 + length;
    }
    return true;
}

void DecodedPicture::release()
{
    release_stb_memory(pixels);
    pixels = nullptr;
}

void DecodedPicture::rgba(int x, int y, uint8_t out[4]) const
{
    const uint8_t* p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * channels;
    switch (channels) {
    case 1: out[0] = out[1] = out[2] = p[0], out[3] = 255; break;
    case 2: out[0] = out[1] = out[2] = p[0], out[3] = p[1]; break;
    case 3: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; break;
    default: std::memcpy(out, p, 4); break;
    }
}

const char* picture_format(const uint8_t* data, size_t size)
{
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0)
        return "PNG";
    if (jpeg_start(data, size))
        return "JPEG";
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return "BMP";
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0)
        return "GIF";
    return "TGA";
}

size_t picture_decode_budget(int w, int h, size_t file_size)
{
    // JPEG's worst: four planes padded to whole blocks, progressive
    // coefficients of two bytes beside each, and the output; GIF's frame,
    // background and history with the output come to less, PNG's rows have
    // their own reckoning.
    const size_t padded = (static_cast<size_t>(w) + 16) * (static_cast<size_t>(h) + 16);
    return std::max(png_decode_budget(w, h), 20 * padded) + 3 * file_size + (size_t{1} << 20);
}

bool decode_picture(const uint8_t* data, size_t size, int64_t max_pixels, DecodedPicture& out, ReadStatus& status)
{
    const std::string format = picture_format(data, size);
    if (size == 0)
        return status.fail("", "an empty file");
    if (size > kMaxPictureFileBytes || size > static_cast<size_t>(INT_MAX))
        return status.fail("", "larger than " + std::to_string(kMaxPictureFileBytes >> 20) + " MiB");
    if (format == "JPEG" && !jpeg_tables_sound(data, size))
        return status.fail("", "damaged JPEG: a Huffman table of more than 256 codes");
    int w = 0, h = 0, comp = 0;
    int header_read;
    {
        StbBudget header_budget(size_t{1} << 17);  // reading the header allocates little
        header_read = stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp);
        // Each format's reader is tried in turn: one that had no memory makes
        // the next say the file is of no known kind.
        if (header_budget.short_of_memory)
            return status.fail("", "not enough memory to read the " + format + " header");
    }
    if (!header_read) {
        if (format == "TGA")
            return status.fail("offset 0", "not a picture: reads PNG, JPEG, BMP, GIF and TGA");
        return status.fail("", "unreadable " + format + " header: " + stbi_failure_reason());
    }
    const std::string size_text = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    const std::string limit = "at most " + std::to_string(max_pixels) + " pixels (" +
                              std::to_string(max_pixels >> 20) + " megapixels) and " +
                              std::to_string(kMaxPictureSide) + " a side";
    // The header's size, checked before any pixel is allocated.
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide || int64_t{w} * h > max_pixels)
        return status.fail("", "picture of " + size_text + ": " + limit);
    int dw = 0, dh = 0, channels = 0;
    stbi_uc* pixels;
    bool refused, short_of_memory;
    {
        StbBudget budget(picture_decode_budget(w, h, size));
        pixels = stbi_load_from_memory(data, static_cast<int>(size), &dw, &dh, &channels, 0);
        budget.keep(pixels);
        refused = budget.refused;
        short_of_memory = budget.short_of_memory;
    }
    if (!pixels) {
        if (short_of_memory)
            return status.fail("", "not enough memory to decode a picture of " + size_text + " (" + limit + ")");
        if (refused)
            return status.fail("", "damaged " + format + ": it needs more memory than a picture of " + size_text);
        const char* reason = stbi_failure_reason();
        return status.fail("", "damaged " + format + ": " + (reason ? reason : "unreadable"));
    }
    if (dw != w || dh != h || channels < 1 || channels > 4) {
        release_stb_memory(pixels);
        return status.fail("", "damaged " + format + ": its size changed while it was decoded");
    }
    out.release();
    out.pixels = pixels;
    out.width = w;
    out.height = h;
    out.channels = channels;
    return true;
}

bool columns_uniform(const DecodedPicture& pic)
{
    const size_t row = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.channels);
    for (int y = 1; y < pic.height; ++y)
        if (std::memcmp(pic.pixels, pic.pixels + row * static_cast<size_t>(y), row) != 0)
            return false;
    return true;
}

Gradient middle_row_gradient(const DecodedPicture& pic, const std::string& name)
{
    std::vector<Rgba> table(static_cast<size_t>(pic.width));
    for (int x = 0; x < pic.width; ++x) {
        uint8_t c[4];
        pic.rgba(x, pic.height / 2, c);
        table[x] = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    }
    Gradient g;
    g.kind = Gradient::Kind::Table;
    g.name = name;
    g.table = std::move(table);
    return g;
}

bool picture_targets(const DecodedPicture& pic, Targets& out)
{
    Tables t;
    fill_tables(t);
    // The grid: every step-th pixel across and down, from the middle of each cell.
    int step = 1;
    auto cells = [&](int s) { return int64_t{(pic.width + s - 1) / s} * ((pic.height + s - 1) / s); };
    while (cells(step) > kMaxPictureSamples)
        ++step;
    const bool alpha = pic.channels == 2 || pic.channels == 4;
    // The working memory, about 30 bytes a sample, taken without aborting:
    // a host may have just enough left for the pixels.
    const size_t cap = static_cast<size_t>(cells(step));
    const auto samples = try_array<Lab>(cap);
    const auto order = try_array<uint32_t>(cap);
    const auto key = try_array<uint16_t>(cap);
    const auto start = try_array<uint32_t>(kLightnessSteps + 1);
    if (!samples || !order || !key || !start)
        return false;
    size_t n = 0;
    // Transparent pixels have no colour of their own; a picture that is
    // transparent everywhere is taken as it is.
    for (int pass = 0; pass < 2 && n == 0; ++pass)
        for (int y = 0; y < pic.height; y += step)
            for (int x = 0; x < pic.width; x += step) {
                uint8_t c[4];
                pic.rgba(std::min(x + (step - 1) / 2, pic.width - 1), std::min(y + (step - 1) / 2, pic.height - 1), c);
                if (pass == 0 && alpha && c[3] < 128)
                    continue;
                samples[n++] = to_lab(t, c);
            }

    // Ranked by lightness: a counting sort, stable, so ties keep the grid's order.
    {
        std::fill(start.get(), start.get() + kLightnessSteps + 1, 0u);
        for (size_t i = 0; i < n; ++i) {
            const double v = samples[i].l * (kLightnessSteps - 1) + 0.5;
            key[i] = static_cast<uint16_t>(v < 0 ? 0 : v >= kLightnessSteps ? kLightnessSteps - 1 : static_cast<int>(v));
            ++start[key[i] + 1];
        }
        for (int k = 0; k < kLightnessSteps; ++k)
            start[k + 1] += start[k];
        for (size_t i = 0; i < n; ++i)
            order[start[key[i]]++] = static_cast<uint32_t>(i);
    }
    // Share k of 256, as a range of ranks; never empty.
    auto share_begin = [&](int k) { return static_cast<size_t>(static_cast<uint64_t>(std::clamp(k, 0, 256)) * n / 256); };

    Lab keys[kMapTableSize];
    int counts[kBins * kBins] = {};
    int touched[kBins * kBins];
    for (int k = 0; k < kMapTableSize; ++k) {
        const size_t lo = share_begin(k - kShareRadius);
        const size_t hi = std::max(share_begin(k + 1 + kShareRadius), lo + 1);
        int occupied = 0;
        for (size_t r = lo; r < hi; ++r) {
            const int bin = bin_of(samples[order[r]].a) * kBins + bin_of(samples[order[r]].b);
            if (counts[bin]++ == 0)
                touched[occupied++] = bin;
        }
        // The heaviest cluster, centred on an occupied bin or beside one;
        // the first of equals in bin order.
        int best = 0, best_count = -1;
        for (int i = 0; i < occupied; ++i)
            for (int da = -1; da <= 1; ++da)
                for (int db = -1; db <= 1; ++db) {
                    const int ca = touched[i] / kBins + da, cb = touched[i] % kBins + db;
                    if (ca < 0 || ca >= kBins || cb < 0 || cb >= kBins)
                        continue;
                    int sum = 0;
                    for (int ia = std::max(ca - 1, 0); ia <= std::min(ca + 1, kBins - 1); ++ia)
                        for (int ib = std::max(cb - 1, 0); ib <= std::min(cb + 1, kBins - 1); ++ib)
                            sum += counts[ia * kBins + ib];
                    const int centre = ca * kBins + cb;
                    if (sum > best_count || (sum == best_count && centre < best))
                        best = centre, best_count = sum;
                }
        for (int i = 0; i < occupied; ++i)
            counts[touched[i]] = 0;
        double sa = 0, sb = 0;
        int members = 0;
        for (size_t r = lo; r < hi; ++r) {
            const Lab& c = samples[order[r]];
            if (std::abs(bin_of(c.a) - best / kBins) <= 1 && std::abs(bin_of(c.b) - best % kBins) <= 1) {
                sa += c.a, sb += c.b;
                ++members;
            }
        }
        // The lightness of this key's own rank: rising with the key, and
        // the picture's own darkest and brightest at the ends.
        const size_t own_lo = share_begin(k), own_hi = std::max(share_begin(k + 1), own_lo + 1);
        keys[k] = {samples[order[(own_lo + own_hi - 1) / 2]].l, sa / members, sb / members};
    }

    // Smoothed along the keys among neighbours of like colour, the window
    // narrowing toward the ends so that
    // they keep the picture's own darkest and brightest; lightness kept
    // rising, which the narrowing alone could break by a hair.
    double rising = 0;
    for (int k = 0; k < kMapTableSize; ++k) {
        const int radius = std::min({kSmoothRadius, k, kMapTableSize - 1 - k});
        Lab sum{0, 0, 0};
        double weights = 0;
        for (int d = -radius; d <= radius; ++d) {
            // Neighbours of another colour stay out: a turn stays a step.
            const Lab& o = keys[k + d];
            const double dl = o.l - keys[k].l, da = o.a - keys[k].a, db = o.b - keys[k].b;
            if (dl * dl + da * da + db * db > kSameColour * kSameColour)
                continue;
            const double w = radius + 1 - std::abs(d);
            sum.l += w * keys[k + d].l;
            sum.a += w * keys[k + d].a;
            sum.b += w * keys[k + d].b;
            weights += w;
        }
        rising = std::max(rising, sum.l / weights);
        out[k] = to_word(t, {rising, sum.a / weights, sum.b / weights});
    }
    return true;
}

namespace {

// Points at the targets' own colours, 0 and 255 among them, chosen so that
// the largest error of the bake is least: a shortest path over positions.
FitResult fit_at_targets(const Targets& t, int max_points)
{
    constexpr int n = kMapTableSize;
    // cost[a][b]: the largest channel error of the segment from a to b.
    std::vector<uint8_t> cost(n * n, 0);
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            const int d = b - a, step = 65536 / d;
            int worst = 0;
            for (int k = 1; k < d; ++k) {
                const uint32_t c = blend_colors(t[a], t[b], std::min((k * step) >> 8, 256));
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(channel(c, ch) - channel(t[a + k], ch)));
            }
            cost[a * n + b] = static_cast<uint8_t>(worst);
        }
    constexpr int kNone = 1 << 20;
    std::vector<std::vector<int>> best(max_points + 1, std::vector<int>(n, kNone));
    std::vector<std::vector<int>> from(max_points + 1, std::vector<int>(n, -1));
    best[1][0] = 0;
    for (int j = 2; j <= max_points; ++j)
        for (int b = 1; b < n; ++b)
            for (int a = 0; a < b; ++a)
                if (best[j - 1][a] < kNone) {
                    const int e = std::max(best[j - 1][a], static_cast<int>(cost[a * n + b]));
                    if (e < best[j][b])
                        best[j][b] = e, from[j][b] = a;
                }
    int j = 2;
    for (int k = 2; k <= max_points; ++k)
        if (best[k][n - 1] < best[j][n - 1])
            j = k;
    std::vector<MapPoint> points;
    for (int b = n - 1; j >= 1; b = from[j][b], --j)
        points.push_back({b, t[b], 0});
    std::reverse(points.begin(), points.end());
    for (size_t i = 0; i < points.size(); ++i)
        points[i].id = static_cast<int32_t>(i);
    const MapTable table = baked_table(points);
    FitResult r{points, largest_error(table.entry, t.data(), n)};
    return r;
}

}  // namespace

FitResult fit_within_points(const Targets& targets, int max_points, int& tolerance)
{
    max_points = std::clamp(max_points, 2, static_cast<int>(kMaxMapPoints));
    // Upward from the tool's default tolerance: the fit is quickest there,
    // and most pictures need no more.
    for (int tol = 2; tol <= kMaxFitTolerance; ++tol) {
        FitResult r = fit_targets(targets, tol);
        if (!r.points.empty() && r.points.size() <= static_cast<size_t>(max_points)) {
            tolerance = tol;
            return r;
        }
    }
    FitResult r = fit_at_targets(targets, max_points);
    tolerance = std::max({r.max_error[0], r.max_error[1], r.max_error[2]});
    return r;
}

bool picture_map(const uint8_t* data, size_t size, int64_t max_pixels, int max_points, PictureMap& out,
                 ReadStatus& status)
{
    DecodedPicture pic;
    if (!decode_picture(data, size, max_pixels, pic, status))
        return false;
    out.width = pic.width;
    out.height = pic.height;
    if (!picture_targets(pic, out.targets))
        return status.fail("", "not enough memory to read the colours of a picture of " + std::to_string(pic.width) +
                                   " x " + std::to_string(pic.height) + " pixels");
    // The pixels go back before the fit.
    pic.release();
    out.fit = fit_within_points(out.targets, max_points, out.tolerance);
    if (out.fit.points.empty())
        return status.fail("", "no map fits this picture");
    return true;
}
