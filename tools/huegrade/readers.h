// Readers of the gradient formats. Every file is outside input: sizes are
// checked before anything is allocated, nothing is read past the end, and a
// fault is reported as a ParseError that says where and what.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/huegrade/gradient.h"

enum class Format { Hgd, Ggr, Svg, Cpt, Map, Pal, Act, Png };

// From the extension, case ignored; nullopt for an unknown one.
std::optional<Format> format_from_path(std::string_view path);
const char* format_name(Format f);

struct ParseError : std::runtime_error {
    // `where` is "line N" or "offset N" (or empty for the file as a whole).
    ParseError(std::string where_, const std::string& what) : std::runtime_error(what), where(std::move(where_)) {}
    std::string where;
};

// Files larger than this are refused before they are read whole.
constexpr size_t kMaxInputBytes = size_t{64} << 20;

// Reads every gradient that `data` holds. `stem` names a gradient whose
// file gives it no name of its own. Throws ParseError.
std::vector<Gradient> read_gradients(Format format, const uint8_t* data, size_t size, const std::string& stem);

std::vector<Gradient> read_ggr(const uint8_t* data, size_t size, const std::string& stem);
std::vector<Gradient> read_svg(const uint8_t* data, size_t size, const std::string& stem);
std::vector<Gradient> read_cpt(const uint8_t* data, size_t size, const std::string& stem);
std::vector<Gradient> read_fractint_map(const uint8_t* data, size_t size, const std::string& stem);
std::vector<Gradient> read_jasc_pal(const uint8_t* data, size_t size, const std::string& stem);
std::vector<Gradient> read_act(const uint8_t* data, size_t size, const std::string& stem);
std::vector<Gradient> read_png(const uint8_t* data, size_t size, const std::string& stem);
std::vector<Gradient> read_hgd(const uint8_t* data, size_t size, const std::string& stem);

// Pictures for `apply` and the PNG reader: RGBA rows, limits checked.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
// Throws ParseError.
Picture decode_png(const uint8_t* data, size_t size);
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;
constexpr int kMaxPictureSide = 1 << 16;

// Text helpers shared by the readers.
namespace text {
struct Line {
    std::string_view text;
    size_t number;  // from 1
};
std::vector<Line> split_lines(const uint8_t* data, size_t size);
std::vector<std::string_view> split_words(std::string_view s);
bool parse_double(std::string_view s, double& out);
bool parse_int(std::string_view s, long long& out);
std::string line_at(size_t n);
}  // namespace text
