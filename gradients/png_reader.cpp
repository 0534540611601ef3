// PNG pictures of a gradient: the middle row, sampled across.
#include <climits>
#include <cstring>

#include <stb_image.h>

#include "gradients/format_readers.h"
#include "gradients/picture.h"
#include "gradients/stb_budget.h"

// Room for two copies of the inflated data (a filter byte per row plus 8 bytes a pixel) and two
// buffers of 8 bytes a pixel, plus 1 MiB. For 100 x 10 that is 2 * 8010 + 2 * 8000 + 1048576 =
// 1080596 bytes.
size_t png_decode_budget(int w, int h)
{
    // 16-bit RGBA: 8 bytes a pixel, and a filter byte per row.
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t raw = static_cast<size_t>(h) * (1 + static_cast<size_t>(w) * 8);
    return 2 * raw + 2 * pixels * 8 + (size_t{1} << 20);
}

bool decode_png(const uint8_t* data, size_t size, int64_t max_pixels, Picture& out, ReadStatus& status)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature is checked first, so a file of any other kind is named as such, at offset 0,
    // before stb_image sees it.
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return status.fail("offset 0", "not a PNG file: the signature is missing");
    // stb_image takes the length as an int, so the size must also fit INT_MAX before the casts
    // below.
    if (size > kMaxInputBytes || size > static_cast<size_t>(INT_MAX))
        return status.fail("", "larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
    int w = 0, h = 0, comp = 0;
    int header_read;
    {
        // The braces end each budget before the next step. Its destructor frees whatever the
        // decoder left and gives the thread its earlier budget back.
        StbBudget header_budget(size_t{1} << 16);  // reading the header allocates little
        header_read = stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp);
        if (header_budget.short_of_memory)
            return status.fail("", "not enough memory to read the PNG header");
    }
    if (!header_read)
        return status.fail("offset 8", std::string("unreadable PNG header: ") + stbi_failure_reason());
    // The header's size, checked before any pixel is allocated.
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide || int64_t{w} * h > max_pixels)
        return status.fail("offset 16", "picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                            " pixels: at most " + std::to_string(kMaxPictureSide) + " a side and " +
                                            std::to_string(max_pixels) + " in all");
    // The compressed data gathered (growing by doubling) and what it may
    // inflate to: more than the header's rows can hold is a damaged file.
    stbi_uc* pixels;
    bool short_of_memory;
    {
        // 3 * size covers the compressed data as it is gathered; the rest comes from the header's
        // size.
        StbBudget budget(3 * size + png_decode_budget(w, h));
        // Asking for 4 channels yields 8-bit RGBA whatever the file holds, which the copy below
        // relies on.
        pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
        // Unlinked, the pixels outlive the budget; every other block still held is freed when the
        // scope closes.
        budget.keep(pixels);
        // Read while the budget lives: it tells a memory failure apart from a damaged file.
        short_of_memory = budget.short_of_memory;
    }
    if (!pixels)
        return status.fail("", short_of_memory ? "not enough memory to decode a picture of " + std::to_string(w) + " x " +
                                                     std::to_string(h) + " pixels"
                                               : std::string("damaged PNG: ") + stbi_failure_reason());
    out.width = w;
    out.height = h;
    // The w * h * 4 bytes are copied, then the block goes back through the same hook, since it
    // carries the budget's header in front.
    out.rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    release_stb_memory(pixels);
    return true;
}

bool read_png(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status)
{
    Picture pic;
    if (!decode_png(data, size, kMaxGradientPicturePixels, pic, status))
        return false;
    // The middle row, sampled across.
    const uint8_t* row = pic.rgba.data() + static_cast<size_t>(pic.height / 2) * static_cast<size_t>(pic.width) * 4;
    // Row height / 2 is the middle row for height 5 (row 2), and the lower of the two middle rows
    // for height 4 (row 2). Each byte divided by 255 gives a channel from 0 to 1.
    std::vector<Rgba> table(static_cast<size_t>(pic.width));
    for (size_t x = 0; x < table.size(); ++x)
        table[x] = {row[4 * x] / 255.0, row[4 * x + 1] / 255.0, row[4 * x + 2] / 255.0, row[4 * x + 3] / 255.0};
    Gradient g;
    g.kind = Gradient::Kind::Table;
    g.name = stem;
    g.table = std::move(table);
    out.push_back(std::move(g));
    return true;
}
