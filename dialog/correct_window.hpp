// The Correct window: the absorption correction of the dialog's input file into its
// output file, for the dialog's cell, wavelength and axis and the kept cell
// description (anvils, seats, gasket), with the range of the corrections and their
// histogram. It runs the batch command's correction and finishes like Run: the
// output replaced, both files closed, the parameters saved. It shows the anvils'
// orientations in force and the records they dipped, and finds the anvils' azimuths
// from the input's records, with their description lines to copy.
#pragma once

class QWidget;

namespace zen {

struct DialogRecord;
struct Program;

// Places the "Correct..." button under Cell... (free space of the dialog; no control
// of the template moves and the Tab order of the template's controls stays as it is:
// the button is reached by Alt+O and the mouse) and opens the window from it.
void attach_correct_window(Program& p, DialogRecord& dialog);

// The open Correct window of the dialog, or null (for tests).
QWidget* correct_window(DialogRecord& dialog);

}  // namespace zen
