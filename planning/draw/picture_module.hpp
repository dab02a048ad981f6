// The picture module: the completeness-map pictures of the batch command, built as a
// loadable module so that the command loads Qt only when it draws. The command finds
// the module beside its own executable (or in ../lib/zenvoral/ of an installed tree),
// opens it with dlopen and calls the one entry point below, looked up by name.
#pragma once

#include <cstddef>

namespace zen::plan {
struct MapScene;
}

// The file name of the module, and where an installed command finds it relative to
// the folder that holds the executable.
inline constexpr const char* kPictureModuleFile = "zenvoral-pictures.so";
inline constexpr const char* kPictureModuleInstalled = "../lib/zenvoral/";
inline constexpr const char* kPictureEntry = "zenvoral_save_map_pictures";

// Raised whenever the entry point or MapScene changes, so that a module left over
// from another build is refused instead of reading the scene wrongly.
inline constexpr int kPictureModuleVersion = 1;

extern "C" {
// Writes `count` pictures of `scene`, PNG or SVG by each path's ending, each whole or
// not at all. `version` is kPictureModuleVersion and `scene_size` sizeof(MapScene) as
// the caller knows them. Returns 0 when every picture was written; otherwise 1, and
// the reason, NUL-terminated and cut to fit, in `why` (`why_size` bytes).
using ZenSaveMapPictures = int (*)(int version, std::size_t scene_size, const zen::plan::MapScene* scene,
                                   const char* const* paths, int count, char* why, std::size_t why_size);
}
