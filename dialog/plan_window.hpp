// The Plan window: the completeness map for the parameters of the dialog, live, with
// the shell table and the face ranking; its axis goes back into the dialog.
#pragma once

#include <string>

class QWidget;

namespace zen {

struct DialogRecord;
namespace plan {
struct MapScene;
}

// Places the "Plan..." button in the dialog's free space (in the Files box under
// Generate data; no control of the template moves and the Tab order of the template's
// controls stays as it is: the button is reached by Alt+P and the mouse) and opens
// the Plan window from it.
void attach_plan_window(DialogRecord& dialog);

// A space group for the Plan window (from a dropped CIF or SHELX file): shown in its
// space-group field when it is open, and kept for when it opens.
void take_space_group(DialogRecord& dialog, const std::string& symbol);

// The open Plan window of the dialog, or null (for tests).
QWidget* plan_window(DialogRecord& dialog);

// The scene of a Plan window's map as drawn now, or null while it shows none (for
// tests, which find the map's points with it).
const plan::MapScene* plan_window_scene(QWidget* window);

}  // namespace zen
