// RESTRICT_BEAMS: each record's measured beams tested against the openings and gasket
// (and the anvils' reflections), its fate counted by reason, over blocks of lines on
// one or two threads.
#include "restriction/beam_pass.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "restriction/line_blocks.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"

namespace zen {

namespace {

// The kept records' text in pieces of about kPiece bytes, each with the end and the
// input line of every record in it. A piece goes to the output when it is full if
// the output is a regular file (the batch command's temporary file, which replaces
// OUTPUT only when the run completes); a stream gets nothing until every record has
// been checked, and its full pieces wait in a spill.
struct Piece {
    std::string text;
    std::vector<std::uint32_t> ends;
    std::vector<std::int64_t> tags;
    void clear() {
        text.clear();
        ends.clear();
        tags.clear();
    }
};
constexpr std::size_t kPiece = std::size_t{1} << 18;

// Full pieces in an unnamed temporary file (std::tmpfile: gone when it is closed or
// the program ends), in the order they were filled, so that memory stays flat
// however many records a stream's run keeps. Each piece is stored as its text
// length and record count, then its text, ends and tags.
class PieceSpill {
public:
    PieceSpill() = default;
    ~PieceSpill() {
        if (file_ != nullptr) std::fclose(file_);
    }
    PieceSpill(const PieceSpill&) = delete;
    PieceSpill& operator=(const PieceSpill&) = delete;

    // False when the temporary file cannot be made or written.
    bool put(const Piece& p) {
        if (file_ == nullptr && (file_ = std::tmpfile()) == nullptr) return false;
        const std::uint64_t head[2] = {p.text.size(), p.ends.size()};
        return std::fwrite(head, sizeof head[0], 2, file_) == 2 &&
               std::fwrite(p.text.data(), 1, p.text.size(), file_) == p.text.size() &&
               std::fwrite(p.ends.data(), sizeof p.ends[0], p.ends.size(), file_) == p.ends.size() &&
               std::fwrite(p.tags.data(), sizeof p.tags[0], p.tags.size(), file_) == p.tags.size();
    }
    // Reads the pieces back into `p` one at a time and hands each to `take`; false
    // when the file cannot be read back whole or `take` fails.
    template <class Take>
    bool replay(Piece& p, Take&& take) {
        if (file_ == nullptr) return true;
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
        for (;;) {
            std::uint64_t head[2] = {};
            const std::size_t got = std::fread(head, sizeof head[0], 2, file_);
            if (got == 0 && std::feof(file_) != 0) return true;
            // Our own file: a piece its ends cannot address, or with more records than
            // bytes, is a damaged read.
            if (got != 2 || head[0] > UINT32_MAX || head[1] > head[0]) return false;
            p.text.resize(static_cast<std::size_t>(head[0]));
            p.ends.resize(static_cast<std::size_t>(head[1]));
            p.tags.resize(static_cast<std::size_t>(head[1]));
            if (std::fread(p.text.data(), 1, p.text.size(), file_) != p.text.size() ||
                std::fread(p.ends.data(), sizeof p.ends[0], p.ends.size(), file_) != p.ends.size() ||
                std::fread(p.tags.data(), sizeof p.tags[0], p.tags.size(), file_) != p.tags.size() || !take(p))
                return false;
        }
    }

