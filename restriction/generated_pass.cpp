// The restriction pass over the generated set.
//
// The walk is that of GET_NEXT_DATA: the same candidates in the same blocks of eight
// along l, tested with the same single-precision sums, the same sine band and the
// same arc sine inside it. Each block also forms the access test's inputs for its
// lanes, the way access_inputs forms them for one reflection:
//   S = ((0 + A1 h) + A2 k) + A3 l, with A = UVW for a direct axis [UVW] and
//       A = GSTAR * UVW (accumulated column by column, as DOTPRODUCT_H does) for a
//       reciprocal axis (hkl); the first two terms are formed once per row;
//   c = (S d) / L, where d is the generator's own d = 1/sqrt(Q): Q is accumulated
//       exactly as DSPACE accumulates it, so d is DSPACE's d bit for bit;
//   sin(theta) = (WAVE * 0.5) / d, the generator's sine;
// and takes AccessTest's decision in cosine space for every lane, leaving the lanes
// inside its margin to the exact arc-function routine.
//
// Rows are cut to the l that can be delivered at all (RowBounds); the candidates cut
// off are ones the test would refuse, so the records and counts do not change.
#include "restriction/generated_pass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "editing/fields.hpp"
#include "generator/candidate_walk.hpp"
#include "restriction/access.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"

namespace zen {

using generator_detail::CandidateTest;
using generator_detail::PartialRows;
using generator_detail::RowBounds;

namespace {

// I4 texts of -999..9999, each written by write_int: the indices a record's columns
// hold. An I3 text of -99..999 is the last three characters of its I4 text.
constexpr int kLeastIndex = -999;
constexpr int kGreatestIndex = 9999;

const std::array<char, 4>* index_texts() {
    static const auto table = [] {
        std::vector<std::array<char, 4>> t;
        std::string text;
        for (int v = kLeastIndex; v <= kGreatestIndex; ++v) {
            text.clear();
            write_int(text, v, 4);
            std::array<char, 4> a{};
            std::memcpy(a.data(), text.data(), 4);
            t.push_back(a);
        }
        return t;
    }();
    return table.data() - kLeastIndex;
}

}  // namespace

GeneratedRecordText::GeneratedRecordText(int type)
    : width_(type == kTypeFList ? 3 : 4),
      least_(type == kTypeFList ? -99 : -999),
      greatest_(type == kTypeFList ? 999 : 9999),
      skip_(4 - width_),
      texts_(index_texts()) {
    ReflectionRecord rec;
    set_generated(rec, {0, 0, 0});
    tail_fits_ = format_reflection(buf_, type, rec);
}

namespace {

using pass_detail::completed;
using pass_detail::Message;
using pass_detail::shown;

class GeneratedPass {
public:
    GeneratedPass(RunState& st, RecordFile& out, StatusLine& status)
        : st_(st),
          cur_(st.generator_cursor),
          out_(out),
          status_(status),
          access_(st),
          test_(st),
          bounds_(st),
          text_(st.FILES.IOUTTYPE),
          L_(access_.axis_length()),
          cosine_space_(access_.cosine_space()),
          sin_pf_(static_cast<float>(access_.sin_psimax())),
          cos_pf_(static_cast<float>(access_.cos_psimax())) {
        // The axis row S is summed against: UVW itself for a direct axis, GSTAR * UVW
        // for a reciprocal one (its ROW in DOTPRODUCT_H(h, UVW)).
        const Vec3& UVW = st.PARAMS.UVW;
        if (st.FLAGS.IHKL == 0) {
            axis_ = UVW;
        } else {
            const auto& g = st.CELL.GSTAR;
            for (std::size_t i = 0; i < 3; ++i)
                axis_[i] = ((0.0f + g[i] * UVW[0]) + g[3 + i] * UVW[1]) + g[6 + i] * UVW[2];
        }
    }

    PassCounts run() {
        const int HMAX = st_.DUMMY.HMAX;
        int h = cur_.h;
        int k = cur_.k;
        int l = cur_.l;
        if (st_.DUMMY.IGENSTART == 0) {
            // A new cube: its corner is the first candidate, taken before any step.
            h = k = l = -HMAX;
            st_.DUMMY.IGENSTART = 1;
            if (!segment(h, k, l, l)) return c_;
        }
        // Step past the current candidate and walk on, l fastest, then k, then h.
        ++l;
        for (;;) {
            if (!generator_detail::wrap_row(HMAX, h, k, l)) break;
            if (!segment(h, k, l, HMAX)) return c_;
            l = HMAX + 1;
        }
        cur_.h = h;
        cur_.k = k;
        cur_.l = l;
        if (out_.flush() != kReadOk) return write_failed(out_.failed_tag());
        Message m;
        status_.WLINE(completed(m, c_));
        return c_;
    }

private:
    static constexpr int kBlock = CandidateTest::kBlock;

    // The access decision of each lane: 0 inaccessible, 1 accessible, 2 decided one
    // by one on c[i] (not yet clamped to +-1) and the sine.
    struct AccessBlock {
        int code[kBlock];
        float c[kBlock];
    };

