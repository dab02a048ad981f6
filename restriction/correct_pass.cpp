// CORRECT_ABSORPTION: each record's values multiplied by T_ref / T and written back in
// their columns, with the scale that makes them fit and the histogram of corrections.
#include "restriction/correct_pass.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "restriction/line_blocks.hpp"
#include "restriction/ordered_blocks.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"
#include "state/angles.hpp"

namespace zen {

namespace {

// Fw.d of value with the decimals DYNAMIC_FT chose, lowered while the rounded text
// would carry into one more digit than the field holds (asterisks); false when it
// does not fit even without decimals.
bool put_field(char* dst, int w, float value) {
    int decimals = 0;
    int ierr = 0;
    DYNAMIC_FT(w, value, decimals, ierr);
    if (ierr != 0) return false;
    for (;;) {
        if (!write_real(dst, value, w, decimals)) return true;
        if (decimals == 0) return false;
        --decimals;
    }
}

// The columns of the value and uncertainty fields (1X before each) in a layout.
struct Columns {
    std::size_t at;   // first column (0-based) of the pair, the blank before the value
    int value_width;  // of the value field after its blank
    int sigma_width;
};
Columns columns(int type) { return type == kTypeFList ? Columns{9, 9, 5} : Columns{12, 7, 7}; }

// A record as the correction reads it: the indices, the value and uncertainty of
// its layout (F^2 or F) and the text after its numeric fields.
struct Taken {
    Miller IH{};
    float value = 0.0f;
    float sigma = 0.0f;
    std::string_view rest;
};

class Reader {
public:
    explicit Reader(int type) : type_(type) {}
    // False when the line cannot be read.
    bool read(std::string_view line, Taken& t) {
        if (type_ != kTypeFList && read_plain_fsquared(line, v_)) {
            t = {v_.IH, v_.FSQ, v_.SIGFSQ, v_.rest};
            return true;
        }
        if (parse_reflection(line, type_, rec_) != kReadOk) return false;
        if (type_ == kTypeFList)
            t = {rec_.IH, rec_.FO, rec_.FSIG, trim_right(rec_.RESTLINE)};
        else
            t = {rec_.IH, rec_.FSQ, rec_.SIGFSQ, trim_right(rec_.RESTLINE)};
        return true;
    }

private:
    int type_;
    RecordValues v_;
    ReflectionRecord rec_;
};

bool is_end(const Taken& t) { return t.IH[0] == 0 && t.IH[1] == 0 && t.IH[2] == 0; }

// The factor of a layout's values: T_ref / T for F^2, its square root for F.
double factor(int type, double correction) { return type == kTypeFList ? std::sqrt(correction) : correction; }

constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxScale = 22;

// The largest power of ten the file may be divided by: enough for any value that
// fills its input columns, corrected by the largest correction. The input field of
// a value is one column wider than its output field (which starts with a blank), so
// it holds at most a hundred times what the output field holds: 10^(n + 2) with
// 10^n the least power at or above the largest factor (F^2: T_ref / T, F: its root).
// A value beyond that (a sigma of 1e30) is not an ordinary one: it is left out
// rather than divide every other value of the file into no digits.
int scale_cap(int type, double max_correction) {
    const double f = factor(type, max_correction);
    int n = 0;
    while (n < kMaxScale && kPowers[n] < f) ++n;
    return std::min(n + 2, kMaxScale);
}

// The histogram's bins: ln(T_ref / T) in steps of 1/1024 up to 16, the last bin
// everything beyond.
constexpr std::size_t kBins = 16 * kCorrectionBinsPerUnit + 1;
std::size_t bin_of(double correction) {
    const double x = std::log(correction) * double{kCorrectionBinsPerUnit};
    return x < static_cast<double>(kBins - 1) ? static_cast<std::size_t>(std::max(0.0, x)) : kBins - 1;
}

float scaled(float v, double f, int k) { return static_cast<float>(static_cast<double>(v) * f / kPowers[k]); }

// Pieces of output text of about kPiece bytes with the end and input line of each
// record, written in one call.
constexpr std::size_t kPiece = std::size_t{1} << 18;
struct Piece {
    std::string text;
    std::vector<std::uint32_t> ends;
    std::vector<std::int64_t> tags;
    void add(std::string_view line, std::int64_t tag) {
        text.append(line);
        close(tag);
    }
    // Ends the record whose text was appended last.
    void close(std::int64_t tag) {
        text.append("\r\n");
        ends.push_back(static_cast<std::uint32_t>(text.size()));
        tags.push_back(tag);
    }
    bool flush(RecordFile& f) {
        std::size_t accepted = 0;
        const bool ok =
            ends.empty() || f.write_records(text, ends.data(), tags.data(), ends.size(), accepted) == kReadOk;
        text.clear();
        ends.clear();
        tags.clear();
        return ok;
    }
};

void put_number(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The corrections of a file's records in file order (0 for a record left out), kept
// in memory up to kSpillBlock values and beyond that in an unnamed temporary file,
// so that memory stays flat whatever the file's length. Written once, then read once
// or twice from the start.
class Spill {
public:
    Spill() { block_.reserve(kSpillBlock); }
    ~Spill() {
        if (file_ != nullptr) std::fclose(file_);
    }
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;

    bool push(double c) {
        if (block_.size() == kSpillBlock && !spill_block()) return false;
        block_.push_back(c);
        ++count_;
        return true;
    }
    // Back to the first value; false when the temporary file failed.
    bool start_reading() {
        if (file_ == nullptr) {
            at_ = 0;
            return true;
        }
        if (!reading_ && !spill_block()) return false;
        reading_ = true;
        std::rewind(file_);
        block_.clear();
        at_ = 0;
        return true;
    }
    // The next value, false past the last one (or on a read error).
    bool next(double& c) {
        if (at_ == block_.size()) {
            if (file_ == nullptr) return false;
            block_.resize(kSpillBlock);
            block_.resize(std::fread(block_.data(), sizeof(double), kSpillBlock, file_));
            at_ = 0;
            if (block_.empty()) return false;
        }
        c = block_[at_++];
        return true;
    }
    std::int64_t size() const { return count_; }

private:
    static constexpr std::size_t kSpillBlock = std::size_t{1} << 16;
    bool spill_block() {
        if (file_ == nullptr && (file_ = std::tmpfile()) == nullptr) return false;
        const bool ok = std::fwrite(block_.data(), sizeof(double), block_.size(), file_) == block_.size();
        block_.clear();
        return ok && std::fflush(file_) == 0;
    }
    std::vector<double> block_;
    std::FILE* file_ = nullptr;
    std::size_t at_ = 0;
    std::int64_t count_ = 0;
    bool reading_ = false;
};

// The correction's work on a block of whole lines, with no side effect beyond its
// result: each record read, checked against the frame, its transmission worked out,
// and (when `format` is set) its corrected line and report row written with the
// scale `k_used`. Counts, spill, messages and writes are the caller's, in order.
struct CorrectBlock {
    Piece piece, report;              // line numbers as tags, counted from the block's first line
    std::vector<double> corrections;  // per record: T_ref / T, 0 when left out
    std::vector<std::uint32_t> bins;  // per kept record: its histogram bin
    BeamDropped dropped;
    std::int64_t blocked = 0;    // corrections above the largest: left out as blocked by the cell
    std::int64_t too_large = 0;  // values that fit their columns at no scale up to the cap
    std::int64_t records = 0, kept = 0;
    double smallest = HUGE_VAL, largest = 0.0;
    int k_needed = 0;  // the least scale at which every kept value of the block fits
    int k_used = 0;    // the scale its lines were written with
    bool formatted = false;
    bool unwritten = false;  // a value that fits at k_used could not be written: the run fails
    std::int64_t lines = 0;  // lines taken, the one that ended the block included
    LineStep step = LineStep::On;
    BeamFault fault;  // its line counted from the block's first line
    std::size_t used = 0;
    void clear() {
        piece = {};
        report = {};
        corrections.clear();
        bins.clear();
        dropped = {};
        blocked = too_large = 0;
        records = kept = 0;
        smallest = HUGE_VAL;
        largest = 0.0;
        k_needed = k_used = 0;
        formatted = false;
        unwritten = false;
        lines = 0;
        step = LineStep::On;
        fault = {};
        used = 0;
    }
};

class CorrectWork {
public:
    CorrectWork(int type, const BeamFrame& frame, const AbsorptionModel& model, bool report,
                const RunAxisTable* runs = nullptr)
        : type_(type),
          cols_(columns(type)),
          frame_(frame),
          model_(model),
          t_ref_(reference_transmission(model)),
          k_cap_(scale_cap(type, model.max_correction)),
          report_(report),
          runs_(runs) {
        // Each run's model: the same cell parts about its own axis (T_ref does not
        // depend on the axis).
        if (runs_ != nullptr)
            for (std::size_t i = 0; i < runs_->size(); ++i) {
                run_models_.push_back(model_);
                run_models_.back().axis = runs_->axis(i);
            }
    }

    // The model of a record (by the text after its sigma column); null when it
    // belongs to no run.
    const AbsorptionModel* model_of(std::string_view rest) const {
        if (runs_ == nullptr) return &model_;
        const int run = runs_->run_of_record(0, rest);
        return run < 0 ? nullptr : &run_models_[static_cast<std::size_t>(run)];
    }

    double t_ref() const { return t_ref_; }
    bool with_report() const { return report_; }

    void run(std::string_view block, CorrectBlock& r, int k, bool format) const {
        Reader reader(type_);
        r.k_used = k;
        r.formatted = format;
        const char* const p = block.data();
        std::size_t pos = 0;
        while (pos < block.size() && r.step == LineStep::On) {
            const std::size_t end = line_end(p, pos, block.size());
            r.step = take(std::string_view(p + pos, end - pos), reader, r);
            if (r.step != LineStep::Unreadable) pos = past_line_end(p, end, block.size());
        }
        r.used = pos;
    }
    void run_line(std::string_view line, CorrectBlock& r, int k, bool format) const {
        Reader reader(type_);
        r.k_used = k;
        r.formatted = format;
        r.step = take(line, reader, r);
    }

    // The report row and the corrected line of a record read into t, with beams b and
    // correction c (0: left out), at scale k. False when the corrected values do not
    // fit their columns at k: the record's line is then not written at all (never
    // with the values it had).
    bool emit(std::string_view line, std::int64_t tag, const Taken& t, const MeasuredBeams& b, double c, int k,
              Piece& piece, Piece& report) const {
        if (report_) {
            const AbsorptionModel* own = model_of(t.rest);
            const Vec3r& axis = own != nullptr ? own->axis : model_.axis;
            const double c0 = dot(b.s0, axis) / std::sqrt(dot(b.s0, b.s0));
            const double c1 = dot(b.s1, axis) / std::sqrt(dot(b.s1, b.s1));
            std::string& o = report.text;
            for (int i = 0; i < 3; ++i) {
                o += std::to_string(t.IH[static_cast<std::size_t>(i)]);
                o += '\t';
            }
            put_number(o, std::acos(std::clamp(c0, -1.0, 1.0)) * kDegreesPerRadian);
            o += '\t';
            put_number(o, std::acos(std::clamp(c1, -1.0, 1.0)) * kDegreesPerRadian);
            o += '\t';
            put_number(o, c > 0.0 ? t_ref_ / c : 0.0);
            report.close(tag);
        }
        if (c > 0.0) {
            // The line as it stands, its two fields written over in place.
            const std::size_t span = static_cast<std::size_t>(2 + cols_.value_width + cols_.sigma_width);
            std::string& text = piece.text;
            const std::size_t at = text.size();
            text.append(line);
            if (line.size() < cols_.at + span) text.resize(at + cols_.at + span, ' ');
            const double f = factor(type_, c);
            if (!put_corrected_fields(text.data() + at + cols_.at, type_, scaled(t.value, f, k),
                                      scaled(t.sigma, f, k))) {
                text.resize(at);
                return false;
            }
            piece.close(tag);
        }
        return true;
    }

private:
    // DYNAMIC_FT's test alone decides: a value it passes is at most the field's limit
    // less 0.001, which rounds into the field at least without decimals.
    bool fits(const Taken& x, double f, int scale) const {
        int d = 0, e1 = 0, e2 = 0;
        DYNAMIC_FT(cols_.value_width, scaled(x.value, f, scale), d, e1);
        DYNAMIC_FT(cols_.sigma_width, scaled(x.sigma, f, scale), d, e2);
        return e1 == 0 && e2 == 0;
    }

    LineStep take(std::string_view line, Reader& reader, CorrectBlock& r) const {
        const std::int64_t tag = ++r.lines;
        Taken t;
        if (!reader.read(line, t)) return LineStep::Unreadable;
        if (is_end(t)) {
            if (r.formatted) r.piece.add(line, tag);
            return LineStep::End;
        }
        ++r.records;
        const auto u = read_cosines(t.rest);
        if (!u) {
            r.fault = {BeamFault::Kind::NoCosines, tag, t.IH, {}};
            return LineStep::Fault;
        }
        const MeasuredBeams b = frame_.beams(*u);
        if (const BeamMismatch m = frame_.check(t.IH, b); !m.fits) {
            r.fault = {BeamFault::Kind::Mismatch, tag, t.IH, m};
            return LineStep::Fault;
        }
        const AbsorptionModel* own = model_of(t.rest);
        if (own == nullptr) {
            r.fault = {BeamFault::Kind::NoRunAxis, tag, t.IH, {}};
            return LineStep::Fault;
        }
        const Transmission tr = transmission(*own, b.s0, b.s1);
        double c = 0.0;
        switch (tr.fate) {
        case BeamFate::SourceSide: ++r.dropped.source; break;
        case BeamFate::DetectorSide: ++r.dropped.detector; break;
        case BeamFate::Gasket: ++r.dropped.gasket; break;
        case BeamFate::Kept: c = t_ref_ / tr.T; break;
        }
        if (c > 0.0 && !(c <= model_.max_correction)) {
            ++r.blocked;
            c = 0.0;
        }
        // The least scale at which this record fits, from the block's so far (the
        // test is monotone in the scale): none up to the cap leaves it out, and it
        // then has no say in the file's scale.
        int k_record = r.k_needed;
        if (c > 0.0) {
            const double f = factor(type_, c);
            bool fit = fits(t, f, k_record);
            while (!fit && k_record < k_cap_) fit = fits(t, f, ++k_record);
            if (!fit) {
                ++r.too_large;
                c = 0.0;
            }
        }
        r.corrections.push_back(c);
        if (c > 0.0) {
            r.bins.push_back(static_cast<std::uint32_t>(bin_of(c)));
            ++r.kept;
            r.smallest = std::min(r.smallest, c);
            r.largest = std::max(r.largest, c);
            r.k_needed = k_record;
        }
        // At a scale below the record's own its line cannot be written; the block is
        // then written again at the file's scale. At or above it, it must be.
        if (r.formatted && !emit(line, tag, t, b, c, r.k_used, r.piece, r.report) && k_record <= r.k_used)
            r.unwritten = true;
        return LineStep::On;
    }

    int type_;
    Columns cols_;
    const BeamFrame& frame_;
    const AbsorptionModel& model_;
    std::vector<AbsorptionModel> run_models_;
    double t_ref_;
    int k_cap_;
    bool report_;
    const RunAxisTable* runs_;
};

// One correction of a file: what its first pass (every record decided, and written
// when the outputs can be written again), its second pass (the lines written with
// the file's one scale) and its median share.
class CorrectRun {
public:
    CorrectRun(RecordFile& in, int type, const BeamFrame& frame, const AbsorptionModel& model, RecordFile& out,
               RecordFile* report, bool rewritable, StatusLine& status, const RunAxisTable* runs)
        : in_(in),
          type_(type),
          frame_(frame),
          out_(out),
          report_(report),
          rewritable_(rewritable),
          status_(status),
          cap_(scale_cap(type, model.max_correction)),
          work_(type, frame, model, report != nullptr, runs),
          writing_(rewritable),
          written_here_(rewritable) {}

    CorrectResult run(const PassOptions& options) {
        r_.scale_cap = cap_;
        r_.smallest = HUGE_VAL;
        r_.largest = 0.0;
        if (!first_pass(options)) return std::move(r_);
        r_.scale_exponent = k_;
        const std::int64_t kept = r_.written;
        if (kept == 0) r_.smallest = 0.0;
        if (!written_here_ && !second_pass(kept)) return std::move(r_);
        if (kept > 0 && !find_median(kept)) return std::move(r_);
        r_.histogram = std::move(histogram_);
        if (r_.end_marker) {
            std::string_view rest;
            while (in_.next_record(rest) == kReadOk) ++r_.after_end;
        }
        return std::move(r_);
    }

private:
    // The status line is asked whether to stop before the first block, then once
    // kStopCheckRecords more records were taken (in either pass).
    bool stop_now(std::int64_t records) {
        if (records < next_stop_check_) return false;
        next_stop_check_ = records + pass_detail::kStopCheckRecords;
        r_.stopped = status_.stop_requested();
        return r_.stopped;
    }

    // The first pass decides every record, and writes it as well when the outputs
    // can be emptied and written again: a record that refuses the file leaves
    // outputs the caller discards, and a scale that grows past the one lines were
    // written with sends the run to the second pass. Into a stream nothing is
    // written before every record has passed: the first pass only decides.
    // The workers read the scale and whether to write at the start of a block.
    // False: the run ends with the result as it stands.
    bool first_pass(const PassOptions& options) {
        int threads = options.threads;
        if (threads <= 0)
            threads = in_.remaining() > PassOptions::kTwoThreadBytes && std::thread::hardware_concurrency() > 1 ? 2 : 1;
        if (!in_.is_regular()) threads = 1;
        const BlocksEnd first = run_ordered_blocks<CorrectBlock>(
            in_, threads, options.block_bytes,
            [&](std::string_view block, CorrectBlock& b) {
                work_.run(block, b, k_now_.load(std::memory_order_relaxed), writing_.load(std::memory_order_relaxed));
            },
            [&](std::string_view line, CorrectBlock& b) {
                work_.run_line(line, b, k_now_.load(std::memory_order_relaxed),
                               writing_.load(std::memory_order_relaxed));
            },
            [&](CorrectBlock& b) { return carry_out(b); });
        if (r_.stopped || r_.fault.kind != BeamFault::Kind::None) return false;
        if (spill_failed_ || write_failed_ || unwritten_) {
            r_.write_failed = true;
            return false;
        }
        if (first == BlocksEnd::ReadError || first == BlocksEnd::Stopped) {
            r_.read_error = true;
            return false;
        }
        if (written_here_ && (out_.flush() != kReadOk || (report_ != nullptr && report_->flush() != kReadOk))) {
            r_.write_failed = true;
            return false;
        }
        return true;
    }

    // A block's result of the first pass, in file order: counted, spilled and, while
    // every line so far was written with the file's scale, written.
    BlockGo carry_out(CorrectBlock& b) {
        if (stop_now(r_.records)) return BlockGo::Stopped;
        for (std::int64_t i = 0; i < b.records; ++i)
            status_.PROCESS_INDICATOR(static_cast<int>(std::min<std::int64_t>(++r_.records, INT32_MAX)));
        if (b.step == LineStep::Fault) {
            r_.fault = b.fault;
            r_.fault.line += lines_before_;
            return BlockGo::Stopped;
        }
        if (b.step == LineStep::Unreadable) {
            r_.unreadable = lines_before_ + b.lines;
            return BlockGo::Stopped;
        }
        if (b.unwritten) {
            unwritten_ = true;
            return BlockGo::Stopped;
        }
        for (const double c : b.corrections)
            if (!spill_.push(c)) {
                spill_failed_ = true;
                return BlockGo::Stopped;
            }
        for (const std::uint32_t bin : b.bins) ++histogram_[bin];
        r_.dropped.source += b.dropped.source;
        r_.dropped.detector += b.dropped.detector;
        r_.dropped.gasket += b.dropped.gasket;
        r_.blocked += b.blocked;
        r_.too_large += b.too_large;
        r_.written += b.kept;
        r_.smallest = std::min(r_.smallest, b.smallest);
        r_.largest = std::max(r_.largest, b.largest);
        if (b.k_needed > k_) {
            k_ = b.k_needed;
            k_now_.store(k_, std::memory_order_relaxed);
        }
        // Lines written with another scale than the file's so far: the second pass
        // writes them all.
        if (written_here_ && (!b.formatted || b.k_used != k_)) {
            written_here_ = false;
            writing_.store(false, std::memory_order_relaxed);
        }
        if (written_here_) {
            for (std::int64_t& tag : b.piece.tags) tag += lines_before_;
            for (std::int64_t& tag : b.report.tags) tag += lines_before_;
            if (!b.piece.flush(out_) || (report_ != nullptr && !b.report.flush(*report_))) {
                write_failed_ = true;
                return BlockGo::Stopped;
            }
        }
        lines_before_ += b.lines;
        if (b.step == LineStep::End) {
            r_.end_marker = true;
            return BlockGo::Ended;
        }
        return BlockGo::On;
    }

    // Second pass, when the first did not write: the same lines again, each with the
    // correction the first pass spilled. False: the run ends with the result as it stands.
    bool second_pass(std::int64_t kept) {
        if (in_.rewind() != kReadOk) {
            r_.read_error = true;
            return false;
        }
        if (rewritable_ && (out_.empty() != kReadOk || (report_ != nullptr && report_->empty() != kReadOk))) {
            r_.write_failed = true;
            return false;
        }
        if (!spill_.start_reading()) {
            r_.write_failed = true;
            return false;
        }
        Piece piece, report_piece;
        Reader reader(type_);
        Taken t;
        MeasuredBeams b;
        bool unwritten = false;
        std::int64_t emitted = 0, line_no = 0;
        const LineScan second = scan_lines(
            in_,
            [&](std::string_view line) {
                ++line_no;
                if (!reader.read(line, t)) {
                    r_.unreadable = line_no;
                    return LineStep::Unreadable;
                }
                if (is_end(t)) {
                    piece.add(line, line_no);
                    return LineStep::End;
                }
                // A file that changed between the passes is one that cannot be read.
                double c = 0.0;
                const auto u = report_ != nullptr ? read_cosines(t.rest) : std::optional<std::array<double, 6>>{};
                if ((report_ != nullptr && !u) || !spill_.next(c)) {
                    r_.unreadable = line_no;
                    return LineStep::Unreadable;
                }
                if (u) b = frame_.beams(*u);
                // Every value kept fits at the file's scale: one that does not fails the run.
                if (!work_.emit(line, line_no, t, b, c, k_, piece, report_piece)) {
                    unwritten = true;
                    return LineStep::Unreadable;
                }
                if (c > 0.0) ++emitted;
                return LineStep::On;
            },
            [&] {
                if (stop_now(r_.records + line_no)) return false;
                if (piece.text.size() >= kPiece && !piece.flush(out_)) return false;
                if (report_ != nullptr && report_piece.text.size() >= kPiece && !report_piece.flush(*report_))
                    return false;
                return true;
            });
        if (r_.stopped) return false;
        if (unwritten || second.stopped || !piece.flush(out_) || out_.flush() != kReadOk ||
            (report_ != nullptr && (!report_piece.flush(*report_) || report_->flush() != kReadOk))) {
            r_.write_failed = true;
            return false;
        }
        if (second.read_error || second.step == LineStep::Unreadable || emitted != kept) {
            r_.read_error = true;
            return false;
        }
        return true;
    }

    // The median without keeping every correction in memory: a histogram of
    // ln(T_ref / T) (at least 0: no path is shorter than along the axis), then the
    // values of the one or two bins that hold the middle ranks, read back from the
    // spill. False when the spill failed: nothing is reported from it.
    bool find_median(std::int64_t kept) {
        // The ranks of the median (one, or the two middle ones), their bins, and the
        // values in those bins.
        const std::int64_t rank_lo = (kept - 1) / 2, rank_hi = kept / 2;
        std::size_t bin_lo = 0, bin_hi = 0;
        std::int64_t below_lo = 0, below_hi = 0;
        for (std::int64_t seen = 0, bin = 0; bin < static_cast<std::int64_t>(kBins); ++bin) {
            const std::int64_t n = histogram_[static_cast<std::size_t>(bin)];
            if (rank_lo >= seen && rank_lo < seen + n) {
                bin_lo = static_cast<std::size_t>(bin);
                below_lo = seen;
            }
            if (rank_hi >= seen && rank_hi < seen + n) {
                bin_hi = static_cast<std::size_t>(bin);
                below_hi = seen;
            }
            seen += n;
        }
        std::vector<double> middle_lo, middle_hi;
        if (!spill_.start_reading()) {
            r_.write_failed = true;
            return false;
        }
        // bin_of rises with the value, so the two bins hold an interval of values: a
        // value well outside it (a relative 1e-9, far beyond the rounding of exp and
        // log) is passed over without its logarithm.
        const double below =
            bin_lo == 0 ? 0.0 : std::exp(static_cast<double>(bin_lo) / kCorrectionBinsPerUnit) * (1.0 - 1e-9);
        const double above = bin_hi + 2 >= kBins
                                 ? HUGE_VAL
                                 : std::exp(static_cast<double>(bin_hi + 1) / kCorrectionBinsPerUnit) * (1.0 + 1e-9);
        for (double v = 0.0; spill_.next(v);) {
            if (v <= 0.0 || v < below || v > above) continue;
            const std::size_t bin = bin_of(v);
            if (bin == bin_lo) middle_lo.push_back(v);
            if (bin == bin_hi) middle_hi.push_back(v);
        }
        if (static_cast<std::int64_t>(middle_lo.size()) <= rank_lo - below_lo ||
            static_cast<std::int64_t>(middle_hi.size()) <= rank_hi - below_hi) {
            r_.write_failed = true;  // the spill lost values: nothing is reported from it
            return false;
        }
        const auto at_rank = [](std::vector<double>& v, std::int64_t rank) {
            const auto it = v.begin() + static_cast<std::ptrdiff_t>(rank);
            std::nth_element(v.begin(), it, v.end());
            return *it;
        };
        r_.median = 0.5 * (at_rank(middle_lo, rank_lo - below_lo) + at_rank(middle_hi, rank_hi - below_hi));
        return true;
    }

    RecordFile& in_;
    int type_;
    const BeamFrame& frame_;
    RecordFile& out_;
    RecordFile* report_;
    bool rewritable_;
    StatusLine& status_;
    int cap_;
    const CorrectWork work_;
    CorrectResult r_;
    std::vector<std::int64_t> histogram_ = std::vector<std::int64_t>(kBins, 0);
    Spill spill_;
    int k_ = 0;  // the scale: the largest any record needs so far
    std::atomic<int> k_now_{0};
    std::atomic<bool> writing_;
    bool written_here_;
    bool spill_failed_ = false, write_failed_ = false, unwritten_ = false;
    std::int64_t lines_before_ = 0;
    std::int64_t next_stop_check_ = 0;
};

}  // namespace

bool put_corrected_fields(char* dst, int type, float value, float sigma) {
    const Columns c = columns(type);
    dst[0] = ' ';
    if (!put_field(dst + 1, c.value_width, value)) return false;
    dst[1 + c.value_width] = ' ';
    return put_field(dst + 2 + c.value_width, c.sigma_width, sigma);
}

CorrectResult CORRECT_ABSORPTION(RecordFile& in, int type, const BeamFrame& frame, const AbsorptionModel& model,
                                 RecordFile& out, RecordFile* report, bool rewritable, StatusLine& status,
                                 const PassOptions& options, const RunAxisTable* runs) {
    CorrectRun run(in, type, frame, model, out, report, rewritable, status, runs);
    return run.run(options);
}

}  // namespace zen
