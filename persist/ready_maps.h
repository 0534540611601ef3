// The ready maps of library/, built into the module at build time (the
// source is made by cmake/ready_maps.cmake from the map files): their names
// and their points, in the order they are listed.
#pragma once

#include <cstdint>

extern const int32_t kReadyMapCount;
// Each name without ".hgd", NUL after each.
extern const char kReadyMapNames[];
// Per map a byte of its count - 1, then per point its position and its
// colour's blue, green and red; the points' ids are 0, 1, 2... in order.
extern const unsigned char kReadyMapPoints[];
