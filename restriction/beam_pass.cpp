#include "restriction/beam_pass.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"

namespace zen {

using pass_detail::Message;
using pass_detail::shown;

BeamLimits beam_limits(const BeamFrame& frame, const RunState& st, const std::optional<Gasket>& gasket) {
    constexpr double kRad = std::numbers::pi / 180.0;
    BeamLimits l;
    l.axis = frame.axis(st);
    l.cos_source = std::cos(static_cast<double>(source_opening(st)) * kRad);
    l.cos_detector = std::cos(static_cast<double>(detector_opening(st)) * kRad);
    if (gasket) l.cos_gasket = gasket->thickness_um / std::hypot(gasket->diameter_um, gasket->thickness_um);
    return l;
}

BeamFate beam_fate(const BeamLimits& l, const MeasuredBeams& b) {
    const double c0 = dot(b.s0, l.axis) / std::sqrt(dot(b.s0, b.s0));
    const double c1 = dot(b.s1, l.axis) / std::sqrt(dot(b.s1, b.s1));
    if (!(c0 > l.cos_source)) return BeamFate::SourceSide;
    if (!(c1 > l.cos_detector)) return BeamFate::DetectorSide;
    if (l.cos_gasket && (c0 < *l.cos_gasket || c1 < *l.cos_gasket)) return BeamFate::Gasket;
    return BeamFate::Kept;
}

namespace {

// The kept records' text, held until every record has been checked: pieces of at most
// kPiece bytes, each with the end and input line of every record in it.
struct Piece {
    std::string text;
    std::vector<std::uint32_t> ends;
    std::vector<std::int64_t> tags;
};
constexpr std::size_t kPiece = std::size_t{32} << 20;

}  // namespace

BeamPassResult RESTRICT_BEAMS(RunState& st, Units& units, StatusLine& status, const std::optional<Gasket>& gasket) {
    BeamPassResult r;
    PassCounts& c = r.counts;
    RecordFile& in = units[st.FILES.INUNIT];
    RecordFile& out = units[st.FILES.IOUTUNIT];
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    const BeamLimits limits = beam_limits(frame, st, gasket);
    const int out_type = st.FILES.IOUTTYPE;

    std::vector<Piece> pieces(1);
    ReflectionRecord rec;
    RecordValues v;
    bool read_error = false;
    for (;;) {
        std::string_view line;
        const int s = in.next_record(line);
        if (s == kReadEnd) break;
        if (s == kReadOk && !read_plain_fsquared(line, v)) {
            if (parse_reflection(line, kTypeFSquared, rec) != kReadOk) {
                read_error = true;
                break;
            }
            v.IH = rec.IH;
            v.FSQ = rec.FSQ;
            v.SIGFSQ = rec.SIGFSQ;
            v.BETA = rec.BETA;
            v.ILT = rec.ILT;
            v.rest = trim_right(rec.RESTLINE);
        } else if (s != kReadOk) {
            read_error = true;
            break;
        }
        ++c.IREFIN;
        if (v.IH[0] == 0 && v.IH[1] == 0 && v.IH[2] == 0) break;
        status.PROCESS_INDICATOR(shown(c.IREFIN));
        const auto u = read_cosines(v.rest);
        if (!u) {
            r.fault = {BeamFault::Kind::NoCosines, c.IREFIN, v.IH, {}};
            st.FLAGS.IRUNERR = 1;
            return r;
        }
        const MeasuredBeams b = frame.beams(*u);
        if (const BeamMismatch m = frame.check(v.IH, b); !m.fits) {
            r.fault = {BeamFault::Kind::Mismatch, c.IREFIN, v.IH, m};
            st.FLAGS.IRUNERR = 1;
            return r;
        }
        switch (beam_fate(limits, b)) {
        case BeamFate::SourceSide: ++r.dropped.source; continue;
        case BeamFate::DetectorSide: ++r.dropped.detector; continue;
        case BeamFate::Gasket: ++r.dropped.gasket; continue;
        case BeamFate::Kept: break;
        }
        Piece* p = &pieces.back();
        if (p->text.size() + kMaxRecordText + 2 > kPiece) p = &pieces.emplace_back();
        const std::size_t at = p->text.size();
        p->text.resize(at + kMaxRecordText + 2);
        const std::size_t n = format_values(p->text.data() + at, out_type, v);
        if (n == 0) {
            p->text.resize(at);
            ++c.ITOOLARGE;
            continue;
        }
        p->text[at + n] = '\r';
        p->text[at + n + 1] = '\n';
        p->text.resize(at + n + 2);
        p->ends.push_back(static_cast<std::uint32_t>(p->text.size()));
        p->tags.push_back(c.IREFIN);
        ++c.IREFOUT;
    }
    // Every record read has been checked: now the kept ones go to the output (also
    // those before a read error, as the record-by-record pass leaves them).
    for (const Piece& p : pieces) {
        std::size_t accepted = 0;
        if (!p.ends.empty() && out.write_records(p.text, p.ends.data(), p.tags.data(), p.ends.size(), accepted) != kReadOk)
            return {pass_detail::report_write_failed(status, st, c, out.failed_tag()), r.dropped, {}};
    }
    if (out.flush() != kReadOk) return {pass_detail::report_write_failed(status, st, c, out.failed_tag()), r.dropped, {}};
    Message m;
    if (read_error) {
        status.WLINE(m.text("  ERROR READING FILE AFTER LINE ").count(c.IREFIN).view());
        st.FLAGS.IRUNERR = 1;
    } else {
        status.WLINE(pass_detail::completed(m, c));
    }
    return r;
}

}  // namespace zen
