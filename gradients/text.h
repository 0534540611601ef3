// Text helpers of the readers: lines taken one at a time (nothing is kept
// per line), blank-separated words into a fixed array, numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

struct Line {
    std::string_view text;  // without its "\n" or "\r\n"
    size_t number;          // from 1
};

// Lines in order. A last line without a newline counts when it is not empty.
class LineCursor {
public:
    LineCursor(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), size_(size) {}
    bool next(Line& out);
    // Lines still to come, counted without taking them.
    size_t remaining() const;

private:
    const char* p_;
    size_t size_;
    size_t pos_ = 0;
    size_t number_ = 0;
};

// The first kMaxWords blank-separated words of a line; `count` counts them all.
struct Words {
    static constexpr size_t kMaxWords = 16;
    std::string_view word[kMaxWords];
    size_t count = 0;
    size_t kept() const { return count < kMaxWords ? count : kMaxWords; }
};
Words split_words(std::string_view s);
bool is_blank(std::string_view s);

bool parse_double(std::string_view s, double& out);
bool parse_int(std::string_view s, long long& out);
std::string line_at(size_t n);
// A piece of the input for a message: at most 60 characters, controls and
// bytes above 0x7E as '?', in double quotes.
std::string quoted(std::string_view s);

inline bool is_digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }
inline char lower(unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch); }
inline char upper(unsigned char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : static_cast<char>(ch); }

}  // namespace text
