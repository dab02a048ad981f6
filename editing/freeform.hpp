// Free-form (list-directed) reading: numbers separated by blanks, commas or record
// ends, with null values, r*v repeats and the slash that ends a read.
#pragma once

#include <span>
#include <string_view>

namespace zen {

// Where a free-form read takes its records from: a file or a single text.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // The next record: 0 and the record, -1 at the end, positive when it cannot be read.
    virtual int next_record(std::string_view& record) = 0;
};

// A variable of a free-form read: exactly one of the two is set.
struct FreeVar {
    float* r = nullptr;
    int* i = nullptr;
    static FreeVar real(float& v) { return {&v, nullptr}; }
    static FreeVar integer(int& v) { return {nullptr, &v}; }
};

// Reads the variables in order, starting at the source's next record. Returns 0
// (every variable given a value or left unchanged by a null value or a slash), -1
// when the source ends first, or a positive status for a value that is not a
// number of the variable's kind. Variables given a value before a failure keep it.
int read_free(RecordSource& source, std::span<const FreeVar> vars);

// The same from a text taken as exactly one record.
int read_free_text(std::string_view text, std::span<const FreeVar> vars);

// One REAL read free-form from a field's text, where the value must come from the
// text: false for an empty or blank text, a null value ("," or "/") or a text that
// does not read as a number. `value` is changed only on success.
bool read_number(std::string_view text, float& value);

// One REAL that is the whole text, as a parameter is given: blanks around it, but no
// second value and no separator after it ("5 6", the decimal comma of "0,71073", "5/"),
// no repeat count, and at least one digit (a sign or a point alone is no number).
// The value itself is read as read_number reads it. `value` is changed only on success.
bool read_one_number(std::string_view text, float& value);

}  // namespace zen
