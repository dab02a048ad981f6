/*
 * Decides whether `restrict` treats its input as plain records or as twin groups, hands a given
 * twin law to the pass, and reports the pass's laws and groups on standard error.
 */
#include "twin_files.hpp"

#include <cstdio>

namespace zen::cli {

void add_twin_options(CLI::App& cmd, TwinCliOptions& o) {
    cmd.add_option("--hklf", o.hklf,
                   "4: plain F-squared records; 5: a twin file, whose groups of records (negative batch numbers "
                   "up to the next positive one) are kept or dropped whole; default: 5 when a batch number is "
                   "negative")
        ->check(CLI::IsMember({4, 5}));
    cmd.add_option("--twin-law", o.twin_law,
                   "Twin law r11 r12 r13 r21 r22 r23 r31 r32 r33 giving domain 2's indices from domain 1's "
                   "(new h = r11 h + r12 k + r13 l), applied m-1 times for domain m; fitted from the file when absent")
        ->expected(9);
}

bool twin_input(const TwinCliOptions& o, RecordFile& in) {
    // An explicit --hklf settles the matter without reading the file; only the default 0 looks at
    // the batch numbers.
    if (o.hklf == 4) return false;
    if (o.hklf == 5) return true;
    // The look reads records and then rewinds, which a pipe does not allow, so such an input
    // counts as plain.
    if (!in.is_regular()) return false;
    const bool twin = has_negative_batch(in);
    in.rewind();
    return twin;
}

TwinOptions twin_pass_options(const TwinCliOptions& o) {
    TwinOptions t;
    // The nine numbers are copied row by row, so element 3 is r21. With no law given, t.law is
    // left unset.
    if (o.twin_law.size() == 9) {
        Matrix3 m{};
        for (std::size_t i = 0; i < 9; ++i) m[i] = o.twin_law[i];
        t.law = m;
    }
    return t;
}

void report_twin(const TwinPassResult& r, bool completed) {
    for (const FittedLaw& f : r.fitted) {
        std::fprintf(stderr, "zenvoral-cli: twin law of domain %d fitted to %lld groups:", f.domain,
                     static_cast<long long>(f.pairs));
        for (const double x : f.M) std::fprintf(stderr, " %.6g", x);
        std::fprintf(stderr, " (index residual rms %.3g, largest %.3g)\n", f.rms, f.largest);
    }
    // This warning and the fitted laws appear even when the pass did not complete; the group
    // counts need a completed one.
    if (r.open_lines > 0)
        std::fprintf(stderr,
                     "zenvoral-cli: warning: the last %lld records have no positive batch number after them; "
                     "they were taken as one group\n",
                     static_cast<long long>(r.open_lines));
    if (completed)
        std::fprintf(stderr, "zenvoral-cli: twin file: %lld groups kept, %lld dropped (each whole)\n",
                     static_cast<long long>(r.groups_kept), static_cast<long long>(r.groups_dropped));
}

}  // namespace zen::cli
