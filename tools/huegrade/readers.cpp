/*
 * Turns the raw bytes of a file into Gradient values. format_from_path picks the format from the
 * file's extension, and read_gradients dispatches to a reader for that format. Text formats are
 * first cut into numbered lines and blank-separated words by the text helpers and then checked
 * field by field. Every rejection throws ParseError with "line N", "offset N" or an empty
 * location, so a message can point at the fault. Each parser builds a single Gradient (kind Ggr,
 * Cpt, Table or Points) and returns it in a one-element vector. The string_views used while
 * parsing point into the caller's buffer, so that buffer must stay alive until the call returns.
 */
#include "tools/huegrade/readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "persist/map_file.h"

namespace text {

std::vector<Line> split_lines(const uint8_t* data, size_t size)
{
    std::vector<Line> lines;
    const char* p = reinterpret_cast<const char*>(data);
    size_t start = 0, number = 1;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || p[i] == '\n') {
            size_t end = i;
            if (end > start && p[end - 1] == '\r')
                --end;
            // The i < size test keeps blank lines in the middle of the file but not an empty
            // remainder at the end.
            if (i < size || end > start)
                lines.push_back({std::string_view(p + start, end - start), number});
            start = i + 1;
            ++number;
        }
    }
    return lines;
}

// The separators are space, tab, CR, FF and VT; '\n' is not among them because split_lines has
// already removed it. An empty or all-blank string yields an empty vector, which is how
// content_lines spots blank lines.
std::vector<std::string_view> split_words(std::string_view s)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
            ++i;
        const size_t start = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
            ++i;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

