#pragma once

// The Plan window: the completeness map for the parameters of the dialog, live, with
// the shell table and the face ranking; its axis goes back into the dialog.

class QWidget;

namespace zen {

struct DialogRecord;

// Places the "Plan..." button in the dialog's free space (in the Files box under
// Generate data; no control of the template moves and the Tab order of the template's
// controls stays as it is: the button is reached by Alt+P and the mouse) and opens
// the Plan window from it.
void attach_plan_window(DialogRecord& dialog);

// The open Plan window of the dialog, or null (for tests).
QWidget* plan_window(DialogRecord& dialog);

}  // namespace zen
