// The chooser's folders and files on Windows: the module's own folder (where
// the map-file dialogs start) and "Huegrade Maps" in it, read with the
// system's calls.
#pragma once

#include "persist/map_list.h"

// The system's folders and files (FindFirstFileA, CreateFileA).
MapFolderAccess& system_map_folders();

// list_maps with the module's folder and its "Huegrade Maps" folder. False
// when memory ran out: the list then holds the ready maps, or nothing.
bool list_chooser_maps(MapList& list);

// recheck_listed_map through the system's files.
ListedMapCheck recheck_chooser_map(const ListedMap& map);
