/*
 * Turns the bytes of one input file into gradients. Map files are checked in three stages and
 * decoded into a single point gradient named after the file's stem. Every other format goes to the
 * gradient readers. text_input decides from the path alone whether a file is read as colour text.
 * Failures return false, with an offset and a message in ReadStatus.
 */
#include "tools/huegrade/inputs.h"

#include <cstring>
#include <memory>

#include "gradients/text.h"
#include "persist/map_file.h"

bool read_hgd(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    if (size < sizeof kMapFileMagic || std::memcmp(data, kMapFileMagic, sizeof kMapFileMagic) != 0)
        return status.fail("offset 0", "not a map file: it does not start with \"HGD1\"");
    // The magic and size checks run before decoding so that each failure names its own offset; a
    // failure of decode_map_file itself is reported as a point count the file cannot hold.
    if (size < kMapFileHeaderSize)
        return status.fail("offset 4", "the point count is missing");
    auto decoded = std::make_unique<DecodedMap>();
    if (!decode_map_file(data, size, *decoded))
        return status.fail("offset 8", "the point count announces more point records than the file holds");
    Gradient g;
    g.kind = Gradient::Kind::Points;
    g.name = stem;
    g.points.assign(decoded->points, decoded->points + decoded->point_count);
    out.push_back(std::move(g));
    return true;
}

bool read_input(Format format, const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                ReadStatus& status)
{
    if (format == Format::Hgd)
        return read_hgd(data, size, stem, out, status);
    return read_gradients(format, data, size, stem, out, status);
}

bool text_input(const std::string& path)
{
    constexpr char kExtension[] = ".txt";
    constexpr size_t n = sizeof kExtension - 1;
    // A path of three characters or fewer can never end in ".txt"; "MAP.TXT" matches because each
    // of its last four characters is lowered before comparing.
    if (path.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (text::lower(static_cast<unsigned char>(path[path.size() - n + i])) != kExtension[i])
            return false;
    return true;
}
