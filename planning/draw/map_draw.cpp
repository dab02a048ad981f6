// The completeness map drawn with QPainter, for the window, PNG and SVG alike.
//
// Projections of the upper hemisphere onto a disk of radius R, theta from the centre:
// stereographic r = R tan(theta/2); Lambert equal-area r = R sqrt(2) sin(theta/2).
// phi runs counter-clockwise from a (to the right) towards b.
#include "planning/draw/map_draw.hpp"

#include <QBuffer>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "state/angles.hpp"

namespace zen::plan {

namespace {

constexpr double kPi = std::numbers::pi;

// Viridis, sampled at nine points: sequential, readable in grey and by the common
// forms of colour blindness.
constexpr std::array<std::array<int, 3>, 9> kViridis{{{68, 1, 84},
                                                      {71, 45, 123},
                                                      {59, 82, 139},
                                                      {44, 114, 142},
                                                      {33, 145, 140},
                                                      {40, 174, 128},
                                                      {94, 201, 98},
                                                      {173, 220, 48},
                                                      {253, 231, 37}}};

QColor palette(double t) {
    t = std::clamp(t, 0.0, 1.0) * 8.0;
    const auto i = std::min(static_cast<std::size_t>(t), std::size_t{7});
    const double f = t - static_cast<double>(i);
    const auto mix = [&](std::size_t c) {
        return static_cast<int>(std::lround(kViridis[i][c] + f * (kViridis[i + 1][c] - kViridis[i][c])));
    };
    return QColor(mix(0), mix(1), mix(2));
}

double radius_of(bool equal_area, double theta) {
    const double h = 0.5 * theta * kRadiansPerDegree;
    return equal_area ? std::sqrt(2.0) * std::sin(h) : std::tan(h);
}

QPointF project(const MapScene& s, const MapLayout& l, double theta, double phi) {
    const double r = radius_of(s.equal_area, theta) * l.radius;
    return {l.centre.x() + r * std::cos(phi * kRadiansPerDegree), l.centre.y() - r * std::sin(phi * kRadiansPerDegree)};
}

// The colour scale of the picture (colour_range).
struct Scale {
    double lo = 0.0, hi = 100.0;
    explicit Scale(const MapScene& s) { colour_range(s, lo, hi); }
    double t(double v) const { return (v - lo) / (hi - lo); }
};

// Contour levels at a round step that gives three to ten lines.
std::vector<double> levels(const Scale& sc) {
    const double range = sc.hi - sc.lo;
    double step = 1.0;
    for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0})
        if (range / s <= 10.0) {
            step = s;
            break;
        }
    std::vector<double> out;
    for (double v = std::ceil(sc.lo / step) * step; v < sc.hi; v += step)
        if (v > sc.lo) out.push_back(v);
    return out;
}

void triangle(QPainter& p, QPointF c, double size, bool up) {
    const double s = up ? -1.0 : 1.0;
    const QPointF pts[3] = {
        {c.x(), c.y() + s * size}, {c.x() - size, c.y() - s * size * 0.7}, {c.x() + size, c.y() - s * size * 0.7}};
    p.drawPolygon(pts, 3);
}

// The dialog's axis: a vermilion ring with a cross, unlike every other mark.
const QColor kAxisColour(213, 94, 0);
void axis_mark(QPainter& p, QPointF c, double size) {
    p.setPen(QPen(kAxisColour, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, size, size);
    p.drawLine(c - QPointF(size * 1.5, 0.0), c + QPointF(size * 1.5, 0.0));
    p.drawLine(c - QPointF(0.0, size * 1.5), c + QPointF(0.0, size * 1.5));
}

constexpr double kMarkSize = 6.0;     // half width of the best and worst triangles
constexpr double kAxisSize = 7.0;     // radius of the axis ring
constexpr double kLabelPoint = 8.0;   // label font, points
constexpr double kTitlePoint = 9.0;   // title and legend font, points
constexpr double kTitle = 34.0;       // title band of two lines or fewer
constexpr double kBarColumn = 110.0;  // colour bar and legend column

// The map's values on a square raster of n pixels covering the disk (-1 outside).
std::vector<double> raster_values(const MapScene& s, int n) {
    std::vector<double> values(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), -1.0);
    MapLayout raster;
    raster.centre = QPointF(n / 2.0, n / 2.0);
    raster.radius = n / 2.0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double theta = 0.0, phi = 0.0;
            if (!direction_at(s, raster, QPointF(x + 0.5, y + 0.5), theta, phi)) continue;
            values[static_cast<std::size_t>(y) * static_cast<std::size_t>(n) + static_cast<std::size_t>(x)] =
                s.value_at(theta, phi);
        }
    return values;
}

