#include "reflection_formats.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "cif_files.hpp"
#include "editing/layout.hpp"
#include "editing/line_ends.hpp"
#include "editing/record_file.hpp"
#include "formats/cif_reflections.hpp"
#include "formats/mtz_file.hpp"
#include "formats/xds_ascii.hpp"
#include "outputs.hpp"
#include "restriction/records.hpp"
#include "restriction/reflection_rows.hpp"
#include "run/run.hpp"

namespace zen::cli {
namespace {

class Status : public StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(trim_right(message)); }
    std::string last;
};

// The end of a run in the input's own format or a fixed layout, as the other inputs
// end: the status message, the counts beyond its columns, the exit status.
int finish(const PassCounts& c, const std::string& last, bool to_stdout, const std::string& output) {
    std::fprintf(to_stdout ? stderr : stdout, "%s\n", last.c_str());
    std::fflush(stdout);
    return report_counts(c, output);
}

}  // namespace

int run_foreign_restrict(CLI::App& cmd, const ParameterOptions& params, ForeignFormat format, const ForeignCommand& c) {
    std::string why;
    ForeignInput in;
    if (!read_foreign(c.input, format, in, why)) return usage_error(why);
    const bool convert = !c.out_type.empty();
    if (convert && !in.values_why.empty())
        return usage_error(c.input + ": no values for --out-type " + c.out_type + ": " + in.values_why);

    RunState st;
    std::vector<ReadFile> reads;
    CellDescription description;
    if (!take_parameters(cmd, params, c.quiet, st, why, &reads, &description)) return usage_error(why);
    // The file's cell and wavelength, unless given by an option or a cell file.
    const FileCell file{in.has_cell,   in.cell,   in.has_wavelength,
                        in.wavelength, in.source, c.input + ": the file gives no cell; give --cell"};
    if (!take_file_cell(cmd, params, c.quiet, file, st, why)) return usage_error(why);
    const ParameterFault fault = check_parameters(st);
    if (fault.which != Parameter::None) return usage_error(parameter_message(cmd, params, st, fault));
    say_default_values(st);
    {
        RecordFile original;
        if (original.open(c.input, OpenMode::Existing) == 0) {
            if (const auto id = original.id()) reads.insert(reads.begin(), ReadFile{*id, "the same file as INPUT"});
            original.close();
        }
    }
    st.FILES.INTYPE = kTypeFSquared;
    st.FILES.IOUTTYPE = c.out_type == "abs" ? kTypeFList : kTypeFSquared;
    st.FILES.INSTATE = 1;
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome == RunOutcome::SingularCell) return singular_cell_error(prepared.determinant);

    std::vector<std::unique_ptr<CommandOutput>> outputs;
    outputs.push_back(std::make_unique<CommandOutput>());
    CommandOutput& target = *outputs.front();

    if (convert) {
        // A fixed layout: the rows become SHELX records that the pass restricts and
        // writes, as it does a SHELX file.
        if (!c.quiet && !in.values_from.empty())
            std::fprintf(stderr, "zenvoral-cli: F^2 and sigma(F^2) from the columns %s of %s\n", in.values_from.c_str(),
                         c.input.c_str());
        std::size_t left_out = 0;
        const std::string records = rows_as_shelx(in.indices, in.fsq, in.sigma, left_out);
        if (left_out > 0)
            std::fprintf(stderr, "zenvoral-cli: %zu rows of %s without a value (or indexed 0 0 0) are not converted\n",
                         left_out, c.input.c_str());
        ScratchFile scratch;
        if (!scratch.ok()) return usage_error("cannot write a temporary copy of the reflections of " + c.input);
        {
            std::ofstream f(scratch.path(), std::ios::binary | std::ios::trunc);
            f.write(records.data(), static_cast<std::streamsize>(records.size()));
            if (!f) return usage_error("cannot write a temporary copy of the reflections of " + c.input);
        }
        Units units;
        RecordFile& rf = units[st.FILES.INUNIT];
        if (rf.open(scratch.path(), OpenMode::Existing) != 0)
            return usage_error("cannot read the reflections of " + c.input);
        target.file = &units[st.FILES.IOUTUNIT];
        if (!open_output("OUTPUT", c.output, reads, target, why)) return usage_error(why);
        st.FILES.IOUTSTATE = 1;
        Status status;
        const RunResult r = run_prepared(st, units, status);
        rf.close();
        if (r.outcome != RunOutcome::Completed) {
            discard_outputs(outputs);
            std::fprintf(target.to_stdout ? stderr : stdout, "%s\n", status.last.c_str());
            std::fprintf(stderr, "zenvoral-cli: the run did not complete; %s was not written\n", c.output.c_str());
            return kExitRunError;
        }
        std::string commit_why;
        if (commit_outputs(outputs, commit_why) != 0) {
            std::fprintf(target.to_stdout ? stderr : stdout, "%s\n",
                         std::string(trim_right(write_error_message(r.counts.IREFIN))).c_str());
            std::fprintf(stderr, "zenvoral-cli: %s; %s was not written\n", commit_why.c_str(), c.output.c_str());
            return kExitRunError;
        }
        return finish(r.counts, status.last, target.to_stdout, c.output);
    }

    // The input's own format: each row kept or dropped as the pass decides its
    // reflection, everything else as it was.
    if (!open_output("OUTPUT", c.output, reads, target, why)) return usage_error(why);
    std::string bytes;
    PassCounts counts;
    if (!foreign_kept(st, format, in, bytes, counts, why)) {
        discard_outputs(outputs);
        std::fprintf(stderr, "zenvoral-cli: cannot write %s as MTZ: %s\n", c.output.c_str(), why.c_str());
        return kExitRunError;
    }
    std::string commit_why;
    if (write_bytes(target, bytes) != 0 || commit_outputs(outputs, commit_why) != 0) {
        discard_outputs(outputs);
        std::fprintf(target.to_stdout ? stderr : stdout, "%s\n",
                     std::string(trim_right(write_error_message(counts.IREFIN))).c_str());
        std::fprintf(stderr, "zenvoral-cli: %s; %s was not written\n",
                     commit_why.empty() ? "cannot write it" : commit_why.c_str(), c.output.c_str());
        return kExitRunError;
    }
    return finish(counts, completed_message(counts), target.to_stdout, c.output);
}

