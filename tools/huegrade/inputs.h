// Every input the tool reads: map files through the module's own codec,
// anything else through the gradient readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gradients/readers.h"

bool read_input(Format format, const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                ReadStatus& status);

// A map file as one gradient of its points.
bool read_hgd(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);
