// GMT colour tables (.cpt, also cpt-city's): slices "z0 colour z1 colour",
// read in two passes over the lines so that nothing is kept per line: the
// first finds the colour model and counts the slices, the second reads them.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "gradients/format_readers.h"
#include "gradients/text.h"

using text::line_at;
using text::quoted;

namespace {

// Hsv reads r/g/b triplets as h/s/v. RgbAsHsv reads colours as RGB but stores them in HSV space,
// as Hsv does.
enum class CptModel { Rgb, Hsv, RgbAsHsv };

// Stops at the first part that is not a number; `count` must not exceed N.
template <size_t N>
bool all_numbers(const std::string_view (&parts)[N], size_t count, double* v)
{
    for (size_t i = 0; i < count; ++i)
        if (!text::parse_double(parts[i], v[i]))
            return false;
    return true;
}

// Up to 4 parts of `s` between `sep`; returns how many there are in all.
size_t split_on(std::string_view s, char sep, std::string_view (&parts)[4])
{
    // Counts every part but keeps only the first four, so callers compare the count exactly:
    // "1/2/3/4/5" returns 5. A trailing separator adds an empty part, which then fails to parse.
    size_t n = 0, start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        if (n < 4)
            parts[n] = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        ++n;
        if (at == std::string_view::npos)
            return n;
        start = at + 1;
    }
}

struct ColorReader {
    bool hsv_space;
    CptModel model;
    size_t line;
    ReadStatus& status;

    bool fail(std::string_view token, const std::string& why) { return status.fail(line_at(line), why + ": " + quoted(token)); }

    // In HSV space the h, s and v go into the r, g and b fields.
    Rgba in_space(const Rgba& rgb) const
    {
        if (!hsv_space)
            return rgb;
        const Hsv h = rgb_to_hsv(rgb);
        return {h.h, h.s, h.v, 1};
    }
    // The hue is in degrees and is not range-checked; 120-1-1 gives h 1/3.
    bool from_hsv(std::string_view token, double h, double s, double v, Rgba& out)
    {
        if (s < 0 || s > 1 || v < 0 || v > 1)
            return fail(token, "saturation and value lie in 0-1");
        out = hsv_space ? Rgba{h / 360.0, s, v, 1} : hsv_to_rgb({h / 360.0, s, v}, 1);
        return true;
    }
    // 255/128/0 becomes (1, 0.502, 0) before in_space.
    bool from_rgb(std::string_view token, double r, double g, double b, Rgba& out)
    {
        if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
            return fail(token, "colour values lie in 0-255");
        out = in_space({r / 255, g / 255, b / 255, 1});
        return true;
    }

