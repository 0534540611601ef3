// The gradient formats by file extension, and reading any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gradients/gradient.h"
#include "gradients/read_status.h"

enum class Format { Hgd, Ggr, Svg, Cpt, Map, Pal, Act, Css, Png, Jpeg, Bmp, Gif, Tga };

// Formats that only hold pictures (a PNG may hold either): their map comes
// from picture_map, not from a gradient reader.
inline bool photo_format(Format f)
{
    return f == Format::Jpeg || f == Format::Bmp || f == Format::Gif || f == Format::Tga;
}

// From the extension, case ignored; nullopt for an unknown one.
std::optional<Format> format_from_path(std::string_view path);
const char* format_name(Format f);

// Appends every gradient that `data` holds to `out`, or returns false with
// the status (and `out` as it was). Map files (Format::Hgd) belong to the
// module's own codec and are refused here, and so are pictures (photo_format).
bool read_gradients(Format format, const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                    ReadStatus& status);
