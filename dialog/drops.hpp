// Files dropped on the parameter dialog from a file manager.
#pragma once

#include "dialog/program.hpp"

namespace zen {

// Lets the dialog take one dropped file: a SHELX .ins/.res or a CIF fills the cell
// and the wavelength fields from it, any other file is chosen as the input, as
// through the input Select button (a CIF with reflections is the input too, and an
// input that carries its own cell and wavelength fills their fields).
void accept_drops(Program& p, DialogRecord& dialog);

// What a drop of the file `path` does.
void take_dropped_file(Program& p, DialogRecord& dialog, const std::string& path);

}  // namespace zen
