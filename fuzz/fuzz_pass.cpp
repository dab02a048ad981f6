// The whole run on an in-memory input file: the shared parameter check, the set-up
// and the restriction pass. The input is never changed; the output holds exactly the
// records a model of the pass expects (each accessible record read, formatted in the
// output layout, in input order, up to the end marker or a read error), whole, CR LF
// ended and without asterisks.
//
// The first byte picks the parameters: below 0x80 one of a table of real ones, else
// eleven raw floats from the next 44 bytes (checked first, as a program does). The
// second byte picks the input and output layouts, and for an F-squared input whether
// it is read as a twin file (HKLF 5), with a given law or one fitted from the file;
// the rest is the input file. A twin file's output holds only its own records, each
// formatted in the output layout, whole, CR LF ended, as many as the count says.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "editing/record_file.hpp"
#include "fuzz_support.hpp"
#include "restriction/access.hpp"
#include "restriction/records.hpp"
#include "restriction/twin_pass.hpp"
#include "run/run.hpp"

namespace {

struct Params {
    std::array<float, 6> cell;
    float wave, psimax;
    std::array<float, 3> axis;
    int ihkl;
};

constexpr Params kTable[] = {
    {{7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}, 0.71073f, 35.0f, {0.0f, 1.0f, 0.0f}, 0},
    {{16.193f, 16.193f, 11.2421f, 90.0f, 90.0f, 120.0f}, 0.71073f, 90.0f, {1.0f, 1.0f, 0.0f}, 1},
    {{5.641087f, 5.641087f, 5.641087f, 90.0f, 90.0f, 90.0f}, 0.71073f, 180.0f, {0.0f, 0.0f, 1.0f}, 0},
    {{5.1f, 6.2f, 7.3f, 80.0f, 95.0f, 105.0f}, 0.5f, 60.0f, {1.0f, 2.0f, 3.0f}, 0},
};

class Quiet : public zen::StatusLine {
public:
    void WLINE(std::string_view) override {}
    void PROCESS_INDICATOR(int) override {}
};

constexpr std::size_t numeric_columns(int type) { return type == zen::kTypeFList ? 40 : 28; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zen;
    if (size < 2) return 0;
    RunState st;
    std::size_t at = 2;
    if (data[0] < 0x80) {
        const Params& p = kTable[data[0] % std::size(kTable)];
        st.CELL.CELL = p.cell;
        st.PARAMS.WAVE = p.wave;
        st.PARAMS.PSIMAX = p.psimax;
        st.PARAMS.UVW = p.axis;
        st.FLAGS.IHKL = p.ihkl;
    } else {
        if (size < 2 + 44) return 0;
        float v[11];
        std::memcpy(v, data + 2, sizeof v);
        at += sizeof v;
        for (int i = 0; i < 6; ++i) st.CELL.CELL[static_cast<std::size_t>(i)] = v[i];
        st.PARAMS.WAVE = v[6];
        st.PARAMS.PSIMAX = v[7];
        for (int i = 0; i < 3; ++i) st.PARAMS.UVW[static_cast<std::size_t>(i)] = v[8 + i];
        st.FLAGS.IHKL = data[0] & 1;
    }
    if (check_parameters(st).which != Parameter::None) return 0;
    st.FILES.INTYPE = (data[1] & 1) ? kTypeFList : kTypeFSquared;
    st.FILES.IOUTTYPE = (data[1] & 2) ? kTypeFList : kTypeFSquared;
    st.FILES.INSTATE = 1;
    st.FILES.IOUTSTATE = 1;
    const std::string_view input(reinterpret_cast<const char*>(data + at), size - at);

    const int in_fd = fuzz::memory_file(input);
    const int out_fd = fuzz::memory_file("");
    Units units;
    if (units[st.FILES.INUNIT].open_descriptor(::dup(in_fd), false) != kReadOk) fuzz::fail("open input");
    if (units[st.FILES.IOUTUNIT].open_descriptor(::dup(out_fd), true) != kReadOk) fuzz::fail("open output");
    Quiet quiet;
    if (st.FILES.INTYPE == kTypeFSquared && (data[1] & 4) != 0) {
        if (prepare_run(st).outcome == RunOutcome::SingularCell) return 0;
        TwinOptions options;
        if ((data[1] & 8) != 0) options.law = Matrix3{0, 1, 0, 1, 0, 0, 0, 0, -1};
        const TwinPassResult t = RESTRICT_TWIN(st, units, quiet, options);
        units[st.FILES.IOUTUNIT].close();
        units[st.FILES.INUNIT].close();
        if (fuzz::content_of(in_fd) != input) fuzz::fail("the input file changed");
        const std::string output = fuzz::content_of(out_fd);
        ::close(in_fd);
        ::close(out_fd);
        if (!t.fault.empty()) {
            if (!output.empty()) fuzz::fail("a twin file refused with records written", t.fault);
            return 0;
        }
        const auto lines = fuzz::check_records(output);
        if (static_cast<std::int64_t>(lines.size()) != t.counts.IREFOUT)
            fuzz::fail("twin output lines and count differ");
        // Every written record is one of the input's, formatted.
        std::vector<std::string> formatted;
        RecordFile again;
        if (again.open_descriptor(fuzz::memory_file(input), false) != kReadOk) fuzz::fail("reopen input");
        ReflectionRecord rec;
        while (read_reflection(again, kTypeFSquared, rec) == kReadOk) {
            std::string want;
            if (format_reflection(want, st.FILES.IOUTTYPE, rec)) formatted.push_back(want);
        }
        std::sort(formatted.begin(), formatted.end());
        for (std::string_view line : lines) {
            fuzz::check_no_asterisks(line.substr(0, std::min(line.size(), numeric_columns(st.FILES.IOUTTYPE))));
            if (!std::binary_search(formatted.begin(), formatted.end(), line))
                fuzz::fail("a twin output record that is no input record", line);
        }
        return 0;
    }
    const RunResult r = run(st, units, quiet);
    units[st.FILES.IOUTUNIT].close();
    units[st.FILES.INUNIT].close();
    if (r.outcome == RunOutcome::SingularCell) {
        ::close(in_fd);
        ::close(out_fd);
        return 0;
    }
    if (fuzz::content_of(in_fd) != input) fuzz::fail("the input file changed");
    const std::string output = fuzz::content_of(out_fd);
    ::close(in_fd);
    ::close(out_fd);
    const auto lines = fuzz::check_records(output);
    for (std::string_view line : lines)
        fuzz::check_no_asterisks(line.substr(0, std::min(line.size(), numeric_columns(st.FILES.IOUTTYPE))));
    if (static_cast<std::int64_t>(lines.size()) != r.counts.IREFOUT) fuzz::fail("output lines and count differ");

    // The model: read the records again, keep the accessible ones, format them.
    RecordFile again;
    if (again.open_descriptor(fuzz::memory_file(input), false) != kReadOk) fuzz::fail("reopen input");
    const float L = AXIS_LENGTH(st);
    std::size_t next = 0;
    std::int64_t taken = 0;
    ReflectionRecord rec;
    while (read_reflection(again, st.FILES.INTYPE, rec) == kReadOk) {
        ++taken;
        if (rec.IH[0] == 0 && rec.IH[1] == 0 && rec.IH[2] == 0) break;
        if (!CHECK_ACCESS(st, rec.IH, L)) continue;
        std::string want;
        if (!format_reflection(want, st.FILES.IOUTTYPE, rec)) continue;
        if (next >= lines.size()) fuzz::fail("an accessible record is missing from the output", want);
        if (lines[next] != want) fuzz::fail("a kept record differs from its input record", want);
        ++next;
    }
    if (next != lines.size()) fuzz::fail("the output holds records the model does not");
    if (taken != r.counts.IREFIN) fuzz::fail("records read and the input count differ");
    return 0;
}
