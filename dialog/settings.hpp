#pragma once

// The settings file "zenvoral.dat": the last used cell, wavelength, Psi max, axis
// and record types, four lines read free-form at start and written in fixed
// columns after each successful run. This part has no user interface of its own.

#include <array>
#include <string>

#include "editing/record_file.hpp"
#include "state/run_state.hpp"

namespace zen {

inline constexpr int kSettingsUnit = 3;
inline constexpr const char* kSettingsName = "zenvoral.dat";

// Reads the settings file into the run state, or sets the defaults and writes a new
// file with them and reads that back. The file stays open on its handle, at its
// start. When no file can be created the defaults stay in memory alone.
void load_settings(RunState& st, Units& units, const std::string& path = kSettingsName);

// Writes the four lines from the start of the settings file, then returns it to its
// start. A status other than 0 when they did not reach the file.
int save_settings(const RunState& st, Units& units);

// The texts that the dialog's edit fields show for the values in the run state, in
// the order of `kFieldIds`: wavelength (F6.4), Psi max (F6.3), the cell (F10.5 each)
// and the axis. An axis component that is a whole number is shown in I3; any other
// as the shortest decimal that reads back as the same single-precision value, so
// that the axis shown is the axis saved.
inline constexpr std::array<int, 11> kFieldIds{1013, 1014, 1007, 1008, 1009, 1010, 1011, 1012, 1002, 1003, 1004};
std::array<std::string, 11> dialog_field_texts(const RunState& st);
std::string axis_field_text(float component);

}  // namespace zen
