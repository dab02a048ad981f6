// zenvoral-cli: the restriction pass from a terminal.
//
//   zenvoral-cli restrict INPUT OUTPUT [options]
//   zenvoral-cli generate OUTPUT [options]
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
#include "state/run_state.hpp"

namespace {

using namespace zen;

constexpr int kExitOk = 0;
constexpr int kExitRunError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSingular = 3;

// One REAL by the free-form rules, as the desktop program reads its fields. A null
// value (",", "/") holds no number and is refused here: the value must come from
// the text. So is a text longer than the field, which the desktop program would cut.
bool parse_real(const std::string& text, float& value) {
    if (text.size() > kFieldLength) return false;
    return read_number(text, value);
}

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
    std::vector<std::string> cell;
    std::string wave;
    std::string psimax;
    std::vector<std::string> uvw;
    std::vector<std::string> hkl;
    std::string in_type;
    std::string out_type;
    std::string settings;
    bool quiet = false;
};

void add_parameter_options(CLI::App& cmd, Options& o) {
    cmd.add_option("--cell", o.cell, "Unit cell a b c (same unit as the wavelength) and alpha beta gamma (degrees)")
        ->expected(6)
        ->type_name("A B C ALPHA BETA GAMMA")
        ->allow_extra_args(false);
    cmd.add_option("--wave", o.wave, "X-ray wavelength (default 0.7093)")->type_name("W");
    cmd.add_option("--psimax", o.psimax, "Half opening angle of the cell, degrees (default 40)")->type_name("P");
    auto* uvw = cmd.add_option("--uvw", o.uvw, "Direct-lattice axis [U V W] along the load axis (default 0 0 1)")
                    ->expected(3)
                    ->type_name("U V W");
    auto* hkl = cmd.add_option("--hkl", o.hkl, "Reciprocal-lattice axis (H K L) along the load axis")
                    ->expected(3)
                    ->type_name("H K L");
    uvw->excludes(hkl);
    cmd.add_option("--out-type", o.out_type,
                   "Output layout: abs (F list) or hkl (F-squared, SHELX); default from OUTPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    cmd.add_option("--settings", o.settings,
                   "Take the cell, wavelength, Psi max and axis from a settings file (the program's four-line "
                   "layout, read free-form, never written); explicit options override it, and the record types "
                   "still follow the file names or --in-type/--out-type")
        ->check(CLI::ExistingFile);
    cmd.add_flag("--quiet", o.quiet, "No progress bar");
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "zenvoral-cli: %s\n", what.c_str());
    return kExitUsage;
}

// The parameters of a settings file, read free-form and never written.
bool read_settings_file(const std::string& path, RunState& st, std::string& why) {
    RecordFile f;
    if (f.open(path, OpenMode::Existing) != 0) {
        why = "cannot open settings file " + path;
        return false;
    }
    int line = 0;
    const int s = read_settings(st, f, line);
    if (s == kReadOk) return true;
    why = std::string("settings file ") + path + (s < 0 ? ": ends before " : ": cannot read ") +
          settings_line_name(line);
    return false;
}

// The run's parameters: the defaults, then a settings file, then the options given.
bool take_parameters(CLI::App& cmd, const Options& o, RunState& st, std::string& why) {
    set_defaults(st);
    if (!o.settings.empty() && !read_settings_file(o.settings, st, why)) return false;
    auto number = [&](const std::string& text, const char* what, float& out) {
        if (parse_real(text, out)) return true;
        why = std::string("invalid value for ") + what + ": \"" + text + "\"" +
              (text.size() > kFieldLength ? " (more than 20 characters)" : "");
        return false;
    };
    const auto given = [&](const char* name) { return cmd.get_option(name)->count() > 0; };
    const char* cell_names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t i = 0; i < o.cell.size() && i < 6; ++i)
        if (!number(o.cell[i], cell_names[i], st.CELL.CELL[i])) return false;
    if (given("--wave") && !number(o.wave, "--wave", st.PARAMS.WAVE)) return false;
    if (given("--psimax") && !number(o.psimax, "--psimax", st.PARAMS.PSIMAX)) return false;
    if (!o.uvw.empty() || !o.hkl.empty()) {
        const auto& axis = o.uvw.empty() ? o.hkl : o.uvw;
        st.FLAGS.IHKL = o.uvw.empty() ? 1 : 0;
        for (std::size_t i = 0; i < 3; ++i)
            if (!number(axis[i], "the axis", st.PARAMS.UVW[i])) return false;
    }
    return true;
}

// The last status message on standard output, counts beyond the message's columns
// on standard error, and the exit status.
int report(const RunResult& r, int close_status, const std::string& last, const std::string& output) {
    std::printf("%s\n", last.c_str());
    std::fflush(stdout);
    // The message shows counts above 99999 as asterisks; the numbers go to standard error.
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    const bool generate = generate_cmd->parsed();
    CLI::App& cmd = generate ? *generate_cmd : *restrict_cmd;

    RunState st;
    std::string why;
    if (!take_parameters(cmd, o, st, why)) return usage_error(why);
    st.FILES.INTYPE = generate ? kTypeGenerated : (o.in_type.empty() ? type_from_name(o.input) : type_from_option(o.in_type));
    st.FILES.IOUTTYPE = o.out_type.empty() ? type_from_name(o.output) : type_from_option(o.out_type);
    st.FILES.INSTATE = generate ? -1 : 0;

    // Nothing is opened for writing that could be an input of this run.
    if (!generate && same_file(o.input, o.output))
        return usage_error("OUTPUT " + o.output + " is the same file as INPUT; it is not overwritten");
    if (!o.settings.empty() && same_file(o.settings, o.output))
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
