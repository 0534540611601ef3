// GIMP gradients (.ggr): a header, an optional name, a segment count, then
// one line per segment.
#include <algorithm>

#include "gradients/format_readers.h"
#include "gradients/text.h"

using text::line_at;
using text::quoted;

bool read_ggr(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    if (!check_input_size(size, status))
        return false;
    text::LineCursor lines(data, size);
    text::Line line;
    if (!lines.next(line) || line.text.substr(0, 13) != "GIMP Gradient")
        return status.fail(line_at(1), "not a GIMP gradient: the first line is not \"GIMP Gradient\"");
    Gradient g;
    g.kind = Gradient::Kind::Ggr;
    g.name = stem;
    // last is the latest line consumed, so a missing count is reported one line past the header or
    // the name.
    size_t last = line.number;
    bool have = lines.next(line);
    // Leading blanks are stripped from the name. An empty name keeps the stem.
    if (have && line.text.substr(0, 5) == "Name:") {
        std::string_view name = line.text.substr(5);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        if (!name.empty())
            g.name = std::string(name);
        last = line.number;
        have = lines.next(line);
    }
    if (!have)
        return status.fail(line_at(last + 1), "the segment count is missing");
    long long count;
    const text::Words count_words = text::split_words(line.text);
    // The count line must hold exactly one whole number, at least 1.
    if (count_words.count != 1 || !text::parse_int(count_words.word[0], count) || count < 1)
        return status.fail(line_at(line.number), "expected the segment count (1 or more), got " + quoted(line.text));
    // The count is checked against the lines actually left before anything is reserved, so an
    // inflated count cannot cause a large allocation. This check also covers the unchecked
    // lines.next call in the loop below.
    const size_t more = lines.remaining();
    if (static_cast<unsigned long long>(count) > more)
        return status.fail(line_at(line.number), "the file announces " + std::to_string(count) +
                                                     " segments but holds only " + std::to_string(more) + " more lines");
    if (static_cast<unsigned long long>(count) > kMaxGgrSegments)
        return status.fail(line_at(line.number), "the file announces " + std::to_string(count) + " segments, at most " +
                                                     std::to_string(kMaxGgrSegments) + " are read");
    g.segments.reserve(static_cast<size_t>(count));
    constexpr double kSlack = 1e-6;
    double previous_right = 0.0;
    for (size_t n = 0; n < static_cast<size_t>(count); ++n) {
        lines.next(line);
        const text::Words w = text::split_words(line.text);
        // A segment line has eleven numbers, then either two type fields or four. With 13 fields,
        // both endpoint types stay 0, which is kEndFixed.
        if (w.count != 13 && w.count != 15)
            return status.fail(line_at(line.number), "a segment has 13 or 15 fields, this line has " + std::to_string(w.count));
        double v[11];
        for (int k = 0; k < 11; ++k)
            if (!text::parse_double(w.word[k], v[k]))
                return status.fail(line_at(line.number),
                                   "field " + std::to_string(k + 1) + " is not a number: " + quoted(w.word[k]));
        long long types[4] = {0, 0, 0, 0};
        for (size_t k = 11; k < w.count; ++k)
            if (!text::parse_int(w.word[k], types[k - 11]))
                return status.fail(line_at(line.number),
                                   "field " + std::to_string(k + 1) + " is not a whole number: " + quoted(w.word[k]));
        GgrSegment s;
        s.left = v[0];
        s.middle = v[1];
        s.right = v[2];
        // Written as a negation so that a NaN field fails the test. kSlack lets rounding noise
        // just outside 0-1 pass; for example, -5e-7 is accepted and clamped to 0 below.
        if (!(s.left >= -kSlack && s.left <= s.middle + kSlack && s.middle <= s.right + kSlack && s.right <= 1 + kSlack))
            return status.fail(line_at(line.number), "a segment needs 0 <= left <= middle <= right <= 1");
        // Overlap is measured against the previous segment's clamped right end. Gaps between
        // segments are allowed.
        if (s.left < previous_right - kSlack)
            return status.fail(line_at(line.number), "this segment starts before the previous one ends");
        // The order of the clamps matters: right is clamped to at least the clamped left, and
        // middle to between the two, so the stored segment always satisfies left <= middle <=
        // right.
        s.left = std::clamp(s.left, 0.0, 1.0);
        s.right = std::clamp(s.right, s.left, 1.0);
        s.middle = std::clamp(s.middle, s.left, s.right);
        previous_right = s.right;
        s.left_color = {v[3], v[4], v[5], v[6]};
        s.right_color = {v[7], v[8], v[9], v[10]};
        // The type numbers are checked against the enums in gradient.h before they are narrowed to
        // int.
        if (types[0] < kBlendLinear || types[0] > kBlendStep)
            return status.fail(line_at(line.number), "unknown blend type " + std::to_string(types[0]) + " (0-5)");
        if (types[1] < kColorRgb || types[1] > kColorHsvCw)
            return status.fail(line_at(line.number), "unknown colour type " + std::to_string(types[1]) + " (0-2)");
        for (int k = 2; k < 4; ++k)
            if (types[k] < kEndFixed || types[k] > kEndBackgroundTransparent)
                return status.fail(line_at(line.number),
                                   "unknown endpoint colour type " + std::to_string(types[k]) + " (0-4)");
        s.blend = static_cast<int>(types[0]);
        s.color_type = static_cast<int>(types[1]);
        s.left_end = static_cast<int>(types[2]);
        s.right_end = static_cast<int>(types[3]);
        g.segments.push_back(s);
    }
    out.push_back(std::move(g));
    return true;
}
