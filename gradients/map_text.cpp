#include "gradients/map_text.h"

#include <string_view>

#include "gradients/text.h"

const char kMapTextForms[] =
    "lines of \"position #RRGGBB\" (positions 0-255), or a list of hex colours such as "
    "\"#e63946, #f1faee\" or \"e63946-f1faee-a8dadc\"";

namespace {

int hex_value(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    const char low = text::lower(static_cast<unsigned char>(ch));
    return low >= 'a' && low <= 'f' ? low - 'a' + 10 : -1;
}

// "#RRGGBB", or "RRGGBB" where the hash may be left out.
bool parse_hex_color(std::string_view s, bool hash_required, uint32_t& out)
{
    if (!s.empty() && s[0] == '#')
        s.remove_prefix(1);
    else if (hash_required)
        return false;
    if (s.size() != 6)
        return false;
    uint32_t color = 0;
    for (char ch : s) {
        const int v = hex_value(ch);
        if (v < 0)
            return false;
        color = color << 4 | static_cast<uint32_t>(v);
    }
    out = color;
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
        if (words.count != 2 || !is_decimal(words.word[0]) || !parse_hex_color(words.word[1], true, color))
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

bool separator(char ch)
{
    switch (ch) {
    case ' ': case '\t': case '\r': case '\f': case '\v':
    case ',': case ';': case '-': case '"': case '\'': case '[': case ']':
        return true;
    }
    return false;
}

bool read_colors(text::LineCursor lines, std::vector<MapPoint>& points, ReadStatus& status)
{
    std::vector<uint32_t> colors;
    text::Line line;
    while (lines.next(line)) {
        const std::string_view s = line.text;
        for (size_t i = 0; i < s.size();) {
            if (separator(s[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < s.size() && !separator(s[end]))
                ++end;
            const std::string_view token = s.substr(i, end - i);
            i = end;
            uint32_t color = 0;
            if (!parse_hex_color(token, false, color))
                return status.fail(text::line_at(line.number), text::quoted(token) + " is no hex colour");
            if (colors.size() == static_cast<size_t>(kMaxMapPoints))
                return fail_too_many(line.number, status);
            colors.push_back(color);
        }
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
    if (!(holds_points(lines) ? read_points(lines, points, status) : read_colors(lines, points, status)))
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
