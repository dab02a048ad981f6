// The Plan window.
//
// Every edit in the dialog's parameter fields or in the window's own fields is read
// as Run reads the dialog (one strict reader) and checked by the planning request's
// one check, then starts a new calculation off the GUI thread (sphere, map on the
// upper hemisphere and on the Laue-unique region, shells for the dialog's axis, face
// ranking). One calculation runs at a time: an edit stops the one before it through
// its cancel flag, which the loops look at between small pieces of work. A map that
// would take long is first shown on a coarser grid and then refined.
#include "dialog/plan_window.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dialog/controls.hpp"
#include "dialog/job_sink.hpp"
#include "dialog/plan_observed.hpp"
#include "dialog/program.hpp"
#include "dialog/toolkit.hpp"
#include "editing/freeform.hpp"
#include "planning/completeness.hpp"
#include "planning/directions.hpp"
#include "planning/draw/map_draw.hpp"
#include "planning/map.hpp"
#include "planning/measured_axis.hpp"
#include "planning/nearest.hpp"
#include "planning/ranking.hpp"
#include "planning/request.hpp"
#include "planning/scene.hpp"
#include "planning/setup.hpp"
#include "planning/sphere.hpp"
#include "run/job.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"

namespace zen {

namespace {

using namespace zen::plan;

constexpr char kWindowName[] = "planWindow";

// Everything one calculation yields, made off the GUI thread.
struct PlanResult {
    std::uint64_t generation = 0;
    std::string error;
    bool coarse = false;  // a first, coarser map; the refined one follows
    MapScene scene;
    Completeness shells;
    Axis axis;
    std::vector<Ranked> faces, directions;
    // Faces and directions together, best first (the table's rows); with a tilt cone
    // each row also has the cone's worst and mean.
    std::vector<Ranked> ranked;
    bool tilt = false;
    std::size_t sphere = 0;
    std::array<float, 6> cell{};
    // What it was computed for, for the exported tables: the set-up as asked, the
    // space group as read, the d_min in force and the tilt cone (0: none).
    PlanSetup setup;
    std::string group;
    float dmin = 0.0f;
    double tilt_cone = 0.0;
    // The dialog's input file (empty: none) and what it holds of the sphere, in the
    // shells' observed counts; why it could not be read, or whether it is a twin
    // file of which only domain 1 counts.
    std::string input;
    std::string observed_error;
    bool twin = false;
};

struct Inputs {
    PlanRequest request;  // set-up, the dialog's axis, the grid step
    bool equal_area = false;
    // As the batch command's faces and map options: the misalignment cone (0: none),
    // the largest index ranked, and the map region whose best and worst are marked.
    double tilt = 0.0;
    int max_index = kDefaultMaxIndex;
    Region region = Region::Unique;
    std::string input;  // the dialog's input file; empty when generated or none chosen
};

// How many rows the ranking table shows.
constexpr std::size_t kRankedRows = 20;

// The ranking of the window's table and the dialog's axis on the map.
void rank(const Engine& e, const Inputs& in, PlanResult& r, const CancelFlag* cancel) {
    const Sphere& sp = e.sphere();
    r.faces = rank_axes(e, low_index_axes(sp, in.max_index, true), in.tilt, cancel);
    r.directions = rank_axes(e, low_index_axes(sp, in.max_index, false), in.tilt, cancel);
    r.ranked = merge_ranked(r.faces, r.directions, kRankedRows);
    r.tilt = in.tilt > 0.0;
}

void mark_axis(const Inputs& in, MapScene& scene) {
    scene.has_axis = true;
    angles(Frame(in.request.setup.cell).direction(in.request.axis), scene.axis_theta, scene.axis_phi);
    upper(scene.axis_theta, scene.axis_phi);
    scene.axis_text = axis_text(in.request.axis);
    // The ranking beside the map gives its axes exactly; the map's best and worst are
    // grid points and say so.
    scene.grid_legend = true;
}

// A number of a table file: the shortest text that reads back to the same value.
std::string tsv_number(double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// A single-precision value (a dialog field as read, the cell's d_min) as the shortest
// text that reads back to the same float: 0.71073, not 0.71072998642921448.
std::string tsv_number(float v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// One more column of a table line: a tab and the value.
void column(std::string& out, std::string_view value) { out.append("\t").append(value); }

// The values a table was computed for, one "# name<TAB>value" line each, as the map's
// TSV states its summary: space group, cell, wavelength, the openings, the axis,
// d_min, how Friedel mates were counted, the tilt cone, and the input file whose
// reflections the shells count as observed.
std::string parameter_lines(const PlanResult& r, const char* eol) {
    const PlanSetup& s = r.setup;
    std::string out;
    const auto line = [&](std::string_view name, std::string_view value) {
        out.append("# ").append(name).append("\t").append(value).append(eol);
    };
    line("space_group", r.group);
    std::string cell;
    for (float c : s.cell) cell.append(cell.empty() ? "" : "\t").append(tsv_number(c));
    line("cell_A_deg", cell);
    line("wavelength_A", tsv_number(s.wave));
    if (two_openings(s)) {
        line("psi_max_source_deg", tsv_number(source_opening(s)));
        line("psi_max_detector_deg", tsv_number(detector_opening(s)));
    } else {
        line("psi_max_deg", tsv_number(source_opening(s)));
    }
    line("axis", axis_text(r.axis));
    line("d_min_A", tsv_number(r.dmin).append(s.dmin > 0.0f ? "" : "\tthe cell's limit"));
    line("friedel", s.friedel_merge ? "merge" : "separate");
    if (r.tilt) line("tilt_deg", tsv_number(r.tilt_cone));
    if (!r.input.empty()) line("input", r.input);
    return out;
}

// The two tables as tab-separated text after the values they were computed for, each
// after a "# " title line and its header line, lines ended by `eol`. Numbers as
// computed, not as the table rounds them. With an input file the shells also give its
// observed counts, in the columns and order of `complete --format tsv`.
std::string tables_tsv(const PlanResult& r, const char* eol) {
    std::string out = parameter_lines(r, eol);
    out += "# shells for the axis " + axis_text(r.axis) + eol;
    const bool obs = r.shells.total.observed >= 0;
    out += std::string("d_max_A\td_min_A\tsphere\taccessible\tcompleteness_percent") +
           (obs ? "\tobserved\tobserved_of_sphere\tobserved_of_accessible\tobserved_accessible"
                  "\tobserved_accessible_of_accessible\tobserved_outside\tobserved_outside_of_observed"
                : "") +
           eol;
    std::vector<ShellRow> rows = r.shells.shells;
    rows.push_back(r.shells.total);
    for (const ShellRow& s : rows) {
        out += tsv_number(s.d_max);
        column(out, tsv_number(s.d_min));
        column(out, std::to_string(s.sphere));
        column(out, std::to_string(s.accessible));
        column(out, tsv_number(percent(s.accessible, s.sphere)));
        if (obs) {
            column(out, std::to_string(s.observed));
            column(out, tsv_number(percent(s.observed, s.sphere)));
            column(out, tsv_number(percent(s.observed, s.accessible)));
            column(out, std::to_string(s.observed_accessible));
            column(out, tsv_number(percent(s.observed_accessible, s.accessible)));
            column(out, std::to_string(s.observed_outside));
            column(out, tsv_number(percent(s.observed_outside, s.observed)));
        }
        out += eol;
    }
    out += eol;
    out += "# faces and directions, best first" + std::string(eol);
    out += std::string("kind\th\tk\tl\tsphere\taccessible\tcompleteness_percent") +
           (r.tilt ? "\ttilt_worst_percent\ttilt_mean_percent" : "") + eol;
    const auto sphere = static_cast<std::int64_t>(r.sphere);
    for (const Ranked& x : r.ranked) {
        out += std::string(x.axis.reciprocal ? "face" : "direction");
        for (float c : x.axis.v) column(out, tsv_number(static_cast<double>(c)));
        column(out, std::to_string(sphere));
        column(out, std::to_string(x.accessible));
        column(out, tsv_number(percent(x.accessible, sphere)));
        if (r.tilt) {
            column(out, tsv_number(x.tilt_worst));
            column(out, tsv_number(x.tilt_mean));
        }
        out += eol;
    }
    return out;
}

// The same direction (an axis and its opposite are one load axis) of the same kind.
bool same_axis(const Axis& a, const Axis& b) {
    if (a.reciprocal != b.reciprocal) return false;
    const std::array<double, 3> u{a.v[0], a.v[1], a.v[2]}, v{b.v[0], b.v[1], b.v[2]};
    const double cx = u[1] * v[2] - u[2] * v[1], cy = u[2] * v[0] - u[0] * v[2], cz = u[0] * v[1] - u[1] * v[0];
    const double nu = std::hypot(u[0], u[1], u[2]), nv = std::hypot(v[0], v[1], v[2]);
    return nu > 0.0 && nv > 0.0 && std::sqrt(cx * cx + cy * cy + cz * cz) <= 1e-6 * nu * nv;
}

// Seconds per member tested for one direction, one thread (the engine's vector loop
// with its set-up, measured on the sphere of a 25 A cell; the map costs this times
// members times directions).
constexpr double kSecondsPerTest = 1.5e-9;
// What the map may cost, in member tests, to be on the screen within about a tenth of
// a second with the sphere, its engine and the ranking; a map above it is first shown
// for the hemisphere alone on a coarser grid (kFirstHemisphereTests), then refined.
constexpr double kFirstMapTests = 4e7;
constexpr double kFirstHemisphereTests = 1.2e7;

unsigned map_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Directions on the hemisphere and the unique region at a step, roughly.
double map_points(double step, std::size_t laue_order) {
    const double hemisphere = 32400.0 / (step * step);
    return hemisphere * (1.0 + 2.0 / static_cast<double>(std::max<std::size_t>(laue_order, 1)));
}

// The step of the first map: the requested one when the map is cheap, else the
// finest of a few coarser ones within kFirstMapTests.
double first_step(double step, double members, std::size_t laue_order) {
    if (members * map_points(step, laue_order) <= kFirstMapTests) return step;
    for (double coarse : {3.0, 4.0, 5.0, 6.0, 9.0, 10.0, 15.0, 20.0})
        if (coarse > step && members * 32400.0 / (coarse * coarse) <= kFirstHemisphereTests) return coarse;
    return std::max(step, 20.0);
}

// The expected time of the whole calculation, for the Cancel button.
double expected_seconds(const Inputs& in) {
    const SphereEstimate e = estimate_sphere(in.request.setup);
    const double axes = 300.0;  // the ranked low-index faces and directions, about
    return e.members * (map_points(in.request.step, 2) + axes) * kSecondsPerTest / map_threads();
}

// Calculates for the inputs and hands each result to `post`: a coarse one first when
// the map would take long, then the map at the requested step. A cancelled
// calculation posts nothing more.
void calculate(const Inputs& in, std::uint64_t generation, const CancelFlag& cancel,
               const std::function<void(std::shared_ptr<PlanResult>)>& post) {
    auto r = std::make_shared<PlanResult>();
    r->generation = generation;
    try {
        const PlanSetup& setup = in.request.setup;
        const Sphere sp(setup, &cancel);
        if (cancelled(&cancel)) return;
        const Engine e(sp, &cancel);
        if (cancelled(&cancel)) return;
        const unsigned threads = map_threads();
        const std::size_t laue_order = sp.group().direct_rotations().size();
        const double step = in.request.step;
        const double first = first_step(step, static_cast<double>(sp.members().size()), laue_order);
        r->coarse = first != step;
        r->axis = in.request.axis;
        std::vector<std::uint8_t> observed;
        if (!in.input.empty()) {
            r->input = in.input;
            if (!observed_in_file(sp, in.input, observed, r->twin, r->observed_error)) observed.clear();
        }
        if (cancelled(&cancel)) return;
        r->shells = completeness(e, in.request.axis, observed);
        r->sphere = sp.unique();
        r->cell = setup.cell;
        r->setup = setup;
        r->group = sp.group().name();
        r->dmin = sp.dmin();
        r->tilt_cone = in.tilt;
        const bool refining = r->coarse;
        if (refining) {
            // A first picture within about a tenth of a second: the hemisphere alone on
            // a coarse grid (its own best and worst marked); the ranking and the map of
            // the region follow.
            Map hemisphere = compute_map(e, first, Region::Hemisphere, threads, &cancel);
            if (cancelled(&cancel)) return;
            r->scene = hemisphere_scene(e, std::move(hemisphere), in.equal_area);
            mark_axis(in, r->scene);
            post(r);
            r = std::make_shared<PlanResult>(*r);
            r->coarse = false;
        }
        // The refinement leaves a core to the window that draws the first picture.
        const unsigned fine_threads = refining ? std::max(1u, threads - 1) : threads;
        rank(e, in, *r, &cancel);
        if (cancelled(&cancel)) return;
        const Map region = compute_map(e, step, in.region, fine_threads, &cancel);
        if (cancelled(&cancel)) return;
        r->scene = map_scene(e, region, in.equal_area, fine_threads, &cancel);
        if (cancelled(&cancel)) return;
        mark_axis(in, r->scene);
    } catch (const PlanError& e) {
        r->error = e.what();
    } catch (const std::bad_alloc&) {
        r->error = "not enough memory for this sphere: raise d min";
    }
    if (!cancelled(&cancel)) post(r);
}

// The words of a refused request, as the batch command says them.
QString refusal_words(const Status& st) {
    if (st.code == kPlanSingular)
        return QString::fromStdString(singular_cell_line1(st.determinant)).trimmed() +
               " (the cell's metric tensor is singular)";
    return QString::fromStdString(st.message);
}

// The small-index axes (indices up to kNearestBound) of a cell, made once per cell:
// the hover asks at every mouse position. Used on the GUI thread only.
const NearestAxes& nearest(const std::array<float, 6>& cell) {
    static std::optional<NearestAxes> axes;
    if (!axes || axes->cell() != cell) axes.emplace(cell);
    return *axes;
}

// The map's grid direction nearest (theta, phi): the one whose value is shown there.
void grid_direction(double step, double& theta, double& phi) {
    theta = std::round(theta / step) * step;
    phi = theta == 0.0 ? 0.0 : std::fmod(std::round(phi / step) * step, 360.0);
}

// The map, drawn by the routine that makes the pictures.
class MapView : public QWidget {
public:
    explicit MapView(QWidget* parent) : QWidget(parent) {
        setMouseTracking(true);
        setMinimumSize(520, 420);
    }
    std::shared_ptr<const PlanResult> result;
    std::function<void(const QString&)> on_hover;
    // A click picks the direction under the mouse; a double-click takes it as the axis.
    std::function<void(double theta, double phi)> on_click, on_double_click;
    // The direction of the axis a click picked (theta, phi on the upper hemisphere),
    // ringed until it is taken or the map changes.
    std::optional<std::array<double, 2>> picked;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!result || !result->error.empty()) {
            draw_map_note(p, QRectF(rect()), result ? QString::fromStdString(result->error) : "calculating ...");
            return;
        }
        draw_map(p, result->scene, QRectF(rect()));
        if (picked)
            draw_picked(p,
                        point_of(result->scene, map_layout(result->scene, QRectF(rect())), (*picked)[0], (*picked)[1]));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        double theta = 0.0, phi = 0.0;
        if (!result || !result->error.empty() ||
            !direction_at(result->scene, map_layout(result->scene, QRectF(rect())), e->position(), theta, phi)) {
            setToolTip(QString());
            if (on_hover) on_hover(QString());
            return;
        }
        // The nearest small-index direct axis and face normal of the pointed direction,
        // with their angles to it: the axes a person can mount.
        const Vec3d v = unit_vector(theta, phi);
        const NearestAxes& near = nearest(result->cell);
        const Nearest d = near.direct(v), f = near.reciprocal(v);
        // The tooltip keeps the real-valued [uvw] of the grid direction shown there.
        double t = theta, p = phi;
        grid_direction(result->scene.hemisphere.step, t, p);
        setToolTip(QString("Grid direction theta %1\u00b0 phi %2\u00b0: %3")
                       .arg(t)
                       .arg(p)
                       .arg(QString::fromStdString(axis_text(direction_axis(Frame(result->cell), t, p)))));
        if (on_hover)
            on_hover(QString("theta %1\u00b0  phi %2\u00b0   nearest %3 %4\u00b0  %5 %6\u00b0   complete %7 %")
                         .arg(theta, 0, 'f', 1)
                         .arg(phi, 0, 'f', 1)
                         .arg(QString::fromStdString(index_text(d.axis)))
                         .arg(d.angle, 0, 'f', 1)
                         .arg(QString::fromStdString(index_text(f.axis)))
                         .arg(f.angle, 0, 'f', 1)
                         .arg(result->scene.value_at(theta, phi), 0, 'f', 2));
    }
    void mousePressEvent(QMouseEvent* e) override { pointed(e, on_click); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { pointed(e, on_double_click); }

private:
    // A dashed ring, black on white, that no mark of the picture uses.
    static void draw_picked(QPainter& p, const QPointF& at) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 3.0));
        p.drawEllipse(at, 10.0, 10.0);
        p.setPen(QPen(Qt::black, 1.5, Qt::DashLine));
        p.drawEllipse(at, 10.0, 10.0);
    }

