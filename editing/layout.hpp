// Layouts: a record described column by column as a list of field descriptors,
// e.g. (3I4,1X,F7.*,1X,F7.*,A). Writing a layout gives records; reading one takes
// the fields of a record from fixed columns.
//
// Descriptors: Iw, Fw.d, nX, A, 'literal', / and a repeat count before any of them.
// "Fw.*" takes its decimals from the value written, so a record can choose them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zen {

struct Descriptor {
    enum Kind { Int, Real, Skip, Text, Literal, Slash };
    Kind kind = Skip;
    int w = 0;  // columns (Int, Real, Skip); Text has the length of its value
    int d = 0;  // decimals of Real; -1 when the value carries them
    std::string literal;
};

class Layout {
public:
    // Parses the notation; a malformed layout is a programming error and aborts.
    explicit Layout(std::string_view notation);
    const std::vector<Descriptor>& items() const { return items_; }

private:
    std::vector<Descriptor> items_;
};

// A value to write.
struct Value {
    enum Kind { Int, Real, Text, Edited };
    Kind kind;
    int i = 0;
    float r = 0.0f;
    int d = -1;  // decimals for an "Fw.*" field
    std::string_view t;

    static Value integer(int v) { return {Int, v, 0.0f, -1, {}}; }
    static Value real(float v, int decimals = -1) { return {Real, 0, v, decimals, {}}; }
    static Value text(std::string_view v) { return {Text, 0, 0.0f, -1, v}; }
    // A numeric field already edited to its w columns (write_real / write_int).
    static Value edited(std::string_view field) { return {Edited, 0, 0.0f, -1, field}; }
};

// A variable to read into. Text variables have a fixed length: `length` characters,
// blank-filled where the record ends first.
struct Variable {
    enum Kind { Int, Real, Text };
    Kind kind;
    int* i = nullptr;
    float* r = nullptr;
    std::string* t = nullptr;
    int length = 0;

    static Variable integer(int& v) { return {Int, &v, nullptr, nullptr, 0}; }
    static Variable real(float& v) { return {Real, nullptr, &v, nullptr, 0}; }
    static Variable text(std::string& v, int length) { return {Text, nullptr, nullptr, &v, length}; }
};

// Appends the records of the layout to `out`; a slash (and nothing else) puts a
// line feed between two records. Writing cannot fail: a value too wide for its
// field is written as asterisks.
void format_layout(std::string& out, const Layout& layout, std::span<const Value> values);

// Writes the layout into a text of `length` characters, blank-filled behind the
// fields (one record; the system never writes a slash into a text).
std::string format_text(const Layout& layout, std::span<const Value> values, int length);

// Reads the variables from one record by the layout's columns. Returns 0, or a
// positive status at the first field that cannot be read; variables before it keep
// their new values, the rest their old ones.
int read_layout(std::string_view record, const Layout& layout, std::span<const Variable> vars);

// The text with its trailing blanks removed.
std::string_view trim_right(std::string_view text);

}  // namespace zen
