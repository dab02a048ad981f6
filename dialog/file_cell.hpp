// The cell and the wavelength that a file gives the parameter dialog: a SHELX
// .ins/.res or a CIF taken for its cell (dropped, or chosen with Cell...), and the
// input reflection file that carries its own (a CIF with reflections, an MTZ, an
// XDS_ASCII file) once it is chosen or dropped. The fields show the values as the
// settings are shown (exactly: a run without an edit takes the file's own numbers),
// so that a Run on such an input is the batch command's run with the file's cell.
#pragma once

#include <string>
#include <string_view>

#include "dialog/toolkit.hpp"
#include "formats/cell_file.hpp"
#include "state/run_state.hpp"

namespace zen {

// The cell (and the wavelength when `file` gives one) into their fields, and its
// space group to the Plan window. Returns what the status line says was taken from
// the file shown as `name`.
std::string show_file_cell(DialogRecord& dialog, const CellFromFile& file, const std::string& name);

// The cell and wavelength of a SHELX file or a CIF at `path` into their fields; the
// status line says what came from where, or why nothing was taken.
void take_cell_file(DialogRecord& dialog, const std::string& path);

// The own cell and wavelength of the input file just chosen at `path` into their
// fields, kept to tell at Run whether the fields still hold them. The status line
// says what was taken (with `after` added), or why the file gives none. An input of
// another kind (a fixed layout) gives none and says nothing. False when nothing was
// taken.
bool take_input_cell(DialogRecord& dialog, const std::string& path, std::string_view after = {});

// What a Run adds to its completion message when the run's cell or wavelength (in
// `st`, read from the fields) is not the one the input file at `input` gave:
// " (CELL OF THE FIELDS, NOT OF in.mtz)"; "" when they are the file's, or when the
// input gave none.
std::string input_cell_changed(DialogRecord& dialog, const RunState& st, const std::string& input);

}  // namespace zen
