// The entry point of the picture module (see picture_module.hpp): a Qt application
// for the painter on the offscreen platform, then the picture through render_map.
#include "planning/draw/picture_module.hpp"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "planning/draw/map_draw.hpp"
#include "planning/scene.hpp"

namespace {

void put_reason(const std::string& text, char* why, std::size_t why_size) {
    if (why == nullptr || why_size == 0) return;
    const std::size_t n = std::min(text.size(), why_size - 1);
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zenvoral_render_map_pictures(
    int version, std::size_t scene_size, const zen::plan::MapScene* scene, const char* const* formats, int count,
    ZenPictureSink sink, void* context, char* why, std::size_t why_size) {
    if (version != kPictureModuleVersion || scene_size != sizeof(zen::plan::MapScene)) {
        put_reason("the picture module does not belong to this zenvoral-cli (reinstall both)", why, why_size);
        return 1;
    }
    if (scene == nullptr || count <= 0) return 0;
    if (formats == nullptr || sink == nullptr) {
        put_reason("the picture module was called without formats or a sink", why, why_size);
        return 1;
    }
    // Qt's note that it found no runtime folder is no concern of a batch command.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type != QtDebugMsg && !msg.contains("XDG_RUNTIME_DIR"))
            std::fprintf(stderr, "zenvoral-cli: %s\n", msg.toLocal8Bit().constData());
    });
    // A batch command has no display, and the platform the user's environment names
    // (QT_QPA_PLATFORM) may not start here: the offscreen platform is named on the
    // application's command line, which Qt takes over the environment.
    std::unique_ptr<QGuiApplication> app;
    static int argc = 3;
    static char name[] = "zenvoral-cli";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    if (QCoreApplication::instance() == nullptr) app = std::make_unique<QGuiApplication>(argc, argv);
    for (int i = 0; i < count; ++i) {
        QByteArray bytes;
        QString reason;
        if (!zen::plan::render_map(*scene, QString::fromUtf8(formats[i]), bytes, reason)) {
            put_reason(reason.toStdString(), why, why_size);
            return 1;
        }
        if (sink(context, i, bytes.constData(), static_cast<std::size_t>(bytes.size())) != 0) {
            put_reason("the picture could not be taken", why, why_size);
            return 1;
        }
    }
    return 0;
}