    // Hands the direction under a left click to `to`; nothing outside the map.
    void pointed(const QMouseEvent* e, const std::function<void(double, double)>& to) {
        double theta = 0.0, phi = 0.0;
        if (e->button() != Qt::LeftButton || !result || !result->error.empty() ||
            !direction_at(result->scene, map_layout(result->scene, QRectF(rect())), e->position(), theta, phi))
            return;
        if (to) to(theta, phi);
    }
};

class PlanWindow : public QWidget {
public:
    PlanWindow(DialogRecord& dialog, QWidget* parent) : QWidget(parent, Qt::Window), dialog_(dialog) {
        setObjectName(kWindowName);
        setWindowTitle("Zenvoral \u2013 Plan");
        message_ = new QLabel;
        message_->setObjectName("planMessage");
        message_->setWordWrap(true);
        hover_ = new QLabel(" ");
        hover_->setObjectName("planHover");
        view_ = new MapView(this);
        view_->setObjectName("planMap");
        view_->setMinimumSize(260, 220);
        cancel_button_ = new QPushButton("Cancel");
        cancel_button_->setObjectName("planCancel");
        cancel_button_->setToolTip("Stop this calculation");
        cancel_button_->hide();
        auto* left = new QVBoxLayout;
        left->addWidget(view_, 1);
        left->addWidget(hover_);
        left->addLayout(make_axis_row());
        auto* top = new QHBoxLayout(this);
        top->addLayout(left, 3);
        top->addLayout(make_side(), 2);
        pool_.setMaxThreadCount(1);
        watch_edits();
        connect_actions();
        restore_state();
        start();
    }

