// The completeness map drawn with QPainter, for the window, PNG and SVG alike.
//
// Projections of the upper hemisphere onto a disk of radius R, theta from the centre:
// stereographic r = R tan(theta/2); Lambert equal-area r = R sqrt(2) sin(theta/2).
// phi runs counter-clockwise from a (to the right) towards b.
#include "planning/draw/map_draw.hpp"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QSvgGenerator>

#include <algorithm>
#include <array>
#include <cmath>

namespace zen::plan {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// Viridis, sampled at nine points: sequential, readable in grey and by the common
// forms of colour blindness.
constexpr std::array<std::array<int, 3>, 9> kViridis{{{68, 1, 84}, {71, 45, 123}, {59, 82, 139}, {44, 114, 142},
                                                      {33, 145, 140}, {40, 174, 128}, {94, 201, 98}, {173, 220, 48},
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
    const double h = 0.5 * theta * kRad;
    return equal_area ? std::sqrt(2.0) * std::sin(h) : std::tan(h);
}

QPointF project(const MapScene& s, const MapLayout& l, double theta, double phi) {
    const double r = radius_of(s.equal_area, theta) * l.radius;
    return {l.centre.x() + r * std::cos(phi * kRad), l.centre.y() - r * std::sin(phi * kRad)};
}

// The colour scale: from the map's lowest to its highest value (at least 1 % wide).
struct Scale {
    double lo = 0.0, hi = 100.0;
    explicit Scale(const MapScene& s) {
        lo = std::floor(std::min(s.worst, s.best));
        hi = std::ceil(std::max(s.best, lo + 1.0));
        for (std::size_t i = 0; i < s.hemisphere.points.size(); ++i) {
            lo = std::min(lo, std::floor(s.hemisphere.completeness(i)));
            hi = std::max(hi, std::ceil(s.hemisphere.completeness(i)));
        }
    }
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
    const QPointF pts[3] = {{c.x(), c.y() + s * size}, {c.x() - size, c.y() - s * size * 0.7},
                            {c.x() + size, c.y() - s * size * 0.7}};
    p.drawPolygon(pts, 3);
}

}  // namespace

MapLayout map_layout(const QRectF& area) {
    MapLayout l;
    const double title = 34.0;
    const double bar = 110.0;
    l.radius = std::max(10.0, std::min(area.width() - bar - 30.0, area.height() - title - 30.0) / 2.0);
    l.centre = QPointF(area.left() + 15.0 + l.radius, area.top() + title + 12.0 + l.radius);
    return l;
}

bool direction_at(const MapScene& s, const MapLayout& l, const QPointF& p, double& theta, double& phi) {
    const double dx = (p.x() - l.centre.x()) / l.radius;
    const double dy = (l.centre.y() - p.y()) / l.radius;
    const double rho = std::sqrt(dx * dx + dy * dy);
    if (rho > 1.0) return false;
    theta = (s.equal_area ? 2.0 * std::asin(std::min(1.0, rho / std::sqrt(2.0))) : 2.0 * std::atan(rho)) / kRad;
    phi = std::atan2(dy, dx) / kRad;
    if (phi < 0.0) phi += 360.0;
    return true;
}

void draw_map(QPainter& p, const MapScene& s, const QRectF& area) { draw_map(p, s, area, 600); }

void draw_map(QPainter& p, const MapScene& s, const QRectF& area, int max_pixels) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, Qt::white);
    const MapLayout l = map_layout(area);
    const Scale sc(s);

    QFont font = p.font();
    font.setPointSizeF(9.0);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(area.left() + 8, area.top() + 4, area.width() - 16, 30), Qt::AlignLeft | Qt::TextWordWrap,
               QString::fromStdString(s.title) + (s.equal_area ? "   (equal-area)" : "   (stereographic)"));

    // The coloured disk as a raster, at most `max_pixels` across.
    const int n = std::clamp(static_cast<int>(2.0 * l.radius), 16, std::max(16, max_pixels));
    QImage img(n, n, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    std::vector<double> values(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), -1.0);
    const MapLayout raster{QPointF(n / 2.0, n / 2.0), n / 2.0};
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double theta = 0.0, phi = 0.0;
            if (!direction_at(s, raster, QPointF(x + 0.5, y + 0.5), theta, phi)) continue;
            const double v = s.value_at(theta, phi);
            values[static_cast<std::size_t>(y) * static_cast<std::size_t>(n) + static_cast<std::size_t>(x)] = v;
            img.setPixelColor(x, y, palette(sc.t(v)));
        }
    const QRectF disk(l.centre.x() - l.radius, l.centre.y() - l.radius, 2.0 * l.radius, 2.0 * l.radius);
    p.drawImage(disk, img);

    // Contour lines by marching squares over the raster, every third pixel.
    const double scale = 2.0 * l.radius / n;
    const int cell = 3;
    QPen contour(QColor(255, 255, 255, 200));
    contour.setWidthF(0.8);
    p.setPen(contour);
    const auto at = [&](int x, int y) {
        return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(n) + static_cast<std::size_t>(x)];
    };
    const auto to_area = [&](double x, double y) { return QPointF(disk.left() + x * scale, disk.top() + y * scale); };
    for (double level : levels(sc)) {
        for (int y = 0; y + cell < n; y += cell)
            for (int x = 0; x + cell < n; x += cell) {
                const double v[4] = {at(x, y), at(x + cell, y), at(x + cell, y + cell), at(x, y + cell)};
                if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) continue;
                const QPointF c[4] = {{x + 0.5, y + 0.5}, {x + cell + 0.5, y + 0.5},
                                      {x + cell + 0.5, y + cell + 0.5}, {x + 0.5, y + cell + 0.5}};
                QPointF cut[4];
                int k = 0;
                for (int e = 0; e < 4; ++e) {
                    const double a = v[e], b = v[(e + 1) % 4];
                    if ((a < level) == (b < level)) continue;
                    const double f = (level - a) / (b - a);
                    const QPointF q = c[e] + f * (c[(e + 1) % 4] - c[e]);
                    if (k < 4) cut[k++] = to_area(q.x(), q.y());
                }
                if (k >= 2) p.drawLine(cut[0], cut[1]);
                if (k == 4) p.drawLine(cut[2], cut[3]);
            }
    }

    // The rim and the directions 90 degrees from c*.
    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(disk);
    p.setPen(QPen(QColor(0, 0, 0, 90), 0.6, Qt::DashLine));
    p.drawLine(QPointF(disk.left(), l.centre.y()), QPointF(disk.right(), l.centre.y()));
    p.drawLine(QPointF(l.centre.x(), disk.top()), QPointF(l.centre.x(), disk.bottom()));

    // Labels: directions as dots, face normals as rings.
    font.setPointSizeF(8.0);
    p.setFont(font);
    for (const MapLabel& m : s.labels) {
        const QPointF q = project(s, l, m.theta, m.phi);
        p.setPen(QPen(Qt::black, 1.0));
        p.setBrush(m.face ? QBrush(Qt::NoBrush) : QBrush(Qt::white));
        p.drawEllipse(q, 3.0, 3.0);
        const QString text = QString::fromStdString(m.text);
        const QPointF t = q + QPointF(5.0, m.face ? 11.0 : -4.0);
        p.setPen(QPen(Qt::white, 3.0));
        p.drawText(t, text);  // a light halo keeps the text readable on any colour
        p.setPen(Qt::black);
        p.drawText(t, text);
    }
    // Best and worst grid directions.
    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(Qt::white);
    triangle(p, project(s, l, s.best_theta, s.best_phi), 6.0, true);
    p.setBrush(Qt::black);
    triangle(p, project(s, l, s.worst_theta, s.worst_phi), 6.0, false);

    // Colour bar with its values, and the legend of the marks.
    const QRectF bar(disk.right() + 28.0, disk.top() + 12.0, 16.0, std::max(20.0, disk.height() - 60.0));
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
    const double ly = bar.bottom() + 20.0;
    p.setBrush(Qt::white);
    triangle(p, QPointF(bar.left(), ly), 5.0, true);
    p.drawText(QPointF(bar.left() + 9.0, ly + 4.0), "best " + QString::number(s.best, 'f', 1));
    p.setBrush(Qt::black);
    triangle(p, QPointF(bar.left(), ly + 16.0), 5.0, false);
    p.drawText(QPointF(bar.left() + 9.0, ly + 20.0), "worst " + QString::number(s.worst, 'f', 1));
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
