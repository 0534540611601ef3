// Every input the tool reads: map files through the module's own codec,
// text files of colours through the reader the editor's paste uses,
// anything else through the gradient readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gradients/readers.h"

// Text files of colours (".txt", case ignored): the editor's paste reads
// the same text to the same points (gradients/map_text.h).
bool text_input(const std::string& path);

bool read_input(Format format, const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                ReadStatus& status);

// A map file as one gradient of its points.
bool read_hgd(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out, ReadStatus& status);
