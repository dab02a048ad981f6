// `complete` and the planning commands on the reflection files of other programs,
// recognised by their content: XDS_ASCII.HKL (its first line), MTZ (its signature),
// and a CIF with reflections.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "parameters.hpp"
#include "run/job_steps.hpp"
#include "run/reflection_inputs.hpp"
#include "state/run_state.hpp"

namespace zen::cli {

// What such a file states of its crystal: the cell and wavelength (for
// take_file_cell) and the space group, a CIF's (its symbol, number, or the LATT and
// SYMM of its _shelx_res_file, as gemmi's extended symbol) or an XDS_ASCII header's
// SPACE_GROUP_NUMBER or an MTZ's (gemmi's extended symbol); empty when it states none.
struct FileCrystal {
    FileCell cell;
    std::string space_group;
};

// The indices of the reflections a file in one of these formats, or a CIF with
// reflections, holds (an unmerged MTZ row's measured index): `handled` false when
// the file is none of them; false with the reason when it is one but cannot be read.
// `crystal`, when given, receives what the file states of its crystal.
bool reflection_indices(const std::string& path, bool& handled, std::vector<Miller>& indices, std::string& why,
                        FileCrystal* crystal = nullptr);

// The refusal of an XDS_ASCII or MTZ file by a command that reads measured beams
// (`what`: "--beams", "axis", "correct"): they hold no direction cosines. Empty for
// any other file.
using zen::no_cosines_format;

}  // namespace zen::cli