    const MapScene* scene() const { return result_ && result_->error.empty() ? &result_->scene : nullptr; }

    ~PlanWindow() override {
        *alive_ = false;
        if (cancel_) *cancel_ = true;
        pool_.waitForDone();
        save_state();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // The dialog shows a chosen input file's path in its name's tooltip.
        if (watched == input_label_ && e->type() == QEvent::ToolTipChange) timer_.start();
        auto* table = qobject_cast<QTableWidget*>(watched);
        if (table != nullptr && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) &&
            static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
            if (e->type() == QEvent::KeyPress) copy_rows(table);
            e->accept();
            return true;
        }
        return QWidget::eventFilter(watched, e);
    }

    void hideEvent(QHideEvent* e) override {
        save_state();
        QWidget::hideEvent(e);
    }

private:
    // The window's own fields in two columns, so that the window fits a small screen at
    // any scale, and the metric check under them.
    QGridLayout* make_fields() {
        sg_ = new QLineEdit("P1");
        sg_->setObjectName("planSpaceGroup");
        sg_->setToolTip("Space group: Hermann-Mauguin symbol (P21/c, P 1 21/c 1, R-3c:H), Hall symbol or number");
        dmin_ = new QLineEdit;
        dmin_->setObjectName("planDmin");
        dmin_->setPlaceholderText("the cell's limit");
        dmin_->setToolTip("Resolution limit d_min in \u00c5; empty: lambda / (2 sin Psi max)");
        step_ = new QComboBox;
        step_->setObjectName("planStep");
        for (const char* s : {"2", "1", "0.5", "5"}) step_->addItem(QString(s) + "\u00b0", QString(s));
        projection_ = new QComboBox;
        projection_->setObjectName("planProjection");
        projection_->addItem("stereographic");
        projection_->addItem("equal-area");
        tilt_ = new QLineEdit;
        tilt_->setObjectName("planTilt");
        tilt_->setPlaceholderText("none");
        tilt_->setToolTip(
            "Misalignment cone's half angle in degrees (0.01 to 45): the ranking also gives the worst "
            "and the mean completeness within it; empty: none");
        friedel_ = new QComboBox;
        friedel_->setObjectName("planFriedel");
        friedel_->addItem("merge", "merge");
        friedel_->addItem("separate", "separate");
        friedel_->setToolTip("merge: Friedel mates together; separate: apart");
        region_ = new QComboBox;
        region_->setObjectName("planRegion");
        region_->addItem("unique", "unique");
        region_->addItem("sphere", "sphere");
        region_->setToolTip(
            "Where the best and worst directions are sought: unique, the directions distinct under "
            "the Laue class; sphere, every grid point");
        max_index_ = new QSpinBox;
        max_index_->setObjectName("planMaxIndex");
        max_index_->setRange(1, 12);
        max_index_->setValue(kDefaultMaxIndex);
        max_index_->setToolTip("Largest index of the ranked faces and directions");
        auto* form = new QGridLayout;
        const std::pair<const char*, QWidget*> fields[] = {{"Space group", sg_},          {"d min (\u00c5)", dmin_},
                                                           {"Grid step", step_},          {"Projection", projection_},
                                                           {"Tilt cone (\u00b0)", tilt_}, {"Max index", max_index_},
                                                           {"Friedel mates", friedel_},   {"Region", region_}};
        for (int i = 0; i < static_cast<int>(std::size(fields)); ++i) {
            form->addWidget(new QLabel(fields[i].first), i / 2, (i % 2) * 2);
            form->addWidget(fields[i].second, i / 2, (i % 2) * 2 + 1);
        }
        form->addWidget(make_metric_box(), static_cast<int>(std::size(fields)) / 2, 0, 1, 4);
        return form;
    }

    // The shell table (its last row the total) and the ranking of faces and directions.
    void make_tables() {
        shells_ = new QTableWidget(0, 5);
        shells_->setObjectName("planShells");
        shells_->setHorizontalHeaderLabels(
            {"d max (\u00c5)", "d min (\u00c5)", "sphere", "accessible", "complete (%)"});
        shells_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        shells_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        // The rows are numbered from the largest spacing, the last one "total".
        shells_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        shells_->verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fit_columns(shells_);
        faces_ = new QTableWidget(0, 4);
        faces_->setObjectName("planFaces");
        faces_->verticalHeader()->hide();
        faces_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        faces_->setSelectionBehavior(QAbstractItemView::SelectRows);
        faces_->setSelectionMode(QAbstractItemView::SingleSelection);
        faces_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        faces_->setToolTip(
            "A click picks a row's axis (ringed on the map); Use this axis or a double-click puts it "
            "into the dialog");
        set_ranking_header(false);
    }

    // Right of the map: the fields, the two tables with the input file's counts
    // between them, and the buttons of the axis from data, the picture and the tables.
    QVBoxLayout* make_side() {
        make_tables();
        auto* side = new QVBoxLayout;
        side->addLayout(make_fields());
        side->addWidget(new QLabel("Shells for the dialog's axis"));
        side->addWidget(shells_, 2);
        side->addWidget(make_observed_label());
        side->addWidget(new QLabel("Faces and directions, best first (each axis exactly)"));
        side->addWidget(faces_, 3);
        from_data_ = new QPushButton("Axis from data");
        from_data_->setObjectName("planFromData");
        from_data_->setToolTip(
            "The load axis read from the input file's direction cosines: the nearest "
            "small-index axis goes into the dialog, in its mode");
        save_ = new QPushButton("Save picture...");
        save_->setObjectName("planSave");
        export_ = new QPushButton("Export table...");
        export_->setObjectName("planExport");
        export_->setToolTip("Both tables as tab-separated text (Ctrl+C copies the selected rows of a table)");
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(from_data_);
        buttons->addWidget(save_);
        buttons->addWidget(export_);
        side->addLayout(buttons);
        return side;
    }

    // Every edit in the dialog's parameter fields, its axis mode, its input file or the
    // window's own fields recalculates; the hover line goes stale at once and is
    // cleared until the next result refreshes it.
    void watch_edits() {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { start(); });
        const auto changed = [this] {
            hover_->setText(" ");
            timer_.start();
        };
        connect(sg_, &QLineEdit::textChanged, this, changed);
        connect(dmin_, &QLineEdit::textChanged, this, changed);
        connect(tilt_, &QLineEdit::textChanged, this, changed);
        connect(step_, &QComboBox::currentIndexChanged, this, changed);
        connect(projection_, &QComboBox::currentIndexChanged, this, changed);
        connect(friedel_, &QComboBox::currentIndexChanged, this, changed);
        connect(region_, &QComboBox::currentIndexChanged, this, changed);
        connect(max_index_, &QSpinBox::valueChanged, this, changed);
        connect(metric_, &QCheckBox::toggled, this, changed);
        for (int id : kFieldIds)
            if (auto* edit = qobject_cast<QLineEdit*>(dialog_control(dialog_, id)))
                connect(edit, &QLineEdit::textChanged, this, changed);
        for (int id : {kIdDirectAxis, kIdReciprocalAxis})
            if (auto* radio = qobject_cast<QRadioButton*>(dialog_control(dialog_, id)))
                connect(radio, &QRadioButton::toggled, this, changed);
        watch_input(changed);
    }

    // The map's clicks, the ranking's rows, the buttons and the keys.
    void connect_actions() {
        view_->on_hover = [this](const QString& s) { hover_->setText(s.isEmpty() ? " " : s); };
        view_->on_click = [this](double theta, double phi) { pick_direction(theta, phi); };
        view_->on_double_click = [this](double theta, double phi) {
            pick_direction(theta, phi);
            use_picked();
        };
        // A row, like the map, is only picked by a click (a click that gives the window
        // the focus must not change the dialog); a double-click takes it.
        connect(faces_, &QTableWidget::cellClicked, this, [this](int row, int) { pick_row(row); });
        connect(faces_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
            pick_row(row);
            use_picked();
        });
        connect(from_data_, &QPushButton::clicked, this, [this] { axis_from_data(); });
        connect(save_, &QPushButton::clicked, this, [this] { save_picture(); });
        connect(export_, &QPushButton::clicked, this, [this] { export_tables(); });
        connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_calculation(); });
        auto* close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(close_key, &QShortcut::activated, this, &QWidget::close);
        // Ctrl+Z takes back the last axis this window gave the dialog (in a field of
        // the window the field's own undo comes first).
        auto* undo_key = new QShortcut(QKeySequence::Undo, this);
        connect(undo_key, &QShortcut::activated, this, [this] { undo_axis(); });
        // Ctrl+C in a table copies its rows (the view alone would copy one cell).
        shells_->installEventFilter(this);
        faces_->installEventFilter(this);
    }

    // A table at least as wide as its columns (each the wider of its header and its
    // cells), its row labels and its scroll bar: no column is ever hidden.
    static void fit_columns(QTableWidget* t) {
        int width = 2 * t->frameWidth() + t->verticalScrollBar()->sizeHint().width();
        t->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
        for (int c = 0; c < t->columnCount(); ++c)
            width += std::max(t->horizontalHeader()->sectionSizeHint(c), t->horizontalHeader()->sectionSize(c));
        if (!t->verticalHeader()->isHidden()) width += t->verticalHeader()->sizeHint().width();
        t->setMinimumWidth(width);
    }

    // The metric check of the batch command (on unless --no-metric-check), in the
    // window's words.
    QWidget* make_metric_box() {
        metric_ = new QCheckBox("Metric check");
        metric_->setObjectName("planMetricCheck");
        metric_->setChecked(true);
        metric_->setToolTip(
            "The cell must have the space group's symmetry (its edges within 0.1 % and its angles within "
            "0.1\u00b0 of the group's mean metric); untick to plan in the group regardless (a "
            "pseudo-symmetric setting chosen on purpose)");
        return metric_;
    }

    // How complete the dialog's input file is, as complete INPUT counts it; hidden
    // while the dialog has no input file.
    QLabel* make_observed_label() {
        observed_ = new QLabel;
        observed_->setObjectName("planObserved");
        observed_->setWordWrap(true);
        observed_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        observed_->hide();
        return observed_;
    }

    // Under the map and its hover line: the message line, the buttons that take the
    // picked direction and take an axis back, and Cancel.
    QHBoxLayout* make_axis_row() {
        use_axis_ = new QPushButton("Use this axis");
        use_axis_->setObjectName("planUseAxis");
        use_axis_->setToolTip(
            "Puts the small-index axis nearest the direction clicked on the map, or the axis of the "
            "row clicked in the ranking, into the dialog (a double-click does the same)");
        undo_axis_ = new QPushButton("Undo axis");
        undo_axis_->setObjectName("planUndoAxis");
        connect(use_axis_, &QPushButton::clicked, this, [this] { use_picked(); });
        connect(undo_axis_, &QPushButton::clicked, this, [this] { undo_axis(); });
        auto* row = new QHBoxLayout;
        row->addWidget(message_, 1);
        row->addWidget(use_axis_);
        row->addWidget(undo_axis_);
        row->addWidget(cancel_button_);
        update_axis_buttons();
        return row;
    }

    // A new input file (its path in the name's tooltip) or Generate data recalculates.
    template <class Changed>
    void watch_input(const Changed& changed) {
        input_label_ = dialog_control(dialog_, kIdInputName);
        if (input_label_ != nullptr) input_label_->installEventFilter(this);
        if (auto* generate = qobject_cast<QAbstractButton*>(dialog_control(dialog_, kIdGenerate)))
            connect(generate, &QAbstractButton::toggled, this, changed);
    }

    // The dialog's input file, or empty while none is chosen or the data are generated.
    std::string dialog_input() {
        auto* label = qobject_cast<QLabel*>(dialog_control(dialog_, kIdInputName));
        if (label == nullptr || DIALOG_GET_CHECKED(dialog_, kIdGenerate) ||
            label->text() == QString::fromUtf8(kNoFile.data(), kNoFile.size()))
            return {};
        return label->toolTip().toStdString();
    }

    // The observed counts of the input file for the dialog's axis, as complete INPUT
    // gives them in its total row.
    void show_observed(const PlanResult& r) {
        observed_->setVisible(!r.input.empty() && r.error.empty());
        if (r.input.empty()) return;
        const QString name = QFileInfo(QString::fromStdString(r.input)).fileName();
        if (!r.observed_error.empty()) {
            observed_->setText(QString("Input %1: %2").arg(name, QString::fromStdString(r.observed_error)));
            observed_->setToolTip(QString::fromStdString(r.input));
            return;
        }
        const ShellRow& t = r.shells.total;
        QString text = QString(
                           "Input %1: %2 observed (%3 % of the sphere), %4 accessible (%5 % of the "
                           "accessible), %6 outside the axis's reach")
                           .arg(name)
                           .arg(t.observed)
                           .arg(percent(t.observed, t.sphere), 0, 'f', 2)
                           .arg(t.observed_accessible)
                           .arg(percent(t.observed_accessible, t.accessible), 0, 'f', 2)
                           .arg(t.observed_outside);
        if (r.twin) text += "; a twin file: domain 1 only";
        observed_->setToolTip(
            QString("The unique reflections of %1 in this sphere, as complete INPUT counts them: observed; observed "
                    "and accessible for the dialog's axis; observed outside the accessible set (%2 % of the "
                    "observed), which cannot have been measured through the cell's opening along this axis (the "
                    "cell body, or another axis)")
                .arg(QString::fromStdString(r.input))
                .arg(percent(t.observed_outside, t.observed), 0, 'f', 2) +
            (r.twin ? ". A twin file (HKLF 5): only its domain-1 records (batch 1 or -1) count" : ""));
        observed_->setText(text);
    }

    // The dialog's parameters and this window's, read and checked as one request, or
    // false with the words of the refusal.
    bool inputs(Inputs& in, QString& why) {
        RunState trial;
        std::string refused, reason;
        if (!read_parameters(dialog_, trial, refused, &reason)) {
            why = QString::fromStdString(reason.empty() ? refused : refused + " (" + reason + ")");
            return false;
        }
        PlanRequest& q = in.request;
        q.setup.wave = trial.PARAMS.WAVE;
        q.setup.psimax = trial.PARAMS.PSIMAX;
        q.setup.psimax_source = trial.SIDES.PSIMAX_SOURCE;
        q.setup.psimax_detector = trial.SIDES.PSIMAX_DETECTOR;
        q.setup.cell = trial.CELL.CELL;
        q.has_axis = true;
        q.axis.reciprocal = trial.FLAGS.IHKL != 0;
        q.axis.v = trial.PARAMS.UVW;
        q.setup.space_group = sg_->text().trimmed().toStdString();
        const std::string d = dmin_->text().trimmed().toStdString();
        if (!d.empty()) {
            try {
                q.setup.dmin = dmin_value(d, "d min");
            } catch (const PlanError& e) {
                why = QString::fromStdString(e.what());
                return false;
            }
            q.dmin_name = "d min";
            q.dmin_text = d;
        }
        q.step = step_->currentData().toString().toDouble();
        q.check_metric = metric_->isChecked();
        q.metric_override = "untick Metric check";
        q.dmin_advice = "fill in d min, or raise Psi max in the dialog";
        in.equal_area = projection_->currentIndex() == 1;
        in.input = dialog_input();
        if (!window_inputs(in, why)) return false;
        const Status st = check_request(q);
        if (!st.ok()) {
            why = refusal_words(st);
            return false;
        }
        return true;
    }

    // The window's options of the ranking and the map, as the batch command reads them.
    bool window_inputs(Inputs& in, QString& why) {
        in.request.setup.friedel_merge = friedel_->currentData().toString() != "separate";
        in.region = region_->currentData().toString() == "sphere" ? Region::Sphere : Region::Unique;
        in.max_index = max_index_->value();
        const std::string tilt = tilt_->text().trimmed().toStdString();
        try {
            in.tilt = tilt.empty() ? 0.0 : tilt_value(tilt, "Tilt cone");
        } catch (const PlanError& e) {
            why = QString::fromStdString(e.what());
            return false;
        }
        return true;
    }

    // Stops the calculation that runs, if any, and starts one for the fields as they
    // are now. The pool has one thread: the stopped calculation ends at its next
    // look at the flag, and the new one starts after it.
    void start() {
        if (cancel_) *cancel_ = true;
        cancel_.reset();
        // A direction picked on the map belongs to the map that was shown.
        forget_pick();
        Inputs in;
        const std::uint64_t generation = ++generation_;
        QString why;
        if (!inputs(in, why)) {
            show_refusal(why);
            return;
        }
        const double seconds = expected_seconds(in);
        const SphereEstimate size = estimate_sphere(in.request.setup);
        message_->setText(seconds > 1.0 ? QString("calculating ... (about %1 s; about %2 unique reflections, %3 MB)")
                                              .arg(seconds, 0, 'f', 0)
                                              .arg(size.unique, 0, 'g', 3)
                                              .arg(size.bytes / 1e6, 0, 'f', 0)
                                        : QString("calculating ..."));
        cancel_button_->setVisible(seconds > 1.0);
        auto cancel = std::make_shared<CancelFlag>(false);
        cancel_ = cancel;
        std::shared_ptr<std::atomic<bool>> alive = alive_;
        QPointer<PlanWindow> self(this);
        pool_.start([in, generation, alive, self, cancel] {
            if (*cancel) return;
            calculate(in, generation, *cancel, [alive, self](std::shared_ptr<PlanResult> r) {
                // Back on the GUI thread through the application object, which outlives
                // every window; a closed window or a newer edit drops the result.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [r, alive, self] {
                        if (*alive && self) self->show_result(r);
                    },
                    Qt::QueuedConnection);
            });
        });
    }

    // A refused request: its words, and nothing of an earlier result that no longer
    // belongs to the fields.
    void show_refusal(const QString& why) {
        cancel_button_->hide();
        auto r = std::make_shared<PlanResult>();
        r->generation = generation_;
        r->error = why.toStdString();
        show_result(r);
    }

    void cancel_calculation() {
        if (cancel_) *cancel_ = true;
        cancel_.reset();
        ++generation_;
        cancel_button_->hide();
        message_->setText("Calculation cancelled; change a value to calculate again.");
    }

    void show_result(const std::shared_ptr<PlanResult>& r) {
        if (r->generation != generation_) return;
        if (!r->coarse) cancel_button_->hide();
        result_ = r;
        view_->result = r;
        view_->update();
        refresh_hover();
        show_observed(*r);
        update_axis_buttons();
        if (!r->error.empty()) {
            message_->setText(QString::fromStdString(r->error));
            shells_->setRowCount(0);
            faces_->setRowCount(0);
            ranked_.clear();
            return;
        }
        message_->setText(
            // No line break between a number and its unit (non-breaking spaces).
            QString("%1 unique reflections; axis %2: %3 accessible (%4\u00a0%); d\u00a0min %5\u00a0\u00c5")
                .arg(r->sphere)
                .arg(QString::fromStdString(axis_text(r->axis)))
                .arg(r->shells.total.accessible)
                .arg(percent(r->shells.total.accessible, r->shells.total.sphere), 0, 'f', 2)
                .arg(r->shells.total.d_min, 0, 'f', 4) +
            (r->coarse ? QString("; map on a %1\u00b0 grid, refining ...").arg(r->scene.hemisphere.step) : QString()));
        const auto item = [](const QString& s) {
            auto* it = new QTableWidgetItem(s);
            it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            return it;
        };
        std::vector<ShellRow> rows = r->shells.shells;
        rows.push_back(r->shells.total);
        shells_->setRowCount(static_cast<int>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ShellRow& s = rows[i];
            const int row = static_cast<int>(i);
            shells_->setItem(row, 0, item(QString::number(s.d_max, 'f', 3)));
            shells_->setItem(row, 1, item(QString::number(s.d_min, 'f', 3)));
            shells_->setItem(row, 2, item(QString::number(s.sphere)));
            shells_->setItem(row, 3, item(QString::number(s.accessible)));
            shells_->setItem(row, 4, item(QString::number(percent(s.accessible, s.sphere), 'f', 2)));
            shells_->setVerticalHeaderItem(
                row, new QTableWidgetItem(i + 1 < rows.size() ? QString::number(i + 1) : QString("total")));
        }
        fit_columns(shells_);
        show_ranking(*r);
        // After an axis taken from the map, the message keeps saying which it was; a
        // picked direction (on the coarse map, refined since) is still named.
        message_->setText(message_->text() + taken_note(r->axis) + pick_note());
    }

    void set_ranking_header(bool tilt) {
        // The cone's columns head in two lines, so that the table keeps to the window's
        // side at any scale.
        QStringList h{"axis", "kind", "accessible", "complete (%)"};
        if (tilt)
            h << "worst in\ncone (%)"
              << "mean in\ncone (%)";
        faces_->setColumnCount(static_cast<int>(h.size()));
        faces_->setHorizontalHeaderLabels(h);
    }

    // Faces and directions in one ranking; the row of the dialog's axis selected (none
    // when the axis is not in the table).
    void show_ranking(const PlanResult& r) {
        const auto item = [](const QString& s) {
            auto* it = new QTableWidgetItem(s);
            it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            return it;
        };
        ranked_ = r.ranked;
        set_ranking_header(r.tilt);
        faces_->setRowCount(static_cast<int>(ranked_.size()));
        const auto sphere = static_cast<std::int64_t>(r.sphere);
        for (std::size_t i = 0; i < ranked_.size(); ++i) {
            const Ranked& x = ranked_[i];
            const int row = static_cast<int>(i);
            faces_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(index_text(x.axis))));
            faces_->setItem(row, 1, new QTableWidgetItem(x.axis.reciprocal ? "face" : "direction"));
            faces_->setItem(row, 2, item(QString::number(x.accessible)));
            faces_->setItem(row, 3, item(QString::number(percent(x.accessible, sphere), 'f', 2)));
            if (r.tilt) {
                faces_->setItem(row, 4, item(QString::number(x.tilt_worst, 'f', 2)));
                faces_->setItem(row, 5, item(QString::number(x.tilt_mean, 'f', 2)));
            }
        }
        fit_columns(faces_);
        faces_->clearSelection();
        faces_->setCurrentItem(nullptr);
        for (std::size_t i = 0; i < ranked_.size(); ++i)
            if (same_axis(ranked_[i].axis, r.axis)) {
                faces_->selectRow(static_cast<int>(i));
                break;
            }
    }

    // The hover line for where the mouse now is (a result changes what it says), or
    // cleared when the mouse is not over the map.
    void refresh_hover() {
        hover_->setText(" ");
        if (!view_->underMouse()) return;
        const QPointF at = view_->mapFromGlobal(QCursor::pos());
        QMouseEvent move(QEvent::MouseMove, at, view_->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view_, &move);
    }

    // Puts an axis into the dialog's fields and mode; the dialog's edits then
    // recalculate this window.
    void put_axis(const Axis& a) {
        const int mode = a.reciprocal ? kIdReciprocalAxis : kIdDirectAxis;
        DIALOG_SET_CHECKED(dialog_, kIdDirectAxis, !a.reciprocal);
        DIALOG_SET_CHECKED(dialog_, kIdReciprocalAxis, a.reciprocal);
        MANAGEAXIS(dialog_, mode, kClicked);
        for (int i = 0; i < 3; ++i)
            DIALOG_SET_TEXT(dialog_, kIdAxis1 + i, axis_field_text(a.v[static_cast<std::size_t>(i)]));
    }

    // The load axis of the chosen input file, read from its direction cosines with the
    // dialog's cell and wavelength: the nearest small-index axis in the dialog's mode
    // goes into its fields, and both status lines say how far it lies from the axis
    // the beams point to.
    void axis_from_data() {
        QWidget* control = dialog_control(dialog_, kIdInputName);
        auto* label = qobject_cast<QLabel*>(control);
        const QString path = control != nullptr ? control->toolTip() : QString();
        if (label == nullptr || path.isEmpty() || label->text() == QString::fromUtf8(kNoFile.data(), kNoFile.size())) {
            message_->setText("Choose an input file with direction cosines first.");
            return;
        }
        RunState trial;
        std::string refused, why;
        if (!read_parameters(dialog_, trial, refused, &why)) {
            message_->setText(QString::fromStdString(refused + (why.empty() ? "" : ": " + why)));
            return;
        }
        // The axis job reads every file the batch command's axis reads: a SHELX file
        // with cosines, a CIF holding one, an XDS_ASCII or INTEGRATE.HKL file, an
        // unmerged MTZ file.
        JobRequest job;
        job.kind = JobKind::Axis;
        job.input = path.toStdString();
        job.state = trial;
        job.given = GivenParameters{true, true, false, false, false, {}};
        job.quiet = true;
        QuietStatus quiet;
        DialogJobSink sink(quiet);
        const JobResult r = execute_axis(job, sink);
        if (r.status != JobStatus::Completed) {
            message_->setText(QString::fromStdString(r.why));
            return;
        }
        if (r.loadings.size() != 1) {
            message_->setText(QString::fromStdString(
                job.input + " holds " + std::to_string(r.loadings.size()) +
                " loadings, each with its own axis: the map takes one (the batch command's axis lists them)"));
            return;
        }
        const MeasuredAxis& m = r.loadings.front().axis;
        const bool reciprocal = DIALOG_GET_CHECKED(dialog_, kIdReciprocalAxis);
        const Nearest& n = reciprocal ? m.hkl_nearest : m.uvw_nearest;
        take_axis(n.axis);
        char deg[32];
        std::snprintf(deg, sizeof deg, "%.2f", n.angle);
        WLINE(dialog_, "AXIS FROM DATA: " + axis_text(n.axis) + ", " + deg + " DEG FROM THE MEASURED AXIS");
        message_->setText(QString::fromStdString(axis_text(n.axis) + " from the input file's beams: " + deg +
                                                 "\u00b0 from the axis they point to"));
    }

    // The small-index axis nearest a direction of the map, in the dialog's mode (direct
    // axis [uvw] or face normal (hkl)): whole indices, the axis a person can mount.
    Nearest nearest_of_mode(double theta, double phi) {
        const bool reciprocal = DIALOG_GET_CHECKED(dialog_, kIdReciprocalAxis);
        return nearest(result_->cell).of_kind(unit_vector(theta, phi), reciprocal);
    }

    // A click on the map only picks its direction (a click that gives the window the
    // focus must not change the dialog): the message line names the axis it would
    // give, which "Use this axis" or a double-click then takes.
    void pick_direction(double theta, double phi) {
        if (!result_ || !result_->error.empty()) return;
        picked_ = std::array<double, 2>{theta, phi};
        message_->setText(pick_note().mid(2));
        update_axis_buttons();
        // The ring goes on the picked axis itself, which the message names.
        const Nearest n = nearest_of_mode(theta, phi);
        std::array<double, 2> at{};
        angles(Frame(result_->cell).direction(n.axis), at[0], at[1]);
        upper(at[0], at[1]);
        view_->picked = at;
        view_->update();
    }

    // A click on a row of the ranking picks its axis, which the map rings and which
    // "Use this axis" or a double-click then takes, as a picked direction of the map.
    void pick_row(int row) {
        if (row < 0 || static_cast<std::size_t>(row) >= ranked_.size() || !result_ || !result_->error.empty()) return;
        forget_pick();
        const Axis& a = ranked_[static_cast<std::size_t>(row)].axis;
        picked_row_ = a;
        message_->setText(pick_note().mid(2));
        update_axis_buttons();
        std::array<double, 2> at{};
        angles(Frame(result_->cell).direction(a), at[0], at[1]);
        upper(at[0], at[1]);
        view_->picked = at;
        view_->update();
    }

    // "; picked [1 0 3], 0.8° from the clicked direction: ..." (or "picked (1 1 0) in
    // the ranking: ...") while an axis is picked and not taken, else empty.
    QString pick_note() {
        if (!result_ || !result_->error.empty()) return QString();
        if (picked_row_)
            return QString("; picked %1 in the ranking: Use this axis (or a double-click) takes it")
                .arg(QString::fromStdString(index_text(*picked_row_)));
        if (!picked_) return QString();
        const Nearest n = nearest_of_mode((*picked_)[0], (*picked_)[1]);
        return QString("; picked %1, %2° from the clicked direction: Use this axis (or a double-click) takes it")
            .arg(QString::fromStdString(index_text(n.axis)))
            .arg(n.angle, 0, 'f', 1);
    }

    // The picked direction's small-index axis, in the dialog's mode as it is now, goes
    // into the dialog; the message line says which and how far it lies from the
    // clicked direction.
    void use_picked() {
        if ((!picked_ && !picked_row_) || !result_ || !result_->error.empty()) return;
        const bool from_map = !picked_row_;
        const Nearest n = from_map ? nearest_of_mode((*picked_)[0], (*picked_)[1]) : Nearest{*picked_row_, 0.0};
        forget_pick();
        take_axis(n.axis);
        taken_ = n;
        taken_from_map_ = from_map;
        message_->setText(taken_note(n.axis).mid(2));
    }

    // The dialog's axis as its fields hold it (mode and the three texts as typed), to
    // be put back by Undo axis exactly as it was.
    struct AxisFields {
        bool reciprocal = false;
        std::array<QString, 3> text;
    };
    AxisFields axis_fields() {
        AxisFields f;
        f.reciprocal = DIALOG_GET_CHECKED(dialog_, kIdReciprocalAxis);
        for (std::size_t i = 0; i < 3; ++i)
            if (auto* edit = qobject_cast<QLineEdit*>(dialog_control(dialog_, kIdAxis1 + static_cast<int>(i))))
                f.text[i] = edit->text();
        return f;
    }
    static QString fields_text(const AxisFields& f) {
        QStringList parts;
        for (const QString& t : f.text) parts << t.trimmed();
        return (f.reciprocal ? "(" : "[") + parts.join(' ') + (f.reciprocal ? ")" : "]");
    }

    // Every axis the window gives the dialog (map, ranking, input file's beams) goes
    // through here: the axis it replaces is kept, so that Undo axis (Ctrl+Z) brings it
    // back, one step per take.
    void take_axis(const Axis& a) {
        const AxisFields before = axis_fields();
        put_axis(a);
        const AxisFields after = axis_fields();
        if (before.reciprocal != after.reciprocal || before.text != after.text) undo_.push_back(before);
        update_axis_buttons();
    }

    void undo_axis() {
        if (undo_.empty()) return;
        const AxisFields f = undo_.back();
        undo_.pop_back();
        forget_pick();
        taken_.reset();
        const int mode = f.reciprocal ? kIdReciprocalAxis : kIdDirectAxis;
        DIALOG_SET_CHECKED(dialog_, kIdDirectAxis, !f.reciprocal);
        DIALOG_SET_CHECKED(dialog_, kIdReciprocalAxis, f.reciprocal);
        MANAGEAXIS(dialog_, mode, kClicked);
        for (std::size_t i = 0; i < 3; ++i)
            if (auto* edit = qobject_cast<QLineEdit*>(dialog_control(dialog_, kIdAxis1 + static_cast<int>(i))))
                edit->setText(f.text[i]);
        update_axis_buttons();
        message_->setText("axis back to " + fields_text(f));
    }

    void forget_pick() {
        picked_.reset();
        picked_row_.reset();
        view_->picked.reset();
        view_->update();
        update_axis_buttons();
    }

    void update_axis_buttons() {
        use_axis_->setEnabled((picked_ || picked_row_) && result_ && result_->error.empty());
        undo_axis_->setEnabled(!undo_.empty());
        undo_axis_->setToolTip(undo_.empty()
                                   ? QString("Takes back an axis this window gave the dialog (Ctrl+Z)")
                                   : "Puts the dialog's axis back to " + fields_text(undo_.back()) + " (Ctrl+Z)");
    }

    // "; [1 0 3] taken from the map: 0.8° from the clicked direction" while the
    // dialog's axis is the one taken, else empty.
    QString taken_note(const Axis& axis) const {
        if (!taken_ || taken_->axis.reciprocal != axis.reciprocal || taken_->axis.v != axis.v) return QString();
        if (!taken_from_map_)
            return QString("; %1 taken from the ranking").arg(QString::fromStdString(index_text(taken_->axis)));
        return QString("; %1 taken from the map: %2\u00b0 from the clicked direction")
            .arg(QString::fromStdString(index_text(taken_->axis)))
            .arg(taken_->angle, 0, 'f', 1);
    }

    // A file name from the save dialog, started in the folder last used for `folder_key`
    // (which then remembers this one); empty when the user cancels.
    // A name typed without an extension gets the one of the filter shown (its first
    // pattern), as the dialog's own save dialog adds one.
    QString ask_save_path(const QString& title, const char* folder_key, const QString& name, const QString& filters) {
        QSettings settings;
        const QString folder = settings.value(key(folder_key)).toString();
        QString filter;
        QString path = QFileDialog::getSaveFileName(this, title, QDir(folder).filePath(name), filters, &filter);
        if (path.isEmpty()) return path;
        if (QFileInfo(path).suffix().isEmpty()) path += default_suffix(filter.isEmpty() ? filters : filter);
        settings.setValue(key(folder_key), QFileInfo(path).absolutePath());
        return path;
    }

    // ".png" of "PNG picture (*.png);;SVG picture (*.svg)": the first pattern's ending.
    static QString default_suffix(const QString& filter) {
        const qsizetype at = filter.indexOf("*.");
        if (at < 0) return QString();
        qsizetype end = at + 1;
        while (end < filter.size() && (filter[end].isLetterOrNumber() || filter[end] == '.')) ++end;
        return filter.mid(at + 1, end - at - 1);
    }

    // Why there is nothing to save or export yet, or empty when there is: the words of
    // a refusal stay visible, after what could not be done.
    QString nothing_yet(const QString& what) const {
        if (!result_) return what + ": the map is still being calculated";
        if (!result_->error.empty()) return what + " without a map: " + QString::fromStdString(result_->error);
        return QString();
    }

    void save_picture() {
        if (const QString why = nothing_yet("No picture to save"); !why.isEmpty()) {
            message_->setText(why);
            return;
        }
        const QString path =
            ask_save_path("Save picture", "pictureFolder", "map.png", "PNG picture (*.png);;SVG picture (*.svg)");
        if (path.isEmpty()) return;
        QString why;
        if (!save_map(result_->scene, path, why)) {
            message_->setText(why);
            return;
        }
        message_->setText("picture written to " + path);
    }

    // Both tables as a TSV file, lines ended in CR LF, in the folder last used.
    void export_tables() {
        QString why = nothing_yet("No tables to export");
        if (why.isEmpty() && result_->coarse) why = "No tables to export yet: the ranking follows the refined map";
        if (!why.isEmpty()) {
            message_->setText(why);
            return;
        }
        const QString path =
            ask_save_path("Export table", "tableFolder", "plan.tsv", "Tab-separated tables (*.tsv *.txt)");
        if (path.isEmpty()) return;
        const std::string text = tables_tsv(*result_, "\r\n");
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
            !file.commit()) {
            message_->setText("cannot write table " + path + ": " + file.errorString());
            return;
        }
        message_->setText("tables written to " + path);
    }

    // Ctrl+C: the selected rows of a table (all rows when none is selected) as
    // tab-separated text with the header line.
    void copy_rows(QTableWidget* t) {
        // The shells' row labels (their numbers and "total") as a first column.
        const bool labels = !t->verticalHeader()->isHidden();
        QString out = labels ? "shell\t" : "";
        for (int c = 0; c < t->columnCount(); ++c)
            out += (c ? "\t" : "") + t->horizontalHeaderItem(c)->text().replace('\n', ' ');
        out += "\n";
        const bool some = !t->selectionModel()->selectedRows().isEmpty();
        for (int row = 0; row < t->rowCount(); ++row) {
            if (some && !t->selectionModel()->isRowSelected(row, {})) continue;
            if (labels) out += (t->verticalHeaderItem(row) ? t->verticalHeaderItem(row)->text() : QString()) + "\t";
            for (int c = 0; c < t->columnCount(); ++c)
                out += (c ? "\t" : "") + (t->item(row, c) ? t->item(row, c)->text() : QString());
            out += "\n";
        }
        QApplication::clipboard()->setText(out);
    }

    static QString key(const char* name) { return QString(kWindowName) + "/" + name; }

    // The window's own fields and geometry, kept between sessions.
    void save_state() {
        QSettings settings;
        settings.setValue(key("spaceGroup"), sg_->text());
        settings.setValue(key("dmin"), dmin_->text());
        settings.setValue(key("step"), step_->currentData());
        settings.setValue(key("projection"), projection_->currentIndex());
        settings.setValue(key("tilt"), tilt_->text());
        settings.setValue(key("friedel"), friedel_->currentData());
        settings.setValue(key("region"), region_->currentData());
        settings.setValue(key("maxIndex"), max_index_->value());
        settings.setValue(key("metricCheck"), metric_->isChecked());
        settings.setValue(key("geometry"), saveGeometry());
    }

    void restore_state() {
        QSettings settings;
        if (settings.contains(key("spaceGroup"))) sg_->setText(settings.value(key("spaceGroup")).toString());
        dmin_->setText(settings.value(key("dmin")).toString());
        tilt_->setText(settings.value(key("tilt")).toString());
        const auto pick = [&](QComboBox* box, const char* name) {
            const int i = box->findData(settings.value(key(name)));
            if (i >= 0) box->setCurrentIndex(i);
        };
        pick(step_, "step");
        pick(friedel_, "friedel");
        pick(region_, "region");
        projection_->setCurrentIndex(std::clamp(settings.value(key("projection"), 0).toInt(), 0, 1));
        max_index_->setValue(settings.value(key("maxIndex"), 3).toInt());
        metric_->setChecked(settings.value(key("metricCheck"), true).toBool());
        const bool placed = restoreGeometry(settings.value(key("geometry")).toByteArray());
        fit_screen(!placed);
    }

    // Size and place within the screen's available area, never larger. Without a kept
    // geometry: the default size where it fits (with room for a window manager's frame),
    // centred. A kept geometry stays, shrunk and moved only as far as it must be to
    // lie within the area (the screen or its scale factor may have changed).
    void fit_screen(bool centre) {
        QWidget* anchor = parentWidget() != nullptr ? parentWidget() : this;
        const QScreen* screen = anchor->screen() != nullptr ? anchor->screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            if (centre) resize(1100, 680);
            return;
        }
        const QRect area = screen->availableGeometry();
        const QSize frame(16, 40);
        if (centre) {
            const QSize size = QSize(1100, 680).boundedTo(area.size() - frame);
            resize(size);
            move(area.center() - QPoint(size.width() / 2, size.height() / 2));
            return;
        }
        const QSize size = this->size().boundedTo(area.size() - frame);
        if (size != this->size()) resize(size);
        QPoint at = pos();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.left() + area.width() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.top() + area.height() - size.height())));
        if (at != pos()) move(at);
    }

    DialogRecord& dialog_;
    QLineEdit* sg_ = nullptr;
    QLineEdit* dmin_ = nullptr;
    QComboBox* step_ = nullptr;
    QComboBox* projection_ = nullptr;
    QLineEdit* tilt_ = nullptr;
    QComboBox* friedel_ = nullptr;
    QComboBox* region_ = nullptr;
    QSpinBox* max_index_ = nullptr;
    QCheckBox* metric_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* hover_ = nullptr;
    QLabel* observed_ = nullptr;
    QPushButton* use_axis_ = nullptr;
    QPushButton* undo_axis_ = nullptr;
    QPushButton* from_data_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* export_ = nullptr;
    QWidget* input_label_ = nullptr;
    MapView* view_ = nullptr;
    QTableWidget* shells_ = nullptr;
    QTableWidget* faces_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QTimer timer_;
    QThreadPool pool_;
    std::shared_ptr<CancelFlag> cancel_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const PlanResult> result_;
    std::vector<Ranked> ranked_;
    std::optional<Nearest> taken_;  // the last axis taken from the map or the ranking
    bool taken_from_map_ = true;
    std::optional<Axis> picked_row_;               // the axis of a row clicked, not yet taken
    std::optional<std::array<double, 2>> picked_;  // theta, phi clicked on the map, not yet taken
    std::vector<AxisFields> undo_;                 // the axes the window's takes replaced, last on top
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

