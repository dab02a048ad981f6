// Single fields of the fixed-column notation: Iw and Fw.d, written and read.
//
// Writing never fails: a value too wide for its field gives w asterisks. Reading
// returns a status: 0 read, positive when the field is not a number of the kind
// wanted (kBadField) or out of range (kOutOfRange).
#pragma once

#include <string>
#include <string_view>

#include "editing/status.hpp"

namespace zen {

// Appends the w characters of Iw for value.
void write_int(std::string& out, int value, int w);

// Appends the w characters of Fw.d for value: correctly rounded from the exact binary
// value, ties to even; optional leading 0; "Infinity"/"Inf"/"NaN"; asterisks on
// overflow. Returns true when the field is asterisks.
bool write_real(std::string& out, float value, int w, int d);

// The same w characters written to dst[0, w), for w <= 16.
bool write_real(char* dst, float value, int w, int d);

// Iw of value written to dst[0, w), for w <= 16.
void write_int(char* dst, int value, int w);

// True when Fw.d of value would be a field of asterisks.
bool real_overflows(float value, int w, int d);

// Reads the Iw field text (already cut to its columns, blanks allowed anywhere).
int read_int_field(std::string_view field, int& value);

// Reads the Fw.d field text: blanks ignored, d implied decimals when there is no point,
// exponents E/D/Q or a bare sign, Inf/Infinity/NaN.
int read_real_field(std::string_view field, int d, float& value);

}  // namespace zen