    // AccessTest::accessible for the lanes of one block, without branches so that the
    // loop runs in vector registers: access_inputs, then decide_fast's test in single
    // precision. With s = sin(theta) in [0, 1] and |c| <= 1, the sine gap
    //     |c| - (sin(Psi max) sqrt((1 - s)(1 + s)) - cos(Psi max) s)
    // is formed here within 6 units of 2^-24 (under 4e-7) of decide_fast's double one,
    // so beyond kSineMargin + 2e-6 this answer is decide_fast's. Nearer, and for a
    // cosine just beyond +-1 (clamped first) or NaN, the lane is decided one by one.
    void decide(float s_row, int l0, const CandidateTest::Block& b, AccessBlock& a) const {
        constexpr float kMargin = 4.3e-5f;
        static_assert(static_cast<double>(kMargin) >= kSineMargin + 2e-6);
        for (int i = 0; i < kBlock; ++i) {
            const float fl = static_cast<float>(l0 + i);
            const float S = s_row + axis_[2] * fl;
            const float c = (S * b.d[i]) / L_;
            const float abs_c = std::fabs(c);
            const int kept = !(abs_c > kCosTolerance);
            const float s = b.sin_theta[i];
            const int usable = cosine_space_ & (s >= 0.0f) & (s <= 1.0f) & (abs_c <= 1.0f);
            const float sin_t = sin_pf_ * std::sqrt((1.0f - s) * (1.0f + s)) - cos_pf_ * s;
            const float gap = abs_c - sin_t;
            const int accessible = gap < -kMargin;
            const int inaccessible = gap > kMargin;
            const int answer = accessible | ((1 - accessible - inaccessible) << 1);
            a.code[i] = kept * (usable * answer + (1 - usable) * 2);
            a.c[i] = c;
        }
    }

    // The candidates from..to of row (h, k); false when the pass stopped on a write
    // error or because the status line asked it to.
    bool segment(int h, int k, int from, int to) {
        int lo = 0;
        int hi = 0;
        if (!bounds_.row(h, k, lo, hi)) return true;
        from = std::max(from, lo);
        to = std::min(to, hi);
        if (from > to) return true;
        const PartialRows row(st_, h, k);
        const float s_row = (0.0f + axis_[0] * row.fh) + axis_[1] * row.fk;
        const bool zero_row = h == 0 && k == 0;
        for (int l = from; l <= to; l += kBlock) {
            CandidateTest::Block b;
            test_.classify(row, l, b);
            AccessBlock a;
            decide(s_row, l, b, a);
            // Lanes past the end of the segment are formed and ignored.
            const int n = to - l + 1 < kBlock ? to - l + 1 : kBlock;
            for (int i = 0; i < n; ++i) {
                if (b.code[i] == 0 || (zero_row && l + i == 0)) continue;
                if (b.code[i] == 2 && !test_.within_limit(b.sin_theta[i])) continue;
                if (!take(h, k, l + i, a.code[i], a.c[i], b.sin_theta[i])) return false;
            }
        }
        return true;
    }

    // A delivered reflection: counted, shown, tested and written as the pass does
    // with a record taken from the generator; false when the pass ends here.
    bool take(int h, int k, int l, int access, float c, float sin_theta) {
        if (c_.IREFIN == next_stop_check_) {
            next_stop_check_ += pass_detail::kStopCheckRecords;
            if (status_.stop_requested()) {
                pass_detail::report_stopped(status_, st_, c_);
                return false;
            }
        }
        ++c_.IREFIN;
        cur_.h = h;
        cur_.k = k;
        cur_.l = l;
        status_.PROCESS_INDICATOR(shown(c_.IREFIN));
        if (access == 0 || (access == 2 && !decide_one(c, sin_theta))) return true;
        std::string_view line;
        if (!text_.line({h, k, l}, line)) {
            ++c_.too_large;
            return true;
        }
        if (out_.write_record(line, c_.IREFIN) != kReadOk) {
            write_failed(out_.failed_tag());
            return false;
        }
        ++c_.IREFOUT;
        return true;
    }

    // AccessTest::accessible from its inputs, c within kCosTolerance of +-1. With two
    // openings every lane comes here (cosine_space_ is false).
    bool decide_one(float c, float sin_theta) const {
        // Just beyond +-1 is rounding: taken as exactly +-1.
        if (c > 1.0f) c = 1.0f;
        if (c < -1.0f) c = -1.0f;
        switch (access_.decide_fast(c, sin_theta)) {
        case AccessTest::Decision::Accessible: return true;
        case AccessTest::Decision::Inaccessible: return false;
        case AccessTest::Decision::Unsure: break;
        }
        return access_.decide_exact(c, sin_theta);
    }

    PassCounts write_failed(std::int64_t line) { return pass_detail::report_write_failed(status_, st_, c_, line); }

    RunState& st_;
    GeneratorCursor& cur_;
    RecordFile& out_;
    StatusLine& status_;
    const AccessTest access_;
    const CandidateTest test_;
    const RowBounds bounds_;
    GeneratedRecordText text_;
    const float L_;
    const int cosine_space_;
    const float sin_pf_;
    const float cos_pf_;
    Vec3 axis_{};
    PassCounts c_;
    // The record count at which the status line is next asked whether to stop: before
    // the first record, then every kStopCheckRecords.
    std::int64_t next_stop_check_ = 0;
};

}  // namespace

PassCounts restrict_generated(RunState& st, RecordFile& out, StatusLine& status) {
    GeneratedPass pass(st, out, status);
    return pass.run();
}

}  // namespace zen
