// The settings file "zenvoral.dat": the last used cell, wavelength, Psi max, axis
// and record types, four lines read free-form at start and written in fixed
// columns after each successful run. This part has no user interface of its own.
#pragma once

#include <array>
#include <string>

#include "editing/record_file.hpp"
#include "state/run_state.hpp"

namespace zen {

inline constexpr int kSettingsUnit = 3;
inline constexpr const char* kSettingsName = "zenvoral.dat";

// The program's defaults: cell 5 5 5 90 90 90, wavelength 0.7093, Psi max 40, axis
// [0 0 1], both record types the F list. IHKL keeps its value unless the file's I5
// could not hold it.
void set_defaults(RunState& st);

// The four free-form reads of a settings file on an open handle, each from a new
// line: the cell; wavelength and Psi max; IHKL and the axis; the two record types.
// 0 when all four succeed; otherwise the status of the first that failed (-1 when
// the file ends before it), whose line number (1 to 4) is left in `line`.
int read_settings(RunState& st, RecordFile& file, int& line);
// What settings line `line` (1 to 4) holds, in words: "the cell", ...
const char* settings_line_name(int line);

// Reads the settings file into the run state, or sets the defaults and writes a new
// file with them and reads that back. The file stays open on its handle, at its
// start. When no file can be created the defaults stay in memory alone.
void load_settings(RunState& st, Units& units, const std::string& path = kSettingsName);

// Writes the four lines from the start of the settings file, then returns it to its
// start. A status other than 0 when they did not reach the file.
int save_settings(const RunState& st, Units& units);

// Each parameter is read from a text of this length: the dialog's field, cut or
// blank-filled to it; the batch command refuses a longer value.
inline constexpr std::size_t kFieldLength = 20;

// The eleven parameter fields of the dialog, in the order of the texts below.
inline constexpr std::size_t kParameterFields = 11;

// The texts that the dialog's edit fields show for the values in the run state, in
// this order: wavelength, Psi max, the cell, then the axis. Each is shown without
// loss: the wavelength in F6.4, Psi max in F6.3 and each cell value in F10.5 when
// that text reads back as the same single-precision value, otherwise the shortest
// decimal that does; an axis component that is a whole number in I3, any other as
// that shortest decimal. So a run without editing takes the values that were saved.
std::array<std::string, kParameterFields> dialog_field_texts(const RunState& st);
std::string axis_field_text(float component);

}  // namespace zen
