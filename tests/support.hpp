// Shared test helpers: a scratch folder per test, whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zen::testing_support {

// A number as an option's text: the shortest decimal that reads back to it.
inline std::string num(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The lines of a text, without their LF or CR LF.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// A text written with LF line ends, each LF made `nl` ("\r\n" for CR LF).
inline std::string with_line_ends(const std::string& lf_text, const std::string& nl) {
    std::string out;
    for (const char ch : lf_text) {
        if (ch == '\n')
            out += nl;
        else
            out += ch;
    }
    return out;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder of its own for the running test, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const char* prefix) {
        path_ =
            std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    void put(std::string_view name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }
    std::string get(std::string_view name) const { return slurp(path_ / name); }

private:
    std::filesystem::path path_;
};

// What a run of the batch command gave: exit status, standard output and error.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program `prog` with `args` in folder `dir`; stdout and stderr go to files there.
inline CliResult run_program(const std::string& prog, const std::filesystem::path& dir,
                             const std::vector<std::string>& args) {
    const std::filesystem::path out = dir / ".stdout";
    const std::filesystem::path err = dir / ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(126);
        if (::chdir(dir.c_str()) != 0) _exit(126);
        // The program starts as from a shell: no descriptors beyond the standard three.
        ::close_range(3, ~0U, 0);
        std::vector<char*> argv;
        std::string name = prog;
        argv.push_back(name.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(name.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    CliResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// What a shell command writes on standard output, and its wait status (0 when it
// ran and ended well).
inline int command_output(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    return ::pclose(p);
}

}  // namespace zen::testing_support