void attach_plan_window(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    QWidget* generate = dialog_control(dialog, kIdGenerate);
    QWidget* select = dialog_control(dialog, kIdSelectOutput);
    QWidget* run = dialog_control(dialog, kIdRun);
    QWidget* files = dlg != nullptr ? dlg->findChild<QWidget*>("filesBox") : nullptr;
    if (dlg == nullptr || generate == nullptr || select == nullptr || run == nullptr || files == nullptr) return;
    // In the Files box, under Generate data and level with the second Select button:
    // the free space of the template. The template's own controls stay as they are.
    auto* button = new QPushButton("&Plan...", files);
    button->setObjectName("openPlan");
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::ClickFocus);
    button->setToolTip("Completeness map and face ranking for these parameters (Alt+P)");
    button->setFont(run->font());
    const QRect at(generate->x() + generate->height(), select->y(), run->width(), select->height());
    button->setGeometry(at.translated(-files->pos()));
    button->show();
    QObject::connect(button, &QPushButton::clicked, dlg, [&dialog, dlg] {
        auto* w = dlg->findChild<PlanWindow*>(kWindowName, Qt::FindDirectChildrenOnly);
        if (w == nullptr) {
            w = new PlanWindow(dialog, dlg);
            w->setAttribute(Qt::WA_DeleteOnClose);
        }
        w->show();
        w->raise();
        w->activateWindow();
    });
}

void take_space_group(DialogRecord& dialog, const std::string& symbol) {
    QSettings().setValue(QString(kWindowName) + "/spaceGroup", QString::fromStdString(symbol));
    if (QWidget* w = plan_window(dialog))
        if (auto* field = w->findChild<QLineEdit*>("planSpaceGroup")) field->setText(QString::fromStdString(symbol));
}

const plan::MapScene* plan_window_scene(QWidget* window) {
    const auto* w = dynamic_cast<const PlanWindow*>(window);
    return w != nullptr ? w->scene() : nullptr;
}

QWidget* plan_window(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    return dlg != nullptr ? dlg->findChild<QWidget*>(kWindowName, Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace zen
