// The cell's description in the desktop program: a .dac file dropped on the dialog
// or chosen with its "Cell..." button. Its openings take the place of the Psi max
// field's for the sides it names, in a run and in the Plan window alike. The
// description in force is shown above Psi max (its name and openings, and a Clear
// link), the Psi max field is disabled while the description gives both openings,
// and its path is kept across restarts (QSettings, under kCellDescriptionKey).
#pragma once

#include <string>

#include "cell/cell_description.hpp"
#include "dialog/toolkit.hpp"
#include "state/run_state.hpp"

namespace zen {

inline constexpr const char* kCellDescriptionKey = "cell/description";

// Reads the description at `path` and keeps it for the dialog (replacing one kept
// before, also for the next start); the status line says what was taken, or why
// nothing was. False when the file was refused (the description kept before stays).
bool take_cell_description(DialogRecord& dialog, const std::string& path);

// The description given up: the Psi max field gives both openings again, also after
// a restart; the status line says so.
void clear_cell_description(DialogRecord& dialog);

// At the start: the description that was in force when the program last ended, read
// again from its file. When that file can no longer be read, the status line says
// why and none is kept. Leaves the status line as it was when it is taken.
void restore_cell_description(DialogRecord& dialog);

// The kept description's openings into a run state read from the fields (its SIDES;
// a side the description does not name stays as the Psi max field). Nothing without
// a description.
void apply_cell_openings(DialogRecord& dialog, RunState& st);

// " (PSI MAX SOURCE 38 DETECTOR 35)" when a kept description names an opening, the
// openings the run used; "" otherwise.
std::string openings_used(DialogRecord& dialog, const RunState& st);

// The kept description and the name of its file, or null when none was taken.
const CellDescription* kept_cell_description(DialogRecord& dialog, std::string* name = nullptr);

// The kept description's file (absolute), or empty when none is kept.
std::string kept_cell_description_path(DialogRecord& dialog);

// True for a file name the dialog takes as a cell description (".dac").
bool is_cell_description_name(const std::string& path);

// The "Cell..." button beside Plan...: an open-file dialog for a description, or
// for a CIF or SHELX .ins/.res whose unit cell and wavelength fill their fields.
void attach_cell_button(DialogRecord& dialog);

}  // namespace zen
