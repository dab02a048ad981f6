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

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QRadioButton>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "dialog/controls.hpp"
#include "dialog/program.hpp"
#include "dialog/toolkit.hpp"
#include "editing/freeform.hpp"
#include "planning/draw/map_draw.hpp"
#include "planning/completeness.hpp"
#include "planning/directions.hpp"
#include "planning/map.hpp"
#include "planning/nearest.hpp"
#include "planning/ranking.hpp"
#include "planning/scene.hpp"
#include "planning/setup.hpp"
#include "planning/request.hpp"
#include "planning/sphere.hpp"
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
    std::size_t sphere = 0;
    std::array<float, 6> cell{};
};

struct Inputs {
    PlanRequest request;  // set-up, the dialog's axis, the grid step
    bool equal_area = false;
};

// Seconds per member tested for one direction, one thread (the engine's vector loop
// with its set-up, measured on the sphere of a 25 A cell; the map costs this times
// members times directions).
constexpr double kSecondsPerTest = 1.5e-9;
// What the first map may cost, in member tests, to be on the screen within about a
// tenth of a second; a map above it is first computed on a coarser grid.
constexpr double kFirstMapTests = 4e7;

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
    for (double coarse : {3.0, 4.0, 5.0, 6.0, 9.0, 10.0, 15.0})
        if (coarse > step && members * map_points(coarse, laue_order) <= kFirstMapTests) return coarse;
    return std::max(step, 15.0);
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
        const Map unique = compute_map(e, first, Region::Unique, threads, &cancel);
        if (cancelled(&cancel)) return;
        r->scene = map_scene(e, unique, in.equal_area, threads, &cancel);
        if (cancelled(&cancel)) return;
        r->coarse = first != step;
        r->axis = in.request.axis;
        r->shells = completeness(e, in.request.axis, {});
        r->faces = rank_axes(e, low_index_axes(sp, kDefaultMaxIndex, true), 0.0, &cancel);
        r->directions = rank_axes(e, low_index_axes(sp, kDefaultMaxIndex, false), 0.0, &cancel);
        if (cancelled(&cancel)) return;
        r->sphere = sp.unique();
        r->cell = setup.cell;
        if (r->coarse) {
            post(r);
            auto fine = std::make_shared<PlanResult>(*r);
            const Map refined = compute_map(e, step, Region::Unique, threads, &cancel);
            if (cancelled(&cancel)) return;
            fine->scene = map_scene(e, refined, in.equal_area, threads, &cancel);
            if (cancelled(&cancel)) return;
            fine->coarse = false;
            r = fine;
        }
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

std::string integer_axis_text(const Axis& a) {
    std::string s(1, a.reciprocal ? '(' : '[');
    for (std::size_t i = 0; i < 3; ++i) s += (i ? " " : "") + std::to_string(static_cast<int>(a.v[i]));
    return s + (a.reciprocal ? ")" : "]");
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
    std::function<void(double theta, double phi)> on_click;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!result || !result->error.empty()) {
            p.fillRect(rect(), Qt::white);
            p.drawText(rect(), Qt::AlignCenter, result ? QString::fromStdString(result->error) : "calculating ...");
            return;
        }
        draw_map(p, result->scene, QRectF(rect()));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        double theta = 0.0, phi = 0.0;
        if (!result || !result->error.empty() ||
            !direction_at(result->scene, map_layout(QRectF(rect())), e->position(), theta, phi)) {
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
                         .arg(QString::fromStdString(integer_axis_text(d.axis)))
                         .arg(d.angle, 0, 'f', 1)
                         .arg(QString::fromStdString(integer_axis_text(f.axis)))
                         .arg(f.angle, 0, 'f', 1)
                         .arg(result->scene.value_at(theta, phi), 0, 'f', 2));
    }
    void mousePressEvent(QMouseEvent* e) override {
        double theta = 0.0, phi = 0.0;
        if (!result || !result->error.empty() ||
            !direction_at(result->scene, map_layout(QRectF(rect())), e->position(), theta, phi))
            return;
        if (on_click) on_click(theta, phi);
    }
};

