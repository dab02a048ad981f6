// zenvoral-cli: the restriction pass from a terminal.
//
//   zenvoral-cli restrict INPUT OUTPUT [options]
//   zenvoral-cli generate OUTPUT [options]
//   zenvoral-cli complete|map|faces|combine [options]   (planning, planning_commands.cpp)
//
// Exit status: 0 completed, 1 the pass stopped on a read or write error, 2 bad
// usage, a file that cannot be opened or created, or a generated set that cannot be
// made, 3 singular cell.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "editing/freeform.hpp"
#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "generator/generator.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"
#include "parameters.hpp"
#include "planning_commands.hpp"
#include "state/run_state.hpp"

namespace {

using namespace zen;

using namespace zen::cli;

int type_from_option(const std::string& opt) { return opt == "hkl" ? kTypeFSquared : kTypeFList; }

// A progress bar on standard error, redrawn at most four times a second; the last
// message of the pass is kept for standard output.
class CliStatus : public StatusLine {
public:
    CliStatus(bool bar, std::function<double()> fraction) : bar_(bar), fraction_(std::move(fraction)) {}

    void WLINE(std::string_view message) override { last_ = std::string(trim_right(message)); }

    void PROCESS_INDICATOR(int n) override {
        if (!bar_ || (n & 0xfff) != 1) return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_draw_ < std::chrono::milliseconds(250)) return;
        last_draw_ = now;
        drawn_ = true;
        double f = fraction_();
        if (!(f >= 0.0)) f = 0.0;
        if (f > 1.0) f = 1.0;
        constexpr int kWidth = 40;
        const int fill = static_cast<int>(f * kWidth);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %d reflections", fill, "########################################",
                     kWidth - fill, "", static_cast<int>(f * 100.0), n);
        std::fflush(stderr);
    }

    void finish() {
        if (drawn_) std::fputs("\r\033[K", stderr);
    }
    const std::string& last() const { return last_; }

private:
    bool bar_;
    std::function<double()> fraction_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
    std::string last_;
};

struct Options {
    std::string input;
    std::string output;
    ParameterOptions params;
    std::string in_type;
    std::string out_type;
    bool quiet = false;
};

void add_parameter_options(CLI::App& cmd, Options& o) {
    add_cell_options(cmd, o.params);
    cmd.add_option("--out-type", o.out_type,
                   "Output layout: abs (F list) or hkl (F-squared, SHELX); default from OUTPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_settings_option(cmd, o.params);
    cmd.add_flag("--quiet", o.quiet, "No progress bar");
}

// The last status message on standard output, counts beyond the message's columns
// on standard error, and the exit status.
int report(const RunResult& r, int close_status, const std::string& last, const std::string& output) {
    std::printf("%s\n", last.c_str());
    std::fflush(stdout);
    // The message shows every count (in full after one blank beyond five digits); the
    // numbers also go to standard error, where scripts have read them.
    const PassCounts& c = r.counts;
    if (c.IREFIN > 99999)
        std::fprintf(stderr, "zenvoral-cli: %lld reflections input, %lld output, %lld too large to write\n",
                     static_cast<long long>(c.IREFIN), static_cast<long long>(c.IREFOUT),
                     static_cast<long long>(c.ITOOLARGE));
    if (r.outcome == RunOutcome::PassFailed) return kExitRunError;
    if (close_status != 0) {
        std::fprintf(stderr, "zenvoral-cli: error writing output file %s\n", output.c_str());
        return kExitRunError;
    }
    return kExitOk;
}

const char* kFooter = R"(
Record layouts: F list (.abs): h k l as 3I3, F, sigma(F), BETA, ILT and the rest of
the line; F-squared list (.hkl, SHELX): h k l as 3I4, F^2, sigma(F^2) and the rest of the
line. A name holding ".hkl" gives the F-squared layout, any other the F list. Numbers
are read free-form ("5", "5.0", "1.5E2"). A reflection is kept when both its incident
and diffracted beam make less than Psi max with the axis.

The last status message is printed on standard output, e.g.
  PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT

Exit status: 0 completed; 1 the pass stopped on a read or write error; 2 bad usage,
a file that cannot be opened or created, or a generated set that cannot be made;
3 singular cell.

Example: keep the reflections of a monoclinic crystal that pass a 38-degree opening
with its b axis along the load axis, writing an F list:
  zenvoral-cli restrict crystal.hkl accessible.abs --cell 7.77 8.72 10.86 90 102.98 90 \
      --wave 0.71073 --psimax 38 --uvw 0 1 0
)";

