// The restrict and generate jobs: what the input is (a fixed layout, a twin file, a
// CIF with reflections, an XDS_ASCII or MTZ file) decided once, the parameters and the
// input's own cell taken, the pass that fits the input, the output put in place only
// when the run completed, and what is said about it as notes.
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "formats/cif_reflections.hpp"
#include "generator/generator.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/reflection_rows.hpp"
#include "run/cif_input.hpp"
#include "run/job.hpp"
#include "run/job_cell.hpp"
#include "run/job_steps.hpp"
#include "run/job_twin.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen {

namespace {

// The layout rule reads a name case-sensitively: files written earlier under upper-case
// names in the F-list layout rely on it. When a name holds ".hkl" in another case and
// no type was given, say which layout is used and how to choose the other.
void warn_about_name_case(const std::string& path, bool input, JobSink& sink) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find(".hkl") == std::string::npos || type_from_name(path) == kTypeFSquared) return;
    const std::string option = input ? "--in-type" : "--out-type";
    sink.note("warning: " + path + " is " + (input ? "read" : "written") +
              " in the F-list layout (.abs): only a lower-case \".hkl\" in a name means the SHELX layout; give " +
              option + " hkl for SHELX, or " + option + " abs to silence this warning");
}

// Lines after the end marker are not read, as the field's programs do; say how many.
void note_lines_after_end(RecordFile& in, std::int64_t marker_line, JobSink& sink) {
    std::int64_t rest = 0;
    std::string_view record;
    while (in.next_record(record) == kReadOk) ++rest;
    if (rest > 0)
        sink.note("warning: " + std::to_string(rest) + " line" + (rest == 1 ? "" : "s") +
                  " after the end marker on line " + std::to_string(marker_line) + " (0 0 0, or a blank line) " +
                  (rest == 1 ? "was" : "were") + " not read");
}

// The size of a generated set, before it is made: refused when its output would not
// fit the free space of the output's file system.
bool check_generated_size(const RunState& st, const OutputFile& output, bool show, JobSink& sink, std::string& why) {
    const GeneratedEstimate e = estimate_generated(st);
    const double mb = e.bytes / 1e6;
    char buf[256];
    if (show) {
        std::snprintf(buf, sizeof buf,
                      "about %.3g reflections of %.3g within 2-theta max, %.3g MB; %.3g candidates to test",
                      e.accessible, e.inside, mb, e.cube);
        sink.note(buf);
    }
    if (const auto free = generated_does_not_fit(e, output)) {
        std::snprintf(buf, sizeof buf,
                      "the generated set would write about %.3g reflections, %.3g MB, but the file system of %s has "
                      "%.3g MB free",
                      e.accessible, mb, output.target().c_str(), static_cast<double>(*free) / 1e6);
        why = buf;
        return false;
    }
    return true;
}

// The records by their indices, or a generated set, by the one reading that fits them
// (run_records): a twin file (HKLF 5) has its groups kept or dropped whole.
template <class Where>
bool indexed_pass(JobRequest& job, Units& units, WatchedStatus& status, const RecordsOptions& ro, const Where& where,
                  PassDone& result, JobSink& sink, std::string& why) {
    const RecordsRun r = run_records(job.state, units, status, ro);
    reading_notes(r, job.input, r.fault.empty() && r.result.outcome == RunOutcome::Completed, sink);
    if (!r.fault.empty()) {
        take_reading(r, result);
        result.fault = r.fault;
        result.fault_line = r.fault_line;
        why = where(r.fault_line) + ": " + r.fault;
        return false;
    }
    if (r.scale_exponent > 0)
        sink.note("every F^2 and its sigma divided by 1e" + std::to_string(r.scale_exponent) +
                  " so that the accessible values fit their columns (--scale-to-fit)");
    take_reading(r, result);
    return true;
}

// The run's records opened as the job's input: the same file by name, or the front
// end's stream by its name.
std::optional<JobResult> open_fixed_input(JobRequest& job, Units& units) {
    RecordFile& in = units[job.state.FILES.INUNIT];
    if (in.open(job.input, OpenMode::Existing) != 0) return job_refused("cannot open input file " + job.input);
    if (const auto id = in.id()) job.reads.insert(job.reads.begin(), ReadFile{*id, "the same file as INPUT"});
    job.state.FILES.INSTATE = 1;
    return std::nullopt;
}

