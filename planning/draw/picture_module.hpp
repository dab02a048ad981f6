// The picture module: the completeness-map pictures of the batch command, built as a
// loadable module so that the command loads Qt only when it draws. The command finds
// the module beside its own executable (or in ../lib/zenvoral/ of an installed tree),
// opens it with dlopen and calls the one entry point below, looked up by name. The
// module draws into memory; the command writes the bytes through its own outputs.
#pragma once

#include <cstddef>

namespace zen::plan {
struct MapScene;
}

// The file name of the module, and where an installed command finds it relative to
// the folder that holds the executable.
inline constexpr const char* kPictureModuleFile = "zenvoral-pictures.so";
inline constexpr const char* kPictureModuleInstalled = "../lib/zenvoral/";
inline constexpr const char* kPictureEntry = "zenvoral_render_map_pictures";

// Raised whenever the entry point or MapScene changes, so that a module left over
// from another build is refused instead of reading the scene wrongly.
inline constexpr int kPictureModuleVersion = 3;

extern "C" {
// Receives the bytes of picture `index`; returns 0 when it took them.
using ZenPictureSink = int (*)(void* context, int index, const char* data, std::size_t size);
// Draws `scene` as `count` pictures, picture i in formats[i] ("png" or "svg"), on Qt's
// offscreen platform whatever platform the environment names, and hands the bytes of
// each to `sink` in one call. `version` is kPictureModuleVersion and `scene_size`
// sizeof(MapScene) as the caller knows them. Returns 0 when the sink took every
// picture; otherwise 1, and the reason, NUL-terminated and cut to fit, in `why`
// (`why_size` bytes).
using ZenRenderMapPictures = int (*)(int version, std::size_t scene_size, const zen::plan::MapScene* scene,
                                     const char* const* formats, int count, ZenPictureSink sink, void* context,
                                     char* why, std::size_t why_size);
}
