// One run of the program, the same for the desktop program and the batch command:
// the metric tensors from the cell, the limits of the generated set when generated
// data is chosen, then the restriction pass from the first input record into an
// emptied output file. Parameters come in through the run state; counts and an
// outcome go out. What is said about an outcome, and how a program ends on it,
// belongs to each program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editing/output_file.hpp"
#include "editing/record_file.hpp"
#include "generator/generator.hpp"
#include "restriction/parameters.hpp"
#include "restriction/pass.hpp"
#include "state/run_state.hpp"

namespace zen {

enum class RunOutcome {
    Completed,        // the pass ran to its end (records too large to write are counted)
    SingularCell,     // the metric tensor cannot be inverted: nothing was read or written
    GenerateRefused,  // the generated set cannot be made: nothing was read or written
    PassFailed,       // the pass stopped on a read or write error (IRUNERR = 1)
};

struct RunResult {
    RunOutcome outcome = RunOutcome::Completed;
    PassCounts counts;
    float determinant = 0.0f;                      // the refused determinant (SingularCell)
    GenerateStatus generate = GenerateStatus::Ok;  // why the set was refused (GenerateRefused)
};

// The steps that touch no file: clears IRUNERR, forms G and GSTAR and, for generated
// data (INSTATE -1), sets the generator's limits. A refusal sets IRUNERR = 1.
RunResult prepare_run(RunState& st);

// After prepare_run completed: reads the input from its first record (or the
// generator) and writes into the output file emptied first. `options` say how many
// threads work on a large input file (the result is the same).
RunResult run_prepared(RunState& st, Units& units, StatusLine& status, const PassOptions& options = {});

// prepare_run, then run_prepared when nothing was refused.
RunResult run(RunState& st, Units& units, StatusLine& status);

// What a generated set will hold, told before it is generated. The cube of
// candidates is walked whole; the reflections inside the 2-theta limit fill a sphere
// of radius 2 sin(theta max)/lambda in reciprocal space, V (4/3) pi r^3 of them for
// a cell of volume V; of those at Bragg angle theta the accessible ones are the
// directions within psi - theta of the plane normal to the axis, the fraction
// sin(psi - theta) of the sphere. Counts are estimates; `bytes` is the output file
// they would make.
struct GeneratedEstimate {
    double cube = 0.0;        // candidates tested, (2 HMAX + 1)^3
    double inside = 0.0;      // reflections within the 2-theta limit
    double accessible = 0.0;  // reflections written
    double bytes = 0.0;       // size of the output file
};

// After prepare_run has set up the generator (INSTATE -1).
GeneratedEstimate estimate_generated(const RunState& st);

// The free bytes of the output's file system when the estimated set would not fit
// them (both programs then refuse it before it is made); nothing when it fits or the
// free space cannot be known (a stream).
std::optional<std::uint64_t> generated_does_not_fit(const GeneratedEstimate& e, const OutputFile& output);

// The two lines a program shows for a singular cell before it ends: the
// determinant in F10.4, then "   Program halted".
std::string singular_cell_line1(float det);
inline constexpr std::string_view kProgramHalted = "   Program halted";

// The record type of a file name: ".hkl" anywhere in its last component (lower case
// only) is the F-squared list, any other name the F list.
int type_from_name(std::string_view path);

}  // namespace zen
