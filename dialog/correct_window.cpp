// The Correct window.
//
// Correct reads the dialog's fields as Run reads them, takes the kept cell
// description with the window's own overrides (attenuation coefficients, crystal
// size), and runs the absorption correction from the dialog's input file into its
// output file on the GUI thread, as Run does, the dialog's status line counting the
// records. A correction that is refused or fails leaves the output as it was.
//
// The window also shows the anvils' orientations in force (the description's diamond
// keys) and runs the search for the anvils' azimuths on the dialog's input file; it
// gives the description's lines for what it found to copy, and never writes the
// description file, which is the user's.
#include "dialog/correct_window.hpp"

#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/beams.hpp"
#include "dialog/cell_description.hpp"
#include "dialog/controls.hpp"
#include "dialog/job_sink.hpp"
#include "dialog/plan_window.hpp"
#include "dialog/program.hpp"
#include "dialog/status_label.hpp"
#include "dialog/toolkit.hpp"
#include "editing/layout.hpp"
#include "planning/anvil_azimuth.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/correct_pass.hpp"
#include "run/job.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen {

namespace {

// The object name is the only link to an open window: the button's handler and correct_window()
// both look it up among the dialog's direct children, so the constructor has to set this same
// text.
constexpr char kWindowName[] = "correctWindow";

// A number the way the batch command prints the range: six significant digits.
QString figure(double v) { return QString::number(v, 'g', 6); }

// The corrections' histogram: bars over T_ref / T from the smallest correction to
// the largest, or, when a few records lie far out (a crystal mostly shadowed by the
// gasket), to the 99.5th percentile, with a last bar for the records beyond it; the
// median marked. The bars are even in ln(T_ref / T).
class Histogram : public QWidget {
public:
    explicit Histogram(QWidget* parent) : QWidget(parent) {
        setObjectName("correctHistogram");
        // Bars at least 100 pixels high over the line of values and two lines of the
        // caption, in the widget's font at any scale.
        setMinimumSize(360, 100 + 3 * fontMetrics().height() + 16);
    }
    void show_result(const CorrectResult& r) {
        bars_.clear();
        beyond_ = 0;
        if (r.written > 0 && !r.histogram.empty()) {
            lo_ = r.smallest;
            hi_ = r.largest;
            median_ = r.median;
            // The fine bin that holds the 99.5th percentile; its upper edge ends the
            // bars when it lies below the largest correction.
            std::int64_t total = 0, seen = 0;
            for (const std::int64_t n : r.histogram) total += n;
            for (std::size_t b = 0; b + 1 < r.histogram.size(); ++b) {
                seen += r.histogram[b];
                if (static_cast<double>(seen) >= 0.995 * static_cast<double>(total)) {
                    hi_ = std::clamp(std::exp(static_cast<double>(b + 1) / kCorrectionBinsPerUnit), lo_, r.largest);
                    break;
                }
            }
            // Each fine bin of ln(T_ref / T) goes to the bar of its middle value; the
            // bars are even steps of ln(T_ref / T), as the corrections spread.
            constexpr std::size_t kBars = 40;
            bars_.assign(kBars, 0);
            const double span = std::log(hi_ / lo_);
            for (std::size_t b = 0; b < r.histogram.size(); ++b) {
                if (r.histogram[b] == 0) continue;
                const double c = std::max(lo_, std::exp((static_cast<double>(b) + 0.5) / kCorrectionBinsPerUnit));
                if (c > hi_ && hi_ < r.largest) {
                    beyond_ += r.histogram[b];
                    continue;
                }
                const std::size_t bar =
                    span > 0.0 ? std::min(kBars - 1, static_cast<std::size_t>(std::log(c / lo_) / span * kBars)) : 0;
                bars_[bar] += r.histogram[b];
            }
            if (beyond_ > 0) bars_.push_back(beyond_);
        }
        std::int64_t shown = 0;
        for (const std::int64_t n : bars_) shown += n;
        setToolTip(bars_.empty()
                       ? QString()
                       : QString("%1 records, T_ref / T from %2 to %3%4")
                             .arg(shown)
                             .arg(figure(lo_), figure(hi_))
                             .arg(beyond_ > 0 ? QString("; %1 beyond, up to %2").arg(beyond_).arg(figure(r.largest))
                                              : QString()));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        p.setPen(palette().text().color());
        if (bars_.empty()) {
            p.drawText(rect(), Qt::AlignCenter, "No correction yet");
            return;
        }
        const std::int64_t most = *std::max_element(bars_.begin(), bars_.end());
        // Under the bars: the line of values, then the caption wrapped to the width.
        const int text_h = fontMetrics().height();
        const QString caption = "T_ref / T (logarithmic), records per bar (largest bar " + QString::number(most) + ")";
        const QRect inner = rect().adjusted(8, 8, -8, -4);
        const int caption_h =
            fontMetrics().boundingRect(QRect(0, 0, inner.width(), 10 * text_h), Qt::TextWordWrap, caption).height();
        const QRect plot = inner.adjusted(0, 0, 0, -(text_h + caption_h + 5));
        const double w = static_cast<double>(plot.width()) / static_cast<double>(bars_.size());
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            if (bars_[i] == 0) continue;
            const int h =
                std::max(1, static_cast<int>(std::lround(static_cast<double>(plot.height()) *
                                                         static_cast<double>(bars_[i]) / static_cast<double>(most))));
            const int x0 = plot.left() + static_cast<int>(std::lround(w * static_cast<double>(i)));
            const int x1 = plot.left() + static_cast<int>(std::lround(w * static_cast<double>(i + 1)));
            p.fillRect(QRect(x0, plot.bottom() - h + 1, std::max(1, x1 - x0 - 1), h), palette().highlight());
        }
        p.drawLine(plot.bottomLeft(), plot.bottomRight());
        // The range of the value bars (all but a last bar of records beyond it).
        const double value_bars = static_cast<double>(bars_.size() - (beyond_ > 0 ? 1 : 0));
        const double range_w = w * value_bars;
        if (hi_ > lo_ && median_ <= hi_) {
            const int xm =
                plot.left() + static_cast<int>(std::lround(std::log(median_ / lo_) / std::log(hi_ / lo_) * range_w));
            p.setPen(QPen(palette().text().color(), 1, Qt::DashLine));
            p.drawLine(xm, plot.top(), xm, plot.bottom());
            p.setPen(palette().text().color());
        }
        const QRect labels(plot.left(), plot.bottom() + 3, plot.width(), text_h);
        p.drawText(labels, Qt::AlignLeft, figure(lo_));
        p.drawText(labels, Qt::AlignHCenter, "median " + figure(median_));
        p.drawText(labels, Qt::AlignRight, beyond_ > 0 ? QString("beyond ") + figure(hi_) : figure(hi_));
        p.drawText(QRect(plot.left(), labels.bottom() + 2, plot.width(), caption_h),
                   Qt::AlignHCenter | Qt::TextWordWrap, caption);
    }

private:
    // Record counts per bar, from left to right; empty means there is no result to draw.
    std::vector<std::int64_t> bars_;
    std::int64_t beyond_ = 0;  // records above hi_, in the last bar
    // Set only together with bars_ and not cleared with them, so they mean something only while
    // bars_ is not empty.
    double lo_ = 0.0, hi_ = 0.0, median_ = 0.0;
};

