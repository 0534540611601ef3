// The ready maps of library/, built into the module at build time (the
// source is made by cmake/ready_maps.cmake): their names and their map
// files' bytes, in the order they are listed.
#pragma once

#include <cstddef>
#include <cstdint>

extern const int32_t kReadyMapCount;
// Each name without ".hgd", NUL after each.
extern const char kReadyMapNames[];
// The map files one after the other, each exactly as long as its count says.
extern const unsigned char kReadyMapFiles[];
extern const size_t kReadyMapFilesSize;
