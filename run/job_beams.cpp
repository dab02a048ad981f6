// The measured-beams input of the correct and axis jobs: the checks made before any
// output is opened, and the parameters the input file gives.
#include "run/job_beams.hpp"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "run/job_cell.hpp"
#include "run/job_steps.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {

// A job without a hook, or one whose hook has already run, passes straight through, so a second
// call does no harm.
bool take_front_end_parameters(JobRequest& job, std::string& why) {
    if (!job.take_parameters) return true;
    // The hook is moved to a local before it runs because it is handed the job that owned it: the
    // callable stays alive while it rewrites that job. A moved-from std::function has no specified
    // content, hence the explicit null.
    const auto take = std::move(job.take_parameters);
    job.take_parameters = nullptr;
    return take(job, why);
}

// On success at most one of `cif` and `*mtz` is filled; with neither, the input is read under its
// own path. Callers choose the record source by which one is set.
bool open_beam_input(const JobRequest& job, const std::string& what, bool to_cif, std::optional<CifJobInput>& cif,
                     std::string& why, std::shared_ptr<MtzBeamInput>* mtz) {
    // An unmerged MTZ file's beams come from its batch headers.
    const bool beams_of_mtz = mtz != nullptr && foreign_format(job.input) == ForeignFormat::Mtz;
    // An empty `why` means no objection, here and in the next check. An MTZ file skips this one
    // only when the caller passed somewhere to put its beams.
    if (why = beams_of_mtz ? std::string() : no_cosines_format(job.input, what); !why.empty()) return false;
    if (why = block_without_cif(job.input, job.block); !why.empty()) return false;
    if (beams_of_mtz) {
        *mtz = std::make_shared<MtzBeamInput>();
        return read_mtz_beam_input(job.input, **mtz, why);
    }
    if (!is_cif_input(job.input)) return true;
    cif.emplace();
    // The cosines are asked about only once the CIF has been read; either step failing leaves its
    // reason in `why`.
    return cif->read(job.input, job.block, to_cif, why) && cif->may_carry_cosines(what, why);
}

bool take_beam_parameters(JobRequest& job, const std::optional<CifJobInput>& cif, JobSink& sink, std::string& why,
                          const MtzBeamInput* mtz) {
    // This local copy must outlive the call below, which gets a pointer to it, or null when the
    // input is neither a CIF nor an MTZ file.
    const std::optional<FileCell> file = cif   ? std::optional<FileCell>(cif->file_cell())
                                         : mtz ? std::optional<FileCell>(mtz->cell)
                                               : std::nullopt;
    return take_job_parameters(job, file ? &*file : nullptr, sink, why);
}

bool check_crystal(const CellDescription& d, std::string& why) {
    if (!d.crystal) return true;
    if (!d.gasket) {
        why = "a crystal size needs a gasket (--gasket D H, or the description's gasket keys)";
        return false;
    }
    // The radius is doubled to compare with a diameter, and an exact fit passes: r = 40 in a hole
    // of D = 80 gives 80 > 80, which is false.
    if (2.0 * d.crystal->radius_um > d.gasket->diameter_um || d.crystal->height_um > d.gasket->thickness_um) {
        why = "the crystal is larger than the gasket's hole (2 r > D or h > H)";
        return false;
    }
    return true;
}

bool open_correct_outputs(const JobRequest& rq, JobOutputs& outputs, std::string& why) {
    if (!open_output("OUTPUT", rq.output, rq.reads, outputs.add(), why)) return false;
    if (rq.correct.report.empty()) return true;
    // The two outputs are put in place by name: one name for both would leave one.
    std::error_code e1, e2;
    // The weakly canonical form also resolves paths that do not exist yet, so a.txt and
    // sub/../a.txt compare equal before the report is created.
    if (std::filesystem::weakly_canonical(std::filesystem::absolute(rq.correct.report), e1) ==
        std::filesystem::weakly_canonical(std::filesystem::absolute(rq.output), e2)) {
        why = "--report " + rq.correct.report + " is OUTPUT";
        return false;
    }
    return open_output("--report", rq.correct.report, rq.reads, outputs.add(), why);
}

// Six significant digits, trailing zeros dropped: 1.25 gives "1.25" and 1234567 gives
// "1.23457e+06".
std::string number_g6(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

void say_correction_summary(const JobRequest& rq, const CorrectResult& r, double max_correction, bool records_on_stdout,
                            JobResult& result, JobSink& sink) {
    // The blocked clause is built as an argument and is empty at a count of zero, so the line
    // mentions blocking only when it happened.
    std::string line = std::to_string(r.written) + " records corrected of " + std::to_string(r.records) +
                       "; left out by their measured beams: " + std::to_string(r.dropped.source) +
                       " outside the source-side opening, " + std::to_string(r.dropped.detector) +
                       " outside the detector-side opening, " + std::to_string(r.dropped.gasket) +
                       " shadowed by the gasket";
    // The anvils' dips, only where an anvil's orientation is given.
    add_dipped_to_correction(line, r.dropped, tests_dips(rq.description), rq.keep_dipped,
                             r.blocked > 0 ? ", " + std::to_string(r.blocked) + " blocked by the cell (T_ref/T above " +
                                                 number_g6(max_correction) + ")"
                                           : std::string());
    result.status_message = line;
    result.status_to_stderr = records_on_stdout;
    sink.message(line, records_on_stdout);
    // With no record written there is no range to tell, and the status message stays a single
    // line.
    if (r.written > 0) {
        line = "correction T_ref/T: smallest " + number_g6(r.smallest) + ", median " + number_g6(r.median) +
               ", largest " + number_g6(r.largest);
        // The result keeps both lines joined by a line end, while the sink gets them one at a
        // time.
        result.status_message += "\n" + line;
        sink.message(line, records_on_stdout);
    }
}

}  // namespace zen
