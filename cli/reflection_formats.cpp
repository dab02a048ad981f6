// The observed indices of an XDS_ASCII, MTZ or CIF file, for complete and the planning
// commands.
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
// Tries the formats that foreign_format recognises first and CIF second, and fills the indices,
// and on request the crystal, from whichever matches. `handled` starts true and turns false only
// when neither does, so a caller has to look at both results: true with `handled` false means
// another kind of file, while false means a recognised file that could not be read.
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
            // A number of 0 or less leaves the caller's space group as it was, instead of passing
            // on "0".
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
        // Taken only together with a cell: a CIF block without one leaves the caller's space group
        // untouched.
        if (rb.has_cell) crystal->space_group = rb.cell.space_group;
    }
    return true;
}

}  // namespace zen::cli