// Three passes of a box filter of half width r over the pixels inside the disk (an
// approximation of a Gaussian); pixels outside neither count nor change.
std::vector<double> smoothed(const std::vector<double>& v, int n, int r) {
    std::vector<double> a = v, b(v.size(), -1.0);
    const auto un = static_cast<std::size_t>(n);
    // Running sums along one line of pixels (a row, or a column), so that the cost does
    // not grow with r.
    std::vector<double> sum(un + 1);
    std::vector<int> count(un + 1);
    for (int pass = 0; pass < 3; ++pass)
        for (int dir = 0; dir < 2; ++dir) {
            for (std::size_t line = 0; line < un; ++line) {
                const auto idx = [&](std::size_t i) { return dir == 0 ? line * un + i : i * un + line; };
                for (std::size_t i = 0; i < un; ++i) {
                    const double w = a[idx(i)];
                    sum[i + 1] = sum[i] + (w >= 0.0 ? w : 0.0);
                    count[i + 1] = count[i] + (w >= 0.0 ? 1 : 0);
                }
                for (std::size_t i = 0; i < un; ++i) {
                    if (a[idx(i)] < 0.0) {
                        b[idx(i)] = -1.0;
                        continue;
                    }
                    const std::size_t lo = i >= static_cast<std::size_t>(r) ? i - static_cast<std::size_t>(r) : 0;
                    const std::size_t hi = std::min(un, i + static_cast<std::size_t>(r) + 1);
                    b[idx(i)] = (sum[hi] - sum[lo]) / (count[hi] - count[lo]);
                }
            }
            std::swap(a, b);
        }
    return a;
}

// The raster size of a drawing whose disk has radius `radius`.
int raster_size(double radius, int max_pixels) {
    return std::clamp(static_cast<int>(2.0 * radius), 16, std::max(16, max_pixels));
}

// Marching squares over the map smoothed on a raster a third as fine as the picture's
// (n / 3 pixels across: the lines need no more, and the smoothing costs a ninth), in
// the drawing's coordinates.
std::vector<QLineF> contour_lines(const MapScene& s, int n, const QRectF& disk) {
    const int m = std::max(8, n / 3);
    // One grid step in raster pixels where the grid cells are drawn largest: at the rim
    // for the stereographic projection (dr/dtheta = R/2 sec^2(theta/2), R at 90 degrees),
    // at the centre for the equal-area one (R/sqrt(2) cos(theta/2)).
    const double step_px =
        s.hemisphere.step * kRadiansPerDegree * (m / 2.0) * (s.equal_area ? 1.0 / std::sqrt(2.0) : 1.0);
    const std::vector<double> f =
        smoothed(raster_values(s, m), m, std::max(1, static_cast<int>(std::lround(step_px / 2.0))));
    const double scale = disk.width() / m;
    const auto at = [&](int x, int y) {
        return f[static_cast<std::size_t>(y) * static_cast<std::size_t>(m) + static_cast<std::size_t>(x)];
    };
    const auto to_area = [&](double x, double y) { return QPointF(disk.left() + x * scale, disk.top() + y * scale); };
    std::vector<QLineF> out;
    for (double level : levels(Scale(s))) {
        for (int y = 0; y + 1 < m; ++y)
            for (int x = 0; x + 1 < m; ++x) {
                const double v[4] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
                if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) continue;
                const QPointF c[4] = {{x + 0.5, y + 0.5}, {x + 1.5, y + 0.5}, {x + 1.5, y + 1.5}, {x + 0.5, y + 1.5}};
                QPointF cut[4];
                int k = 0;
                for (int e = 0; e < 4; ++e) {
                    const double a = v[e], b = v[(e + 1) % 4];
                    if ((a < level) == (b < level)) continue;
                    const double t = (level - a) / (b - a);
                    const QPointF q = c[e] + t * (c[(e + 1) % 4] - c[e]);
                    if (k < 4) cut[k++] = to_area(q.x(), q.y());
                }
                if (k >= 2) out.emplace_back(cut[0], cut[1]);
                if (k == 4) out.emplace_back(cut[2], cut[3]);
            }
    }
    return out;
}

