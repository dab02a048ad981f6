#include "restriction/pass.hpp"

#include <limits>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "generator/generator.hpp"
#include "restriction/access.hpp"
#include "restriction/records.hpp"

namespace zen {
namespace {

constexpr int kMessageLength = 80;

const Layout kProgress("('PROCESSING REFLECTION ',I5)");
const Layout kCompleted("('PROGRAM COMPLETED: ',I5,' REFLECTIONS INPUT',I5,' OUTPUT')");
const Layout kCompletedTooLarge(
    "('PROGRAM COMPLETED: ',I5,' REFLECTIONS INPUT',I5,' OUTPUT',I5,' TOO LARGE TO WRITE')");
const Layout kReadError("('  ERROR READING FILE AFTER LINE ',I5)");
const Layout kWriteError("('  ERROR WRITING OUTPUT FILE AFTER LINE ',I5)");

// A count handed on as an INTEGER: held at the largest one beyond it, where the
// message's I5 field shows asterisks as it does for any count above 99999.
int shown(std::int64_t count) {
    return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(count);
}

std::string message(const Layout& layout, std::initializer_list<std::int64_t> counts) {
    Value values[3];
    std::size_t n = 0;
    for (std::int64_t c : counts) values[n++] = Value::integer(shown(c));
    return format_text(layout, std::span<const Value>(values, n), kMessageLength);
}

}  // namespace

std::string progress_message(int n) { return message(kProgress, {n}); }

void StatusLine::PROCESS_INDICATOR(int n) { WLINE(progress_message(n)); }

PassCounts RESTRICT_DATA(RunState& st, Units& units, StatusLine& status) {
    const float L = AXIS_LENGTH(st);
    PassCounts c;
    RecordFile& in = units[st.FILES.INUNIT];
    RecordFile& out = units[st.FILES.IOUTUNIT];
    ReflectionRecord rec;
    // Which record a failed write belongs to: the input line count at its write.
    auto write_failed = [&](std::int64_t line) {
        status.WLINE(message(kWriteError, {line}));
        st.FLAGS.IRUNERR = 1;
        c.WRITE_FAILED = true;
    };
    for (;;) {
        if (st.FILES.INTYPE == kTypeGenerated) {
            Miller IH;
            int IEND = 0;
            GET_NEXT_DATA(st, IH, IEND);
            if (IEND == 1) break;
            set_generated(rec, IH);
        } else {
            const int s = read_reflection(in, st.FILES.INTYPE, rec);
            if (s == kReadEnd) break;
            if (s != kReadOk) {
                // Records written before the bad line stay in the output file.
                if (out.flush() != kReadOk) {
                    write_failed(out.failed_tag());
                    return c;
                }
                status.WLINE(message(kReadError, {c.IREFIN}));
                st.FLAGS.IRUNERR = 1;
                return c;
            }
        }
        ++c.IREFIN;
        if (rec.IH[0] == 0 && rec.IH[1] == 0 && rec.IH[2] == 0) break;  // terminator
        status.PROCESS_INDICATOR(shown(c.IREFIN));
        if (!CHECK_ACCESS(st, rec.IH, L)) continue;
        switch (write_reflection(out, st.FILES.IOUTTYPE, rec, c.IREFIN)) {
        case WriteResult::Written:
            ++c.IREFOUT;
            break;
        case WriteResult::TooLarge:
            ++c.ITOOLARGE;
            break;
        case WriteResult::Failed:
            write_failed(out.failed_tag());
            return c;
        }
    }
    if (out.flush() != kReadOk) {
        write_failed(out.failed_tag());
        return c;
    }
    if (c.ITOOLARGE == 0)
        status.WLINE(message(kCompleted, {c.IREFIN, c.IREFOUT}));
    else
        status.WLINE(message(kCompletedTooLarge, {c.IREFIN, c.IREFOUT, c.ITOOLARGE}));
    return c;
}

}  // namespace zen
