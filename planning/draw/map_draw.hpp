// Drawing the completeness map: one QPainter routine for the window, PNG and SVG.
#pragma once

#include <QByteArray>
#include <QLineF>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

#include "planning/scene.hpp"

namespace zen::plan {

// Title, the projected hemisphere coloured by completeness (a colour-blind-safe
// sequential palette, viridis) with contour lines, the labelled low-index directions
// [uvw] (dots) and face normals (hkl) (rings), the best (triangle up) and worst
// (triangle down) directions, and a colour bar, all inside `area`.
void draw_map(QPainter& painter, const MapScene& scene, const QRectF& area);
// The same with the coloured disk rastered at most `max_pixels` across (600 above).
void draw_map(QPainter& painter, const MapScene& scene, const QRectF& area, int max_pixels);

// The geometry of a drawing, so that a view can find the direction under the mouse:
// the disk under the title band, which holds every line the title takes.
struct MapLayout {
    QPointF centre;
    double radius = 0.0;
    double title = 0.0;       // height of the title band
    QStringList title_lines;  // the title (map_title) as it is drawn, line by line
};
MapLayout map_layout(const MapScene& scene, const QRectF& area);
// The title as drawn: the scene's title and the projection. Its items are separated by
// two spaces or more, and a line breaks only there: never within an item ("λ 0.71073
// Å", "d_min 0.8333 Å"), so that no number is parted from its name or its unit. (An
// item wider than the whole line alone breaks at its spaces.)
QString map_title(const MapScene& scene);
// The direction at a point of the drawing; false outside the projected hemisphere.
bool direction_at(const MapScene& scene, const MapLayout& layout, const QPointF& p, double& theta, double& phi);
// Where a direction of the upper hemisphere (theta <= 90) is drawn: the inverse of
// direction_at.
QPointF point_of(const MapScene& scene, const MapLayout& layout, double theta, double phi);

// The colour scale of a scene: from the lowest to the highest value on the map, whole
// percent, at least kMinColourSpan percentage points wide (centred on the values and
// kept within 0 to 100), so that a map whose values differ by a point or two is not
// spread over the whole palette.
inline constexpr double kMinColourSpan = 10.0;
void colour_range(const MapScene& scene, double& lo, double& hi);

// The contour lines of a drawing in `area` (raster at most `max_pixels` across), drawn
// from the map smoothed over about one grid step, so that a plateau whose values
// scatter around a level gives no speckles.
std::vector<QLineF> map_contours(const MapScene& scene, const QRectF& area, int max_pixels);

// What is drawn over the disk and where, as drawn on a QImage (the window and PNG):
// the texts of the labels (a direction and a face normal on the same point share one
// text), the best, worst and axis marks, each with its box. Placed so that no two
// boxes overlap where the room allows, and no text reaches into the colour bar.
struct MapMark {
    enum Kind { Label, Best, Worst, Axis } kind = Label;
    QString text;
    QPointF at;  // the direction's point
    QRectF box;  // where the text or the mark is drawn
};
std::vector<MapMark> map_marks(const MapScene& scene, const QRectF& area);
// The colour bar's rectangle in a drawing of `area`.
QRectF colour_bar(const MapScene& scene, const QRectF& area);

// A text in place of the map (a refusal, "calculating ..."): on white, wrapped to the
// width of `area` less a margin and centred, so that a long refusal is read whole.
void draw_map_note(QPainter& painter, const QRectF& area, const QString& text);

// The picture's bytes: "png" (QImage) or "svg" (QSvgGenerator). False with the reason
// in `why` when it cannot be drawn.
bool render_map(const MapScene& scene, const QString& format, QByteArray& bytes, QString& why);

// The picture as a file: PNG (QImage) or SVG (QSvgGenerator), chosen by the name's
// ending. Written to a temporary file in the same folder and renamed into place, so
// that no partial picture is left; false with the reason in `why`.
bool save_map(const MapScene& scene, const QString& path, QString& why);

}  // namespace zen::plan