    // Empty again (the temporary file closed, and so removed).
    void reset() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

private:
    std::FILE* file_ = nullptr;
};

using Step = LineStep;

class BeamWork {
public:
    BeamWork(RunState& st, StatusLine& status, const std::optional<Gasket>& gasket, const RunAxisTable* runs,
             const BeamDips& dips, BeamPassResult& r)
        : status_(status),
          frame_(st.CELL.CELL, st.PARAMS.WAVE),
          limits_(beam_limits(frame_, st, gasket)),
          out_type_(st.FILES.IOUTTYPE),
          runs_(runs),
          keep_dipped_(dips.keep),
          report_(dips.report != nullptr),
          r_(r) {
        pieces_.emplace_back().text.reserve(kPiece + kMaxRecordText + 2);
        const double wave = static_cast<double>(st.PARAMS.WAVE);
        if (dips.description != nullptr) dips_ = dip_limits(*dips.description, frame_, limits_.axis, wave);
        // Each run's limits: the same openings and gasket (and anvils) about its own axis.
        if (runs_ != nullptr)
            for (std::size_t i = 0; i < runs_->size(); ++i) {
                run_limits_.push_back(limits_);
                run_limits_.back().axis = runs_->axis(i);
                if (dips_) run_dips_.push_back(*dip_limits(*dips.description, frame_, runs_->axis(i), wave));
            }
    }

    Step take(std::string_view line) {
        if (!read_plain_fsquared(line, v_)) {
            if (parse_reflection(line, kTypeFSquared, rec_) != kReadOk) return Step::Unreadable;
            v_.IH = rec_.IH;
            v_.FSQ = rec_.FSQ;
            v_.SIGFSQ = rec_.SIGFSQ;
            v_.BETA = rec_.BETA;
            v_.ILT = rec_.ILT;
            v_.rest = trim_right(rec_.RESTLINE);
        }
        PassCounts& c = r_.counts;
        ++c.IREFIN;
        if (v_.IH[0] == 0 && v_.IH[1] == 0 && v_.IH[2] == 0) return Step::End;
        status_.PROCESS_INDICATOR(pass_detail::shown(c.IREFIN));
        const auto u = read_cosines(v_.rest);
        if (!u) {
            r_.fault = {BeamFault::Kind::NoCosines, c.IREFIN, v_.IH, {}};
            return Step::Fault;
        }
        const MeasuredBeams b = frame_.beams(*u);
        if (const BeamMismatch m = frame_.check(v_.IH, b); !m.fits) {
            r_.fault = {BeamFault::Kind::Mismatch, c.IREFIN, v_.IH, m};
            return Step::Fault;
        }
        const BeamLimits* limits = &limits_;
        const DipLimits* dips = dips_ ? &*dips_ : nullptr;
        if (runs_ != nullptr) {
            const int run = runs_->run_of_record(c.IREFIN, v_.rest);
            if (run < 0) {
                r_.fault = {BeamFault::Kind::NoRunAxis, c.IREFIN, v_.IH, {}};
                r_.run_number =
                    runs_->key() == RunKey::Record ? std::optional<std::int64_t>(c.IREFIN) : record_batch(v_.rest);
                return Step::Fault;
            }
            limits = &run_limits_[static_cast<std::size_t>(run)];
            if (dips != nullptr) dips = &run_dips_[static_cast<std::size_t>(run)];
        }
        std::optional<RecordDips> deviations;
        if (report_) {
            if (dips != nullptr) deviations = record_dips(*dips, b);
            report_row(v_.IH, deviations ? *deviations : RecordDips{}, c.IREFIN);
        }
        switch (beam_fate(*limits, b)) {
        case BeamFate::SourceSide: ++r_.dropped.source; return Step::On;
        case BeamFate::DetectorSide: ++r_.dropped.detector; return Step::On;
        case BeamFate::Gasket: ++r_.dropped.gasket; return Step::On;
        case BeamFate::Kept: break;
        }
        if (dips != nullptr) {
            const DipFate dipped = (deviations ? *deviations : record_dips(*dips, b, false)).fate;
            if (dipped == DipFate::Source) ++r_.dropped.dipped_source;
            if (dipped == DipFate::Detector) ++r_.dropped.dipped_detector;
            if (dipped != DipFate::None && !keep_dipped_) return Step::On;
        }
        Piece& p = pieces_.back();
        const std::size_t at = p.text.size();
        p.text.resize(at + kMaxRecordText + 2);
        const std::size_t n = format_values(p.text.data() + at, out_type_, v_);
        if (n == 0) {
            p.text.resize(at);
            ++c.too_large;
            return Step::On;
        }
        p.text[at + n] = '\r';
        p.text[at + n + 1] = '\n';
        p.text.resize(at + n + 2);
        p.ends.push_back(static_cast<std::uint32_t>(p.text.size()));
        p.tags.push_back(c.IREFIN);
        ++c.IREFOUT;
        return Step::On;
    }

