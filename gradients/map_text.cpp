#include "gradients/map_text.h"

#include <cstring>
#include <string_view>

#include "gradients/css_gradient.h"
#include "gradients/format_readers.h"
#include "gradients/text.h"

const char kMapTextForms[] =
    "a CSS gradient, lines of \"position #RRGGBB\" (positions 0-255), or a list of hex colours such as "
    "\"#e63946, #f1faee\" or \"e63946-f1faee-a8dadc\"";

namespace {

// "#RRGGBB", as a point's line gives it.
bool parse_point_color(std::string_view s, uint32_t& out)
{
    uint8_t rgba[4];
    if (s.size() != 7 || s[0] != '#' || !parse_hex_digits(s.substr(1), rgba))
        return false;
    out = static_cast<uint32_t>(rgba[0] << 16 | rgba[1] << 8 | rgba[2]);
    return true;
}

bool is_decimal(std::string_view s)
{
    if (s.empty())
        return false;
    for (char ch : s)
        if (!text::is_digit(static_cast<unsigned char>(ch)))
            return false;
    return true;
}

bool fail_too_many(size_t line, ReadStatus& status)
{
    return status.fail(text::line_at(line), "more than " + std::to_string(kMaxMapPoints) +
                                                " colours: a map holds at most " + std::to_string(kMaxMapPoints));
}

bool read_points(text::LineCursor lines, std::vector<MapPoint>& points, ReadStatus& status)
{
    text::Line line;
    while (lines.next(line)) {
        const text::Words words = text::split_words(line.text);
        if (words.count == 0)
            continue;
        uint32_t color = 0;
        if (words.count != 2 || !is_decimal(words.word[0]) || !parse_point_color(words.word[1], color))
            return status.fail(text::line_at(line.number),
                               text::quoted(line.text) + " is no \"position #RRGGBB\" line");
        int32_t position = 0;
        for (size_t i = 0; i < words.word[0].size() && position <= 255; ++i)
            position = position * 10 + (words.word[0][i] - '0');
        if (position > 255)
            return status.fail(text::line_at(line.number),
                               "position " + text::quoted(words.word[0]) + " is outside 0-255");
        if (points.size() == static_cast<size_t>(kMaxMapPoints))
            return fail_too_many(line.number, status);
        points.push_back({position, color, static_cast<int32_t>(points.size())});
    }
    return true;
}

// Between colours, names and values: blanks and the punctuation of the forms
// palette sites export (lists, JSON, CSS and SCSS).
bool separator(char ch)
{
    switch (ch) {
    case ' ': case '\t': case '\r': case '\n': case '\f': case '\v':
    case ',': case ';': case ':': case '"': case '\'': case '[': case ']': case '{': case '}': case '(': case ')':
        return true;
    }
    return false;
}

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", or without the "#" 6 or 8 digits
// only: a bare word such as "bad" or "cafe" is no colour. Transparency is
// composed over black, as the CSS reader does.
bool parse_list_color(std::string_view s, uint32_t& out)
{
    const bool hash = !s.empty() && s[0] == '#';
    if (hash)
        s.remove_prefix(1);
    uint8_t rgba[4];
    if ((!hash && s.size() != 6 && s.size() != 8) || !parse_hex_digits(s, rgba))
        return false;
    out = 0;
    for (int i = 0; i < 3; ++i)
        out = out << 8 | (rgba[i] * rgba[3] + 127u) / 255;
    return true;
}

bool starts_with_link(std::string_view s)
{
    for (std::string_view scheme : {"https://", "http://"}) {
        if (s.size() < scheme.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size(); ++i)
            same &= text::lower(static_cast<unsigned char>(s[i])) == scheme[i];
        if (same)
            return true;
    }
    return false;
}

class ColorList {
public:
    ColorList(std::vector<uint32_t>& colors, ReadStatus& status) : colors_(colors), status_(status) {}

    // The colours of a word, dashes between them ("e63946-f1faee").
    bool word(std::string_view w, size_t line)
    {
        while (!w.empty()) {
            const size_t dash = std::min(w.find('-'), w.size());
            if (dash > 0 && !color(w.substr(0, dash), line))
                return false;
            w.remove_prefix(std::min(dash + 1, w.size()));
        }
        return true;
    }

