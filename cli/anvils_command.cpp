// The anvils command's options and help, and its run: the anvils job's report as text
// (with the description lines) or JSON.
#include "anvils_command.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

#include "cif_files.hpp"
#include "job_sink.hpp"

#include "run/job.hpp"

namespace zen::cli {

// Each option is bound by reference to a member of `o`, which CLI11 fills while parsing, so `o`
// must stay alive and in place until run_anvils has read it. The subcommand's pointer is kept in
// o.command because the parameter helpers, here and in run_anvils, work on it.
void add_anvils_command(CLI::App& app, AnvilsOptions& o) {
    o.command =
        app.add_subcommand("anvils",
                           "Find each anvil's azimuth from the records its reflections dip (SHELX F-squared file with "
                           "direction cosines)");
    o.command
        ->add_option("INPUT", o.input,
                     "SHELX F-squared file with direction cosines after the batch column, or a CIF that holds one "
                     "(_shelx_hkl_file)")
        ->required();
    add_cell_options(*o.command, o.params);
    add_cif_options(*o.command, o.block);
    add_settings_option(*o.command, o.params);
    o.command->add_option("--sg", o.sg, "The space group (symbol or number): its Laue class groups the equivalents")
        ->required();
    // The words are taken as strings so that one option accepts both `auto` and three indices. One
    // to three words pass the parser, so two words, or `auto` beside a number, get through here
    // and are refused later by culet_of.
    o.command
        ->add_option("--culet-source", o.culet_source,
                     "The source-side anvil's diamond direction along the load axis, or auto ([100], [110] and "
                     "[111] tried; the default)")
        ->expected(1, 3)
        ->type_name("H K L|auto");
    o.command->add_option("--culet-detector", o.culet_detector, "The detector-side anvil's, as --culet-source")
        ->expected(1, 3)
        ->type_name("H K L|auto");
    o.command->add_option("--format", o.format, "Output: text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    o.command->footer(R"(
A record measured while its incident beam met a Bragg condition of the source-side
anvil (or its diffracted beam one of the detector-side anvil) comes out weak: it
falls short of its symmetry equivalents. The records are grouped by the space
group's Laue class; in a group of three or more, a record's shortfall is
(median - F^2) / median. Each anvil's azimuth RHO is scanned over its culet's
period (90 degrees for [100], 180 for [110], 120 for [111]) in steps of 0.01 degree
for the azimuth whose predicted dips (the model of restrict --beams: dip_dmin and
dip_width from --dac or their options) best explain the shortfalls, the two sides
in turn, each without the records the other dips. The contrast is the mean
shortfall of the records an azimuth dips less that of the rest; the uncertainty the
half width of its peak over the square root of the records it dips.

Printed per side: the culet, the azimuth, the records dipped, the contrast and its
standard errors, then the two description lines, ready to paste. JSON keys: source,
detector, each with culet, azimuth_deg, dipped, contrast, azimuth_sigma_deg.

Exit status: 0 found; 1 a record could not be read; 2 bad usage, a file that cannot
be opened, a record without cosines or whose cosines do not fit the cell and
wavelength, or data that cannot tell: too few equivalents (fewer than 100 records in
groups of three or more), no contrast (fewer than 6 standard errors), several
azimuths equally good; 3 singular cell.)");
}

namespace {

// "auto" (or nothing): none; else three integers, not all zero.
bool culet_of(const std::vector<std::string>& words, const char* name, std::optional<std::array<int, 3>>& out,
              std::string& why) {
    // Cleared first, so `out` is empty for `auto`, for an option not given and for a refusal; only
    // the return value tells a refusal from the free choice.
    out.reset();
    if (words.empty() || (words.size() == 1 && words[0] == "auto")) return true;
    std::array<int, 3> c{};
    bool ok = words.size() == 3;
    // A wrong word count makes `ok` false before the loop starts, so `words` is never read past
    // its end; the first bad word stops the loop.
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const std::string& w = words[i];
        // std::from_chars takes a minus sign but no plus, so one leading plus is stepped over:
        // `+1` reads as 1.
        const char* first = w.data() + (!w.empty() && w.front() == '+' ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(first, w.data() + w.size(), c[i]);
        // The whole word must be used up: `1.5` stops at the dot and fails, a lone `+` leaves
        // nothing to read, and a number too large for int sets `ec`.
        ok = first != w.data() + w.size() && ec == std::errc() && ptr == w.data() + w.size();
    }
    // `0 0 0` parses as three integers but gives no direction, so it is refused with the same
    // message as a malformed word.
    if (!ok || c == std::array<int, 3>{0, 0, 0}) {
        why = std::string("invalid value for ") + name + ": three integers H K L, not all zero, or auto";
        return false;
    }
    out = c;
    return true;
}

}  // namespace

int run_anvils(AnvilsOptions& o) {
    JobRequest job;
    std::string why;
    // The source side is read first and a failure there skips the detector side, so `why` names
    // the first bad option.
    if (!culet_of(o.culet_source, "--culet-source", job.anvils.culet_source, why) ||
        !culet_of(o.culet_detector, "--culet-detector", job.anvils.culet_detector, why))
        return usage_error(why);
    if (!take_parameters(*o.command, o.params, false, job.state, why, nullptr, &job.description))
        return usage_error(why);
    job.kind = JobKind::Anvils;
    job.input = o.input;
    job.given = given_parameters(*o.command, o.params);
    job.block = o.block;
    job.anvils.sg = o.sg;
    job.anvils.format = o.format;
    // The callback holds `o` by reference: `o` belongs to the caller and outlives the local `job`.
    job.parameter_message = [&o](const RunState& st, const ParameterFault& fault) {
        return parameter_message(*o.command, o.params, st, fault);
    };
    CliSink sink;
    const JobResult r = execute(job, sink);
    // Any status but Completed leaves before the report is printed and gets its exit status from
    // job_exit.
    if (r.status != JobStatus::Completed) return job_exit(r);
    // Written by length, byte for byte: no newline is added, and a percent sign in the report is
    // not taken as a format.
    std::fwrite(r.anvils_report.data(), 1, r.anvils_report.size(), stdout);
    return kExitOk;
}

}  // namespace zen::cli
