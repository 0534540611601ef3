// PNG pictures: decoded to RGBA rows by stb_image, the header's size and the
// decoder's allocations held to limits set before any pixel is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gradients/read_status.h"

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

constexpr int kMaxPictureSide = 1 << 16;
// Pictures the tool recolours.
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;
// Pictures read as a gradient (their middle row): also inside a host.
constexpr int64_t kMaxGradientPicturePixels = int64_t{1} << 21;

// False with the status on a damaged picture, one larger than `max_pixels`,
// or one whose decoding would need more memory than its size allows.
bool decode_png(const uint8_t* data, size_t size, int64_t max_pixels, Picture& out, ReadStatus& status);

// What the decoder may allocate at most for a picture of w x h pixels: its
// inflated rows (16-bit RGBA at most) twice over, for the buffer's growth,
// and the RGBA result twice, for the conversion, plus a fixed amount.
size_t png_decode_budget(int w, int h);
