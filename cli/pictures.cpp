// Finding and loading the picture module beside the executable, and the map scene
// handed to it as plain data.
#include "pictures.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace zen::cli {

namespace {

// The folder of the running executable, with its trailing slash; empty if unknown.
std::string executable_folder() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no terminating zero, so the text is built from the count alone. A count that
    // fills all 4096 bytes may be a cut path and is treated as unknown, like a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    const std::string path(buf.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// stat follows symbolic links, so a link to a regular file passes, while a directory or a missing
// path does not.
bool is_file(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

}  // namespace

PictureData::PictureData(const plan::MapScene& scene) {
    const plan::Map& h = scene.hemisphere;
    for (const plan::GridPoint& p : h.points) {
        theta_.push_back(p.theta);
        phi_.push_back(p.phi);
        weight_.push_back(p.weight);
    }
    for (const plan::MapLabel& l : scene.labels) labels_.push_back({l.text.c_str(), l.theta, l.phi, l.face ? 1 : 0});
    map_.title = scene.title.c_str();
    map_.equal_area = scene.equal_area ? 1 : 0;
    map_.step = h.step;
    map_.sphere = static_cast<std::uint64_t>(h.sphere);
    map_.point_count = h.points.size();
    // The pointers are taken only after the last push_back, because growth can move the arrays. A
    // copied object would keep pointing into the first one's arrays, hence the deleted copy
    // operations.
    map_.theta = theta_.data();
    map_.phi = phi_.data();
    map_.weight = weight_.data();
    // Unlike theta, phi and weight, this array is not copied: the pointer goes straight into the
    // scene's own map, as the label and title texts do.
    map_.accessible = h.accessible.data();
    map_.label_count = labels_.size();
    map_.labels = labels_.data();
    map_.best_theta = scene.best_theta;
    map_.best_phi = scene.best_phi;
    map_.best = scene.best;
    map_.worst_theta = scene.worst_theta;
    map_.worst_phi = scene.worst_phi;
    map_.worst = scene.worst;
    map_.has_axis = scene.has_axis ? 1 : 0;
    map_.axis_theta = scene.axis_theta;
    map_.axis_phi = scene.axis_phi;
    map_.axis_text = scene.axis_text.c_str();
}

ZenRenderMapPictures load_picture_module(std::string& why) {
    const std::string folder = executable_folder();
    if (folder.empty()) {
        why = "cannot find the folder of zenvoral-cli, where its picture module lies: use --tsv";
        return nullptr;
    }
    for (const std::string& path :
         {folder + kPictureModuleFile, folder + kPictureModuleInstalled + kPictureModuleFile}) {
        // Only an absent file leads on to the second folder. A file that is there but cannot be
        // loaded, or lacks the entry point, ends the search with its own reason, so a broken
        // module is reported and not hidden by another.
        if (!is_file(path)) continue;
        // An absolute path: the loader searches no other folder for the module itself.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* e = ::dlerror();
            why = "cannot load the picture module " + path + ": " + (e != nullptr ? e : "unknown reason") +
                  " (use --tsv)";
            return nullptr;
        }
        auto entry = reinterpret_cast<ZenRenderMapPictures>(::dlsym(module, kPictureEntry));
        if (entry == nullptr) {
            why = "the picture module " + path + " has no entry point " + kPictureEntry + " (use --tsv)";
            return nullptr;
        }
        // The module stays loaded until the program ends: Qt does not unload cleanly.
        return entry;
    }
    // Reached only when neither path held a regular file, so both folders are named in the
    // message.
    why = std::string("pictures need the module ") + kPictureModuleFile + ", which is neither in " + folder +
          " nor in " + folder + kPictureModuleInstalled + ": use --tsv";
    return nullptr;
}

}  // namespace zen::cli