    // A share link: the colours are its last part ("https://.../264653-2a9d8f").
    bool link(std::string_view url, size_t line)
    {
        const std::string_view path = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
        std::string_view last = path.substr(path.find_last_of('/') + 1);
        if (last.empty() || last.find_first_not_of("0123456789abcdefABCDEF-") != std::string_view::npos)
            return status_.fail(text::line_at(line), "the link " + text::quoted(url) + " ends in no hex colours");
        return word(last, line);
    }

private:
    bool color(std::string_view token, size_t line)
    {
        uint32_t c = 0;
        if (!parse_list_color(token, c))
            return status_.fail(text::line_at(line), text::quoted(token) + " is no hex colour");
        if (colors_.size() == static_cast<size_t>(kMaxMapPoints))
            return fail_too_many(line, status_);
        colors_.push_back(c);
        return true;
    }

    std::vector<uint32_t>& colors_;
    ReadStatus& status_;
};

// Colours in the order given. Names are left out: a word or quoted string
// before ":" (CSS custom properties, SCSS variables, JSON keys) or before
// "{" (a selector); comments too.
bool read_colors(const uint8_t* data, size_t size, std::vector<MapPoint>& points, ReadStatus& status)
{
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    std::vector<uint32_t> colors;
    ColorList list(colors, status);
    // Whether a name ends at `i`: ":" follows (a property, a variable, a
    // JSON key) or "{" (a selector).
    auto name_ends = [&](size_t i) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        return i < s.size() && (s[i] == ':' || s[i] == '{');
    };
    size_t line = 1;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "/*") == 0) {
            const size_t end = std::min(s.find("*/", i + 2), s.size());
            for (; i < end; ++i)
                line += s[i] == '\n';
            i = std::min(end + 2, s.size());
            continue;
        }
        if (s[i] == '"' || s[i] == '\'') {
            // A quoted name ("Persian Green": ...) is left out whole.
            const size_t close = s.find(s[i], i + 1);
            if (close != std::string_view::npos && s.substr(i, close - i).find('\n') == std::string_view::npos &&
                name_ends(close + 1)) {
                i = close + 1;
                continue;
            }
        }
        if (separator(s[i])) {
            line += s[i++] == '\n';
            continue;
        }
        const size_t start = i;
        const bool link = starts_with_link(s.substr(i));
        while (i < s.size() && !(link ? std::strchr(" \t\r\n\"'()[]{},;", s[i]) != nullptr : separator(s[i])) &&
               s.compare(i, 2, "/*") != 0)
            ++i;
        const std::string_view w = s.substr(start, i - start);
        if (link ? !list.link(w, line) : !name_ends(i) && !list.word(w, line))
            return false;
    }
    // Evenly from 0 to 255, rounded; a single colour fills the map from 0.
    const size_t n = colors.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t position = n == 1 ? 0 : (i * 255 + (n - 1) / 2) / (n - 1);
        points.push_back({static_cast<int32_t>(position), colors[i], static_cast<int32_t>(i)});
    }
    return true;
}

// Lines of points when the first line that holds anything starts so: a
// number, then a word that starts with "#".
bool holds_points(text::LineCursor lines)
{
    text::Line line;
    while (lines.next(line)) {
        const text::Words words = text::split_words(line.text);
        if (words.count > 0)
            return words.count >= 2 && is_decimal(words.word[0]) && words.word[1][0] == '#';
    }
    return false;
}

}  // namespace

bool read_map_text(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                   ReadStatus& status)
{
    if (size > kMaxMapTextBytes)
        return status.fail("", "larger than " + std::to_string(kMaxMapTextBytes >> 10) + " KiB");
    const text::LineCursor lines(data, size);
    std::vector<MapPoint> points;
    // A CSS gradient before a list: its hex colours are no list of the map's.
    if (holds_css_gradient(data, size))
        return read_css(data, size, stem, out, status);
    if (!(holds_points(lines) ? read_points(lines, points, status) : read_colors(data, size, points, status)))
        return false;
    if (points.empty())
        return status.fail("", "no colours");
    Gradient g;
    g.kind = Gradient::Kind::Points;
    g.name = stem;
    g.points = std::move(points);
    out.push_back(std::move(g));
    return true;
}
