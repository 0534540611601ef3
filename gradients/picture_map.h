// A map from a picture: its dark colours on the low keys, its bright ones on
// the high keys, and at each lightness the colour the picture holds most
// there. Pictures are PNG, JPEG, BMP, GIF (the first frame) or TGA, decoded
// by stb_image under the same kind of allocation budget as decode_png.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gradients/fit.h"
#include "gradients/gradient.h"
#include "gradients/read_status.h"

// What a host may decode: a camera's 24 megapixels (6000 x 4000) and a little more.
constexpr int64_t kMaxHostPicturePixels = int64_t{24} << 20;
// Picture files larger than this are refused before they are read whole: a
// 24-megapixel BMP of 32 bits a pixel still fits.
constexpr size_t kMaxPictureFileBytes = size_t{128} << 20;
constexpr int kDefaultPicturePoints = 16;
// The pixels looked at: a grid over the picture, at most this many.
constexpr int64_t kMaxPictureSamples = int64_t{1} << 18;

// A decoded picture: stb_image's own buffer, 1 to 4 bytes a pixel (grey,
// grey + alpha, RGB, RGBA), rows top to bottom.
class DecodedPicture {
public:
    DecodedPicture() = default;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;
    ~DecodedPicture() { release(); }
    // Frees the pixels now.
    void release();

    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = nullptr;

    // Red, green, blue and alpha of the pixel at (x, y).
    void rgba(int x, int y, uint8_t out[4]) const;
};

// "PNG", "JPEG", "BMP", "GIF", "TGA" from the first bytes ("TGA" when no
// signature matches: TGA has none).
const char* picture_format(const uint8_t* data, size_t size);

// Whether every Huffman table of a JPEG holds at most 256 codes: stb_image
// 2.27 writes past its tables for more, reading the header alone included.
bool jpeg_tables_sound(const uint8_t* data, size_t size);

// False with the status on a damaged picture, one of more than `max_pixels`
// (the message names the limit), or one whose decoding cannot get its
// memory. The decoder may hold at most about 16 bytes a pixel of the
// header's size.
bool decode_picture(const uint8_t* data, size_t size, int64_t max_pixels, DecodedPicture& out, ReadStatus& status);
// The most decode_picture lets the decoder allocate for a w x h picture.
size_t picture_decode_budget(int w, int h, size_t file_size);

// Whether every column holds one colour (alpha included): a picture of a
// gradient, read as its middle row like read_png.
bool columns_uniform(const DecodedPicture& pic);
// The middle row as a gradient, as read_png reads it.
Gradient middle_row_gradient(const DecodedPicture& pic, const std::string& name);

// The picture's colours by lightness: entry k is the colour the picture
// holds most among the pixels whose lightness ranks at k / 256 of them.
// False when its working memory (about 8 MiB) cannot be had.
bool picture_targets(const DecodedPicture& pic, Targets& out);

// The fit of `targets` in at most `max_points` points (2 or more): at the
// smallest tolerance of the fit (2 to kMaxFitTolerance) that needs no more;
// when even the widest needs more, the points at the targets' own colours
// whose bake strays least. `tolerance` gets the tolerance used, or the
// largest error of the latter.
FitResult fit_within_points(const Targets& targets, int max_points, int& tolerance);

struct PictureMap {
    int width = 0, height = 0;
    Targets targets{};
    FitResult fit;
    int tolerance = 0;
};

// Decode, targets and fit in one: what `huegrade palette` and a picture
// dropped onto the editor do.
bool picture_map(const uint8_t* data, size_t size, int64_t max_pixels, int max_points, PictureMap& out,
                 ReadStatus& status);
