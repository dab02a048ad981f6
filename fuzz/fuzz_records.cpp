// The record reader on any bytes, in both layouts: no crash and bounded memory; a
// record read is written whole, CR LF ended, without asterisks, and reads back with
// the indices it was written from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "editing/record_file.hpp"
#include "fuzz_support.hpp"
#include "restriction/records.hpp"

namespace {

// The numeric columns of a written record: 3I4 2F8 in the F-squared layout, 3I3
// F10 F6 F10 I5 in the F list; the rest of the input line follows them unchanged.
constexpr std::size_t numeric_columns(int type) { return type == zen::kTypeFList ? 40 : 28; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zen;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const int in_type : {kTypeFList, kTypeFSquared}) {
        for (const int out_type : {kTypeFList, kTypeFSquared}) {
            RecordFile in;
            if (in.open_descriptor(fuzz::memory_file(bytes), false) != kReadOk) fuzz::fail("open input");
            const int out_fd = fuzz::memory_file("");
            RecordFile out;
            if (out.open_descriptor(::dup(out_fd), true) != kReadOk) fuzz::fail("open output");
            ReflectionRecord rec;
            std::string buffer;
            std::int64_t written = 0;
            for (int n = 0; n < 100000; ++n) {
                const int s = read_reflection(in, in_type, rec);
                if (s != kReadOk) break;
                const ReflectionRecord read = rec;
                if (write_reflection(out, out_type, rec, buffer, n) == WriteResult::Written) {
                    ++written;
                    // The written record reads back with the indices it was written from.
                    std::string line;
                    if (!format_reflection(line, out_type, read)) fuzz::fail("written, then too large");
                    ReflectionRecord back;
                    if (parse_reflection(line, out_type, back) != kReadOk)
                        fuzz::fail("a written record does not read", line);
                    if (back.IH != read.IH) fuzz::fail("indices changed on writing", line);
                }
            }
            if (out.close() != kReadOk) fuzz::fail("close output");
            const std::string text = fuzz::content_of(out_fd);
            ::close(out_fd);
            const auto lines = fuzz::check_records(text);
            if (static_cast<std::int64_t>(lines.size()) != written)
                fuzz::fail("records written and lines differ", text);
            for (std::string_view line : lines)
                fuzz::check_no_asterisks(line.substr(0, std::min(line.size(), numeric_columns(out_type))));
        }
    }
    return 0;
}