    // A colour as the table's model stores it: RGB in 0-1, or with
    // hsv_space h/360, s, v.
    bool read(std::string_view token, Rgba& out)
    {
        // The forms are tried in this order. The plain-number test comes before the '-' test, so a
        // lone negative number is read as a grey level, which from_rgb refuses, rather than split
        // as h-s-v.
        if (token.empty() || token == "-")
            return fail(token, "a slice needs a colour");
        if (token[0] == 'p' || token[0] == 'P')
            return fail(token, "fill patterns are not colours");
        if (token[0] == '#') {
            if (token.size() != 7)
                return fail(token, "a hexadecimal colour is #rrggbb");
            unsigned v = 0;
            // Exactly six digits are parsed, and the end check refuses a partial parse such as
            // "#12zz56".
            const auto [end, ec] = std::from_chars(token.data() + 1, token.data() + 7, v, 16);
            if (ec != std::errc() || end != token.data() + 7)
                return fail(token, "not a hexadecimal colour");
            return from_rgb(token, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, out);
        }
        double v[4];
        std::string_view parts[4];
        if (token.find('/') != std::string_view::npos) {
            const size_t n = split_on(token, '/', parts);
            // CMYK percentages are scaled by the black factor: 0/100/100/0 gives k = 1 and pure
            // red.
            if (n == 4 && all_numbers(parts, 4, v)) {  // c/m/y/k in percent
                for (double x : v)
                    if (x < 0 || x > 100)
                        return fail(token, "CMYK values lie in 0-100");
                const double k = 1 - v[3] / 100;
                out = in_space({(1 - v[0] / 100) * k, (1 - v[1] / 100) * k, (1 - v[2] / 100) * k, 1});
                return true;
            }
            if (n != 3 || !all_numbers(parts, 3, v))
                return fail(token, "expected r/g/b");
            // In an Hsv table the three parts are h/s/v; in the other models they are r/g/b.
            return model == CptModel::Hsv ? from_hsv(token, v[0], v[1], v[2], out) : from_rgb(token, v[0], v[1], v[2], out);
        }
        double gray;
        if (text::parse_double(token, gray))
            return model == CptModel::Hsv ? fail(token, "a single number is no HSV colour") : from_rgb(token, gray, gray, gray, out);
        // The h-s-v form is read as HSV whatever the table's model.
        if (token.find('-') != std::string_view::npos) {
            const size_t n = split_on(token, '-', parts);
            if (n != 3 || !all_numbers(parts, 3, v))
                return fail(token, "expected h-s-v");
            return from_hsv(token, v[0], v[1], v[2], out);
        }
        uint8_t rgb[3];
        if (!x11_color(token, rgb))
            return fail(token, "not a colour name");
        return from_rgb(token, rgb[0], rgb[1], rgb[2], out);
    }
};

// What a line is: nothing, a comment (with the text after '#'), or a slice's words.
enum class LineKind { Nothing, Comment, Slice };

// `comment` keeps its '#'. Words is filled only for lines that get past the blank and comment
// tests.
LineKind classify(std::string_view t, std::string_view& comment, text::Words& words)
{
    const size_t first = t.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return LineKind::Nothing;
    t.remove_prefix(first);
    if (t[0] == '#') {
        comment = t;
        return LineKind::Comment;
    }
    t = t.substr(0, t.find(';'));  // a label
    words = text::split_words(t);
    if (words.count == 0)
        return LineKind::Nothing;
    // The B, F and N lines of a GMT table give the background, foreground and NaN colours, not
    // slices.
    if (words.word[0] == "B" || words.word[0] == "F" || words.word[0] == "N")
        return LineKind::Nothing;
    return LineKind::Slice;
}

}  // namespace

