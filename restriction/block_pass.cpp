// The block pass: a block's lines read, tested and formatted into a text buffer, with
// each line's fate noted.
#include "restriction/block_pass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "editing/line_ends.hpp"
#include "restriction/records.hpp"

namespace zen {

namespace {

// Records are read into a batch and tested together; the batch is as long as the
// access test's block.
constexpr int kBatch = AccessTest::kBlock;

// A negative batch number in a record's text field (from column 29: the batch is
// its first four columns, I4). Most records hold no '-' there and are passed at once.
inline bool negative_batch(std::string_view rest) {
    const std::string_view field = rest.substr(0, 4);
    if (field.find('-') == std::string_view::npos) return false;
    int batch = 0;
    return read_int_field(field, batch) == kReadOk && batch < 0;
}

}  // namespace

void TextBuffer::grow(std::size_t n) {
    const std::size_t cap = std::max(cap_ * 2, size_ + n + (std::size_t{1} << 16));
    auto data = std::make_unique_for_overwrite<char[]>(cap);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    cap_ = cap;
}

BlockPass::BlockPass(const RunState& st, const AccessTest& access, bool watch_batches, int scale_exponent)
    : access_(access),
      in_type_(st.FILES.INTYPE),
      out_type_(st.FILES.IOUTTYPE),
      watch_batches_(watch_batches && st.FILES.INTYPE != kTypeFList),
      scale_(scale_exponent) {}

// One block's records, read into batches of kBatch that are tested together.
class BlockPass::Work {
public:
    Work(const BlockPass& pass, BlockResult& result) : pass_(pass), result_(result) {
        arena_.reserve(static_cast<std::size_t>(kBatch) * kRestLength);
    }

    // Takes the record `line`; false when it ends the pass.
    bool take(std::string_view line) {
        RecordValues& v = values_[static_cast<std::size_t>(n_)];
        if (pass_.in_type_ == kTypeFList ? !read_plain_flist(line, v) : !read_plain_fsquared(line, v)) {
            if (parse_reflection(line, pass_.in_type_, rec_) != kReadOk) {
                settle();
                result_.fates.push_back(RecordFate::Unreadable);
                return false;
            }
            // Text fields of records read the general way are copies; the arena is
            // reserved whole, so views into it stay valid while the batch fills.
            const std::string_view rest = trim_right(rec_.RESTLINE);
            const std::size_t at = arena_.size();
            arena_.append(rest);
            v.IH = rec_.IH;
            v.FSQ = rec_.FSQ;
            v.SIGFSQ = rec_.SIGFSQ;
            v.BETA = rec_.BETA;
            v.ILT = rec_.ILT;
            v.rest = std::string_view(arena_).substr(at, rest.size());
        }
        if (v.IH[0] == 0 && v.IH[1] == 0 && v.IH[2] == 0) {
            settle();
            result_.fates.push_back(RecordFate::EndMarker);
            return false;
        }
        if (pass_.watch_batches_ && negative_batch(v.rest)) {
            settle();
            result_.fates.push_back(RecordFate::NegativeBatch);
            return false;
        }
        IH_[static_cast<std::size_t>(n_)] = v.IH;
        result_.fates.push_back(RecordFate::Inaccessible);
        if (++n_ == kBatch) settle();
        return true;
    }

    // Tests the batch and formats its accessible records (their fates were pushed
    // as Inaccessible).
    void settle() {
        if (n_ == 0) return;
        pass_.access_.accessible_block(IH_.data(), n_, accessible_.data());
        const std::size_t first = result_.fates.size() - static_cast<std::size_t>(n_);
        for (int i = 0; i < n_; ++i) {
            if (!accessible_[static_cast<std::size_t>(i)]) continue;
            RecordFate& fate = result_.fates[first + static_cast<std::size_t>(i)];
            char* const at = result_.text.room(kMaxRecordText + 2);
            const RecordValues& read = values_[static_cast<std::size_t>(i)];
            const RecordValues& v = pass_.scale_ == 0 ? read : (scaled_ = scaled_values(read, pass_.scale_));
            if (const std::size_t n = format_values(at, pass_.out_type_, v)) {
                at[n] = '\r';
                at[n + 1] = '\n';
                result_.text.commit(n + 2);
                fate = sigma_replaced(at, v) ? RecordFate::WrittenSigmaReplaced : RecordFate::Written;
                result_.ends.push_back(static_cast<std::uint32_t>(result_.text.size()));
            } else {
                fate = RecordFate::TooLarge;
                result_.scale_needed = std::max(result_.scale_needed, scale_to_fit(pass_.out_type_, read));
            }
        }
        n_ = 0;
        arena_.clear();
    }

private:
    // Whether the uncertainty of a record just written in `text` was replaced because
    // it did not fit. Only a field that reads as the replacement can be one; the
    // record is formatted again then to tell it from an uncertainty of that value.
    bool sigma_replaced(const char* text, const RecordValues& v) const {
        const bool flist = pass_.out_type_ == kTypeFList;
        // sigma(F^2) below 99999 in size fits its seven columns (NaN does not pass).
        if (!flist && std::fabs(v.SIGFSQ) < 99999.0f) return false;
        const std::string_view field(text + (flist ? 20 : 21), flist ? 5 : 7);
        if (field != (flist ? std::string_view("9999.") : std::string_view("999999."))) return false;
        char again[kMaxRecordText];
        bool replaced = false;
        format_values(again, pass_.out_type_, v, &replaced);
        return replaced;
    }

    const BlockPass& pass_;
    BlockResult& result_;
    std::array<Miller, kBatch> IH_{};
    std::array<RecordValues, kBatch> values_{};
    RecordValues scaled_;
    std::array<bool, kBatch> accessible_{};
    int n_ = 0;
    std::string arena_;
    ReflectionRecord rec_;
};

void BlockPass::run(std::string_view block, BlockResult& result) const {
    const char* const p = block.data();
    const std::size_t size = block.size();
    Work work(*this, result);
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t end = line_end(p, pos, size);
        const bool on = work.take(std::string_view(p + pos, end - pos));
        pos = past_line_end(p, end, size);
        if (!on) {
            result.used = pos;
            return;
        }
    }
    work.settle();
    result.used = pos;
}

void BlockPass::run_line(std::string_view line, BlockResult& result) const {
    Work work(*this, result);
    if (work.take(line)) work.settle();
    result.used = line.size();
}

}  // namespace zen
