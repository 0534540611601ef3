// Writers: a fitted (or unfitted) map as a map file, a GIMP gradient, an SVG
// linearGradient, a GMT colour table or a PNG strip of its bake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maps/map_point.h"
#include "gradients/picture.h"
#include "gradients/readers.h"

// Which formats can be written: hgd, ggr, svg, cpt, png.
bool writable(Format f);

// `points` sorted by compare_points, 1 to kMaxMapPoints of them.
std::string write_map(Format f, const std::string& name, const std::vector<MapPoint>& points);

std::string write_hgd(const std::vector<MapPoint>& points);
std::string write_ggr(const std::string& name, const std::vector<MapPoint>& points);
std::string write_svg(const std::string& name, const std::vector<MapPoint>& points);
std::string write_cpt(const std::string& name, const std::vector<MapPoint>& points);
// The 256 baked entries across, `height` rows.
std::string write_png_strip(const std::vector<MapPoint>& points, int height = 32);

// PNG bytes of an RGBA picture (row by row, 4 bytes a pixel).
std::string encode_png(const uint8_t* rgba, int width, int height);

// A name made safe as a file name: letters, digits, '-', '_' and '.' kept,
// anything else '_', no leading dot, at most 100 characters, never empty.
std::string safe_file_name(const std::string& name);