QRectF disk_of(const MapLayout& l) {
    return {l.centre.x() - l.radius, l.centre.y() - l.radius, 2.0 * l.radius, 2.0 * l.radius};
}

QRectF bar_of(const QRectF& disk, bool grid_legend) {
    // Room under the bar for the legend's four lines, and the line that heads best and
    // worst as the grid's.
    const double legend = grid_legend ? 96.0 : 80.0;
    return {disk.right() + 28.0, disk.top() + 12.0, 16.0, std::max(20.0, disk.height() - legend)};
}

QString percent_text(double v) { return QString::number(v, 'f', 1) + " %"; }

// Best and worst: when their triangles would touch, each moves away from the other
// (or best up and worst down when they coincide) until they stand apart; a thin line
// joins a moved mark to its direction. Then the dialog's axis.
void place_extremes(const MapScene& s, const MapLayout& l, std::vector<MapMark>& out) {
    const QPointF best = project(s, l, s.best_theta, s.best_phi);
    const QPointF worst = project(s, l, s.worst_theta, s.worst_phi);
    QPointF bpos = best, wpos = worst;
    const double apart = 2.0 * kMarkSize + 3.0;
    const QPointF d = worst - best;
    const double dist = std::hypot(d.x(), d.y());
    if (dist < apart) {
        const QPointF u = dist > 1e-6 ? d / dist : QPointF(0.0, 1.0);
        const QPointF mid = (best + worst) / 2.0;
        bpos = mid - u * (apart / 2.0);
        wpos = mid + u * (apart / 2.0);
    }
    const QPointF half(kMarkSize + 1.0, kMarkSize + 1.0);
    out.push_back({MapMark::Best, QString(), best, QRectF(bpos - half, bpos + half)});
    out.push_back({MapMark::Worst, QString(), worst, QRectF(wpos - half, wpos + half)});
    if (s.has_axis) {
        const QPointF a = project(s, l, s.axis_theta, s.axis_phi);
        const QPointF h(kAxisSize * 1.5, kAxisSize * 1.5);
        out.push_back({MapMark::Axis, QString::fromStdString(s.axis_text), a, QRectF(a - h, a + h)});
    }
}

// Labels that fall on one point (a cubic cell's [1 1 1] and (1 1 1)) share one text.
struct LabelGroup {
    QPointF at;
    QString text;
    bool face_only = true;
};
std::vector<LabelGroup> label_groups(const MapScene& s, const MapLayout& l) {
    std::vector<LabelGroup> groups;
    for (const MapLabel& m : s.labels) {
        const QPointF q = project(s, l, m.theta, m.phi);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const LabelGroup& x) {
            return std::hypot(x.at.x() - q.x(), x.at.y() - q.y()) < 1.0;
        });
        if (g == groups.end()) {
            groups.push_back({q, QString::fromStdString(m.text), m.face});
        } else {
            g->text += " " + QString::fromStdString(m.text);
            g->face_only = g->face_only && m.face;
        }
    }
    return groups;
}

// The box of a label's text of width w: of the places around its point, the first
// that touches nothing (overlap 0), else the one that overlaps least.
template <class Overlap>
QRectF label_box(const LabelGroup& g, double w, const QFontMetricsF& fm, const Overlap& overlap) {
    const double h = fm.height(), asc = fm.ascent();
    const QPointF q = g.at;
    // Baseline origins: first where the text stood (faces below the point, directions
    // above), then the other side, then to the left, then centred above and below.
    const QPointF below(q.x() + 5.0, q.y() + 11.0), above(q.x() + 5.0, q.y() - 4.0);
    const QPointF first = g.face_only ? below : above, second = g.face_only ? above : below;
    // Then the same a mark's width further out, beside and above or below.
    const double mid = q.y() + asc / 2.0 - 1.0, far = 2.0 * kMarkSize + 4.0;
    const QPointF options[] = {first,
                               second,
                               {q.x() - 5.0 - w, first.y()},
                               {q.x() - 5.0 - w, second.y()},
                               {q.x() - w / 2.0, q.y() - 7.0},
                               {q.x() - w / 2.0, q.y() + 7.0 + asc},
                               {q.x() + far, mid},
                               {q.x() - far - w, mid},
                               {q.x() - w / 2.0, q.y() - 2.0 * far},
                               {q.x() - w / 2.0, q.y() + 2.0 * far + asc},
                               {q.x() + far, q.y() - far},
                               {q.x() + far, q.y() + far + asc},
                               {q.x() - far - w, q.y() - far},
                               {q.x() - far - w, q.y() + far + asc}};
    QRectF best_box;
    double best_overlap = -1.0;
    for (const QPointF& o : options) {
        const QRectF box(o.x(), o.y() - asc, w, h);
        const double v = overlap(box);
        if (best_overlap < 0.0 || v < best_overlap) {
            best_overlap = v;
            best_box = box;
        }
        if (v == 0.0) break;
    }
    return best_box;
}