bool read_cpt(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    // The size check comes before either pass. A COLOR_MODEL comment may sit anywhere in the file,
    // and the last one read wins.
    if (!check_input_size(size, status))
        return false;
    CptModel model = CptModel::Rgb;
    size_t slices = 0, first_words = 0;
    {
        text::LineCursor lines(data, size);
        text::Line line;
        while (lines.next(line)) {
            std::string_view comment;
            text::Words words;
            const LineKind kind = classify(line.text, comment, words);
            if (kind == LineKind::Slice) {
                // Only the first slice's word count is kept; it later decides whether the table is
                // categorical.
                if (slices++ == 0)
                    first_words = words.count;
                continue;
            }
            if (kind != LineKind::Comment)
                continue;
            const size_t at = comment.find("COLOR_MODEL");
            if (at == std::string_view::npos)
                continue;
            std::string value;
            // Skips blanks and '=' and upper-cases the rest, stopping at 65 characters so a long
            // comment cannot grow the string: "# COLOR_MODEL = +hsv" gives "+HSV".
            for (char ch : comment.substr(at + 11))
                if (ch != ' ' && ch != '\t' && ch != '=' && value.size() <= 64)
                    value += text::upper(static_cast<unsigned char>(ch));
            // CMYK counts as RGB because four-part tokens are recognised as CMYK whatever the
            // model.
            if (value == "RGB" || value == "CMYK")
                model = CptModel::Rgb;
            else if (value == "HSV")
                model = CptModel::Hsv;
            else if (value == "+HSV")
                model = CptModel::RgbAsHsv;
            else
                return status.fail(line_at(line.number), "unknown colour model " + quoted(value));
        }
    }
    if (slices == 0)
        return status.fail("", "no colour slices");
    if (slices > kMaxCptSlices)
        return status.fail("", "the table holds " + std::to_string(slices) + " slices, at most " +
                                   std::to_string(kMaxCptSlices) + " are read");

    Gradient g;
    g.kind = Gradient::Kind::Cpt;
    g.name = stem;
    g.cpt_hsv = model != CptModel::Rgb;
    // The first pass's count lets the second pass fill g.cpt without reallocating.
    g.cpt.reserve(slices);
    // A categorical table: "key colour" per line, shown as equal bands.
    const bool categorical = first_words == 2;
    // Categorical lines take successive unit bands in order, so the third covers 2 to 3; the key
    // word is not read.
    double band = 0;
    text::LineCursor lines(data, size);
    text::Line line;
    while (lines.next(line)) {
        std::string_view comment;
        text::Words w;
        if (classify(line.text, comment, w) != LineKind::Slice)
            continue;
        ColorReader colors{g.cpt_hsv, model, line.number, status};
        if (categorical) {
            if (w.count != 2)
                return status.fail(line_at(line.number),
                                   "a categorical table has two fields per line, this line has " + std::to_string(w.count));
            Rgba c;
            if (!colors.read(w.word[1], c))
                return false;
            g.cpt.push_back({band, band + 1, c, c});
            band += 1;
            continue;
        }
        double z[2];
        Rgba c[2];
        // "z0 colour z1 colour [L|U|B]" or the older "z0 r g b z1 r g b [L|U|B]".
        double v[8];
        // The older form needs at least eight words, all numbers. Otherwise the line is read in
        // the compact form.
        bool spaced = w.count >= 8;
        for (int k = 0; spaced && k < 8; ++k)
            spaced = text::parse_double(w.word[k], v[k]);
        if (spaced) {
            // A ninth word is the L/U/B annotation; any more is refused.
            if (w.count > 9)
                return status.fail(line_at(line.number), "too many fields for a slice");
            for (int e = 0; e < 2; ++e) {
                z[e] = v[4 * e];
                // Each triple is rejoined with '/' so it goes through the r/g/b path; in an Hsv
                // table that makes it h/s/v.
                const std::string triplet = std::string(w.word[4 * e + 1]) + "/" + std::string(w.word[4 * e + 2]) + "/" +
                                            std::string(w.word[4 * e + 3]);
                if (!colors.read(triplet, c[e]))
                    return false;
            }
        } else {
            // The fifth word, when present, is the annotation and is not read.
            if (w.count != 4 && w.count != 5)
                return status.fail(line_at(line.number),
                                   "a slice is \"z0 colour z1 colour\", this line has " + std::to_string(w.count) + " fields");
            for (int e = 0; e < 2; ++e) {
                if (!text::parse_double(w.word[2 * e], z[e]))
                    return status.fail(line_at(line.number), "not a z value: " + quoted(w.word[2 * e]));
                if (!colors.read(w.word[2 * e + 1], c[e]))
                    return false;
            }
        }
        // Written as a negated >= so that a NaN z is refused as well.
        if (!(z[1] >= z[0]))
            return status.fail(line_at(line.number), "a slice must not end below its start");
        // A slice may start up to 1e-9 × max(1, |z0|) below the previous end, which lets rounding
        // pass: after an end of 1000, a start of 999.9999995 is within the 1e-6 allowed. Gaps
        // between slices are allowed.
        if (!g.cpt.empty() && z[0] < g.cpt.back().z1 - 1e-9 * std::max(1.0, std::fabs(z[0])))
            return status.fail(line_at(line.number), "slices overlap or are out of order");
        g.cpt.push_back({z[0], z[1], c[0], c[1]});
    }
    // A table whose slices all have zero width, such as one slice from 5 to 5, is refused. A
    // categorical table always spans one band per slice.
    if (!categorical && !(g.cpt.back().z1 > g.cpt.front().z0))
        return status.fail("", "the table spans no z range");
    out.push_back(std::move(g));
    return true;
}
