/*
 * Finds a file's format from its extension, names each format for messages, and passes the bytes
 * to the reader of that format. read_gradients refuses map files and picture-only formats with a
 * status. On any failure it shrinks `out` back to its size before the call, so a reader that
 * appended some gradients before failing leaves none behind.
 */
#include "gradients/readers.h"

#include "gradients/format_readers.h"
#include "gradients/text.h"

std::optional<Format> format_from_path(std::string_view path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // Only a dot after the last slash or backslash starts an extension: "a.d/file" has none, and
    // neither has a path without a dot.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    std::string ext;
    // At most 8 characters are lowered; every known extension is shorter, so a longer one still
    // matches none.
    for (char ch : path.substr(dot + 1).substr(0, 8))
        ext += text::lower(static_cast<unsigned char>(ch));
    if (ext == "hgd") return Format::Hgd;
    if (ext == "ggr") return Format::Ggr;
    if (ext == "svg") return Format::Svg;
    if (ext == "cpt") return Format::Cpt;
    if (ext == "map") return Format::Map;
    if (ext == "pal") return Format::Pal;
    if (ext == "act") return Format::Act;
    if (ext == "css") return Format::Css;
    if (ext == "png") return Format::Png;
    if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
    if (ext == "bmp") return Format::Bmp;
    if (ext == "gif") return Format::Gif;
    if (ext == "tga") return Format::Tga;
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
    case Format::Css: return "CSS gradient";
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Bmp: return "BMP";
    case Format::Gif: return "GIF";
    case Format::Tga: return "TGA";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

bool read_gradients(Format format, const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                    ReadStatus& status)
{
    const size_t before = out.size();
    bool ok = false;
    switch (format) {
    // fail always returns false, so ok stays false and the status carries the reason.
    case Format::Hgd: ok = status.fail("", "a map file is read as a map, not as a gradient"); break;
    case Format::Ggr: ok = read_ggr(data, size, stem, out, status); break;
    case Format::Svg: ok = read_svg(data, size, stem, out, status); break;
    case Format::Cpt: ok = read_cpt(data, size, stem, out, status); break;
    case Format::Map: ok = read_fractint_map(data, size, stem, out, status); break;
    case Format::Pal: ok = read_jasc_pal(data, size, stem, out, status); break;
    case Format::Act: ok = read_act(data, size, stem, out, status); break;
    case Format::Css: ok = read_css(data, size, stem, out, status); break;
    case Format::Png: ok = read_png(data, size, stem, out, status); break;
    case Format::Jpeg:
    case Format::Bmp:
    case Format::Gif:
    case Format::Tga: ok = status.fail("", "a picture, not a gradient: huegrade palette makes its map"); break;
    }
    // Drops whatever the reader appended before it failed.
    if (!ok)
        out.resize(before);
    return ok;
}