// The marks over the disk, placed (see map_marks).
std::vector<MapMark> place_marks(const MapScene& s, const QRectF& area, const QFontMetricsF& fm) {
    const MapLayout l = map_layout(s, area);
    const QRectF bar = bar_of(disk_of(l), s.grid_legend);
    std::vector<MapMark> out;
    place_extremes(s, l, out);
    const std::vector<LabelGroup> groups = label_groups(s, l);
    // The room for texts: the drawing left of the colour bar, below the title.
    const QRectF room(area.left() + 2.0, area.top() + l.title, bar.left() - 6.0 - area.left() - 2.0,
                      area.bottom() - area.top() - l.title - 2.0);
    std::vector<QRectF> taken;
    for (const MapMark& m : out) taken.push_back(m.box);
    for (const LabelGroup& g : groups) taken.push_back(QRectF(g.at - QPointF(3.5, 3.5), QSizeF(7.0, 7.0)));
    const auto overlap = [&](const QRectF& r) {
        double sum = 0.0;
        for (const QRectF& t : taken) {
            const QRectF i = r.intersected(t);
            if (!i.isEmpty()) sum += i.width() * i.height();
        }
        const QRectF inside = r.intersected(room);
        return sum + (r.width() * r.height() - (inside.isEmpty() ? 0.0 : inside.width() * inside.height())) * 10.0;
    };
    for (const LabelGroup& g : groups) {
        const QRectF box = label_box(g, fm.horizontalAdvance(g.text), fm, overlap);
        taken.push_back(box);
        out.push_back({MapMark::Label, g.text, g.at, box});
    }
    return out;
}

}  // namespace

QString map_title(const MapScene& s) {
    return QString::fromStdString(s.title) + (s.equal_area ? "   (equal-area)" : "   (stereographic)");
}

namespace {

QFont sized(QFont f, double points) {
    f.setPointSizeF(points);
    return f;
}

// The title's first line's left and top in a drawing of `area`, and its width.
constexpr double kTitleLeft = 8.0, kTitleTop = 4.0;
double title_width(const QRectF& area) { return area.width() - 2.0 * kTitleLeft; }

// Pieces of `text` cut before each run of `gap` (the runs kept with the piece they
// lead), filled greedily into lines of at most `width`; a piece that fits no line
// alone goes through `too_wide`.
template <class TooWide>
void fill_lines(const QString& text, const QRegularExpression& gap, const QFontMetricsF& fm, double width,
                QStringList& lines, const TooWide& too_wide) {
    std::vector<qsizetype> cuts;
    for (QRegularExpressionMatchIterator it = gap.globalMatch(text); it.hasNext();)
        if (const qsizetype at = it.next().capturedStart(); at > 0) cuts.push_back(at);
    cuts.push_back(text.size());
    QString line;
    qsizetype from = 0;
    for (const qsizetype to : cuts) {
        const QString piece = text.mid(from, to - from);  // with the gap before it
        from = to;
        if (!line.isEmpty() && fm.horizontalAdvance(line + piece) <= width) {
            line += piece;
            continue;
        }
        if (!line.isEmpty()) lines << line;
        line = piece.trimmed();
        if (fm.horizontalAdvance(line) > width) {
            too_wide(line, lines);
            line = lines.takeLast();
        }
    }
    lines << line;
}

// The title's lines in the title font, measured as a picture draws it.
QStringList title_lines(const MapScene& s, const QRectF& area) {
    QImage device(1, 1, QImage::Format_ARGB32);
    const QFontMetricsF fm(sized(QFont(), kTitlePoint), &device);
    static const QRegularExpression items(" {2,}"), words(" ");
    QStringList lines;
    const double width = title_width(area);
    fill_lines(map_title(s), items, fm, width, lines, [&](const QString& item, QStringList& out) {
        fill_lines(item, words, fm, width, out, [](const QString& word, QStringList& o) { o << word; });
    });
    return lines;
}

}  // namespace

