/*
 * Decodes a PNG held in memory into an 8-bit RGBA Picture through stb_image. The signature, the
 * byte size and the header's dimensions are all checked before any pixel buffer is allocated.
 */
#include <climits>
#include <cstring>
#include <memory>

#include <stb_image.h>

#include "tools/huegrade/readers.h"

Picture decode_png(const uint8_t* data, size_t size)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature is tested first, so data that is not a PNG gets a precise message at offset 0.
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        throw ParseError("offset 0", "not a PNG file: the signature is missing");
    // stb_image takes the length as an int, so a buffer longer than INT_MAX could not be handed
    // over at all.
    if (size > kMaxInputBytes || size > static_cast<size_t>(INT_MAX))
        throw ParseError("", "larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
        throw ParseError("offset 8", std::string("unreadable PNG header: ") + stbi_failure_reason());
    // The header's size, checked before any pixel is allocated.
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide || int64_t{w} * h > kMaxPicturePixels)
        throw ParseError("offset 16", "picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                          " pixels: at most " + std::to_string(kMaxPictureSide) + " a side and " +
                                          std::to_string(kMaxPicturePixels) + " in all");
    // Asking for 4 components makes stb_image return RGBA whatever the file stores. The deleter
    // frees the buffer on every exit, including the throw just below.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4),
                                                     stbi_image_free);
    if (!pixels)
        throw ParseError("", std::string("damaged PNG: ") + stbi_failure_reason());
    Picture pic;
    pic.width = w;
    pic.height = h;
    // The buffer holds exactly w * h * 4 bytes; the product is taken in size_t so it cannot
    // overflow int.
    pic.rgba.assign(pixels.get(), pixels.get() + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    return pic;
}