// A number as it is held, shortest exact (an azimuth of 17.5 degrees shows "17.5").
QString exact(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

// The anvils' orientations in force, in the cell description's terms: each side's
// culet [H K L] and azimuth RHO (diamond_source, diamond_detector), and the width and
// the smallest d of the diamond reflections that dip (dip_width, dip_dmin, or their
// defaults); "none" when the description gives neither orientation.
QString anvils_text(const CellDescription* d) {
    if (d == nullptr || !tests_dips(*d))
        return "Anvils' reflections: none (the cell description gives no diamond_source or diamond_detector)";
    const auto side = [](const char* name, const std::optional<DiamondOrientation>& o) {
        if (!o) return QString("%1-side anvil: none").arg(name);
        return QString("%1-side anvil: culet [%2 %3 %4], azimuth %5\u00b0")
            .arg(name)
            .arg(o->hkl[0])
            .arg(o->hkl[1])
            .arg(o->hkl[2])
            .arg(exact(o->rho_deg));
    };
    return "Anvils' reflections: " + side("source", d->source.diamond) + "; " + side("detector", d->detector.diamond) +
           ".\nA record is left out when a beam lies within " + exact(d->dip_width.value_or(kDipWidthDeg)) +
           "\u00b0 of the Bragg angle of a diamond reflection with d \u2265 " +
           exact(d->dip_dmin.value_or(kDipDminDefault)) + " \u00c5" +
           (d->dip_width || d->dip_dmin ? QString() : QString(" (the defaults of dip_width and dip_dmin)")) + '.';
}

// A number in printf's "%.Nf" or "%.Ng" (`general`), in the C locale whatever the
// desktop's locale: the lines go into a description file, read with a decimal point.
QString printed(double v, int precision, bool general = false) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v,
                                 general ? std::chars_format::general : std::chars_format::fixed, precision);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

// A culet field: empty or "auto" for none (the search tries [100], [110] and [111]),
// else three integers not all zero ("1 1 0", "[1 1 0]", "1,1,0"); false when it is
// neither.
bool read_culet(const QLineEdit* field, std::optional<std::array<int, 3>>& out) {
    out.reset();
    QString text = field->text().trimmed();
    if (text.isEmpty() || text.compare("auto", Qt::CaseInsensitive) == 0) return true;
    if (text.startsWith('[') && text.endsWith(']')) text = text.mid(1, text.size() - 2);
    const QStringList words = text.split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts);
    if (words.size() != 3) return false;
    std::array<int, 3> c{};
    for (int i = 0; i < 3; ++i) {
        const std::string w = words[i].toStdString();
        const char* first = w.data() + (w.front() == '+' ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(first, w.data() + w.size(), c[static_cast<std::size_t>(i)]);
        if (first == w.data() + w.size() || ec != std::errc() || ptr != w.data() + w.size()) return false;
    }
    if (c == std::array<int, 3>{0, 0, 0}) return false;
    out = c;
    return true;
}

