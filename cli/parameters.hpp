// The parameter options every zenvoral-cli command shares (--cell --wave --psimax
// --uvw|--hkl --settings), and how they become the run state.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <optional>

#include "cell/cell_description.hpp"
#include "editing/record_file.hpp"
#include "outputs.hpp"
#include "run/job.hpp"
#include "run/job_cell.hpp"
#include "run/run.hpp"
#include "state/run_state.hpp"

namespace zen::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRunError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSingular = 3;
inline constexpr int kExitNotAllWritten = 4;  // completed, but records too large to write were left out

struct ParameterOptions {
    std::vector<std::string> cell;
    std::string wave;
    std::string psimax;
    std::vector<std::string> uvw;
    std::vector<std::string> hkl;
    std::string settings;
    std::string cell_from;
    // The cell as it is built: a description file and the options that override it.
    std::string dac;
    std::string psimax_source;
    std::string psimax_detector;
    std::string anvil_source;
    std::string anvil_detector;
    std::vector<std::string> gasket;          // D H, micrometres
    std::vector<std::string> diamond_source;  // H K L RHO: the anvil as a crystal
    std::vector<std::string> diamond_detector;
    std::string dip_dmin;   // Angstrom
    std::string dip_width;  // degrees
};

// --cell, --wave, --psimax, the axis (--uvw or --hkl) and the cell's description
// (add_description_options).
void add_cell_options(CLI::App& cmd, ParameterOptions& p);
// --cell and --wave alone.
void add_lattice_options(CLI::App& cmd, ParameterOptions& p);
// --dac, --psimax-source, --psimax-detector, --anvil-source, --anvil-detector, --gasket,
// --diamond-source, --diamond-detector, --dip-dmin, --dip-width.
void add_description_options(CLI::App& cmd, ParameterOptions& p);
// --settings and --cell-from.
void add_settings_option(CLI::App& cmd, ParameterOptions& p);

// The run's parameters: the defaults, then a settings file, then a cell file, then
// the options given, then the cell's description (--dac and the options that
// override it). The opening of a side is, from the strongest: the side's own option,
// an explicit --psimax (both sides), the description's key, then the settings
// file's or the default Psi max; it goes to SIDES. When both sides come out equal,
// the run is the one-opening run with that Psi max (SIDES left unset), so that its
// outputs are those of --psimax with that value. The resolved description (file and
// options, with the openings in force) goes to `description` when given. False with the reason in `why` when a value
// cannot be read: each must be one number (a value followed by more text, "5 6" or "0,71073", is refused, not cut to
// its first). Unless `quiet`, says on standard error what a cell file gave. The files read (settings, cell file) are
// added to `reads`, which no output of the command may replace.
bool take_parameters(CLI::App& cmd, const ParameterOptions& p, bool quiet, RunState& st, std::string& why,
                     std::vector<ReadFile>* reads = nullptr, CellDescription* description = nullptr);

// The cell and wavelength a reflection file gives, for take_file_cell.
using zen::FileCell;

// The file's cell and wavelength into `st` where neither an option (--cell, --wave)
// nor a cell file (--cell-from) gave them, said on standard error unless `quiet`.
// False with `no_cell` in `why` when the cell must come from the file and does not.
bool take_file_cell(CLI::App& cmd, const ParameterOptions& p, bool quiet, const FileCell& f, RunState& st,
                    std::string& why);

// Says on standard error, in one line and once a run, that the cell or the wavelength
// in `st` is the program's default because neither an option (--cell, --wave), a
// settings file, a cell file (--cell-from) nor the input file (take_file_cell) gave
// it: a run on a real crystal with them would be a run on another crystal. Said also
// with --quiet: it is about the data, not the progress. Call it once the parameters
// are taken and checked, before the run.
void say_default_values(const RunState& st);

// What the options, a settings file and a cell file gave, as a job request takes it:
// which values stand against an input file's own, and which are still the defaults.
GivenParameters given_parameters(CLI::App& cmd, const ParameterOptions& p);

// The message for a parameter the shared check refused: the option, the value taken
// and, when no option gave it, where it came from.
std::string parameter_message(CLI::App& cmd, const ParameterOptions& p, const RunState& st,
                              const ParameterFault& fault);

// "zenvoral-cli: <what>" on standard error; returns kExitUsage.
int usage_error(const std::string& what);

// A singular cell as the restriction run says it: the determinant line and "Program
// halted" on standard error; returns kExitSingular.
int singular_cell_error(float determinant);

}  // namespace zen::cli