// std::from_chars does not accept a leading '+', so one is stripped first. The whole token must be
// consumed, so "1.5x" fails, and isfinite rejects inf and nan.
bool parse_double(std::string_view s, double& out)
{
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

// Same rules as parse_double. A value outside long long makes from_chars report
// result_out_of_range, which returns false.
bool parse_int(std::string_view s, long long& out)
{
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

std::string line_at(size_t n)
{
    return "line " + std::to_string(n);
}

}  // namespace text

using text::line_at;
using text::Line;

namespace {

// Echoes input into error messages: at most 60 characters, with control bytes and bytes at or
// above 0x7F shown as '?', and "..." added when the text was cut.
std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char ch : s.substr(0, 60))
        out += (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ? '?' : ch;
    if (s.size() > 60)
        out += "...";
    return out + "\"";
}

// Lines that hold anything but blanks.
std::vector<Line> content_lines(const uint8_t* data, size_t size)
{
    std::vector<Line> lines = text::split_lines(data, size);
    std::erase_if(lines, [](const Line& l) { return text::split_words(l.text).empty(); });
    return lines;
}

// Used by most read_* wrappers, so an oversized file is refused before it is split into lines or
// words.
void check_size(size_t size)
{
    if (size > kMaxInputBytes)
        throw ParseError("", "larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
}

// Three whole numbers 0-255 at the start of a line: a palette entry.
Rgba byte_triplet(const std::vector<std::string_view>& words, size_t first, const Line& line)
{
    // Words after the first three are ignored. The first argument lets a caller skip leading
    // words; every caller here passes 0.
    if (words.size() < first + 3)
        throw ParseError(line_at(line.number), "expected three numbers 0-255 (red green blue), got " + quoted(line.text));
    double v[3];
    for (int i = 0; i < 3; ++i) {
        long long n;
        if (!text::parse_int(words[first + i], n) || n < 0 || n > 255)
            throw ParseError(line_at(line.number), "expected a number 0-255, got " + quoted(words[first + i]));
        // Each channel is scaled to 0-1 and alpha is set to 1. For example, "255 128 0" gives (1,
        // 0.502, 0, 1).
        v[i] = static_cast<double>(n) / 255.0;
    }
    return {v[0], v[1], v[2], 1.0};
}

Gradient table_gradient(std::string name, std::vector<Rgba> table)
{
    Gradient g;
    g.kind = Gradient::Kind::Table;
    g.name = std::move(name);
    g.table = std::move(table);
    return g;
}

// ---- GIMP gradients -----------------------------------------------------

std::vector<Gradient> parse_ggr(const uint8_t* data, size_t size, const std::string& stem)
{
    const std::vector<Line> lines = text::split_lines(data, size);
    // Only the first 13 characters are compared, so anything may follow "GIMP Gradient" on that
    // line.
    if (lines.empty() || lines[0].text.substr(0, 13) != "GIMP Gradient")
        throw ParseError(line_at(1), "not a GIMP gradient: the first line is not \"GIMP Gradient\"");
    Gradient g;
    g.kind = Gradient::Kind::Ggr;
    g.name = stem;
    size_t i = 1;
    // The "Name:" line is optional. Leading blanks are trimmed, and an empty name leaves the stem
    // in place.
    if (i < lines.size() && lines[i].text.substr(0, 5) == "Name:") {
        std::string_view name = lines[i].text.substr(5);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        if (!name.empty())
            g.name = std::string(name);
        ++i;
    }
    // split_lines keeps every line, so index i + 1 is the 1-based number of the line that was
    // expected.
    if (i >= lines.size())
        throw ParseError(line_at(i + 1), "the segment count is missing");
    long long count;
    const auto count_words = text::split_words(lines[i].text);
    if (count_words.size() != 1 || !text::parse_int(count_words[0], count) || count < 1)
        throw ParseError(line_at(lines[i].number), "expected the segment count (1 or more), got " + quoted(lines[i].text));
    const size_t first = i + 1;
    // The announced count is compared with the lines that actually remain before anything is
    // reserved, so a huge count cannot drive a large allocation. The subtraction cannot wrap
    // because i < lines.size() here. Lines after the last segment are ignored.
    if (static_cast<unsigned long long>(count) > lines.size() - first)
        throw ParseError(line_at(lines[i].number), "the file announces " + std::to_string(count) + " segments but holds only " +
                                                       std::to_string(lines.size() - first) + " more lines");
    g.segments.reserve(static_cast<size_t>(count));
    constexpr double kSlack = 1e-6;
    double previous_right = 0.0;
    for (size_t n = 0; n < static_cast<size_t>(count); ++n) {
        const Line& line = lines[first + n];
        const auto w = text::split_words(line.text);
        // The 11 numbers are left, middle, right, then left RGBA and right RGBA, followed by 2 or
        // 4 integer types. With 13 fields the two endpoint types stay 0.
        if (w.size() != 13 && w.size() != 15)
            throw ParseError(line_at(line.number), "a segment has 13 or 15 fields, this line has " + std::to_string(w.size()));
        double v[11];
        for (int k = 0; k < 11; ++k)
            if (!text::parse_double(w[k], v[k]))
                throw ParseError(line_at(line.number), "field " + std::to_string(k + 1) + " is not a number: " + quoted(w[k]));
        long long types[4] = {0, 0, 0, 0};
        for (size_t k = 11; k < w.size(); ++k)
            if (!text::parse_int(w[k], types[k - 11]))
                throw ParseError(line_at(line.number), "field " + std::to_string(k + 1) + " is not a whole number: " + quoted(w[k]));
        GgrSegment s;
        s.left = v[0];
        s.middle = v[1];
        s.right = v[2];
        // kSlack tolerates small rounding in files. The negated test also fails on NaN.
        if (!(s.left >= -kSlack && s.left <= s.middle + kSlack && s.middle <= s.right + kSlack && s.right <= 1 + kSlack))
            throw ParseError(line_at(line.number), "a segment needs 0 <= left <= middle <= right <= 1");
        // Gaps between segments are allowed; an overlap larger than kSlack is not. The unclamped
        // left is compared with the previous segment's clamped right.
        if (s.left < previous_right - kSlack)
            throw ParseError(line_at(line.number), "this segment starts before the previous one ends");
        // The order matters: right is clamped against the already-clamped left, and middle between
        // the two, so later code sees exactly 0 <= left <= middle <= right <= 1. For example, a
        // left of -1e-7 becomes 0.
        s.left = std::clamp(s.left, 0.0, 1.0);
        s.right = std::clamp(s.right, s.left, 1.0);
        s.middle = std::clamp(s.middle, s.left, s.right);
        previous_right = s.right;
        s.left_color = {v[3], v[4], v[5], v[6]};
        s.right_color = {v[7], v[8], v[9], v[10]};
        // All four type fields are range-checked before any is stored, so a segment either enters
        // complete or the whole parse fails.
        if (types[0] < kBlendLinear || types[0] > kBlendStep)
            throw ParseError(line_at(line.number), "unknown blend type " + std::to_string(types[0]) + " (0-5)");
        if (types[1] < kColorRgb || types[1] > kColorHsvCw)
            throw ParseError(line_at(line.number), "unknown colour type " + std::to_string(types[1]) + " (0-2)");
        for (int k = 2; k < 4; ++k)
            if (types[k] < kEndFixed || types[k] > kEndBackgroundTransparent)
                throw ParseError(line_at(line.number), "unknown endpoint colour type " + std::to_string(types[k]) + " (0-4)");
        s.blend = static_cast<int>(types[0]);
        s.color_type = static_cast<int>(types[1]);
        s.left_end = static_cast<int>(types[2]);
        s.right_end = static_cast<int>(types[3]);
        g.segments.push_back(s);
    }
    std::vector<Gradient> out;
    out.push_back(std::move(g));
    return out;
}

// ---- GMT colour tables ----------------------------------------------------

enum class CptModel { Rgb, Hsv, RgbAsHsv };

// v must have room for parts.size() doubles. Every caller checks the part count first (3, 4 or 8),
// so the four- or eight-element arrays are never overrun.
bool all_numbers(const std::vector<std::string_view>& parts, double* v)
{
    for (size_t i = 0; i < parts.size(); ++i)
        if (!text::parse_double(parts[i], v[i]))
            return false;
    return true;
}

// Empty parts are kept: "1//2" gives "1", "", "2", and "a/" gives "a", "". An empty part then
// fails parse_double, so a stray separator is rejected.
std::vector<std::string_view> split_on(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// A colour as the table's model stores it: RGB in 0-1, or with hsv_space
// h/360, s, v.
Rgba cpt_color(std::string_view token, bool hsv_space, CptModel model, const Line& line)
{
    // The return type is Rgba so fail can stand in a conditional expression, as in the gray case;
    // it always throws.
    auto fail = [&](const std::string& why) -> Rgba {
        throw ParseError(line_at(line.number), why + ": " + quoted(token));
    };
    // When the table works in HSV, an RGB colour is converted to the HSV form that is stored;
    // otherwise it passes through unchanged.
    auto in_space = [&](const Rgba& rgb) { return hsv_space ? Rgba{rgb_to_hsv(rgb).h, rgb_to_hsv(rgb).s, rgb_to_hsv(rgb).v, 1} : rgb; };
    // Hue is given in degrees and divided by 360; unlike saturation and value it is not
    // range-checked.
    auto from_hsv = [&](double h, double s, double v) {
        if (s < 0 || s > 1 || v < 0 || v > 1)
            fail("saturation and value lie in 0-1");
        return hsv_space ? Rgba{h / 360.0, s, v, 1} : hsv_to_rgb({h / 360.0, s, v}, 1);
    };
    // Channels are read as doubles, so fractional values within 0-255 are accepted.
    auto from_rgb = [&](double r, double g, double b) {
        if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
            fail("colour values lie in 0-255");
        return in_space({r / 255, g / 255, b / 255, 1});
    };
    // The forms are tried in this order: '#' hex, slash-separated parts, a single number,
    // dash-separated parts, then a colour name. Because the single number comes before the dash
    // form, "-5" is read as gray -5 and fails the 0-255 check.
    if (token.empty() || token == "-")
        fail("a slice needs a colour");
    if (token[0] == 'p' || token[0] == 'P')
        fail("fill patterns are not colours");
    if (token[0] == '#') {
        if (token.size() != 7)
            fail("a hexadecimal colour is #rrggbb");
        unsigned v = 0;
        // Exactly six hex digits are required; for example, "#ff8000" gives 255, 128, 0.
        const auto [end, ec] = std::from_chars(token.data() + 1, token.data() + 7, v, 16);
        if (ec != std::errc() || end != token.data() + 7)
            fail("not a hexadecimal colour");
        return from_rgb(v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
    }
    double v[4];
    if (token.find('/') != std::string_view::npos) {
        const auto parts = split_on(token, '/');
        if (parts.size() == 4 && all_numbers(parts, v)) {  // c/m/y/k in percent
            for (double x : v)
                if (x < 0 || x > 100)
                    fail("CMYK values lie in 0-100");
            // CMYK percentages are turned into RGB as (1 - c) * (1 - k) and so on, whatever the
            // model. For example, 0/100/100/0 gives k = 1 and red (1, 0, 0).
            const double k = 1 - v[3] / 100;
            return in_space({(1 - v[0] / 100) * k, (1 - v[1] / 100) * k, (1 - v[2] / 100) * k, 1});
        }
        if (parts.size() != 3 || !all_numbers(parts, v))
            fail("expected r/g/b");
        // Three parts are h/s/v under the HSV model and r/g/b in 0-255 otherwise. "+HSV" therefore
        // reads RGB numbers but stores them in HSV space.
        return model == CptModel::Hsv ? from_hsv(v[0], v[1], v[2]) : from_rgb(v[0], v[1], v[2]);
    }
    double gray;
    if (text::parse_double(token, gray))
        return model == CptModel::Hsv ? fail("a single number is no HSV colour") : from_rgb(gray, gray, gray);
    if (token.find('-') != std::string_view::npos) {
        const auto parts = split_on(token, '-');
        if (parts.size() != 3 || !all_numbers(parts, v))
            fail("expected h-s-v");
        return from_hsv(v[0], v[1], v[2]);
    }
    // Anything else must be a colour name known to x11_color.
    uint8_t rgb[3];
    if (!x11_color(token, rgb))
        fail("not a colour name");
    return from_rgb(rgb[0], rgb[1], rgb[2]);
}

std::vector<Gradient> parse_cpt(const uint8_t* data, size_t size, const std::string& stem)
{
    const std::vector<Line> lines = text::split_lines(data, size);
    CptModel model = CptModel::Rgb;
    Gradient g;
    g.kind = Gradient::Kind::Cpt;
    g.name = stem;
    // Slices are collected first and interpreted only after every line has been seen. A
    // COLOR_MODEL comment anywhere in the file therefore governs all slices, and the last one
    // wins.
    std::vector<std::pair<const Line*, std::vector<std::string_view>>> slices;
    for (const Line& line : lines) {
        std::string_view t = line.text;
        const size_t first = t.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        t.remove_prefix(first);
        // Among comment lines only COLOR_MODEL matters. The text after the keyword loses blanks
        // and '=' and is upper-cased, so "# COLOR_MODEL = hsv" yields "HSV".
        if (t[0] == '#') {
            const size_t at = t.find("COLOR_MODEL");
            if (at != std::string_view::npos) {
                std::string value;
                for (char ch : t.substr(at + 11))
                    if (ch != ' ' && ch != '\t' && ch != '=')
                        value += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                if (value == "RGB")
                    model = CptModel::Rgb;
                else if (value == "HSV")
                    model = CptModel::Hsv;
                else if (value == "+HSV")
                    model = CptModel::RgbAsHsv;
                else if (value == "CMYK")
                    model = CptModel::Rgb;
                else
                    throw ParseError(line_at(line.number), "unknown colour model " + quoted(value));
            }
            continue;
        }
        // Text from ';' onwards is a label and is dropped before the line is split into words.
        t = t.substr(0, t.find(';'));  // a label
        auto words = text::split_words(t);
        if (words.empty())
            continue;
        // Lines starting with B, F or N are not slices and are skipped.
        if (words[0] == "B" || words[0] == "F" || words[0] == "N")
            continue;
        slices.emplace_back(&line, std::move(words));
    }
    if (slices.empty())
        throw ParseError("", "no colour slices");
    // Both HSV and +HSV store colours in HSV space.
    g.cpt_hsv = model != CptModel::Rgb;
    const bool hsv_space = g.cpt_hsv;

    // A categorical table: "key colour" per line, shown as equal bands.
    if (slices.front().second.size() == 2) {
        // The first slice alone decides that the table is categorical. Keys are ignored, and the
        // slices get z = 0, 1, 2, and so on. For example, three lines become [0,1], [1,2] and
        // [2,3], each a flat colour.
        g.cpt.reserve(slices.size());
        double z = 0;
        for (const auto& [line, w] : slices) {
            if (w.size() != 2)
                throw ParseError(line_at(line->number), "a categorical table has two fields per line, this line has " +
                                                            std::to_string(w.size()));
            const Rgba c = cpt_color(w[1], hsv_space, model, *line);
            g.cpt.push_back({z, z + 1, c, c});
            z += 1;
        }
        std::vector<Gradient> out;
        out.push_back(std::move(g));
        return out;
    }

    g.cpt.reserve(slices.size());
    for (const auto& [line, w] : slices) {
        CptSegment s;
        double z[2];
        Rgba c[2];
        // "z0 colour z1 colour [L|U|B]" or the older "z0 r g b z1 r g b [L|U|B]".
        double v[8];
        // If the first eight words are all numbers, the line is taken as the older form. A gray
        // line such as "0 128 1 128" has only four words and so takes the other path.
        const bool spaced = w.size() >= 8 && all_numbers({w.begin(), w.begin() + 8}, v);
        if (spaced) {
            // A ninth word is allowed and ignored, like the fifth word in the other form.
            if (w.size() > 9)
                throw ParseError(line_at(line->number), "too many fields for a slice");
            for (int e = 0; e < 2; ++e) {
                z[e] = v[4 * e];
                // Rebuilding "r/g/b" lets the older form go through cpt_color under the same model
                // rules.
                std::string triplet = std::string(w[4 * e + 1]) + "/" + std::string(w[4 * e + 2]) + "/" + std::string(w[4 * e + 3]);
                c[e] = cpt_color(triplet, hsv_space, model, *line);
            }
        } else {
            if (w.size() != 4 && w.size() != 5)
                throw ParseError(line_at(line->number), "a slice is \"z0 colour z1 colour\", this line has " +
                                                            std::to_string(w.size()) + " fields");
            for (int e = 0; e < 2; ++e) {
                if (!text::parse_double(w[2 * e], z[e]))
                    throw ParseError(line_at(line->number), "not a z value: " + quoted(w[2 * e]));
                c[e] = cpt_color(w[2 * e + 1], hsv_space, model, *line);
            }
        }
        // Equal z values are allowed, so a slice may have zero width.
        if (!(z[1] >= z[0]))
            throw ParseError(line_at(line->number), "a slice must not end below its start");
        // The tolerance grows with magnitude: 1e-9 times the larger of 1 and |z0|. For example,
        // after z1 = 1000 the tolerance is 1e-6, so a next z0 of 999.9999995 passes. Gaps between
        // slices are allowed.
        if (!g.cpt.empty() && z[0] < g.cpt.back().z1 - 1e-9 * std::max(1.0, std::fabs(z[0])))
            throw ParseError(line_at(line->number), "slices overlap or are out of order");
        s.z0 = z[0];
        s.z1 = z[1];
        s.c0 = c[0];
        s.c1 = c[1];
        g.cpt.push_back(s);
    }
    // The table must span a positive range overall; slices that all sit at one z are refused.
    if (!(g.cpt.back().z1 > g.cpt.front().z0))
        throw ParseError("", "the table spans no z range");
    std::vector<Gradient> out;
    out.push_back(std::move(g));
    return out;
}

// ---- palettes -------------------------------------------------------------

std::vector<Gradient> parse_map(const uint8_t* data, size_t size, const std::string& stem)
{
    // Blank lines are dropped, and the first three words of each remaining line form one colour.
    const std::vector<Line> lines = content_lines(data, size);
    if (lines.empty())
        throw ParseError("", "no colours");
    if (lines.size() > 256)
        throw ParseError(line_at(lines[256].number), "a palette map holds at most 256 colours");
    std::vector<Rgba> table;
    table.reserve(lines.size());
    for (const Line& line : lines)
        table.push_back(byte_triplet(text::split_words(line.text), 0, line));
    std::vector<Gradient> out;
    out.push_back(table_gradient(stem, std::move(table)));
    return out;
}

std::vector<Gradient> parse_pal(const uint8_t* data, size_t size, const std::string& stem)
{
    // A RIFF palette is recognised by its magic bytes, so it gets a specific message instead of
    // failing the JASC test.
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0)
        throw ParseError("offset 0", "a RIFF palette; only JASC palettes (text starting \"JASC-PAL\") are read");
    const std::vector<Line> lines = content_lines(data, size);
    // The first non-blank line must be the single word JASC-PAL. The second, the version, is not
    // checked.
    if (lines.empty() || text::split_words(lines[0].text) != std::vector<std::string_view>{"JASC-PAL"})
        throw ParseError(line_at(1), "not a JASC palette: the first line is not \"JASC-PAL\"");
    if (lines.size() < 3)
        throw ParseError(line_at(lines.back().number + 1), "the version and colour count are missing");
    long long count;
    const auto cw = text::split_words(lines[2].text);
    if (cw.size() != 1 || !text::parse_int(cw[0], count) || count < 1 || count > 65536)
        throw ParseError(line_at(lines[2].number), "expected the colour count (1-65536), got " + quoted(lines[2].text));
    // Because blank lines were dropped, lines[3 + i] is the i-th colour whatever blank lines the
    // file holds. Lines after the announced count are ignored.
    if (static_cast<unsigned long long>(count) > lines.size() - 3)
        throw ParseError(line_at(lines[2].number), "the palette announces " + std::to_string(count) + " colours but holds " +
                                                       std::to_string(lines.size() - 3));
    std::vector<Rgba> table;
    table.reserve(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
        table.push_back(byte_triplet(text::split_words(lines[3 + i].text), 0, lines[3 + i]));
    std::vector<Gradient> out;
    out.push_back(table_gradient(stem, std::move(table)));
    return out;
}

std::vector<Gradient> parse_act(const uint8_t* data, size_t size, const std::string& stem)
{
    // 768 bytes are 256 RGB triples; 772 adds a footer. An oversized file fails here, so no
    // separate size check is needed.
    if (size != 768 && size != 772)
        throw ParseError("offset " + std::to_string(std::min<size_t>(size, 768)),
                         "an Adobe colour table is 768 or 772 bytes long, this file is " + std::to_string(size));
    size_t count = 256;
    size_t transparent = SIZE_MAX;
    if (size == 772) {
        // The footer holds a big-endian colour count and a transparent index. For example, bytes
        // 00 10 00 03 give 16 colours with entry 3 at alpha 0.
        count = static_cast<size_t>(data[768]) << 8 | data[769];
        // An index at or beyond the count, like SIZE_MAX when there is no footer, makes no entry
        // transparent.
        transparent = static_cast<size_t>(data[770]) << 8 | data[771];
        if (count == 0 || count > 256)
            throw ParseError("offset 768", "colour count " + std::to_string(count) + " is not 1-256");
    }
    std::vector<Rgba> table(count);
    for (size_t i = 0; i < count; ++i)
        table[i] = {data[3 * i] / 255.0, data[3 * i + 1] / 255.0, data[3 * i + 2] / 255.0, i == transparent ? 0.0 : 1.0};
    std::vector<Gradient> out;
    out.push_back(table_gradient(stem, std::move(table)));
    return out;
}

std::vector<Gradient> parse_png(const uint8_t* data, size_t size, const std::string& stem)
{
    const Picture pic = decode_png(data, size);
    // The middle row, sampled across.
    const uint8_t* row = pic.rgba.data() + static_cast<size_t>(pic.height / 2) * static_cast<size_t>(pic.width) * 4;
    std::vector<Rgba> table(static_cast<size_t>(pic.width));
    for (size_t x = 0; x < table.size(); ++x)
        table[x] = {row[4 * x] / 255.0, row[4 * x + 1] / 255.0, row[4 * x + 2] / 255.0, row[4 * x + 3] / 255.0};
    std::vector<Gradient> out;
    out.push_back(table_gradient(stem, std::move(table)));
    return out;
}

std::vector<Gradient> parse_hgd(const uint8_t* data, size_t size, const std::string& stem)
{
    // The magic is checked before the header size so each fault gets its own offset and message.
    if (size < sizeof kMapFileMagic || std::memcmp(data, kMapFileMagic, sizeof kMapFileMagic) != 0)
        throw ParseError("offset 0", "not a map file: it does not start with \"HGD1\"");
    if (size < kMapFileHeaderSize)
        throw ParseError("offset 4", "the point count is missing");
    auto decoded = std::make_unique<DecodedMap>();
    if (!decode_map_file(data, size, *decoded))
        throw ParseError("offset 8", "the point count announces more point records than the file holds");
    Gradient g;
    g.kind = Gradient::Kind::Points;
    g.name = stem;
    // The points are copied out, so the decoded buffer can be freed when the function returns.
    g.points.assign(decoded->points, decoded->points + decoded->point_count);
    std::vector<Gradient> out;
    out.push_back(std::move(g));
    return out;
}

}  // namespace

std::optional<Format> format_from_path(std::string_view path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // Only a dot after the last '/' or '\\' counts. "dir.v2/file" gives nullopt, "a.PNG" gives
    // Png, and "file." has an empty extension and gives nullopt.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    std::string ext;
    for (char ch : path.substr(dot + 1))
        ext += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == "hgd") return Format::Hgd;
    if (ext == "ggr") return Format::Ggr;
    if (ext == "svg") return Format::Svg;
    if (ext == "cpt") return Format::Cpt;
    if (ext == "map") return Format::Map;
    if (ext == "pal") return Format::Pal;
    if (ext == "act") return Format::Act;
    if (ext == "png") return Format::Png;
    return std::nullopt;
}

const char* format_name(Format f)
{
    switch (f) {
    case Format::Hgd: return "map file";
    case Format::Ggr: return "GIMP gradient";
    case Format::Svg: return "SVG";
    case Format::Cpt: return "colour table";
    case Format::Map: return "palette map";
    case Format::Pal: return "JASC palette";
    case Format::Act: return "Adobe colour table";
    case Format::Png: return "PNG";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// Each wrapper except read_act and read_hgd applies check_size before parsing.
std::vector<Gradient> read_ggr(const uint8_t* d, size_t n, const std::string& s) { check_size(n); return parse_ggr(d, n, s); }
std::vector<Gradient> read_cpt(const uint8_t* d, size_t n, const std::string& s) { check_size(n); return parse_cpt(d, n, s); }
std::vector<Gradient> read_fractint_map(const uint8_t* d, size_t n, const std::string& s) { check_size(n); return parse_map(d, n, s); }
std::vector<Gradient> read_jasc_pal(const uint8_t* d, size_t n, const std::string& s) { check_size(n); return parse_pal(d, n, s); }
std::vector<Gradient> read_act(const uint8_t* d, size_t n, const std::string& s) { return parse_act(d, n, s); }
std::vector<Gradient> read_png(const uint8_t* d, size_t n, const std::string& s) { check_size(n); return parse_png(d, n, s); }
std::vector<Gradient> read_hgd(const uint8_t* d, size_t n, const std::string& s) { return parse_hgd(d, n, s); }

std::vector<Gradient> read_gradients(Format format, const uint8_t* data, size_t size, const std::string& stem)
{
    switch (format) {
    case Format::Hgd: return read_hgd(data, size, stem);
    case Format::Ggr: return read_ggr(data, size, stem);
    case Format::Svg: return read_svg(data, size, stem);
    case Format::Cpt: return read_cpt(data, size, stem);
    case Format::Map: return read_fractint_map(data, size, stem);
    case Format::Pal: return read_jasc_pal(data, size, stem);
    case Format::Act: return read_act(data, size, stem);
    case Format::Png: return read_png(data, size, stem);
    }
    // Reached only for a value outside the listed enumerators, giving no gradients.
    return {};
}
