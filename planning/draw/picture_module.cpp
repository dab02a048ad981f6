// The entry point of the picture module (see picture_module.hpp): a Qt application
// for the painter on the offscreen platform, then the pictures through save_map.
#include "planning/draw/picture_module.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "planning/draw/map_draw.hpp"
#include "planning/plan.hpp"

namespace {

void put_reason(const std::string& text, char* why, std::size_t why_size) {
    if (why == nullptr || why_size == 0) return;
    const std::size_t n = std::min(text.size(), why_size - 1);
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zenvoral_save_map_pictures(
    int version, std::size_t scene_size, const zen::plan::MapScene* scene, const char* const* paths, int count,
    char* why, std::size_t why_size) {
    if (version != kPictureModuleVersion || scene_size != sizeof(zen::plan::MapScene)) {
        put_reason("the picture module does not belong to this zenvoral-cli (reinstall both)", why, why_size);
        return 1;
    }
    if (scene == nullptr || count <= 0) return 0;
    // A batch command has no display: the painter works offscreen unless told otherwise.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's note that it found no runtime folder is no concern of a batch command.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type != QtDebugMsg && !msg.contains("XDG_RUNTIME_DIR"))
            std::fprintf(stderr, "zenvoral-cli: %s\n", msg.toLocal8Bit().constData());
    });
    std::unique_ptr<QGuiApplication> app;
    static int argc = 1;
    static char name[] = "zenvoral-cli";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) app = std::make_unique<QGuiApplication>(argc, argv);
    for (int i = 0; i < count; ++i) {
        QString reason;
        if (!zen::plan::save_map(*scene, QString::fromUtf8(paths[i]), reason)) {
            put_reason(reason.toStdString(), why, why_size);
            return 1;
        }
    }
    return 0;
}
