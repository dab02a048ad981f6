// The map pictures of the batch command, drawn by the picture module (Qt), which is
// opened only when a picture is asked for.
#pragma once

#include <string>
#include <vector>

#include "planning/draw/picture_module.hpp"
#include "planning/scene.hpp"

namespace zen::cli {

// A map scene as the plain data the picture module takes. The arrays and texts belong
// to this value (and to the scene it was made from, which must outlive it).
class PictureData {
public:
    explicit PictureData(const plan::MapScene& scene);
    PictureData(const PictureData&) = delete;
    PictureData& operator=(const PictureData&) = delete;
    const ZenMapPicture* get() const { return &map_; }

private:
    std::vector<double> theta_, phi_, weight_;
    std::vector<ZenMapLabel> labels_;
    ZenMapPicture map_{};
};

// Opens the picture module from the folder of the running executable, or from
// ../lib/zenvoral/ beside it in an installed tree, never from anywhere a user or the
// environment could choose. nullptr with the reason in `why` when it cannot be used.
ZenRenderMapPictures load_picture_module(std::string& why);

}  // namespace zen::cli