MapLayout map_layout(const MapScene& s, const QRectF& area) {
    MapLayout l;
    // The band: two lines' room (kTitle), or as many lines as the title takes.
    l.title_lines = title_lines(s, area);
    QImage device(1, 1, QImage::Format_ARGB32);
    const double line = QFontMetricsF(sized(QFont(), kTitlePoint), &device).lineSpacing();
    l.title = std::max(kTitle, kTitleTop + std::ceil(line * static_cast<double>(l.title_lines.size())));
    l.radius = std::max(10.0, std::min(area.width() - kBarColumn - 30.0, area.height() - l.title - 30.0) / 2.0);
    l.centre = QPointF(area.left() + 15.0 + l.radius, area.top() + l.title + 12.0 + l.radius);
    return l;
}

QPointF point_of(const MapScene& s, const MapLayout& l, double theta, double phi) { return project(s, l, theta, phi); }

bool direction_at(const MapScene& s, const MapLayout& l, const QPointF& p, double& theta, double& phi) {
    const double dx = (p.x() - l.centre.x()) / l.radius;
    const double dy = (l.centre.y() - p.y()) / l.radius;
    const double rho = std::sqrt(dx * dx + dy * dy);
    if (rho > 1.0) return false;
    theta = (s.equal_area ? 2.0 * std::asin(std::min(1.0, rho / std::sqrt(2.0))) : 2.0 * std::atan(rho)) /
            kRadiansPerDegree;
    phi = std::atan2(dy, dx) / kRadiansPerDegree;
    if (phi < 0.0) phi += 360.0;
    return true;
}

void colour_range(const MapScene& s, double& lo, double& hi) {
    double vmin = std::min(s.worst, s.best), vmax = std::max(s.worst, s.best);
    for (std::size_t i = 0; i < s.hemisphere.points.size(); ++i) {
        vmin = std::min(vmin, s.hemisphere.completeness(i));
        vmax = std::max(vmax, s.hemisphere.completeness(i));
    }
    lo = std::floor(vmin);
    hi = std::ceil(vmax);
    if (hi - lo < kMinColourSpan) {
        // Centred on the values, in whole percent, inside 0 to 100.
        lo = std::floor(0.5 * (vmin + vmax) - 0.5 * kMinColourSpan);
        lo = std::clamp(lo, 0.0, 100.0 - kMinColourSpan);
        hi = lo + kMinColourSpan;
    }
}

std::vector<QLineF> map_contours(const MapScene& s, const QRectF& area, int max_pixels) {
    const MapLayout l = map_layout(s, area);
    const int n = raster_size(l.radius, max_pixels);
    return contour_lines(s, n, disk_of(l));
}

QRectF colour_bar(const MapScene& s, const QRectF& area) { return bar_of(disk_of(map_layout(s, area)), s.grid_legend); }

namespace {
QFont label_font(const QFont& f) { return sized(f, kLabelPoint); }
}  // namespace

std::vector<MapMark> map_marks(const MapScene& s, const QRectF& area) {
    QImage device(1, 1, QImage::Format_ARGB32);
    return place_marks(s, area, QFontMetricsF(label_font(QFont()), &device));
}

void draw_map(QPainter& p, const MapScene& s, const QRectF& area) { draw_map(p, s, area, 600); }

