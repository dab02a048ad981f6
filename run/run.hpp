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
#include "restriction/twin_pass.hpp"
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

// How a run's records are read: an F-squared file is a twin file (HKLF 5) when the
// user says so (`hklf` 5, from --hklf or the HKLF instruction of the structure's
// instruction file), or, when nothing was said (`hklf` 0), when its records have a
// twin file's structure (read_shelx_structure); 4 reads it record by record.
struct RecordsOptions {
    PassOptions pass;
    int hklf = 0;            // 0: by the file's structure; 4 plain records; 5 a twin file
    std::string hklf_given;  // where a given `hklf` came from ("--hklf 5", "HKLF 5 in x.res"), for the note
    TwinOptions twin;
    // The output cannot be taken back (a stream): the reading is decided before
    // anything is written. Into a file the plain pass runs at once and stops at the
    // first negative batch number, which alone calls for the decision.
    bool into_stream = false;
    // When accessible values do not fit their columns, the run is made again with every
    // F^2 and sigma divided by the least power of ten that makes them fit (those that
    // any power fits: an index too wide for its columns stays too large).
    bool scale_to_fit = false;
};

enum class Reading {
    Records,       // record by record (F list, generated set, plain F-squared file)
    PlainBatches,  // record by record, though some records carry negative batch numbers
    Twin,          // a twin file, group by group
};

struct RecordsRun {
    RunResult result;
    Reading reading = Reading::Records;
    std::string why;           // why the file was read as it was (empty when nothing suggested a twin file)
    ShelxStructure structure;  // the file's records as read_shelx_structure saw them, when it ran
    TwinPassResult twin;       // the twin pass, when Reading::Twin
    // The input was refused before anything was written (a twin file that cannot be
    // worked on, a stream that cannot be copied): the reason, and its record's line.
    std::string fault;
    std::int64_t fault_line = 0;
    int scale_exponent = 0;  // the power of ten every F^2 and sigma was divided by (scale_to_fit)
};

// After prepare_run completed: the records of the input (or the generated set) by
// the one reading that fits them, as above. A stream read as an F-squared file is
// first copied to an unnamed temporary file (RecordFile::spool), so that it is
// decided and read exactly as the same file by name.
RecordsRun run_records(RunState& st, Units& units, StatusLine& status, const RecordsOptions& options);

// One line (without the program's name) that says how the records were read and why,
// or "" when nothing called for a decision (no negative batch number, no --hklf).
std::string reading_note(const RecordsRun& r);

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
