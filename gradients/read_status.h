// How a reader of outside data reports: a status that says where (a line or
// a byte offset) and what was wrong, never an exception. The limits below
// keep what any input can make a reader allocate within a small multiple of
// its size plus a fixed amount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ReadStatus {
    bool ok = true;
    std::string where;  // "line N", "offset N", or empty for the file as a whole
    std::string what;

    // Records the first fault only; returns false for `return status.fail(...)`.
    bool fail(std::string where_, std::string what_)
    {
        if (ok) {
            ok = false;
            where = std::move(where_);
            what = std::move(what_);
        }
        return false;
    }
    // "where: what", or "what" alone.
    std::string message() const { return where.empty() ? what : where + ": " + what; }
};

// Files larger than this are refused before they are read whole.
constexpr size_t kMaxInputBytes = size_t{64} << 20;

// What one file may hold.
constexpr size_t kMaxGgrSegments = 4096;
constexpr size_t kMaxCptSlices = 16384;
constexpr size_t kMaxPalColors = 65536;
constexpr size_t kMaxSvgGradients = 4096;
constexpr size_t kMaxSvgStops = 65536;  // over all gradients, linked stops counted at each use
constexpr size_t kMaxSvgDepth = 256;    // elements open at once