struct Commands {
    CLI::App* restrict_cmd;
    CLI::App* generate_cmd;
};

Commands add_commands(CLI::App& app, Options& o) {
    app.footer(kFooter);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.require_subcommand(1);
    auto* restrict_cmd = app.add_subcommand("restrict", "Keep the accessible reflections of INPUT, write them to OUTPUT");
    restrict_cmd->add_option("INPUT", o.input, "Reflection file to read (never written)")->required();
    restrict_cmd->add_option("OUTPUT", o.output, "Reflection file to write (replaced)")->required();
    restrict_cmd->add_option("--in-type", o.in_type, "Input layout: abs or hkl; default from INPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_parameter_options(*restrict_cmd, o);
    auto* generate_cmd =
        app.add_subcommand("generate", "Generate every reflection within 2*Psi max of 2-theta, write the accessible ones");
    generate_cmd->add_option("OUTPUT", o.output, "Reflection file to write (replaced)")->required();
    add_parameter_options(*generate_cmd, o);
    return {restrict_cmd, generate_cmd};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"zenvoral-cli: keep the reflections that a diamond-anvil cell lets through"};
    Options o;
    const auto [restrict_cmd, generate_cmd] = add_commands(app, o);
    PlanningOptions planning;
    add_planning_commands(app, planning);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (planning_parsed(planning)) return run_planning(planning);
    const bool generate = generate_cmd->parsed();
    CLI::App& cmd = generate ? *generate_cmd : *restrict_cmd;

    RunState st;
    std::string why;
    if (!take_parameters(cmd, o.params, o.quiet, st, why)) return usage_error(why);
    st.FILES.INTYPE = generate ? kTypeGenerated : (o.in_type.empty() ? type_from_name(o.input) : type_from_option(o.in_type));
    st.FILES.IOUTTYPE = o.out_type.empty() ? type_from_name(o.output) : type_from_option(o.out_type);
    st.FILES.INSTATE = generate ? -1 : 0;

    // Nothing is opened for writing that could be an input of this run.
    if (!generate && same_file(o.input, o.output))
        return usage_error("OUTPUT " + o.output + " is the same file as INPUT; it is not overwritten");
    if (!o.params.settings.empty() && same_file(o.params.settings, o.output))
        return usage_error("OUTPUT " + o.output + " is the settings file; it is not overwritten");

    Units units;
    RecordFile& in = units[st.FILES.INUNIT];
    if (!generate) {
        if (in.open(o.input, OpenMode::Existing) != 0) return usage_error("cannot open input file " + o.input);
        st.FILES.INSTATE = 1;
    }
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome == RunOutcome::SingularCell) {
        std::fprintf(stderr, "%s\n%.*s\n", singular_cell_line1(prepared.determinant).c_str(),
                     static_cast<int>(kProgramHalted.size()), kProgramHalted.data());
        return kExitSingular;
    }
    if (prepared.outcome == RunOutcome::GenerateRefused) return usage_error(generate_status_message(prepared.generate));

    RecordFile& out = units[st.FILES.IOUTUNIT];
    if (out.open(o.output, OpenMode::Replace) != 0) return usage_error("cannot create output file " + o.output);
    st.FILES.IOUTSTATE = 1;

    struct stat sb {};
    const double in_size = (!generate && ::stat(o.input.c_str(), &sb) == 0 && sb.st_size > 0)
                               ? static_cast<double>(sb.st_size)
                               : 0.0;
    CliStatus status(!o.quiet && ::isatty(STDERR_FILENO) != 0, [&]() -> double {
        if (generate) return generated_fraction(st);
        return in_size > 0.0 ? static_cast<double>(in.position()) / in_size : 0.0;
    });
    const RunResult r = run_prepared(st, units, status);
    status.finish();
    const int close_status = out.close();
    in.close();
    return report(r, close_status, status.last(), o.output);
}
