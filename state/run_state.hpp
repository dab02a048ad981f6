// The shared run state: every value the procedures exchange, held in one record.
//
// The program keeps exactly one RunState for its life; tests make fresh ones.
// Group and field names follow the program's own vocabulary (CELL, PARAMS, ...).
// Arrays are 0-based here: CELL[0] is a, CELL[3] is alpha; a 3x3 matrix is nine
// floats in column order, element (row i, column j) at index (j-1)*3 + (i-1).
#pragma once

#include <array>
#include <limits>
#include <string>

namespace zen {

// Miller indices h k l of a reflection.
using Miller = std::array<int, 3>;

// Cell parameters and the two metric tensors.
struct CellGroup {
    std::array<float, 6> CELL{};   // a, b, c (same unit as WAVE); alpha, beta, gamma (degrees)
    std::array<float, 9> G{};      // direct metric tensor, column order
    std::array<float, 9> GSTAR{};  // reciprocal metric tensor, the inverse of G
};

struct ParamsGroup {
    float WAVE = 0.0f;           // wavelength
    float PSIMAX = 0.0f;         // half opening angle of the cell, degrees
    std::array<float, 3> UVW{};  // axis along the load direction, in the mode IHKL names
};

struct FlagsGroup {
    int IHKL = 0;     // 0: UVW is a direct vector [uvw]; any other value: reciprocal (hkl)
    int IRUNERR = 0;  // 1: the restriction pass stopped on an error
};

// Limits of the generated reflection set.
struct DummyGroup {
    int HMAX = 0;         // each index runs from -HMAX to +HMAX
    int IGENSTART = 0;    // 0: the next GET_NEXT_DATA starts a new cube
    float TTHMAX = 0.0f;  // largest 2-theta delivered, degrees
};

// Record types of reflection files.
inline constexpr int kTypeGenerated = -1;  // generated reflections instead of a file
inline constexpr int kTypeFList = 1;       // F list (".abs")
inline constexpr int kTypeFSquared = 2;    // F-squared list, SHELX layout (".hkl")

struct FilesGroup {
    int INUNIT = 1;       // handle of the input reflection file
    int IOUTUNIT = 2;     // handle of the output reflection file
    int INTYPE = 0;       // 1 F list, 2 F-squared list, -1 generated
    int IOUTTYPE = 0;     // 1 F list; any other value writes the F-squared layout
    int INSTATE = 0;      // 0 none, 1 file open on INUNIT, -1 generated data chosen
    int IOUTSTATE = 0;    // 0 none, 1 file open on IOUTUNIT
    std::string INFILE;   // shown name of the open input file; empty when none
    std::string OUTFILE;  // shown name of the open output file
};

// Position of the generator's walk through its index cube. It belongs to
// GET_NEXT_DATA alone and keeps its values from one call (and one run) to the next.
struct GeneratorCursor {
    int h = 0;
    int k = 0;
    int l = 0;
};

// The two seats of the cell when their openings differ. The load axis points from the
// source-side anvil to the detector-side anvil; the incident beam must pass the source
// side's opening and the diffracted beam the detector side's. NaN (the default) means
// "as PSIMAX", so a run that names neither side is the one-opening run it always was.
struct SidesGroup {
    float PSIMAX_SOURCE = std::numeric_limits<float>::quiet_NaN();
    float PSIMAX_DETECTOR = std::numeric_limits<float>::quiet_NaN();
};

struct RunState {
    CellGroup CELL;
    ParamsGroup PARAMS;
    FlagsGroup FLAGS;
    DummyGroup DUMMY;
    FilesGroup FILES;
    GeneratorCursor generator_cursor;
    SidesGroup SIDES;
};

// The half opening of each side in force: its own value, or PSIMAX when none is given.
inline float source_opening(const RunState& st) {
    return st.SIDES.PSIMAX_SOURCE == st.SIDES.PSIMAX_SOURCE ? st.SIDES.PSIMAX_SOURCE : st.PARAMS.PSIMAX;
}
inline float detector_opening(const RunState& st) {
    return st.SIDES.PSIMAX_DETECTOR == st.SIDES.PSIMAX_DETECTOR ? st.SIDES.PSIMAX_DETECTOR : st.PARAMS.PSIMAX;
}
// True when the two sides differ: n and -n are then different directions, and the
// accessibility test takes its two-sided form.
inline bool two_openings(const RunState& st) { return source_opening(st) != detector_opening(st); }

}  // namespace zen
