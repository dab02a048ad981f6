// The entry point of the picture module (see picture_module.hpp): a Qt application
// for the painter on the offscreen platform, then the picture through render_map.
#include "planning/draw/picture_module.hpp"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "planning/draw/map_draw.hpp"
#include "planning/scene.hpp"

namespace {

void put_reason(const std::string& text, char* why, std::size_t why_size) {
    if (why == nullptr || why_size == 0) return;
    const std::size_t n = std::min(text.size(), why_size - 1);
    std::memcpy(why, text.data(), n);
    why[n] = '\0';
}

std::string text_of(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The scene the drawing routine takes, rebuilt from the plain data.
zen::plan::MapScene scene_of(const ZenMapPicture& m) {
    zen::plan::MapScene s;
    s.title = text_of(m.title);
    s.equal_area = m.equal_area != 0;
    s.hemisphere.step = m.step;
    s.hemisphere.sphere = static_cast<std::size_t>(m.sphere);
    s.hemisphere.points.resize(m.point_count);
    s.hemisphere.accessible.assign(m.accessible, m.accessible + m.point_count);
    for (std::size_t i = 0; i < m.point_count; ++i) {
        s.hemisphere.points[i].theta = m.theta[i];
        s.hemisphere.points[i].phi = m.phi[i];
        s.hemisphere.points[i].weight = m.weight[i];
    }
    for (std::size_t i = 0; i < m.label_count; ++i) {
        zen::plan::MapLabel l;
        l.text = text_of(m.labels[i].text);
        l.theta = m.labels[i].theta;
        l.phi = m.labels[i].phi;
        l.face = m.labels[i].face != 0;
        s.labels.push_back(std::move(l));
    }
    s.best_theta = m.best_theta;
    s.best_phi = m.best_phi;
    s.best = m.best;
    s.worst_theta = m.worst_theta;
    s.worst_phi = m.worst_phi;
    s.worst = m.worst;
    s.has_axis = m.has_axis != 0;
    s.axis_theta = m.axis_theta;
    s.axis_phi = m.axis_phi;
    s.axis_text = text_of(m.axis_text);
    return s;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zenvoral_render_map_pictures(
    int version, const ZenMapPicture* map, const char* const* formats, int count, ZenPictureSink sink, void* context,
    char* why, std::size_t why_size) {
    if (version != kPictureModuleVersion) {
        put_reason("the picture module does not belong to this zenvoral-cli (reinstall both)", why, why_size);
        return 1;
    }
    if (map == nullptr || count <= 0) return 0;
    if ((map->point_count != 0 &&
         (map->theta == nullptr || map->phi == nullptr || map->weight == nullptr || map->accessible == nullptr)) ||
        (map->label_count != 0 && map->labels == nullptr)) {
        put_reason("the picture module was called with a map whose arrays are missing", why, why_size);
        return 1;
    }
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
    const zen::plan::MapScene scene = scene_of(*map);
    for (int i = 0; i < count; ++i) {
        QByteArray bytes;
        QString reason;
        if (!zen::plan::render_map(scene, QString::fromUtf8(formats[i]), bytes, reason)) {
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