// The per-run axes of the measured beams, read before anything is opened.
std::optional<JobResult> read_job_run_axes(JobRequest& job) {
    if (job.run_axes_path.empty() || job.run_axes) return std::nullopt;
    if (!job.beams) return job_refused("--axis-per-run takes the measured beams: give --beams");
    if (job.given.axis)
        return job_refused("--axis-per-run gives each run its axis: --uvw and --hkl give one axis for all");
    RunAxes axes;
    std::string why;
    if (!read_run_axes(job.run_axes_path, axes, why)) return job_refused(why);
    if (const auto id = file_id(job.run_axes_path)) job.reads.push_back(ReadFile{*id, "the axes file"});
    job.run_axes = std::move(axes);
    return std::nullopt;
}

// The record types of a fixed-layout run, and what their names say about them.
std::optional<JobResult> fixed_types(JobRequest& job, bool generate, JobSink& sink) {
    RunState& st = job.state;
    st.FILES.INTYPE = generate ? kTypeGenerated : job.in_type.value_or(type_from_name(job.input));
    st.FILES.IOUTTYPE = job.out_type.value_or(type_from_name(job.output));
    st.FILES.INSTATE = generate ? -1 : 0;
    if (job.beams && st.FILES.INTYPE != kTypeFSquared)
        return job_refused("--beams reads the direction cosines of a SHELX F-squared file: " + job.input +
                           " is read in the F-list layout (give --in-type hkl)");
    if (!generate && !job.in_type && !job.beams) warn_about_name_case(job.input, true, sink);
    if (auto refused = read_job_run_axes(job)) return refused;
    if (!job.out_type) warn_about_name_case(job.output, false, sink);
    return std::nullopt;
}

// restrict or generate on the fixed layouts: the parameters, the input, OUTPUT, the
// pass, and OUTPUT put in place only when the run completed.
JobResult restrict_fixed(JobRequest& job, bool generate, JobSink& sink) {
    std::string why;
    if (!take_job_parameters(job, nullptr, sink, why)) return job_refused(why);
    if (auto refused = fixed_types(job, generate, sink)) return *refused;
    RunState& st = job.state;
    Units units;
    RecordFile& in = units[st.FILES.INUNIT];
    if (!generate)
        if (auto refused = open_fixed_input(job, units)) return *refused;
    if (auto refused = prepare_or_refuse(st)) return *refused;
    JobOutputs outputs;
    CommandOutput& target = outputs.add(&units[st.FILES.IOUTUNIT]);
    if (!open_output("OUTPUT", job.output, job.reads, target, why)) return job_refused(why);
    RecordFile* report = nullptr;
    if (!open_dips_report(job, outputs, report, why)) return job_refused(why);
    st.FILES.IOUTSTATE = 1;
    if (generate && !check_generated_size(st, target.output, job.show_progress, sink, why)) return job_refused(why);
    struct stat sb {};
    const double in_size =
        (!generate && ::stat(job.input.c_str(), &sb) == 0 && sb.st_size > 0) ? static_cast<double>(sb.st_size) : 0.0;
    const ProgressScope progress(sink, [&st, &in, generate, in_size]() -> double {
        if (generate) return generated_fraction(st);
        return in_size > 0.0 ? static_cast<double>(in.position()) / in_size : 0.0;
    });
    RunAxisTable run_table;
    if (job.run_axes && !run_table.build(*job.run_axes, BeamFrame(st.CELL.CELL, st.PARAMS.WAVE), why))
        return job_refused(job.run_axes_path + ": " + why);
    const auto where = [&job](std::int64_t line) { return record_place(job.input, line); };
    PassDone r;
    WatchedStatus status(sink.status(), true);
    RecordsOptions ro = job.records;
    ro.into_stream = target.output.is_stream();
    if (!job.beams && !twin_records_options(job.twin, stated_symmetry(job.cell_from), ro, why)) return job_refused(why);
    const bool passed =
        job.beams ? beam_pass(job, units, status, job.run_axes ? &run_table : nullptr, report, where, r, sink, why)
                  : indexed_pass(job, units, status, ro, where, r, sink, why);
    if (!passed) return input_refused(r, why);
    JobResult done =
        finish_run(r, outputs, target.to_stdout, status.last(), job.output, sink, [&](const RunResult& ok) {
            if (!generate) note_lines_after_end(in, ok.counts.IREFIN, sink);
        });
    in.close();
    return done;
}

