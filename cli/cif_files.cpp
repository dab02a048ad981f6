#include "cif_files.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell/beams.hpp"
#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "formats/cif_reflections.hpp"
#include "job_sink.hpp"
#include "outputs.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "restriction/twin_pass.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen::cli {
namespace {

class Status : public StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(trim_right(message)); }
    std::string last;
};

}  // namespace

void add_cif_options(CLI::App& cmd, std::string& block) {
    cmd.add_option("--block", block,
                   "CIF input: the data block whose reflections (_shelx_hkl_file) are read; default: the one that "
                   "holds them");
}

int run_cif_restrict(CLI::App& cmd, const ParameterOptions& params, const CifCommand& c) {
    std::string why;
    CifCommandInput cif;
    const bool to_cif = c.out_type.empty() && ends_with_cif(c.output);
    if (!cif.read(c.input, c.block, to_cif, why)) return usage_error(why);
    if (c.beams && !cif.may_carry_cosines("--beams", why)) return usage_error(why);
    RunState st;
    std::vector<ReadFile> reads;
    CellDescription description;
    if (!take_parameters(cmd, params, c.quiet, st, why, &reads, &description)) return usage_error(why);
    // The cell and wavelength of the block, unless given by an option or a cell file.
    if (!take_file_cell(cmd, params, c.quiet, cif.file_cell(), st, why)) return usage_error(why);
    const ParameterFault fault = check_parameters(st);
    if (fault.which != Parameter::None) return usage_error(parameter_message(cmd, params, st, fault));
    say_default_values(st);

    st.FILES.INTYPE = kTypeFSquared;
    st.FILES.IOUTTYPE =
        to_cif ? kTypeFSquared
               : (c.out_type.empty() ? type_from_name(c.output) : (c.out_type == "hkl" ? kTypeFSquared : kTypeFList));
    st.FILES.INSTATE = 1;

    Units units;
    RecordFile& in = units[st.FILES.INUNIT];
    if (!cif.open_records(in, reads, why)) return usage_error(why);
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome == RunOutcome::SingularCell) return singular_cell_error(prepared.determinant);

    std::vector<std::unique_ptr<CommandOutput>> outputs;
    outputs.push_back(std::make_unique<CommandOutput>());
    CommandOutput& target = *outputs.front();
    if (to_cif) {
        if (!cif.open_result(units[st.FILES.IOUTUNIT], why)) return usage_error(why);
    } else {
        target.file = &units[st.FILES.IOUTUNIT];
    }
    if (!open_output("OUTPUT", c.output, reads, target, why)) return usage_error(why);
    st.FILES.IOUTSTATE = 1;

    Status status;
    RunResult r;
    if (c.beams) {
        st.FLAGS.IRUNERR = 0;
        const BeamPassResult b = RESTRICT_BEAMS(st, units, status, description.gasket);
        if (b.fault.kind != BeamFault::Kind::None) {
            discard_outputs(outputs);
            in.close();
            return usage_error(cif.where(b.fault.line) + ": " +
                               (b.fault.kind == BeamFault::Kind::NoCosines
                                    ? no_cosines_text(b.fault.IH)
                                    : mismatch_text(b.fault.IH, b.fault.mismatch)));
        }
        r.counts = b.counts;
        r.outcome = st.FLAGS.IRUNERR != 0 ? RunOutcome::PassFailed : RunOutcome::Completed;
        if (r.outcome == RunOutcome::Completed)
            std::fprintf(stderr,
                         "zenvoral-cli: dropped by their measured beams: %lld outside the source-side opening, %lld "
                         "outside the detector-side opening, %lld shadowed by the gasket\n",
                         static_cast<long long>(b.dropped.source), static_cast<long long>(b.dropped.detector),
                         static_cast<long long>(b.dropped.gasket));
    } else {
        // The block's own space group and HKLF instruction, unless a cell file states them.
        StatedSymmetry stated = stated_symmetry(params.cell_from);
        if (stated.source.empty()) {
            stated.space_group = cif.cif().rb.cell.space_group;
            stated.hklf = cif.cif().rb.cell.hklf;
            stated.source = c.input;
        }
        RecordsOptions ro;
        if (!records_options(c.twin, stated, ro, why)) {
            discard_outputs(outputs);
            in.close();
            return usage_error(why);
        }
        // A _refln_ loop's rows carry no batch numbers.
        if (cif.cif().rb.loop) ro.hklf = 4;
        ro.scale_to_fit = c.scale_to_fit;
        const RecordsRun run = run_records(st, units, status, ro);
        report_reading(run, c.input, run.fault.empty() && run.result.outcome == RunOutcome::Completed);
        if (!run.fault.empty()) {
            discard_outputs(outputs);
            in.close();
            return usage_error(cif.where(run.fault_line) + ": " + run.fault);
        }
        if (run.scale_exponent > 0)
            std::fprintf(stderr,
                         "zenvoral-cli: every F^2 and its sigma divided by 1e%d so that the accessible values fit "
                         "their columns (--scale-to-fit)\n",
                         run.scale_exponent);
        r = run.result;
    }
    in.close();
    std::fprintf(target.to_stdout ? stderr : stdout, "%s\n", status.last.c_str());
    std::fflush(stdout);
    if (r.outcome != RunOutcome::Completed) {
        discard_outputs(outputs);
        std::fprintf(stderr, "zenvoral-cli: the run did not complete; %s was not written\n", c.output.c_str());
        return kExitRunError;
    }
    if (to_cif) {
        std::string out;
        CliSink sink;
        if (!cif.spliced(units[st.FILES.IOUTUNIT], false, "restriction", c.output, out, sink)) {
            discard_outputs(outputs);
            return usage_error("cannot write a temporary file for the reflections");
        }
        if (write_bytes(target, out) != 0) {
            discard_outputs(outputs);
            std::fprintf(stderr, "zenvoral-cli: cannot write %s\n", c.output.c_str());
            return kExitRunError;
        }
    }
    std::string commit_why;
    if (commit_outputs(outputs, commit_why) != 0) {
        std::fprintf(stderr, "zenvoral-cli: %s; %s was not written\n", commit_why.c_str(), c.output.c_str());
        return kExitRunError;
    }
    return report_counts(r.counts, c.output);
}

}  // namespace zen::cli