    // The report's full piece into its spill; false when the spill cannot be written.
    bool spill_report() {
        if (report_piece_.text.size() < kPiece) return true;
        if (!report_spill_.put(report_piece_)) return false;
        report_piece_.clear();
        return true;
    }
    // The report's rows, spilled then held; false when a write failed or the spill
    // could not be read back.
    bool write_report(RecordFile& out) {
        const auto put = [&](const Piece& p) {
            std::size_t accepted = 0;
            return p.ends.empty() ||
                   out.write_records(p.text, p.ends.data(), p.tags.data(), p.ends.size(), accepted) == kReadOk;
        };
        Piece back;
        if (!report_spill_.replay(back, put)) return false;
        report_spill_.reset();
        if (!put(report_piece_)) return false;
        report_piece_.clear();
        return out.flush() == kReadOk;
    }

    // A full piece goes to a regular output at once, or to the spill.
    bool piece_full() const { return pieces_.back().text.size() >= kPiece; }
    // The full piece into the spill; false when the spill cannot be written.
    bool next_piece() {
        if (!spill_.put(pieces_.back())) return false;
        pieces_.back().clear();
        return true;
    }

    // Writes the pieces spilled, then the one held; false when a write failed (with
    // the failed record's tag in the output) or the spill could not be read back.
    bool write(RecordFile& out) {
        const auto put = [&](const Piece& p) {
            std::size_t accepted = 0;
            return p.ends.empty() ||
                   out.write_records(p.text, p.ends.data(), p.tags.data(), p.ends.size(), accepted) == kReadOk;
        };
        Piece back;
        if (!spill_.replay(back, put)) return false;
        spill_.reset();
        if (!put(pieces_.back())) return false;
        pieces_.back().clear();
        return true;
    }

private:
    void report_row(const Miller& h, const RecordDips& d, std::int64_t tag) {
        std::string& o = report_piece_.text;
        for (std::size_t i = 0; i < 3; ++i) {
            o += std::to_string(h[i]);
            o += '\t';
        }
        const auto put = [&o](const std::optional<double>& v) {
            if (!v) return;
            char buf[32];
            const auto end = std::to_chars(buf, buf + sizeof buf, *v).ptr;
            o.append(buf, end);
        };
        put(d.source);
        o += '\t';
        put(d.detector);
        o += "\r\n";
        report_piece_.ends.push_back(static_cast<std::uint32_t>(o.size()));
        report_piece_.tags.push_back(tag);
    }