// One side's azimuth found, in the window's words with the batch command's figures.
QString fit_text(const char* side, const plan::AzimuthFit& a) {
    return QString(
               "%1-side anvil: culet [%2 %3 %4], azimuth %5\u00b0 \u00b1 %6\u00b0 (of a period of %7\u00b0), %8 "
               "records dipped, contrast %9 (%10 standard errors)")
        .arg(side)
        .arg(a.culet[0])
        .arg(a.culet[1])
        .arg(a.culet[2])
        .arg(printed(a.azimuth_deg, 2), printed(a.azimuth_sigma_deg, 2, true), exact(a.period_deg))
        .arg(a.dipped)
        .arg(printed(a.contrast, 3, true), printed(a.significance, 1));
}

// The description's lines for the azimuths found ("diamond_source = 1 0 0 23.41"),
// LF each, as the batch command prints them.
QString found_lines(const plan::AnvilSearch& s) {
    QString out;
    for (const auto& [fit, key] :
         {std::pair{&s.source, "diamond_source = "}, std::pair{&s.detector, "diamond_detector = "}})
        if (*fit)
            out += QString("%1%2 %3 %4 %5\n")
                       .arg(key)
                       .arg((*fit)->culet[0])
                       .arg((*fit)->culet[1])
                       .arg((*fit)->culet[2])
                       .arg(printed((*fit)->azimuth_deg, 2));
    return out;
}

// The description's text with the azimuths found (`lines`, "key = value" LF each) in
// it: a line that gives one of their keys is replaced where it stands, its line end
// kept; a key it does not give yet is added at the end in the file's own line end.
// Every other byte stays.
std::string with_found_lines(const std::string& text, const QString& lines) {
    std::string out = text;
    std::string eol = "\n";
    if (const auto at = text.find_first_of("\r\n"); at != std::string::npos)
        eol = text.compare(at, 2, "\r\n") == 0 ? "\r\n" : text.substr(at, 1);
    for (const QString& line : lines.split('\n', Qt::SkipEmptyParts)) {
        const std::string wanted = line.toStdString();
        const std::string key = wanted.substr(0, wanted.find(' '));
        bool replaced = false;
        for (std::size_t begin = 0; begin < out.size() && !replaced;) {
            std::size_t end = out.find_first_of("\r\n", begin);
            if (end == std::string::npos) end = out.size();
            std::string_view body = std::string_view(out).substr(begin, end - begin);
            body = body.substr(0, body.find('#'));
            const auto eq = body.find('=');
            std::string_view k = eq == std::string_view::npos ? std::string_view() : body.substr(0, eq);
            const auto first = k.find_first_not_of(" \t");
            k = first == std::string_view::npos ? std::string_view() : trim_right(k.substr(first));
            if (!k.empty() && k == key) {
                out.replace(begin, end - begin, wanted);
                replaced = true;
            }
            begin = out.find_first_not_of("\r\n", end);
            if (begin == std::string::npos) break;
        }
        if (replaced) continue;
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
        out += wanted + eol;
    }
    return out;
}

// The space group the window starts with: the Plan window's (open, or as it was left),
// else P1 as there.
QString initial_space_group(DialogRecord& dialog) {
    if (QWidget* plan = plan_window(dialog))
        if (const auto* field = plan->findChild<QLineEdit*>("planSpaceGroup")) return field->text();
    return QSettings().value("planWindow/spaceGroup", "P1").toString();
}

// A field that may be left empty: nothing, a number, or a refusal.
struct Optional {
    // An empty field is ok without a value, which is not the same as a typed 0; a refused text has
    // ok false and no value.
    bool ok = true;
    std::optional<double> value;
};
// The whole trimmed text must be one number. from_chars ignores the locale and stops at the first
// character it cannot use, so "1,5" ends at the comma and is refused, as are "inf", an overflowing
// "1e999" and negative numbers. Zero passes here; correct() refuses it for the crystal's size.
Optional read_optional(const QLineEdit* field) {
    const std::string text = field->text().trimmed().toStdString();
    if (text.empty()) return {};
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) || v < 0.0) return {false, {}};
    return {true, v};
}

// The window's overrides and the dialog's values, checked and made into the model of
// the cell's absorption (or the words of a refusal).
struct Prepared {
    RunState st;
    AbsorptionModel model;
    CellDescription description;  // the kept description with the window's crystal
    std::optional<double> mu_anvil, mu_seat;
};

