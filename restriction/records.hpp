// Reflection records: the F list (".abs") and the F-squared list (".hkl", SHELX).
//
// Every record read is brought to F^2 and sigma(F^2); a record is written from them
// with per-record decimals chosen to fit its columns (DYNAMIC_FT).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "editing/record_file.hpp"
#include "state/run_state.hpp"

namespace zen {

// The working record of the pass, one reflection at a time.
struct ReflectionRecord {
    Miller IH{};
    float FO = 0.0f;                              // F
    float FSIG = 0.0f;                            // sigma(F)
    float FSQ = 0.0f;                             // F^2
    float SIGFSQ = 0.0f;                          // sigma(F^2)
    float BETA = 0.0f;                            // F-list field carried through (five decimals)
    int ILT = 0;                                  // F-list integer field carried through
    std::string RESTLINE = std::string(80, ' ');  // the 80 characters after the last numeric field
};

inline constexpr int kRestLength = 80;

// Reads one record of layout `type` (1 F list, anything else the F-squared list)
// and forms FSQ and SIGFSQ. Returns 0, -1 at the end of the file, positive when a
// field cannot be read. An F-squared record sets BETA and ILT to 0.
int read_reflection(RecordFile& file, int type, ReflectionRecord& rec);
// The same from a record already read. A line whose numeric fields stand in their
// columns (no comma in them, long enough) is read field by field directly; any other
// goes through the layout reader, with the same values and statuses.
int parse_reflection(std::string_view line, int type, ReflectionRecord& rec);
// Always through the layout reader (the general path the direct one shortcuts). The
// programs read through parse_reflection (and read_reflection); this is the reference
// the tests compare the direct path against.
int parse_reflection_by_layout(std::string_view line, int type, ReflectionRecord& rec);

// Sets the record to a generated reflection: the indices, everything else 0 or blank.
void set_generated(ReflectionRecord& rec, const Miller& IH);

// Decimals for value x in a field of w columns; ierr 1 when it does not fit.
void DYNAMIC_FT(int width, float value, int& decimals, int& ierr);
// DYNAMIC_FT's column count for y >= 0: by dividing by ten until y <= 1, and from the
// precomputed thresholds of that loop (what DYNAMIC_FT uses); they agree for every y.
// The programs run the thresholds; the division is the reference the tests hold them to.
int dynamic_ft_count_by_division(float y);
int dynamic_ft_count_by_threshold(float y);

enum class WriteResult {
    Written,
    TooLarge,  // a value, an index or BETA does not fit its columns: nothing written
    Failed,    // the file could not be written
};

// Writes an accessible record in layout `type` (1 F list, anything else the F-squared
// list), formatted in `buffer`. `tag` identifies the record if the write fails (see
// RecordFile). A written record never holds a field of asterisks. One record at a
// time, as the reference: the passes format their blocks with format_reflection and
// write them whole; the tests, the record fuzzer and a benchmark use this.
WriteResult write_reflection(RecordFile& file, int type, const ReflectionRecord& rec, std::string& buffer,
                             std::int64_t tag = 0);

// Appends the record's text in layout `type` to `out`; false (and `out` unchanged)
// when it is too large. The value and uncertainty columns get per-record decimals:
// DYNAMIC_FT's choice, lowered while the rounded text would not fit.
bool format_reflection(std::string& out, int type, const ReflectionRecord& rec);

// What a record writes: its values and its text field with trailing blanks removed
// (what format_reflection writes of RESTLINE).
struct RecordValues {
    Miller IH{};
    float FSQ = 0.0f;
    float SIGFSQ = 0.0f;
    float BETA = 0.0f;
    int ILT = 0;
    std::string_view rest;
};
bool format_values(std::string& out, int type, const RecordValues& v);
// The same into dst, which has room for kMaxRecordText characters: the record's
// length, or 0 when it is too large. `sigma_replaced`, when given, is set when the
// uncertainty did not fit and was written as its replacement (999999, or 9999 for
// sigma(F)), and left alone otherwise.
inline constexpr std::size_t kMaxRecordText = 40 + kRestLength;
std::size_t format_values(char* dst, int type, const RecordValues& v, bool* sigma_replaced = nullptr);

// A file's values divided by one power of ten so that its largest fit their columns
// (restrict --scale-to-fit): F^2 and sigma(F^2) each divided by 10^k in double
// precision and rounded to single precision once. k from 0 to kMaxFitScale.
inline constexpr int kMaxFitScale = 38;
RecordValues scaled_values(const RecordValues& v, int k);
// The least k (0 when the record fits as it is) at which the record fits its columns
// in layout `type`; -1 when no scale makes it fit (an index or BETA too wide, a value
// that is not finite).
int scale_to_fit(int type, const RecordValues& v);

// The common F-squared line read straight from its columns: three indices in I4,
// F^2 and sigma(F^2) in F8 with one point at most, nothing unusual in them. False
// for any other line (which parse_reflection then reads); when true, the values are
// those parse_reflection gives, and `rest` is its text field trimmed on the right.
bool read_plain_fsquared(std::string_view line, RecordValues& v);
// The F-list line read from its fixed columns (3I3,F10.0,F6.0,F10.5,I5) by the
// field routines parse_reflection uses, F^2 and sigma(F^2) formed from F as it
// forms them; the text field as a view of the line. False whenever
// parse_reflection would need its layout reader (a comma, a short line, a field
// that does not read).
bool read_plain_flist(std::string_view line, RecordValues& v);

}  // namespace zen
