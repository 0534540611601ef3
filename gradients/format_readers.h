// One reader per gradient format. Each reads `size` bytes at `data` and
// nothing outside them, appends what it finds to `out` and returns true, or
// returns false with the status saying where and what. `stem` names a
// gradient whose file gives it no name of its own. Map files (.hgd) are no
// gradient format: their codec lives with the module's persistence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gradients/gradient.h"
#include "gradients/read_status.h"

bool read_ggr(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);
bool read_svg(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);
bool read_cpt(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);
bool read_fractint_map(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                       ReadStatus& status);
bool read_jasc_pal(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                   ReadStatus& status);
bool read_act(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);
// The first CSS gradient of a text (gradients/css_gradient.h).
bool read_css(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);
bool read_png(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);

// Shared by the readers: the input as a whole is no larger than kMaxInputBytes.
bool check_input_size(size_t size, ReadStatus& status);
