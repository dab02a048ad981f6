#include "restriction/pass.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "editing/fields.hpp"
#include "restriction/access.hpp"
#include "restriction/generated_pass.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"

namespace zen {

using pass_detail::completed;
using pass_detail::Message;
using pass_detail::shown;
using pass_detail::write_error;

std::string progress_message(int n) {
    Message m;
    return std::string(m.text("PROCESSING REFLECTION ").count(n).view());
}

void StatusLine::PROCESS_INDICATOR(int n) {
    Message m;
    WLINE(m.text("PROCESSING REFLECTION ").count(n).view());
}

namespace {

// One pass from a record file or the generated set; `next` gives the next record
// (kReadOk, kReadEnd or an error status), the rest is shared.
class Pass {
public:
    Pass(RunState& st, Units& units, StatusLine& status)
        : st_(st), out_(units[st.FILES.IOUTUNIT]), status_(status), access_(st) {
        line_.reserve(256);
    }

    template <class Next>
    PassCounts run(Next&& next) {
        for (;;) {
            const int s = next(rec_);
            if (s == kReadEnd) break;
            if (s != kReadOk) {
                // Records written before the bad line stay in the output file.
                if (out_.flush() != kReadOk) return write_failed(out_.failed_tag());
                Message m;
                status_.WLINE(m.text("  ERROR READING FILE AFTER LINE ").count(c_.IREFIN).view());
                st_.FLAGS.IRUNERR = 1;
                return c_;
            }
            ++c_.IREFIN;
            if (rec_.IH[0] == 0 && rec_.IH[1] == 0 && rec_.IH[2] == 0) break;  // terminator
            status_.PROCESS_INDICATOR(shown(c_.IREFIN));
            if (!access_.accessible(rec_.IH)) continue;
            switch (write_reflection(out_, st_.FILES.IOUTTYPE, rec_, line_, c_.IREFIN)) {
            case WriteResult::Written:
                ++c_.IREFOUT;
                break;
            case WriteResult::TooLarge:
                ++c_.ITOOLARGE;
                break;
            case WriteResult::Failed:
                return write_failed(out_.failed_tag());
            }
        }
        if (out_.flush() != kReadOk) return write_failed(out_.failed_tag());
        Message m;
        status_.WLINE(completed(m, c_));
        return c_;
    }

private:
    // Which record a failed write belongs to: the input line count at its write.
    PassCounts write_failed(std::int64_t line) {
        Message m;
        status_.WLINE(write_error(m, line));
        st_.FLAGS.IRUNERR = 1;
        c_.WRITE_FAILED = true;
        return c_;
    }

    RunState& st_;
    RecordFile& out_;
    StatusLine& status_;
    const AccessTest access_;
    ReflectionRecord rec_;
    std::string line_;
    PassCounts c_;
};

}  // namespace

PassCounts RESTRICT_DATA(RunState& st, Units& units, StatusLine& status) {
    if (st.FILES.INTYPE == kTypeGenerated) return restrict_generated(st, units[st.FILES.IOUTUNIT], status);
    Pass pass(st, units, status);
    RecordFile& in = units[st.FILES.INUNIT];
    const int type = st.FILES.INTYPE;
    return pass.run([&in, type](ReflectionRecord& rec) { return read_reflection(in, type, rec); });
}

}  // namespace zen
