#include "gradients/text.h"

#include <charconv>
#include <cmath>

#include <fast_float.h>

namespace text {

namespace {

bool blank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v';
}

}  // namespace

bool LineCursor::next(Line& out)
{
    while (pos_ <= size_) {
        size_t end = pos_;
        while (end < size_ && p_[end] != '\n')
            ++end;
        const size_t start = pos_;
        const bool has_newline = end < size_;
        pos_ = end + 1;
        ++number_;
        size_t stop = end;
        if (stop > start && p_[stop - 1] == '\r')
            --stop;
        if (has_newline || stop > start) {
            out = {std::string_view(p_ + start, stop - start), number_};
            return true;
        }
    }
    return false;
}

size_t LineCursor::remaining() const
{
    if (pos_ > size_)
        return 0;
    size_t lines = 0;
    size_t start = pos_;
    for (size_t i = pos_; i < size_; ++i)
        if (p_[i] == '\n') {
            ++lines;
            start = i + 1;
        }
    // The last piece without a newline counts unless it is empty or a lone "\r".
    if (start < size_ && !(size_ - start == 1 && p_[start] == '\r'))
        ++lines;
    return lines;
}

Words split_words(std::string_view s)
{
    Words words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(s[i]))
            ++i;
        const size_t start = i;
        while (i < s.size() && !blank(s[i]))
            ++i;
        if (i > start) {
            if (words.count < Words::kMaxWords)
                words.word[words.count] = s.substr(start, i - start);
            ++words.count;
        }
    }
    return words;
}

bool is_blank(std::string_view s)
{
    for (char ch : s)
        if (!blank(ch))
            return false;
    return true;
}

// A decimal number as from_chars reads one: an optional '-', digits with at
// most one '.' among them, an optional exponent. The point is always '.':
// the C library's strtod reads the process's locale, which in a host is
// whatever the host or another module set, and a decimal comma there read
// "0.5" as 0. fast_float converts as from_chars does, correctly rounded in
// every floating-point rounding mode, without the exception machinery the
// standard library's floating-point from_chars would bring into the module.
bool parse_double(std::string_view s, double& out)
{
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    size_t i = 0;
    if (i < s.size() && s[i] == '-')
        ++i;
    size_t digits = 0;
    while (i < s.size() && is_digit(static_cast<unsigned char>(s[i])))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && is_digit(static_cast<unsigned char>(s[i])); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t start = i;
        while (i < s.size() && is_digit(static_cast<unsigned char>(s[i])))
            ++i;
        if (i == start)
            return false;
    }
    if (i != s.size())
        return false;
    const char* end = s.data() + s.size();
    const fast_float::from_chars_result read = fast_float::from_chars(s.data(), end, out);
    if (read.ec != std::errc() || read.ptr != end)
        return false;
    return std::isfinite(out);
}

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

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char ch : s.substr(0, 60))
        out += (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ? '?' : ch;
    if (s.size() > 60)
        out += "...";
    return out + "\"";
}

}  // namespace text