// restrict or generate into the front end's own files (JobRequest::open_units): the
// pass by the one reading that fits the records, written into the output unit.
JobResult restrict_open(JobRequest& job, JobSink& sink) {
    std::string why;
    if (!take_job_parameters(job, nullptr, sink, why)) return job_refused(why);
    RunState& st = job.state;
    if (auto refused = prepare_or_refuse(st)) return *refused;
    Units& units = *job.open_units;
    RecordsOptions ro = job.records;
    ro.into_stream = job.output_is_stream;
    if (!twin_records_options(job.twin, stated_symmetry(job.cell_from), ro, why)) return job_refused(why);
    const auto where = [&job](std::int64_t line) { return record_place(job.input, line); };
    PassDone r;
    WatchedStatus status(sink.status(), true);
    if (!indexed_pass(job, units, status, ro, where, r, sink, why)) return input_refused(r, why);
    return finish_open_run(r, status.last(), sink);
}

}  // namespace

bool open_dips_report(const JobRequest& job, JobOutputs& outputs, RecordFile*& report, std::string& why) {
    report = nullptr;
    if (job.dips_report.empty()) return true;
    if (job.open_units != nullptr) {
        why = "the report of the anvils' deviations is written only with the job's own outputs";
        return false;
    }
    if (!tests_dips(job.description)) {
        why =
            "--report gives the deviations from the anvils' Bragg angles: give an anvil's orientation "
            "(--diamond-source, --diamond-detector, or the description's diamond_source, diamond_detector)";
        return false;
    }
    // The two outputs are put in place by name: one name for both would leave one.
    std::error_code e1, e2;
    if (std::filesystem::weakly_canonical(std::filesystem::absolute(job.dips_report), e1) ==
        std::filesystem::weakly_canonical(std::filesystem::absolute(job.output), e2)) {
        why = "--report " + job.dips_report + " is OUTPUT";
        return false;
    }
    CommandOutput& out = outputs.add();
    if (!open_output("--report", job.dips_report, job.reads, out, why)) return false;
    report = out.file;
    return true;
}

JobResult execute_restrict(const JobRequest& request, JobSink& sink) {
    JobRequest job = request;
    const bool generate = job.kind == JobKind::Generate;
    if (!generate) {
        if (const std::string refused = block_without_cif(job.input, job.block); !refused.empty())
            return job_refused(refused);
        if (!job.run_axes_path.empty() && is_cif_input(job.input))
            return job_refused("--axis-per-run takes a SHELX F-squared file with direction cosines: " + job.input +
                               " is a CIF");
    } else if (!job.run_axes_path.empty()) {
        return job_refused("--axis-per-run takes a SHELX F-squared file with direction cosines: generate has none");
    }
    if (!job.dips_report.empty() && !job.beams)
        return job_refused(
            "--report gives the records' deviations from the anvils' Bragg angles, from the measured "
            "beams: give --beams");
    if (job.records.scale_to_fit && job.beams)
        return job_refused("--scale-to-fit is for the records decided by their indices, not with --beams");
    if (job.cosines && (generate || foreign_format(job.input) == ForeignFormat::None))
        return job_refused(
            "--cosines writes the beams of an XDS_ASCII or INTEGRATE.HKL file (or an unmerged MTZ file) into SHELX "
            "F-squared records: " +
            (generate ? std::string("generate reads none") : job.input + " is not one"));
    if (!generate && is_cif_input(job.input)) return restrict_cif(job, sink);
    if (const ForeignFormat f = generate ? ForeignFormat::None : foreign_format(job.input); f != ForeignFormat::None) {
        // An XDS file's beams come from its own header, an unmerged MTZ file's from its
        // batch headers.
        if (!job.dips_report.empty())
            return job_refused(
                "--report of the anvils' deviations takes a SHELX F-squared file with direction cosines (or a CIF "
                "that holds one): " +
                job.input + " is " + (f == ForeignFormat::Mtz ? "an MTZ file" : "an XDS file"));
        if (auto refused = job.beams && f == ForeignFormat::Mtz ? read_job_run_axes(job) : std::nullopt)
            return *refused;
        if (job.records.scale_to_fit)
            return job_refused("--scale-to-fit is for the fixed layouts and a CIF's SHELX records: " + job.input +
                               " is written in its own format's columns");
        return restrict_foreign(job, f, sink);
    }
    return job.open_units != nullptr ? restrict_open(job, sink) : restrict_fixed(job, generate, sink);
}

}  // namespace zen
