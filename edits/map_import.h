// A file's bytes (or the clipboard's) into a change of a map, one undo step:
// Load, a file dropped onto the editor, a file or text pasted. ui/ only reads
// the file or the clipboard and shows the message; the choice of reader, the
// fit, the limits and every message are here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "edits/map_history.h"
#include "instance/effect_instance.h"

struct ImportResult {
    bool changed = false;
    // For one "Error" box when nothing changed; empty: nothing to say. Plain
    // storage: it is written inside a recovering region and read after it,
    // and showing it allocates nothing that could fail.
    char message[512] = "";
};

// A result that changed nothing and says `text` (cut to fit).
ImportResult import_refusal(const char* text);

// Whether a file of that name is read at all (its extension is known);
// when not, import_file says so without bytes.
bool import_reads(const char* path);
// The most bytes of such a file that import_file reads, so that a larger one
// is refused before it is read: SIZE_MAX for map files, which Load reads
// whatever their size.
size_t import_size_limit(const char* path);
// The refusal of a file over that limit.
ImportResult import_too_large(const char* path);

// The map a file holds, chosen by the extension of `path` (a path or a
// name): a map file as Load reads it, a gradient of another tool read and
// fitted, a picture through the map of its colours by lightness. The map
// takes the file's name (a gradient's or picture's with ".hgd" for its
// extension). `kind` is the step it records: StepKind::Load, Drop or Paste.
ImportResult import_file(EffectInstance& instance, int map, StepKind kind, const char* path,
                         const unsigned char* bytes, size_t size);
// The same with a buffer of the C heap that it frees as early as it can:
// a picture's file goes back as soon as its pixels are out, which halves
// what a host holds for a large photo.
ImportResult import_file_taking(EffectInstance& instance, int map, StepKind kind, const char* path,
                                unsigned char* bytes, size_t size);
// Load's way: a map file whatever its extension ("Invalid HGD file!").
ImportResult import_map_file(EffectInstance& instance, int map, StepKind kind, const char* path,
                             const unsigned char* bytes, size_t size);

// Pasted text: a CSS gradient, read and fitted as a dropped .css file is,
// lines of "position #RRGGBB", or a list of hex colours spread evenly from 0
// to 255 (see gradients/map_text.h). The file name stays.
ImportResult import_text(EffectInstance& instance, int map, const char* text, size_t size);
// The editor's own clipboard format: a map file's bytes. The file name stays.
ImportResult import_map_bytes(EffectInstance& instance, int map, const unsigned char* bytes, size_t size);

// The map as text, one point a line in stored order: "position #RRGGBB\r\n".
// Both allocate as containers do: call them inside a recovering region.
std::string map_as_text(const MapSlot& slot);
// The map as a map file's bytes (the clipboard format).
std::string map_as_bytes(const MapSlot& slot);
