#include "restriction/correct_pass.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "restriction/line_blocks.hpp"
#include "restriction/records.hpp"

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
        if (type_ == kTypeFList) t = {rec_.IH, rec_.FO, rec_.FSIG, trim_right(rec_.RESTLINE)};
        else t = {rec_.IH, rec_.FSQ, rec_.SIGFSQ, trim_right(rec_.RESTLINE)};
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

// The histogram's bins: ln(T_ref / T) in steps of 1/1024 up to 16, the last bin
// everything beyond.
constexpr std::size_t kBins = 16 * 1024 + 1;
std::size_t bin_of(double correction) {
    const double x = std::log(correction) * 1024.0;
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
        const bool ok = ends.empty() || f.write_records(text, ends.data(), tags.data(), ends.size(), accepted) == kReadOk;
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

}  // namespace

bool put_corrected_fields(char* dst, int type, float value, float sigma) {
    const Columns c = columns(type);
    dst[0] = ' ';
    if (!put_field(dst + 1, c.value_width, value)) return false;
    dst[1 + c.value_width] = ' ';
    return put_field(dst + 2 + c.value_width, c.sigma_width, sigma);
}

CorrectResult CORRECT_ABSORPTION(RecordFile& in, int type, const BeamFrame& frame, const AbsorptionModel& model,
                                 RecordFile& out, RecordFile* report, StatusLine& status) {
    CorrectResult r;
    const double t_ref = reference_transmission(model);
    Reader reader(type);
    Taken t;
    // The median without keeping every correction: a histogram of ln(T_ref / T) (at
    // least 0: no path is shorter than along the axis) in the first pass, then the
    // values of the one or two bins that hold the middle ranks in the second.
    std::vector<std::int64_t> histogram(kBins, 0);
    r.smallest = HUGE_VAL;
    r.largest = 0.0;
    int k = 0;
    // DYNAMIC_FT's test alone decides: a value it passes is at most the field's limit
    // less 0.001, which rounds into the field at least without decimals.
    const Columns cols = columns(type);
    const auto fits = [&](const Taken& x, double f, int scale) {
        int d = 0, e1 = 0, e2 = 0;
        DYNAMIC_FT(cols.value_width, scaled(x.value, f, scale), d, e1);
        DYNAMIC_FT(cols.sigma_width, scaled(x.sigma, f, scale), d, e2);
        return e1 == 0 && e2 == 0;
    };

    // First pass: check and decide every record, and find the scale.
    std::int64_t line_no = 0;
    const LineScan first = scan_lines(
        in,
        [&](std::string_view line) {
            ++line_no;
            if (!reader.read(line, t)) {
                r.unreadable = line_no;
                return LineStep::Unreadable;
            }
            if (is_end(t)) {
                r.end_marker = true;
                return LineStep::End;
            }
            ++r.records;
            status.PROCESS_INDICATOR(static_cast<int>(std::min<std::int64_t>(r.records, INT32_MAX)));
            const auto u = read_cosines(t.rest);
            if (!u) {
                r.fault = {BeamFault::Kind::NoCosines, line_no, t.IH, {}};
                return LineStep::Fault;
            }
            const MeasuredBeams b = frame.beams(*u);
            if (const BeamMismatch m = frame.check(t.IH, b); !m.fits) {
                r.fault = {BeamFault::Kind::Mismatch, line_no, t.IH, m};
                return LineStep::Fault;
            }
            const Transmission tr = transmission(model, b.s0, b.s1);
            switch (tr.fate) {
            case BeamFate::SourceSide: ++r.dropped.source; return LineStep::On;
            case BeamFate::DetectorSide: ++r.dropped.detector; return LineStep::On;
            case BeamFate::Gasket: ++r.dropped.gasket; return LineStep::On;
            case BeamFate::Kept: break;
            }
            const double c = t_ref / tr.T;
            ++histogram[bin_of(c)];
            ++r.written;
            r.smallest = std::min(r.smallest, c);
            r.largest = std::max(r.largest, c);
            const double f = factor(type, c);
            while (k < kMaxScale && !fits(t, f, k)) ++k;
            return LineStep::On;
        },
        [] { return true; });
    if (first.step == LineStep::Fault) return r;
    if (first.read_error || first.step == LineStep::Unreadable) {
        r.read_error = true;
        return r;
    }
    r.scale_exponent = k;
    const std::int64_t kept = r.written;
    r.written = 0;
    if (kept == 0) r.smallest = 0.0;
    // The ranks of the median (one, or the two middle ones) and their bins.
    const std::int64_t rank_lo = (kept - 1) / 2, rank_hi = kept / 2;
    std::size_t bin_lo = 0, bin_hi = 0;
    std::int64_t below_lo = 0, below_hi = 0;
    for (std::int64_t seen = 0, b = 0; b < static_cast<std::int64_t>(kBins); ++b) {
        const std::int64_t n = histogram[static_cast<std::size_t>(b)];
        if (rank_lo >= seen && rank_lo < seen + n) {
            bin_lo = static_cast<std::size_t>(b);
            below_lo = seen;
        }
        if (rank_hi >= seen && rank_hi < seen + n) {
            bin_hi = static_cast<std::size_t>(b);
            below_hi = seen;
        }
        seen += n;
    }
    std::vector<double> middle_lo, middle_hi;

    // Second pass: the same lines again, the kept ones with their two fields replaced.
    if (in.rewind() != kReadOk) {
        r.read_error = true;
        return r;
    }
    const std::size_t span = static_cast<std::size_t>(2 + cols.value_width + cols.sigma_width);
    Piece piece, report_piece;
    std::size_t index = 0;
    line_no = 0;
    constexpr double kDeg = 180.0 / std::numbers::pi;
    const LineScan second = scan_lines(
        in,
        [&](std::string_view line) {
            ++line_no;
            if (!reader.read(line, t)) {
                r.unreadable = line_no;
                return LineStep::Unreadable;
            }
            if (is_end(t)) {
                piece.add(line, line_no);
                return LineStep::End;
            }
            // The record's correction worked out again, as in the first pass. A file
            // that changed between the passes is one that cannot be read.
            const auto u = read_cosines(t.rest);
            if (!u || ++index > static_cast<std::size_t>(r.records)) {
                r.unreadable = line_no;
                return LineStep::Unreadable;
            }
            const MeasuredBeams b = frame.beams(*u);
            const Transmission tr = transmission(model, b.s0, b.s1);
            const double c = tr.fate == BeamFate::Kept ? t_ref / tr.T : 0.0;
            if (c > 0.0) {
                const std::size_t bin = bin_of(c);
                if (bin == bin_lo) middle_lo.push_back(c);
                if (bin == bin_hi) middle_hi.push_back(c);
            }
            if (report != nullptr) {
                const double c0 = dot(b.s0, model.axis) / std::sqrt(dot(b.s0, b.s0));
                const double c1 = dot(b.s1, model.axis) / std::sqrt(dot(b.s1, b.s1));
                std::string& o = report_piece.text;
                const std::size_t from = o.size();
                for (int i = 0; i < 3; ++i) {
                    o += std::to_string(t.IH[static_cast<std::size_t>(i)]);
                    o += '\t';
                }
                put_number(o, std::acos(std::clamp(c0, -1.0, 1.0)) * kDeg);
                o += '\t';
                put_number(o, std::acos(std::clamp(c1, -1.0, 1.0)) * kDeg);
                o += '\t';
                put_number(o, c > 0.0 ? t_ref / c : 0.0);
                const std::string row = o.substr(from);
                o.resize(from);
                report_piece.add(row, line_no);
            }
            if (c > 0.0) {
                // The line as it stands, its two fields written over in place.
                std::string& text = piece.text;
                const std::size_t at = text.size();
                text.append(line);
                if (line.size() < cols.at + span) text.resize(at + cols.at + span, ' ');
                const double f = factor(type, c);
                put_corrected_fields(text.data() + at + cols.at, type, scaled(t.value, f, k), scaled(t.sigma, f, k));
                piece.close(line_no);
                ++r.written;
            }
            return LineStep::On;
        },
        [&] {
            if (piece.text.size() >= kPiece && !piece.flush(out)) return false;
            if (report != nullptr && report_piece.text.size() >= kPiece && !report_piece.flush(*report)) return false;
            return true;
        });
    if (second.stopped || !piece.flush(out) || out.flush() != kReadOk ||
        (report != nullptr && (!report_piece.flush(*report) || report->flush() != kReadOk))) {
        r.write_failed = true;
        return r;
    }
    if (second.read_error || second.step == LineStep::Unreadable) {
        r.read_error = true;
        return r;
    }
    if (kept > 0) {
        const auto at_rank = [](std::vector<double>& v, std::int64_t rank) {
            const auto it = v.begin() + static_cast<std::ptrdiff_t>(rank);
            std::nth_element(v.begin(), it, v.end());
            return *it;
        };
        r.median = 0.5 * (at_rank(middle_lo, rank_lo - below_lo) + at_rank(middle_hi, rank_hi - below_hi));
    }
    if (r.end_marker) {
        std::string_view rest;
        while (in.next_record(rest) == kReadOk) ++r.after_end;
    }
    return r;
}

}  // namespace zen
