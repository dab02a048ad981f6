// Helpers of the fuzz targets: in-memory files that the record files read and write
// through real descriptors, and the checks every target makes of written records.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zen::fuzz {

// Stops the run with a message: libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// A file in memory with the given content, positioned at its start.
inline int memory_file(std::string_view content) {
    const int fd = ::memfd_create("zen-fuzz", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        if (put <= 0) fail("write to memory file");
        done += static_cast<std::size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The whole content of a descriptor, read from its start.
inline std::string content_of(int fd) {
    std::string s;
    char buf[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::pread(fd, buf, sizeof buf, static_cast<off_t>(s.size()));
        if (got <= 0) break;
        s.append(buf, static_cast<std::size_t>(got));
    }
    return s;
}

// Written records: whole lines ended by CR LF, with no other CR or LF (a CR is a line
// end when read, so none can reach a record). Returns the lines without their ends.
inline std::vector<std::string_view> check_records(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) fail("a record not ended by CR LF", text.substr(pos));
        const std::string_view line = text.substr(pos, end - pos);
        if (line.find_first_of("\r\n") != std::string_view::npos) fail("a bare CR or LF inside a record", line);
        lines.push_back(line);
        pos = end + 2;
    }
    return lines;
}

// The numeric columns of a written record: no asterisk among them.
inline void check_no_asterisks(std::string_view numeric_part) {
    if (numeric_part.find('*') != std::string_view::npos)
        fail("a field of asterisks in a written record", numeric_part);
}

}  // namespace zen::fuzz
