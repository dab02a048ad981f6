// The axis command's options and help, and its run: the axis job's report as JSON or text.
#include "axis_command.hpp"

#include <cstdio>
#include <memory>
#include <optional>

#include "cif_files.hpp"
#include "outputs.hpp"
#include "reflection_formats.hpp"

#include "planning/error.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/parameters.hpp"

namespace zen::cli {

void add_axis_command(CLI::App& app, AxisOptions& o) {
    o.command = app.add_subcommand(
        "axis", "Find the load axis from the direction cosines of a SHELX F-squared file (3I4,2F8.2,I4,6F8.5)");
    o.command
        ->add_option("INPUT", o.input,
                     "SHELX F-squared file with direction cosines after the batch column, or a CIF that holds one "
                     "(_shelx_hkl_file)")
        ->required();
    add_lattice_options(*o.command, o.params);
    add_cif_options(*o.command, o.block);
    add_settings_option(*o.command, o.params);
    add_description_options(*o.command, o.params);
    o.command->add_option("--format", o.format, "Output: text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    o.command->add_option("--write-axes", o.write_axes,
                          "Write the axis of each loading to FILE, one run a line, for --axis-per-run of restrict "
                          "--beams and correct");
    o.command->footer(R"(
In the crystal's frame a rotation scan about an axis normal to the beam moves the
incident beam along a great circle through the load axis (the cell faces the source
square on at the scan's zero). The axis is the middle of one symmetric scan's arc
(recovered within 0.5 degrees for a scan of +-25 degrees or more) or the point where
the circles of two or more scans cross (any ranges). It points from the source-side
anvil to the detector-side anvil: along the incident beam at the scan's zero.
Every record's cosines are first checked against the cell and wavelength.

A CIF (by its content) gives the SHELX file of its _shelx_hkl_file text field, and
the cell and wavelength of that data block unless --cell, --wave or --cell-from give
them; a message names the CIF and its own line. A _refln_ loop carries no cosines
and is refused.

JSON keys: uvw, hkl (real-valued, largest component +-1), uvw_nearest, hkl_nearest
(indices up to 6), uvw_deviation_deg, hkl_deviation_deg, incident_max_deg,
diffracted_max_deg.

Several loadings in one file (runs measured after remounting the cell, concatenated):
the scans' circles are grouped by the axis they cross at, and each record goes to
the loading whose circle it lies on, or, where the batch numbers (columns 29-32)
tell the runs apart, to its batch's loading. Each loading is reported with its
batches, its record ranges (1 = the first record), its records on its circles and
how closely they cross; JSON: {"loadings": [{"records", "batches", "record_ranges",
"scans", "crossing_deg", "on_circles", and the keys above}]}. A file of one loading
is reported as above. --write-axes FILE writes one line a loading,
  batch 1-2,5 uvw 1 0.0021 -0.0004
(or "records 1-3120 uvw ..." where the batches do not tell the runs apart): the
file that restrict --beams and correct take with --axis-per-run.

Exit status: 0 found; 1 a record could not be read, or FILE could not be written;
2 bad usage, a file that cannot be opened, a record without cosines or whose cosines
do not fit the cell and wavelength, incident or diffracted beams that do not point
to one axis (more than 90 degrees from it), or beams that fit no small set of axes
(more than 8 loadings, under half of 100 or more records on a scan circle, or a
loading's beams more than 90 degrees from its axis); 3 singular cell.)");
}

int run_axis(AxisOptions& o) {
    RunState st;
    std::string why;
    std::vector<ReadFile> reads;
    if (!take_parameters(*o.command, o.params, false, st, why, &reads)) return usage_error(why);
    if (const std::string refused = no_cosines_format(o.input, "axis"); !refused.empty()) return usage_error(refused);
    if (const std::string refused = block_without_cif(o.input, o.block); !refused.empty()) return usage_error(refused);
    // A CIF's embedded records, with its block's cell and wavelength unless given.
    std::optional<CifCommandInput> cif;
    if (is_cif_input(o.input)) {
        cif.emplace();
        if (!cif->read(o.input, o.block, false, why) || !cif->may_carry_cosines("axis", why) ||
            !take_file_cell(*o.command, o.params, false, cif->file_cell(), st, why))
            return usage_error(why);
    }
    if (const ParameterFault fault = check_parameters(st); fault.which != Parameter::None)
        return usage_error(parameter_message(*o.command, o.params, st, fault));
    say_default_values(st);
    if (const RunResult r = prepare_run(st); r.outcome == RunOutcome::SingularCell)
        return singular_cell_error(r.determinant);
    std::string path = o.input;
    plan::RecordPlace place;
    if (cif) {
        if (!cif->write_records(why)) return usage_error(why);
        path = cif->records_path();
        place = {o.input, cif->records_line_offset()};
    }
    // The axes file is an output as OUTPUT is: never one of the files read.
    std::vector<std::unique_ptr<CommandOutput>> outputs;
    if (!o.write_axes.empty()) {
        if (const auto id = file_id(o.input)) reads.insert(reads.begin(), ReadFile{*id, "the same file as INPUT"});
        outputs.push_back(std::make_unique<CommandOutput>());
        if (!open_output("--write-axes", o.write_axes, reads, *outputs.back(), why)) {
            outputs.clear();
            return usage_error(why);
        }
    }
    try {
        const plan::MeasuredLoadings m =
            plan::measured_loadings(st.CELL.CELL, st.PARAMS.WAVE, path, cif ? &place : nullptr);
        const std::string text =
            plan::format_measured_loadings(m, o.format == "json" ? plan::Format::Json : plan::Format::Text);
        if (!outputs.empty() &&
            (write_bytes(*outputs.back(), plan::measured_axes_file(m)) != 0 || commit_outputs(outputs, why) != 0)) {
            discard_outputs(outputs);
            std::fprintf(stderr, "zenvoral-cli: %s could not be written\n", o.write_axes.c_str());
            return kExitRunError;
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        return kExitOk;
    } catch (const plan::PlanError& e) {
        discard_outputs(outputs);
        std::fprintf(stderr, "zenvoral-cli: %s\n", e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        discard_outputs(outputs);
        return usage_error("not enough memory for the records of " + o.input);
    }
}

}  // namespace zen::cli
