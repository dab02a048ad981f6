// The map pictures of the batch command, drawn by the picture module (Qt), which is
// opened only when a picture is asked for.
#pragma once

#include <string>
#include <vector>

#include "planning/draw/picture_module.hpp"

namespace zen::cli {

// Opens the picture module from the folder of the running executable, or from
// ../lib/zenvoral/ beside it in an installed tree, never from anywhere a user or the
// environment could choose. nullptr with the reason in `why` when it cannot be used.
ZenRenderMapPictures load_picture_module(std::string& why);

}  // namespace zen::cli