class PlanWindow : public QWidget {
public:
    PlanWindow(DialogRecord& dialog, QWidget* parent) : QWidget(parent, Qt::Window), dialog_(dialog) {
        setObjectName(kWindowName);
        setWindowTitle("Zenvoral \u2013 Plan");
        auto* form = new QFormLayout;
        sg_ = new QLineEdit("P1");
        sg_->setObjectName("planSpaceGroup");
        sg_->setToolTip("Space group: Hermann-Mauguin symbol (P21/c, P 1 21/c 1, R-3c:H), Hall symbol or number");
        dmin_ = new QLineEdit;
        dmin_->setObjectName("planDmin");
        dmin_->setPlaceholderText("the cell's limit");
        dmin_->setToolTip("Resolution limit d_min; empty: lambda / (2 sin Psi max)");
        step_ = new QComboBox;
        step_->setObjectName("planStep");
        for (const char* s : {"2", "1", "0.5", "5"}) step_->addItem(QString(s) + "\u00b0", QString(s));
        projection_ = new QComboBox;
        projection_->addItem("stereographic");
        projection_->addItem("equal-area");
        form->addRow("Space group", sg_);
        form->addRow("d min", dmin_);
        form->addRow("Grid step", step_);
        form->addRow("Projection", projection_);
        message_ = new QLabel;
        message_->setObjectName("planMessage");
        message_->setWordWrap(true);
        hover_ = new QLabel(" ");
        hover_->setObjectName("planHover");
        view_ = new MapView(this);
        view_->setObjectName("planMap");
        shells_ = new QTableWidget(0, 5);
        shells_->setObjectName("planShells");
        shells_->setHorizontalHeaderLabels({"d max", "d min", "sphere", "accessible", "complete %"});
        shells_->verticalHeader()->hide();
        shells_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        faces_ = new QTableWidget(0, 3);
        faces_->setObjectName("planFaces");
        faces_->setHorizontalHeaderLabels({"axis", "accessible", "complete %"});
        faces_->verticalHeader()->hide();
        faces_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        faces_->setSelectionBehavior(QAbstractItemView::SelectRows);
        faces_->setToolTip("A row puts its axis into the dialog");
        auto* save = new QPushButton("Save picture...");
        save->setObjectName("planSave");

        auto* side = new QVBoxLayout;
        side->addLayout(form);
        side->addWidget(new QLabel("Shells for the dialog's axis"));
        side->addWidget(shells_, 2);
        side->addWidget(new QLabel("Faces and directions, best first"));
        side->addWidget(faces_, 3);
        side->addWidget(save);
        auto* left = new QVBoxLayout;
        left->addWidget(view_, 1);
        left->addWidget(hover_);
        cancel_button_ = new QPushButton("Cancel");
        cancel_button_->setObjectName("planCancel");
        cancel_button_->setToolTip("Stop this calculation");
        cancel_button_->hide();
        auto* status = new QHBoxLayout;
        status->addWidget(message_, 1);
        status->addWidget(cancel_button_);
        left->addLayout(status);
        auto* top = new QHBoxLayout(this);
        top->addLayout(left, 3);
        top->addLayout(side, 2);
        resize(1100, 640);

        timer_.setSingleShot(true);
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] { start(); });
        const auto changed = [this] { timer_.start(); };
        connect(sg_, &QLineEdit::textChanged, this, changed);
        connect(dmin_, &QLineEdit::textChanged, this, changed);
        connect(step_, &QComboBox::currentIndexChanged, this, changed);
        connect(projection_, &QComboBox::currentIndexChanged, this, changed);
        for (int id : kFieldIds)
            if (auto* edit = qobject_cast<QLineEdit*>(dialog_control(dialog_, id)))
                connect(edit, &QLineEdit::textChanged, this, changed);
        for (int id : {kIdDirectAxis, kIdReciprocalAxis})
            if (auto* radio = qobject_cast<QRadioButton*>(dialog_control(dialog_, id)))
                connect(radio, &QRadioButton::toggled, this, changed);
        view_->on_hover = [this](const QString& s) { hover_->setText(s.isEmpty() ? " " : s); };
        view_->on_click = [this](double theta, double phi) { take_direction(theta, phi); };
        connect(faces_, &QTableWidget::cellClicked, this, [this](int row, int) { take_row(row); });
        connect(save, &QPushButton::clicked, this, [this] { save_picture(); });
        connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_calculation(); });
        pool_.setMaxThreadCount(1);
        start();
    }

    ~PlanWindow() override {
        *alive_ = false;
        if (cancel_) *cancel_ = true;
        pool_.waitForDone();
    }