    StatusLine& status_;
    const BeamFrame frame_;
    const BeamLimits limits_;
    const int out_type_;
    const RunAxisTable* runs_;
    std::vector<BeamLimits> run_limits_;
    std::optional<DipLimits> dips_;  // none: the anvils' reflections are not tested
    std::vector<DipLimits> run_dips_;
    const bool keep_dipped_;
    const bool report_;
    Piece report_piece_;  // the report's rows not yet spilled
    PieceSpill report_spill_;
    BeamPassResult& r_;
    ReflectionRecord rec_;
    RecordValues v_;
    std::vector<Piece> pieces_;  // one: the piece being filled
    PieceSpill spill_;
};

}  // namespace

std::string beams_dropped_note(const BeamDropped& d, bool dips, bool kept) {
    std::string s = "dropped by their measured beams: " + std::to_string(d.source) +
                    " outside the source-side opening, " + std::to_string(d.detector) +
                    " outside the detector-side opening, " + std::to_string(d.gasket) + " shadowed by the gasket";
    if (dips) s += (kept ? "; kept though dipped: " : ", ") + dipped_words(d);
    return s;
}

RowDips row_dips(const CellDescription& d, const BeamFrame& frame, double wave, const Vec3r& axis,
                 const RunAxisTable* runs, bool keep) {
    RowDips r;
    r.keep = keep;
    r.dips = dip_limits(d, frame, axis, wave);
    if (r.dips && runs != nullptr)
        for (std::size_t i = 0; i < runs->size(); ++i) r.per_run.push_back(*dip_limits(d, frame, runs->axis(i), wave));
    return r;
}

std::string dipped_words(const BeamDropped& d) {
    return std::to_string(d.dipped_source) + " dipped by the source-side anvil, " + std::to_string(d.dipped_detector) +
           " dipped by the detector-side anvil";
}

void add_dipped_to_correction(std::string& line, const BeamDropped& d, bool dips, bool kept,
                              const std::string& blocked) {
    if (dips && !kept) line += ", " + dipped_words(d);
    line += blocked;
    if (dips && kept) line += "; kept though dipped: " + dipped_words(d);
}

BeamPassResult RESTRICT_BEAMS(RunState& st, Units& units, StatusLine& status, const std::optional<Gasket>& gasket,
                              const RunAxisTable* runs, const BeamDips& dips) {
    BeamPassResult r;
    RecordFile& in = units[st.FILES.INUNIT];
    RecordFile& out = units[st.FILES.IOUTUNIT];
    BeamWork work(st, status, gasket, runs, dips, r);
    const bool write_early = out.is_regular();
    const auto write_failed = [&] {
        return BeamPassResult{
            pass_detail::report_write_failed(status, st, r.counts, out.failed_tag()), r.dropped, {}, r.run_number};
    };

    // The status line is asked whether to stop before the first record, then after
    // a block once kStopCheckRecords more records were taken.
    std::int64_t next_stop_check = pass_detail::kStopCheckRecords;
    if (status.stop_requested()) return (pass_detail::report_stopped(status, st, r.counts), r);

    // Blocks of whole lines; every record read is checked before any is written to
    // a stream.
    bool write_failed_now = false;
    const LineScan scan = scan_lines(
        in, [&](std::string_view line) { return work.take(line); },
        [&] {
            if (r.counts.IREFIN >= next_stop_check) {
                next_stop_check = r.counts.IREFIN + pass_detail::kStopCheckRecords;
                if (status.stop_requested()) return false;
            }
            if (!work.spill_report()) {
                write_failed_now = true;
                return false;
            }
            if (write_early && work.piece_full()) {
                if (!work.write(out)) {
                    write_failed_now = true;
                    return false;
                }
            } else if (work.piece_full() && !work.next_piece()) {
                write_failed_now = true;
                return false;
            }
            return true;
        });
    if (write_failed_now) return write_failed();
    if (scan.stopped) return (pass_detail::report_stopped(status, st, r.counts), r);
    const Step step = scan.step;
    const bool read_error = scan.read_error;
    if (step == Step::Fault) {
        st.FLAGS.IRUNERR = 1;
        return r;
    }
    // Every record read has been checked: the kept ones go to the output (also those
    // before a read error, as the restriction pass leaves them).
    if (!work.write(out) || out.flush() != kReadOk) return write_failed();
    if (dips.report != nullptr && !work.write_report(*dips.report))
        return BeamPassResult{pass_detail::report_write_failed(status, st, r.counts, dips.report->failed_tag()),
                              r.dropped,
                              {},
                              r.run_number};
    pass_detail::Message m;
    if (read_error || step == Step::Unreadable) {
        status.WLINE(m.text("  ERROR READING FILE AFTER LINE ").count(r.counts.IREFIN).view());
        st.FLAGS.IRUNERR = 1;
    } else {
        status.WLINE(pass_detail::completed(m, r.counts));
    }
    return r;
}

}  // namespace zen
