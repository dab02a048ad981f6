// The picture module: the completeness-map pictures of the batch command, built as a
// loadable module so that the command loads Qt only when it draws. The command finds
// the module beside its own executable (or in ../lib/zenvoral/ of an installed tree),
// opens it with dlopen and calls the one entry point below, looked up by name. The
// module draws into memory; the command writes the bytes through its own outputs.
//
// Only plain data crosses: numbers, arrays of numbers and NUL-terminated UTF-8 texts
// in C structures, and the module calls nothing of the command but the sink it is
// given. It carries what it draws with itself (the drawing routine and the inline
// look-up of the map's values), so the command exports no symbol for it.
#pragma once

#include <cstddef>
#include <cstdint>

// The file name of the module, and where an installed command finds it relative to
// the folder that holds the executable.
inline constexpr const char* kPictureModuleFile = "zenvoral-pictures.so";
inline constexpr const char* kPictureModuleInstalled = "../lib/zenvoral/";
inline constexpr const char* kPictureEntry = "zenvoral_render_map_pictures";

// Raised whenever the entry point or ZenMapPicture changes, so that a module left over
// from another build is refused instead of reading the map wrongly.
inline constexpr int kPictureModuleVersion = 4;

extern "C" {
// One labelled axis of the map: its indices as shown ("[0 1 0]", "(1 1 0)") and where
// it is plotted on the upper hemisphere, in degrees.
struct ZenMapLabel {
    const char* text;
    double theta;
    double phi;
    int face;  // 1: a face normal (hkl); 0: a direction [uvw]
};

// What one map picture shows. The hemisphere grid has `point_count` points at whole
// multiples of `step` degrees: point i at (theta[i], phi[i]) with solid angle
// weight[i], where accessible[i] of the `sphere` unique reflections can be measured.
// Angles in degrees, completeness values in percent.
struct ZenMapPicture {
    const char* title;
    int equal_area;  // 1: Lambert equal-area; 0: stereographic
    double step;
    std::uint64_t sphere;
    std::size_t point_count;
    const double* theta;
    const double* phi;
    const double* weight;
    const std::uint32_t* accessible;
    std::size_t label_count;
    const ZenMapLabel* labels;
    double best_theta, best_phi, best;
    double worst_theta, worst_phi, worst;
    int has_axis;  // 1: mark the axis at (axis_theta, axis_phi), named axis_text
    double axis_theta, axis_phi;
    const char* axis_text;
};

// Receives the bytes of picture `index`; returns 0 when it took them.
using ZenPictureSink = int (*)(void* context, int index, const char* data, std::size_t size);
// Draws `map` as `count` pictures, picture i in formats[i] ("png" or "svg"), on Qt's
// offscreen platform whatever platform the environment names, and hands the bytes of
// each to `sink` in one call. `version` is kPictureModuleVersion as the caller knows
// it. Returns 0 when the sink took every picture; otherwise 1, and the reason,
// NUL-terminated and cut to fit, in `why` (`why_size` bytes).
using ZenRenderMapPictures = int (*)(int version, const ZenMapPicture* map, const char* const* formats, int count,
                                     ZenPictureSink sink, void* context, char* why, std::size_t why_size);
}
