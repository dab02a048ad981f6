// What the batch command shows of a job while it runs: a progress bar on standard
// error, and each note of the job there after the program's name.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "editing/layout.hpp"
#include "run/job.hpp"

namespace zen::cli {

// A progress bar on standard error, redrawn at most four times a second, with the
// time left at the rate so far; the last message of the pass is kept for the report.
class CliStatus : public StatusLine {
public:
    CliStatus(bool bar, std::function<double()> fraction) : bar_(bar), fraction_(std::move(fraction)) {}

    void WLINE(std::string_view message) override { last_ = std::string(trim_right(message)); }

    void PROCESS_INDICATOR(int n) override {
        if (!bar_ || (n & 0xfff) != 1) return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_draw_ < std::chrono::milliseconds(250)) return;
        if (!drawn_) start_ = now;
        last_draw_ = now;
        drawn_ = true;
        double f = fraction_();
        if (!(f >= 0.0)) f = 0.0;
        if (f > 1.0) f = 1.0;
        constexpr int kWidth = 40;
        const int fill = static_cast<int>(f * kWidth);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %d reflections", fill, "########################################",
                     kWidth - fill, "", static_cast<int>(f * 100.0), n);
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        if (f > 0.001 && elapsed > 1.0) {
            const long long left = static_cast<long long>(elapsed * (1.0 - f) / f);
            std::fprintf(stderr, "  ETA %lld:%02lld:%02lld", left / 3600, left / 60 % 60, left % 60);
        }
        std::fputs("\033[K", stderr);
        std::fflush(stderr);
    }

    // Erases the bar, so that what follows on standard error starts a clean line.
    void finish() {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
    void set_fraction(std::function<double()> fraction) { fraction_ = std::move(fraction); }
    const std::string& last() const { return last_; }

private:
    bool bar_;
    std::function<double()> fraction_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point last_draw_{};
    std::string last_;
};

// A job's notes on standard error as "zenvoral-cli: <note>", the bar erased first.
class CliSink : public JobSink {
public:
    explicit CliSink(bool bar = false) : status_(bar, [] { return 0.0; }) {}
    CliStatus& status() override { return status_; }
    void note(std::string_view line) override {
        status_.finish();
        std::fprintf(stderr, "zenvoral-cli: %.*s\n", static_cast<int>(line.size()), line.data());
    }
    void message(std::string_view line, bool records_on_stdout) override {
        status_.finish();
        std::fprintf(records_on_stdout ? stderr : stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stdout);
    }
    void progress_of(const std::function<double()>& fraction) override { status_.set_fraction(fraction); }

private:
    CliStatus status_;
};

// The exit status of a job, with what the job has not said yet: a refusal's reason
// after the program's name, a singular cell's two lines.
int job_exit(const JobResult& r);

}  // namespace zen::cli
