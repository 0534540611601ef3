/*
 * Frees history storage: each StoredPoints is reference-counted, and only its last release frees
 * it and takes its bytes off stored_bytes.
 */
#include "instance/map_history_store.h"

#include <cstdlib>
#include <cstring>

void release_points(MapHistory& history, StoredPoints* points)
{
    if (!points || --points->refs > 0)
        return;
    history.stored_bytes -= stored_points_size(points->count);
    std::free(points);
}

void release_history(MapHistory& history)
{
    for (int32_t i = 0; i < history.count; ++i) {
        release_points(history, history.steps[i].before.points);
        release_points(history, history.steps[i].after.points);
    }
    if (history.open)
        release_points(history, history.begun.points);
    std::free(history.steps);
    // Zeroing leaves an empty history, with no steps and no open step.
    std::memset(&history, 0, sizeof history);
}