namespace {

// The steps of draw_map, in the order they paint; each leaves the painter's pen, brush
// and font as the next one expects them.

// The title band: the scene's title and the projection, in the layout's lines.
void draw_title(QPainter& p, const QRectF& area, const MapLayout& l) {
    p.setPen(Qt::black);
    const double line = QFontMetricsF(p.font(), p.device()).lineSpacing();
    for (qsizetype i = 0; i < l.title_lines.size(); ++i)
        p.drawText(QRectF(area.left() + kTitleLeft, area.top() + kTitleTop + line * static_cast<double>(i),
                          title_width(area), line),
                   Qt::AlignLeft, l.title_lines[i]);
}

// The coloured disk as a raster of n pixels across, scaled into `disk`.
void draw_disk(QPainter& p, const MapScene& s, const Scale& sc, int n, const QRectF& disk) {
    const std::vector<double> values = raster_values(s, n);
    QImage img(n, n, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double v =
                values[static_cast<std::size_t>(y) * static_cast<std::size_t>(n) + static_cast<std::size_t>(x)];
            if (v >= 0.0) img.setPixelColor(x, y, palette(sc.t(v)));
        }
    p.drawImage(disk, img);
}

// Contour lines of the smoothed map.
void draw_contours(QPainter& p, const MapScene& s, int n, const QRectF& disk) {
    QPen contour(QColor(255, 255, 255, 200));
    contour.setWidthF(0.8);
    p.setPen(contour);
    for (const QLineF& line : contour_lines(s, n, disk)) p.drawLine(line);
}

// The rim and the directions 90 degrees from c*.
void draw_rim(QPainter& p, const MapLayout& l, const QRectF& disk) {
    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(disk);
    p.setPen(QPen(QColor(0, 0, 0, 90), 0.6, Qt::DashLine));
    p.drawLine(QPointF(disk.left(), l.centre.y()), QPointF(disk.right(), l.centre.y()));
    p.drawLine(QPointF(l.centre.x(), disk.top()), QPointF(l.centre.x(), disk.bottom()));
}

// Labels' points: directions as dots, face normals as rings (a wider ring, so that a
// face normal on a direction shows both).
void draw_label_points(QPainter& p, const MapScene& s, const MapLayout& l) {
    for (const MapLabel& m : s.labels) {
        const QPointF q = project(s, l, m.theta, m.phi);
        p.setPen(QPen(Qt::black, 1.0));
        p.setBrush(m.face ? QBrush(Qt::NoBrush) : QBrush(Qt::white));
        const double r = m.face ? 4.5 : 3.0;
        p.drawEllipse(q, r, r);
    }
}

// One placed mark (map_marks): a label's text, the best or worst triangle, the axis.
void draw_mark(QPainter& p, const MapMark& m, const QFont& small) {
    const QPointF c = m.box.center();
    switch (m.kind) {
    case MapMark::Label: {
        // A text pushed away from its point is joined to it by a thin line.
        const QPointF near(std::clamp(m.at.x(), m.box.left(), m.box.right()),
                           std::clamp(m.at.y(), m.box.top(), m.box.bottom()));
        if (std::hypot(near.x() - m.at.x(), near.y() - m.at.y()) > 12.0) {
            p.setPen(QPen(QColor(0, 0, 0, 140), 0.6));
            p.drawLine(m.at, near);
        }
        // A light box under the text keeps it readable on any colour, the dark band of
        // a map's equator too (a pen's width does not widen a text, so no halo).
        const QPointF t(m.box.left(), m.box.top() + QFontMetricsF(small, p.device()).ascent());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 215));
        p.drawRoundedRect(m.box, 2.0, 2.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        p.drawText(t, m.text);
        break;
    }
    case MapMark::Best:
    case MapMark::Worst:
        if (std::hypot(c.x() - m.at.x(), c.y() - m.at.y()) > 0.5) {
            p.setPen(QPen(Qt::black, 0.8));
            p.drawLine(m.at, c);
        }
        p.setPen(QPen(Qt::black, 1.0));
        p.setBrush(m.kind == MapMark::Best ? Qt::white : Qt::black);
        triangle(p, c, kMarkSize, m.kind == MapMark::Best);
        break;
    case MapMark::Axis: axis_mark(p, c, kAxisSize); break;
    }
}

// The colour bar: 64 bands of the palette, its frame, and the values of the contour
// levels and of its ends.
void draw_colour_bar(QPainter& p, const QRectF& bar, const Scale& sc) {
    const int steps = 64;
    for (int i = 0; i < steps; ++i) {
        const double t0 = static_cast<double>(i) / steps;
        const QRectF band(bar.left(), bar.bottom() - (t0 + 1.0 / steps) * bar.height(), bar.width(),
                          bar.height() / steps + 0.5);
        p.fillRect(band, palette(t0 + 0.5 / steps));
    }
    p.setPen(QPen(Qt::black, 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(bar);
    for (double v : levels(sc)) {
        const double y = bar.bottom() - sc.t(v) * bar.height();
        p.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 4.0, y));
        p.drawText(QPointF(bar.right() + 6.0, y + 3.0), QString::number(v));
    }
    p.drawText(QPointF(bar.right() + 6.0, bar.bottom() + 3.0), QString::number(sc.lo));
    p.drawText(QPointF(bar.right() + 6.0, bar.top() + 3.0), QString::number(sc.hi));
    p.drawText(QPointF(bar.left() - 4.0, bar.top() - 8.0), "complete %");
}