// The description's own key for a side's anvil: what the desktop program's user
// writes in the file that Cell... takes.
QString missing_anvil(const CellDescription& d) {
    for (const auto& [side, name] : {std::pair{&d.source, "source"}, std::pair{&d.detector, "detector"}})
        if (!side->anvil)
            return QString(
                       "The %1-side anvil's thickness is not described: give \"anvil_%1 = T\" (mm) in the cell "
                       "description and take it with Cell...")
                .arg(name);
    return QString();
}

class CorrectWindow : public QWidget {
public:
    CorrectWindow(Program& p, DialogRecord& dialog, QWidget* parent)
        : QWidget(parent, Qt::Window), p_(p), dialog_(dialog) {
        setObjectName(kWindowName);
        setWindowTitle("Zenvoral \u00b7 Correct for the cell's absorption");
        auto* layout = new QVBoxLayout(this);
        files_ = new QLabel(this);
        files_->setObjectName("correctFiles");
        files_->setWordWrap(true);
        layout->addWidget(files_);
        anvils_ = new QLabel(this);
        anvils_->setObjectName("correctAnvils");
        anvils_->setWordWrap(true);
        anvils_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(anvils_);
        layout->addLayout(make_fields());
        auto* run = new QPushButton("&Correct", this);
        run->setObjectName("correctRun");
        run->setToolTip(
            "Correct the dialog's input file into its output file; the output is replaced only when "
            "every record was read and its beams checked");
        layout->addWidget(run, 0, Qt::AlignLeft);
        message_ = new QLabel(this);
        message_->setObjectName("correctMessage");
        message_->setWordWrap(true);
        message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(message_);
        histogram_ = new Histogram(this);
        layout->addWidget(histogram_, 1);
        layout->addWidget(make_anvil_search());
        connect(run, &QPushButton::clicked, this, [this] { correct(); });
        // The dialog's files and the kept description change in the dialog, which
        // tells no one: the lines follow them while the window is shown.
        follow_.setInterval(kFollowInterval);
        connect(&follow_, &QTimer::timeout, this, [this] { show_files(); });
        show_files();
    }

    void show_files() {
        const auto& f = p_.st.FILES;
        std::string described;
        const CellDescription* d = kept_cell_description(dialog_, &described);
        const QString input = f.INSTATE == 1    ? QString::fromStdString(f.INFILE)
                              : f.INSTATE == -1 ? QString("generated data")
                                                : QString("none chosen");
        const QString output = f.IOUTSTATE == 1 ? QString::fromStdString(f.OUTFILE) : QString("none chosen");
        const QString text = "Input: " + input + "\nOutput: " + output + "\nCell description: " +
                             (d != nullptr ? QString::fromStdString(described) : QString("none")) +
                             (last_.isEmpty() ? QString() : "\nLast corrected: " + last_);
        if (text != files_->text()) files_->setText(text);
        if (const QString anvils = anvils_text(d); anvils != anvils_->text()) anvils_->setText(anvils);
    }

    // How often the lines look at the dialog's files while the window is shown.
    static constexpr std::chrono::milliseconds kFollowInterval{250};

protected:
    void showEvent(QShowEvent*) override {
        show_files();
        follow_.start();
    }
    void hideEvent(QHideEvent*) override { follow_.stop(); }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange && isActiveWindow()) show_files();
        QWidget::changeEvent(e);
    }

