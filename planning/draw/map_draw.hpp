// Drawing the completeness map: one QPainter routine for the window, PNG and SVG.
#pragma once

#include <QByteArray>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "planning/scene.hpp"

namespace zen::plan {

// Title, the projected hemisphere coloured by completeness (a colour-blind-safe
// sequential palette, viridis) with contour lines, the labelled low-index directions
// [uvw] (dots) and face normals (hkl) (rings), the best (triangle up) and worst
// (triangle down) directions, and a colour bar, all inside `area`.
void draw_map(QPainter& painter, const MapScene& scene, const QRectF& area);
// The same with the coloured disk rastered at most `max_pixels` across (600 above).
void draw_map(QPainter& painter, const MapScene& scene, const QRectF& area, int max_pixels);

// The geometry of a drawing, so that a view can find the direction under the mouse.
struct MapLayout {
    QPointF centre;
    double radius = 0.0;
};
MapLayout map_layout(const QRectF& area);
// The direction at a point of the drawing; false outside the projected hemisphere.
bool direction_at(const MapScene& scene, const MapLayout& layout, const QPointF& p, double& theta, double& phi);

// The picture's bytes: "png" (QImage) or "svg" (QSvgGenerator). False with the reason
// in `why` when it cannot be drawn.
bool render_map(const MapScene& scene, const QString& format, QByteArray& bytes, QString& why);

// The picture as a file: PNG (QImage) or SVG (QSvgGenerator), chosen by the name's
// ending. Written to a temporary file in the same folder and renamed into place, so
// that no partial picture is left; false with the reason in `why`.
bool save_map(const MapScene& scene, const QString& path, QString& why);

}  // namespace zen::plan
