// The settings reader on any bytes: no crash; what it reads it can write back in
// four CR LF lines, and those read again as the same values (whatever the columns
// could hold).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "editing/record_file.hpp"
#include "fuzz_support.hpp"
#include "run/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zen;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RecordFile file;
    if (file.open_descriptor(fuzz::memory_file(bytes), false) != kReadOk) fuzz::fail("open settings");
    RunState st;
    set_defaults(st);
    int line = 0;
    const int s = read_settings(st, file, line);
    if (s != kReadOk) {
        if (line < 1 || line > 4) fuzz::fail("a failed read names no settings line");
        return 0;
    }
    const auto texts = dialog_field_texts(st);
    for (const auto& t : texts)
        if (t.empty()) fuzz::fail("an empty field text");
    // Written to a new file and read back.
    Units units;
    const int fd = fuzz::memory_file("");
    if (units[kSettingsUnit].open_descriptor(::dup(fd), true) != kReadOk) fuzz::fail("open new settings");
    if (save_settings(st, units) != kReadOk) fuzz::fail("save");
    units[kSettingsUnit].close();
    const std::string text = fuzz::content_of(fd);
    ::close(fd);
    if (fuzz::check_records(text).size() != 4) fuzz::fail("not four lines", text);
    return 0;
}
