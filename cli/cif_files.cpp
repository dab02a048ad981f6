#include "cif_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "outputs.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "restriction/twin_pass.hpp"
#include "run/cif_reflections.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen::cli {
namespace {

bool write_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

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
    std::string text;
    {
        std::ifstream f(c.input, std::ios::binary);
        if (!f) return usage_error("cannot open input file " + c.input);
        std::stringstream s;
        s << f.rdbuf();
        text = s.str();
    }
    std::string why;
    CifInput cif;
    const bool to_cif = c.out_type.empty() && ends_with_cif(c.output);
    if (!prepare_cif_input(std::move(text), c.input, c.block, to_cif, cif, why)) return usage_error(why);
    const CifReflectionBlock& rb = cif.rb;
    RunState st;
    std::vector<ReadFile> reads;
    CellDescription description;
    if (!take_parameters(cmd, params, c.quiet, st, why, &reads, &description)) return usage_error(why);
    // The cell and wavelength of the block, unless given by an option or a cell file.
    // A block's wavelength counts only with its cell (it is read with it).
    const FileCell file{rb.has_cell,
                        rb.cell.cell,
                        rb.has_cell && rb.cell.has_wavelength,
                        rb.cell.wavelength,
                        "data_" + rb.block + " of " + c.input,
                        c.input + ": data_" + rb.block + " gives no cell (" + rb.cell_why + "); give --cell"};
    if (!take_file_cell(cmd, params, c.quiet, file, st, why)) return usage_error(why);
    const ParameterFault fault = check_parameters(st);
    if (fault.which != Parameter::None) return usage_error(parameter_message(cmd, params, st, fault));

    const std::string_view content = cif.records();
    ScratchFile embedded;
    if (!embedded.ok() || !write_file(embedded.path(), content))
        return usage_error("cannot write a temporary copy of the reflections of " + c.input);
    st.FILES.INTYPE = kTypeFSquared;
    st.FILES.IOUTTYPE =
        to_cif ? kTypeFSquared
               : (c.out_type.empty() ? type_from_name(c.output) : (c.out_type == "hkl" ? kTypeFSquared : kTypeFList));
    st.FILES.INSTATE = 1;

    Units units;
    RecordFile& in = units[st.FILES.INUNIT];
    if (in.open(embedded.path(), OpenMode::Existing) != 0)
        return usage_error("cannot read the reflections of " + c.input);
    {
        RecordFile original;
        if (original.open(c.input, OpenMode::Existing) == 0) {
            if (const auto id = original.id()) reads.insert(reads.begin(), ReadFile{*id, "the same file as INPUT"});
            original.close();
        }
    }
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome == RunOutcome::SingularCell) return singular_cell_error(prepared.determinant);

    std::vector<std::unique_ptr<CommandOutput>> outputs;
    outputs.push_back(std::make_unique<CommandOutput>());
    CommandOutput& target = *outputs.front();
    ScratchFile restricted;
    if (to_cif) {
        if (!restricted.ok() || units[st.FILES.IOUTUNIT].open(restricted.path(), OpenMode::Replace) != 0)
            return usage_error("cannot write a temporary file for the reflections");
        if (!open_output("OUTPUT", c.output, reads, target, why)) return usage_error(why);
    } else {
        target.file = &units[st.FILES.IOUTUNIT];
        if (!open_output("OUTPUT", c.output, reads, target, why)) return usage_error(why);
    }
    st.FILES.IOUTSTATE = 1;

    Status status;
    RunResult r;
    if (!rb.loop && twin_input(c.twin, in)) {
        units[st.FILES.IOUTUNIT].empty();
        st.FLAGS.IRUNERR = 0;
        const TwinPassResult t = RESTRICT_TWIN(st, units, status, twin_pass_options(c.twin));
        report_twin(t, t.fault.empty() && st.FLAGS.IRUNERR == 0);
        if (!t.fault.empty()) {
            discard_outputs(outputs);
            return usage_error(c.input + ": " + t.fault);
        }
        r.counts = t.counts;
        r.outcome = st.FLAGS.IRUNERR != 0 ? RunOutcome::PassFailed : RunOutcome::Completed;
    } else {
        r = run_prepared(st, units, status);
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
        RecordFile& records = units[st.FILES.IOUTUNIT];
        if (records.flush() != kReadOk) {
            discard_outputs(outputs);
            return usage_error("cannot write a temporary file for the reflections");
        }
        records.close();
        std::ifstream rf(restricted.path(), std::ios::binary);
        std::stringstream rs;
        rs << rf.rdbuf();
        bool checksum_removed = false;
        const std::string out = cif_with_kept(cif, rs.str(), checksum_removed);
        if (checksum_removed)
            std::fprintf(stderr,
                         "zenvoral-cli: %s removed from %s: it was computed for the reflections before "
                         "restriction\n",
                         kShelxHklChecksum, c.output.c_str());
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
    if (r.counts.too_large > 0) {
        std::fprintf(stderr,
                     "zenvoral-cli: %lld accessible reflections were too large for their columns and are not in %s\n",
                     static_cast<long long>(r.counts.too_large), c.output.c_str());
        return kExitNotAllWritten;
    }
    return kExitOk;
}

}  // namespace zen::cli