private:
    // The window's own fields: the attenuation coefficients and the crystal's size,
    // each empty for the description's or the table's value.
    QFormLayout* make_fields() {
        const auto field = [this](const char* name, const char* placeholder, const char* tip) {
            auto* e = new QLineEdit(this);
            e->setObjectName(name);
            e->setPlaceholderText(placeholder);
            e->setToolTip(tip);
            return e;
        };
        mu_anvil_ = field("correctMuAnvil", "from the table (diamond)",
                          "Linear attenuation coefficient of both anvils, 1/mm; empty: diamond from the table of "
                          "X-ray cross-sections at the dialog's wavelength");
        mu_seat_ =
            field("correctMuSeat", "from the table (the seat's material)",
                  "Linear attenuation coefficient of both seats, 1/mm; empty: each seat's material from the table");
        crystal_r_ = field("correctCrystalRadius", "point crystal",
                           "The crystal as a cylinder centred in the gasket's hole: its radius, micrometres "
                           "(with the height; both empty: a point crystal, or the description's)");
        crystal_h_ = field("correctCrystalHeight", "point crystal", "The crystal cylinder's height, micrometres");
        auto* form = new QFormLayout;
        form->addRow("\u03bc anvils (1/mm)", mu_anvil_);
        form->addRow("\u03bc seats (1/mm)", mu_seat_);
        auto* crystal = new QHBoxLayout;
        crystal->addWidget(crystal_r_);
        crystal->addWidget(crystal_h_);
        form->addRow("Crystal radius, height (\u00b5m)", crystal);
        return form;
    }

    void refuse(const QString& why) {
        message_->setText(why);
        histogram_->show_result({});
        fit_height();
    }

    // A longer message or file line takes its height from the histogram, which a
    // window keeps at its size: the window grows instead, so that the histogram keeps
    // the room for its values and caption.
    void fit_height() {
        layout()->activate();
        const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalMinimumSize().height();
        // Never beyond the screen's free area (a window manager's frame aside).
        const QScreen* screen = this->screen();
        const int room = screen != nullptr ? screen->availableGeometry().height() - 40 : needed;
        if (height() < needed) resize(width(), std::min(needed, std::max(height(), room)));
    }

    // Why the dialog's files cannot be corrected, or empty. A choice the dialog
    // refused is named with the words of its status line.
    QString files_refusal() {
        const auto& f = p_.st.FILES;
        if (f.INSTATE == -1) return "Generated data have no measured beams to correct: choose an input file.";
        if (f.INSTATE != 1 || f.IOUTSTATE != 1) {
            const auto* status = qobject_cast<StatusLabel*>(dialog_control(dialog_, kIdStatus));
            const QString said = status != nullptr ? status->text().trimmed() : QString();
            return "Choose the input file and the output file in the dialog." +
                   (said.startsWith("ERROR") ? "\nThe dialog said: " + said : QString());
        }
        if ((f.INTYPE == kTypeFList) != (f.IOUTTYPE == kTypeFList))
            return "The corrected file keeps the input's layout: choose an output of the same kind "
                   "(a name with .hkl for a SHELX input, another for an F list).";
        if (!p_.units[f.INUNIT].is_regular())
            return "The input is read twice: choose a regular file, not a pipe or device.";
        return QString();
    }

    // The dialog's fields taken as Run takes them, into `st` made ready for a run, or
    // false with the words of the refusal.
    bool take_fields(RunState& st, QString& why) {
        // The field's words as the status line gives them, with the reason of values
        // refused together ("the three cell angles form no lattice").
        RunState trial;
        std::string refused, reason;
        const bool read = read_parameters(dialog_, trial, refused, &reason);
        // Taken as Run takes them, which says a refused field in the status line.
        if (!take_parameters(p_.st, dialog_) || !read) {
            why = "A field of the dialog is refused: " + QString::fromStdString(refused) +
                  (reason.empty() ? QString() : " (" + QString::fromStdString(reason) + ")");
            return false;
        }
        st = p_.st;
        if (const RunResult r = prepare_run(st); r.outcome == RunOutcome::SingularCell)
            return (why = "The cell is singular: its parameters form no lattice."), false;
        return true;
    }

    // The dialog's values, the kept description and the window's overrides made into
    // the model, or false with the words of the refusal.
    bool prepare(Prepared& out, QString& why) {
        const Optional mu_anvil = read_optional(mu_anvil_), mu_seat = read_optional(mu_seat_);
        const Optional radius = read_optional(crystal_r_), height = read_optional(crystal_h_);
        if (!mu_anvil.ok) return (why = "The anvils' coefficient is no number of at least 0."), false;
        if (!mu_seat.ok) return (why = "The seats' coefficient is no number of at least 0."), false;
        if (!radius.ok || !height.ok || radius.value.has_value() != height.value.has_value() ||
            (radius.value && (*radius.value <= 0.0 || *height.value <= 0.0)))
            return (why = "The crystal needs a radius and a height, both above 0 (or neither)."), false;
        if (!take_fields(out.st, why)) return false;
        const CellDescription* kept = kept_cell_description(dialog_);
        CellDescription d = kept != nullptr ? *kept : CellDescription{};
        if (radius.value) d.crystal = Crystal{*radius.value, *height.value};
        if (d.crystal && !d.gasket) return (why = "A crystal size needs a gasket in the cell description."), false;
        if (d.crystal &&
            (2.0 * d.crystal->radius_um > d.gasket->diameter_um || d.crystal->height_um > d.gasket->thickness_um))
            return (why = "The crystal is larger than the gasket's hole (2 r > D or h > H)."), false;
        if (why = missing_anvil(d); !why.isEmpty()) return false;
        const BeamFrame frame(out.st.CELL.CELL, out.st.PARAMS.WAVE);
        std::string model_why;
        if (!absorption_model(frame, out.st, d, {mu_anvil.value, mu_seat.value}, out.model, model_why))
            return (why = QString::fromStdString(model_why)), false;
        out.description = d;
        out.mu_anvil = mu_anvil.value;
        out.mu_seat = mu_seat.value;
        return true;
    }

    // The job on the dialog's own files, with the model's overrides of this window and
    // the description it was prepared with.
    JobRequest job_of(const Prepared& prepared) const {
        JobRequest job;
        job.kind = JobKind::Correct;
        job.input = p_.st.FILES.INFILE;
        job.output = p_.st.FILES.OUTFILE;
        job.state = prepared.st;
        job.given = GivenParameters{true, true, false, false, false, {}};
        // The dialog's layout by the name; an XDS_ASCII or MTZ file is read as its content says.
        if (foreign_format(job.input) == ForeignFormat::None) job.in_type = p_.st.FILES.INTYPE;
        job.description = prepared.description;
        job.correct.mu_anvil = prepared.mu_anvil;
        job.correct.mu_seat = prepared.mu_seat;
        job.quiet = true;
        job.open_units = &p_.units;
        job.output_is_stream = p_.files.output.is_stream();
        return job;
    }

    void correct() {
        show_files();
        QString why = files_refusal();
        Prepared prepared;
        if (why.isEmpty()) prepare(prepared, why);
        if (!why.isEmpty()) return refuse(why);
        auto& f = p_.st.FILES;
        RecordFile& in = p_.units[f.INUNIT];
        RecordFile& out = p_.units[f.IOUTUNIT];
        const std::string input = f.INFILE, output = f.OUTFILE;
        if (in.rewind() != kReadOk) return refuse("The input file cannot be read from its start.");
        DialogStatus status(dialog_);
        DialogJobSink sink(status);
        const JobResult j = execute_correct(job_of(prepared), sink);
        if (!j.correct_pass) return refuse(QString::fromStdString(j.why));
        const CorrectResult& r = *j.correct_pass;
        if (r.fault.kind != BeamFault::Kind::None || r.read_error || r.write_failed || r.stopped) {
            // What was written is thrown away: the output file keeps what it held.
            out.empty();
            in.rewind();
            WLINE(dialog_, "NO CORRECTION WRITTEN");
            return refuse(failure_text(r, input));
        }
        if (!finish_run(p_)) {
            p_.st.FLAGS.IRUNERR = 1;
            DIALOG_SET_TEXT(dialog_, kIdStatus, kOutputReplaceError);
            DIALOG_SET_TEXT(dialog_, kIdOutputName, kNoFile);
            p_.st.FILES.OUTFILE.clear();
            return refuse("The output file could not be replaced.");
        }
        DIALOG_SET_ENABLED(dialog_, kIdRun, false);
        last_ = QString::fromStdString(input + " into " + output);
        WLINE(dialog_, "CORRECTED " + std::to_string(r.written) + " OF " + std::to_string(r.records) + " RECORDS");
        message_->setText(result_text(r, prepared.model.max_correction, f.INTYPE, tests_dips(prepared.description)));
        histogram_->show_result(r);
        show_files();
        fit_height();
    }

    // The search for the anvils' azimuths: the space group, each side's culet, the
    // button, what it found and Copy for the description's lines.
    QGroupBox* make_anvil_search() {
        auto* box = new QGroupBox("Anvils' azimuths from the data", this);
        auto* layout = new QVBoxLayout(box);
        auto* form = new QFormLayout;
        sg_ = new QLineEdit(initial_space_group(dialog_), box);
        sg_->setObjectName("correctSpaceGroup");
        sg_->setToolTip(
            "The crystal's space group (Hermann-Mauguin symbol, Hall symbol or number): its Laue class groups the "
            "records into symmetry equivalents, among which a dipped record falls short");
        const auto culet = [box](const char* name, const char* side) {
            auto* e = new QLineEdit(box);
            e->setObjectName(name);
            e->setPlaceholderText("auto: [1 0 0], [1 1 0] and [1 1 1] tried");
            e->setToolTip(QString("The %1-side anvil's diamond direction along the load axis, H K L; empty or "
                                  "auto: [1 0 0], [1 1 0] and [1 1 1] tried")
                              .arg(side));
            return e;
        };
        culet_source_ = culet("correctCuletSource", "source");
        culet_detector_ = culet("correctCuletDetector", "detector");
        form->addRow("Space group", sg_);
        form->addRow("Source-side culet", culet_source_);
        form->addRow("Detector-side culet", culet_detector_);
        layout->addLayout(form);
        auto* buttons = new QHBoxLayout;
        auto* find = new QPushButton("&Find the anvils' azimuths", box);
        find->setObjectName("correctFindAnvils");
        find->setToolTip(
            "Find each anvil's azimuth about the load axis from the records of the dialog's input file that fall "
            "short of their symmetry equivalents; the input and the cell description are not changed");
        copy_ = new QPushButton("Co&py", box);
        copy_->setObjectName("correctCopyAnvils");
        copy_->setToolTip("Copy the cell description's lines for the azimuths found, to paste into its file");
        copy_->setEnabled(false);
        keep_ = new QPushButton("&Keep in the description", box);
        keep_->setObjectName("correctKeepAnvils");
        keep_->setToolTip(
            "Write the azimuths found into the kept cell description's file (its diamond_source and "
            "diamond_detector lines; every other line as it is) and take it again");
        keep_->setEnabled(false);
        buttons->addWidget(find);
        buttons->addWidget(copy_);
        buttons->addWidget(keep_);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        search_ = new QLabel(box);
        search_->setObjectName("correctAnvilSearch");
        search_->setWordWrap(true);
        search_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(search_);
        connect(find, &QPushButton::clicked, this, [this] { find_anvils(); });
        connect(copy_, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(lines_); });
        connect(keep_, &QPushButton::clicked, this, [this] { keep_found(); });
        return box;
    }

    // The search's request on the dialog's input file, fields and kept description
    // (its dip_width and dip_dmin), or false with the words of the refusal.
    bool anvils_job(JobRequest& job, QString& why) {
        const auto& f = p_.st.FILES;
        if (f.INSTATE == -1) return (why = "Generated data have no measured beams: choose an input file."), false;
        if (f.INSTATE != 1) return (why = "Choose the input file in the dialog."), false;
        // The search reads the file again by its name.
        if (!p_.units[f.INUNIT].is_regular())
            return (why = "The input is read again: choose a regular file, not a pipe or device."), false;
        if (sg_->text().trimmed().isEmpty()) return (why = "Give the crystal's space group."), false;
        if (!read_culet(culet_source_, job.anvils.culet_source))
            return (why = "The source-side culet is no H K L of three integers, not all zero (or auto)."), false;
        if (!read_culet(culet_detector_, job.anvils.culet_detector))
            return (why = "The detector-side culet is no H K L of three integers, not all zero (or auto)."), false;
        if (!take_fields(job.state, why)) return false;
        job.kind = JobKind::Anvils;
        job.input = f.INFILE;
        job.given = GivenParameters{true, true, false, false, false, {}};
        if (foreign_format(job.input) == ForeignFormat::None) job.in_type = f.INTYPE;
        if (const CellDescription* kept = kept_cell_description(dialog_)) job.description = *kept;
        job.anvils.sg = sg_->text().trimmed().toStdString();
        job.quiet = true;
        return true;
    }

    // The azimuths found, written into the kept description's file (put in place
    // whole) and taken again, so that the next correction and run use them.
    void keep_found() {
        const std::string path = kept_cell_description_path(dialog_);
        if (lines_.isEmpty() || path.empty()) return;
        QFile in(QString::fromStdString(path));
        if (!in.open(QIODevice::ReadOnly)) {
            search_->setText("The cell description " + QString::fromStdString(path) +
                             " cannot be read: nothing was written.");
            return fit_height();
        }
        const QByteArray old = in.readAll();
        in.close();
        const std::string text = with_found_lines(old.toStdString(), lines_);
        QSaveFile out(QString::fromStdString(path));
        if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
            !out.commit()) {
            search_->setText("The cell description " + QString::fromStdString(path) +
                             " cannot be written: it is as it was.");
            return fit_height();
        }
        take_cell_description(dialog_, path);
        keep_->setEnabled(false);
        search_->setText(search_->text() + "\n\nWritten into " + QString::fromStdString(path) + " and taken again.");
        show_files();
        fit_height();
    }

    void find_anvils() {
        show_files();
        lines_.clear();
        copy_->setEnabled(false);
        keep_->setEnabled(false);
        JobRequest job;
        QString why;
        if (!anvils_job(job, why)) {
            search_->setText(why);
            return fit_height();
        }
        QuietStatus status;
        DialogJobSink sink(status);
        const JobResult r = execute_anvils(job, sink);
        if (r.status != JobStatus::Completed) {
            search_->setText("No azimuths: " + QString::fromStdString(r.why));
            return fit_height();
        }
        const plan::AnvilSearch& s = r.anvil_search;
        QString text;
        if (s.source) text += fit_text("Source", *s.source) + '\n';
        if (s.detector) text += fit_text("Detector", *s.detector) + '\n';
        lines_ = found_lines(s);
        std::string described;
        kept_cell_description(dialog_, &described);
        text += "\nTo keep them, put these lines in the cell description" +
                (described.empty() ? QString() : " (" + QString::fromStdString(described) + ")") +
                " in place of its diamond_source and diamond_detector lines (Keep in the description does it), "
                "and take it again with Cell...:\n" +
                lines_.trimmed();
        search_->setText(text);
        copy_->setEnabled(true);
        keep_->setEnabled(!kept_cell_description_path(dialog_).empty());
        fit_height();
    }

    // Why a correction that ran wrote nothing: the record that refused the file, the
    // line that could not be read, the file that could not be read or written.
    static QString failure_text(const CorrectResult& r, const std::string& input) {
        if (r.stopped) return "The correction was stopped: the output file keeps what it held.";
        if (r.fault.kind != BeamFault::Kind::None)
            return QString::fromStdString(input + ":" + std::to_string(r.fault.line) + ": " +
                                          (r.fault.kind == BeamFault::Kind::NoCosines
                                               ? no_cosines_text(r.fault.IH)
                                               : mismatch_text(r.fault.IH, r.fault.mismatch)));
        if (r.unreadable > 0)
            return QString::fromStdString(input + ":" + std::to_string(r.unreadable) +
                                          ": the record cannot be read; nothing was written.");
        return r.write_failed ? "The output could not be written; it was not replaced."
                              : "The input could not be read; nothing was written.";
    }

    // The batch command's counts and range of a correction written, in its words for
    // the records it leaves out beyond the largest correction, for those the anvils'
    // reflections dip (`dips`: the description gives an anvil's orientation) and for
    // those whose values fit their columns at no scale.
    static QString result_text(const CorrectResult& r, double max_correction, int type, bool dips) {
        std::string line = std::to_string(r.written) + " records corrected of " + std::to_string(r.records) +
                           "; left out by their measured beams: " + std::to_string(r.dropped.source) +
                           " outside the source-side opening, " + std::to_string(r.dropped.detector) +
                           " outside the detector-side opening, " + std::to_string(r.dropped.gasket) +
                           " shadowed by the gasket";
        const std::string blocked = r.blocked > 0
                                        ? ", " + std::to_string(r.blocked) + " blocked by the cell (T_ref/T above " +
                                              figure(max_correction).toStdString() + ")"
                                        : std::string();
        // The window keeps no dipped record: they are left out, as the batch command
        // leaves them out unless told to keep them.
        add_dipped_to_correction(line, r.dropped, dips, false, blocked);
        QString text = QString::fromStdString(line) + '.';
        if (r.too_large > 0)
            text += QString(
                        "\n%1 records left out: corrected, their values are too large for their columns at any "
                        "scale up to 1e%2.")
                        .arg(r.too_large)
                        .arg(r.scale_cap);
        if (r.written > 0)
            text += "\nCorrection T_ref/T: smallest " + figure(r.smallest) + ", median " + figure(r.median) +
                    ", largest " + figure(r.largest) + ".";
        if (r.scale_exponent > 0)
            text += QString("\nCorrected values too large for their columns: every %1 and its sigma divided by 1e%2.")
                        .arg(type == kTypeFList ? "F" : "F^2")
                        .arg(r.scale_exponent);
        return text;
    }

    Program& p_;
    DialogRecord& dialog_;
    QLabel* files_;
    QLabel* anvils_;  // the anvils' orientations in force
    QLineEdit* mu_anvil_;
    QLineEdit* mu_seat_;
    QLineEdit* crystal_r_;
    QLineEdit* crystal_h_;
    QLabel* message_;
    Histogram* histogram_;
    QLineEdit* sg_;
    QLineEdit* culet_source_;
    QLineEdit* culet_detector_;
    QPushButton* copy_;
    QPushButton* keep_;
    QLabel* search_;  // the azimuths found, or why none
    QString lines_;   // the description's lines for the azimuths found (LF each)
    QTimer follow_;
    QString last_;  // "in.hkl into out.hkl" of the last correction written
};

}  // namespace

