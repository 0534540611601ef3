// Contact sheets: labelled strips of many maps in one picture.
#pragma once

#include <string>
#include <vector>

#include "gradients/gradient.h"
#include "gradients/picture.h"
#include "gradients/readers.h"

struct SheetEntry {
    std::string label;
    Targets table;  // what the strip shows, entry k in column k
};

// Strips 512 x 36 pixels (each entry two columns wide) under their labels,
// `columns` to a row, on a light grey ground.
Picture render_sheet(const std::vector<SheetEntry>& entries, int columns);