// The legend of the marks under the bar, with the spread of the map: a bar wider than
// the values says so.
void draw_legend(QPainter& p, const MapScene& s, const QRectF& bar) {
    double ly = bar.bottom() + 20.0;
    if (s.grid_legend) {
        // A line of its own, so that the values keep the width of the bar's column.
        p.drawText(QPointF(bar.left() - 4.0, ly + 4.0), "on the grid:");
        ly += 16.0;
    }
    p.setBrush(Qt::white);
    triangle(p, QPointF(bar.left(), ly), 5.0, true);
    p.drawText(QPointF(bar.left() + 9.0, ly + 4.0), "best " + percent_text(s.best));
    ly += 16.0;
    p.setBrush(Qt::black);
    triangle(p, QPointF(bar.left(), ly), 5.0, false);
    p.drawText(QPointF(bar.left() + 9.0, ly + 4.0), "worst " + percent_text(s.worst));
    ly += 16.0;
    p.drawText(QPointF(bar.left() - 4.0, ly + 4.0), "spread " + QString::number(s.best - s.worst, 'f', 1) + " points");
    if (s.has_axis) {
        ly += 16.0;
        axis_mark(p, QPointF(bar.left(), ly), 4.0);
        p.setPen(Qt::black);
        p.drawText(QPointF(bar.left() + 9.0, ly + 4.0), "axis " + QString::fromStdString(s.axis_text));
    }
}

}  // namespace

void draw_map(QPainter& p, const MapScene& s, const QRectF& area, int max_pixels) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, Qt::white);
    const MapLayout l = map_layout(s, area);
    const QRectF disk = disk_of(l);
    const Scale sc(s);
    // The disk's raster (and the contours' a third as fine) at most `max_pixels` across.
    const int n = raster_size(l.radius, max_pixels);

    QFont font = p.font();
    font.setPointSizeF(kTitlePoint);
    p.setFont(font);
    draw_title(p, area, l);
    draw_disk(p, s, sc, n, disk);
    draw_contours(p, s, n, disk);
    draw_rim(p, l, disk);
    // The labels, the marks and the colour bar's values in the label font.
    const QFont small = label_font(font);
    p.setFont(small);
    draw_label_points(p, s, l);
    for (const MapMark& m : place_marks(s, area, QFontMetricsF(small, p.device()))) draw_mark(p, m, small);
    const QRectF bar = bar_of(disk, s.grid_legend);
    draw_colour_bar(p, bar, sc);
    draw_legend(p, s, bar);
    p.restore();
}

void draw_map_note(QPainter& p, const QRectF& area, const QString& text) {
    p.save();
    p.fillRect(area, Qt::white);
    p.setPen(Qt::black);
    p.drawText(area.adjusted(12.0, 12.0, -12.0, -12.0), Qt::AlignCenter | Qt::TextWordWrap, text);
    p.restore();
}

bool render_map(const MapScene& scene, const QString& format, QByteArray& bytes, QString& why) {
    const QSize size(900, 720);
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == "png") {
        QImage img(size, QImage::Format_ARGB32);
        img.fill(Qt::white);
        {
            QPainter painter(&img);
            draw_map(painter, scene, QRectF(QPointF(0, 0), size));
        }
        // A middle zlib level: a little larger than the default and much faster.
        if (!img.save(&buffer, "PNG", 60)) {
            why = "cannot draw the PNG picture";
            return false;
        }
        return true;
    }
    if (format == "svg") {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle("Completeness map");
        {
            QPainter painter(&svg);
            // The raster inside an SVG is scaled by the viewer: 400 pixels are plenty.
            draw_map(painter, scene, QRectF(QPointF(0, 0), size), 400);
        }
        return true;
    }
    why = "unknown picture format " + format;
    return false;
}

bool save_map(const MapScene& scene, const QString& path, QString& why) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != "png" && suffix != "svg") {
        why = "picture name must end in .png or .svg: " + path;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        why = "cannot create picture " + path + ": " + file.errorString();
        return false;
    }
    QByteArray bytes;
    if (!render_map(scene, suffix, bytes, why)) {
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        why = "cannot write picture " + path;
        return false;
    }
    if (!file.commit()) {
        why = "cannot write picture " + path + ": " + file.errorString();
        return false;
    }
    return true;
}

}  // namespace zen::plan