// Does nothing unless the dialog already has its "openCell" button as a direct child, so call it
// after that button is made; the new button takes its font and position from it.
void attach_correct_window(Program& p, DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    QWidget* cell = dlg != nullptr ? dlg->findChild<QWidget*>("openCell", Qt::FindDirectChildrenOnly) : nullptr;
    if (dlg == nullptr || cell == nullptr) return;
    // Under Cell..., in the free space right of the program's name.
    auto* button = new QPushButton("C&orrect...", dlg);
    button->setObjectName("openCorrect");
    // In a QDialog a push button can become the default that Enter presses; this keeps Enter from
    // opening the window.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::ClickFocus);
    button->setToolTip(
        "Correct the input file for the absorption of the cell's anvils, seats and gasket along each "
        "record's measured beams (Alt+O)");
    button->setFont(cell->font());
    // One button height and a third lower: a button 24 pixels high at y = 90 puts this one at y =
    // 122, with a gap of 8.
    button->setGeometry(cell->geometry().translated(0, cell->height() + cell->height() / 3));
    // A child added to a parent that is already visible stays hidden until it is shown.
    button->show();
    // The lambda keeps references to p and dialog, which must therefore live as long as the button
    // can be clicked. With dlg as the context object, the connection ends when the dialog is
    // destroyed.
    QObject::connect(button, &QPushButton::clicked, dlg, [&p, &dialog, dlg] {
        // A window that is still open is brought to the front with its typed values kept, so there
        // is at most one for each dialog.
        auto* w = dlg->findChild<CorrectWindow*>(kWindowName, Qt::FindDirectChildrenOnly);
        if (w == nullptr) {
            w = new CorrectWindow(p, dialog, dlg);
            // Closing destroys the window, so the next click builds a new one with empty fields
            // and no last correction.
            w->setAttribute(Qt::WA_DeleteOnClose);
        }
        w->show();
        w->raise();
        w->activateWindow();
    });
}

QWidget* correct_window(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    return dlg != nullptr ? dlg->findChild<QWidget*>(kWindowName, Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace zen