bool reflection_indices(const std::string& path, bool& handled, std::vector<Miller>& indices, std::string& why,
                        FileCrystal* crystal) {
    handled = true;
    indices.clear();
    if (const ForeignFormat f = foreign_format(path); f != ForeignFormat::None) {
        ForeignInput in;
        if (!read_foreign(path, f, in, why)) return false;
        indices = std::move(in.indices);
        if (crystal != nullptr) {
            crystal->cell = FileCell{in.has_cell,   in.cell,   in.has_wavelength,
                                     in.wavelength, in.source, path + ": the file gives no cell; give --cell"};
            if (f == ForeignFormat::XdsAscii && in.xds.space_group_number > 0)
                crystal->space_group = std::to_string(in.xds.space_group_number);
            if (f == ForeignFormat::Mtz && in.mtz) crystal->space_group = in.mtz->rows().space_group;
        }
        return true;
    }
    if (!is_cif_input(path)) {
        handled = false;
        return true;
    }
    CifReflectionBlock rb;
    if (!cif_reflection_indices(path, indices, why, &rb)) return false;
    if (crystal != nullptr) {
        crystal->cell = cif_file_cell(rb, path);
        if (rb.has_cell) crystal->space_group = rb.cell.space_group;
    }
    return true;
}

std::string no_cosines_format(const std::string& path, const std::string& what) {
    const ForeignFormat f = foreign_format(path);
    if (f == ForeignFormat::None) return {};
    return what + " reads the direction cosines of a SHELX F-squared file (or of a CIF holding one): " + path + " is " +
           (f == ForeignFormat::Mtz ? "an MTZ file" : "an XDS_ASCII file") + ", which holds none";
}

}  // namespace zen::cli