private:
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
        in.equal_area = projection_->currentIndex() == 1;
        const Status st = check_request(q);
        if (!st.ok()) {
            why = refusal_words(st);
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
        Inputs in;
        const std::uint64_t generation = ++generation_;
        QString why;
        if (!inputs(in, why)) {
            show_refusal(why);
            return;
        }
        const double seconds = expected_seconds(in);
        message_->setText(seconds > 1.0 ? QString("calculating ... (about %1 s)").arg(seconds, 0, 'f', 0)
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
        if (!r->error.empty()) {
            message_->setText(QString::fromStdString(r->error));
            shells_->setRowCount(0);
            faces_->setRowCount(0);
            return;
        }
        message_->setText(QString("%1 unique reflections; axis %2: %3 accessible (%4 %)")
                              .arg(r->sphere)
                              .arg(QString::fromStdString(axis_text(r->axis)))
                              .arg(r->shells.total.accessible)
                              .arg(percent(r->shells.total.accessible, r->shells.total.sphere), 0, 'f', 2) +
                          (r->coarse ? QString("; map on a %1\u00b0 grid, refining ...").arg(r->scene.hemisphere.step)
                                     : QString()));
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
        }
        ranked_.clear();
        for (std::size_t i = 0; i < 10 && i < r->faces.size(); ++i) ranked_.push_back(r->faces[i]);
        for (std::size_t i = 0; i < 10 && i < r->directions.size(); ++i) ranked_.push_back(r->directions[i]);
        faces_->setRowCount(static_cast<int>(ranked_.size()));
        for (std::size_t i = 0; i < ranked_.size(); ++i) {
            const int row = static_cast<int>(i);
            faces_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(integer_axis_text(ranked_[i].axis))));
            faces_->setItem(row, 1, item(QString::number(ranked_[i].accessible)));
            faces_->setItem(row, 2, item(QString::number(percent(ranked_[i].accessible,
                                                                 static_cast<std::int64_t>(r->sphere)), 'f', 2)));
        }
        // After an axis taken from the map, the message keeps saying which it was.
        message_->setText(message_->text() + taken_note(r->axis));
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

    // The small-index axis nearest the clicked direction, in the dialog's mode (direct
    // axis [uvw] or face normal (hkl)): whole indices, the axis a person can mount. The
    // message line says which and how far it lies from the clicked direction.
    void take_direction(double theta, double phi) {
        if (!result_ || !result_->error.empty()) return;
        const bool reciprocal = DIALOG_GET_CHECKED(dialog_, kIdReciprocalAxis);
        taken_ = nearest(result_->cell).of_kind(unit_vector(theta, phi), reciprocal);
        put_axis(taken_->axis);
        message_->setText(taken_note(taken_->axis).mid(2));
    }

    // "; [1 0 3] taken from the map: 0.8° from the clicked direction" while the
    // dialog's axis is the one taken, else empty.
    QString taken_note(const Axis& axis) const {
        if (!taken_ || taken_->axis.reciprocal != axis.reciprocal || taken_->axis.v != axis.v) return QString();
        return QString("; %1 taken from the map: %2\u00b0 from the clicked direction")
            .arg(QString::fromStdString(integer_axis_text(taken_->axis)))
            .arg(taken_->angle, 0, 'f', 1);
    }

    void take_row(int row) {
        if (row >= 0 && static_cast<std::size_t>(row) < ranked_.size()) put_axis(ranked_[static_cast<std::size_t>(row)].axis);
    }

    void save_picture() {
        if (!result_ || !result_->error.empty()) return;
        const QString path =
            QFileDialog::getSaveFileName(this, "Save picture", "map.png", "Pictures (*.png *.svg)");
        if (path.isEmpty()) return;
        QString why;
        if (!save_map(result_->scene, path, why)) message_->setText(why);
    }

    DialogRecord& dialog_;
    QLineEdit* sg_ = nullptr;
    QLineEdit* dmin_ = nullptr;
    QComboBox* step_ = nullptr;
    QComboBox* projection_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* hover_ = nullptr;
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
    std::optional<Nearest> taken_;  // the last axis taken from the map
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

QWidget* plan_window(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    return dlg != nullptr ? dlg->findChild<QWidget*>(kWindowName, Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace zen
