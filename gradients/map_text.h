// Maps as text: what the gradient editor copies and pastes, and what
// `huegrade convert` reads from a .txt file, so that both make the same map
// of the same text. Two forms:
//  - lines of "position #RRGGBB", positions 0-255: exactly these points;
//  - a list of hex colours as palette sites and design tools copy them
//    ("#e63946, #f1faee", "e63946-f1faee-a8dadc", one colour a line; the
//    "#" may be left out; blanks, commas, semicolons, dashes, quotes and
//    brackets between them), spread evenly from 0 to 255 in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gradients/gradient.h"
#include "gradients/read_status.h"

// Text larger than this is refused unread: a map of 256 points as text
// takes about 3 KiB.
constexpr size_t kMaxMapTextBytes = size_t{64} << 10;

// Appends one gradient of the points (Gradient::Kind::Points, ids 0 to n-1
// in the order given, named `stem`), or returns false with the status:
// no colours, anything but the two forms, more than kMaxMapPoints points,
// or more than kMaxMapTextBytes bytes.
bool read_map_text(const uint8_t* data, size_t size, const std::string& stem, std::vector<Gradient>& out,
                   ReadStatus& status);

// What both forms look like, for messages: "lines of ... or a list of ...".
extern const char kMapTextForms[];
