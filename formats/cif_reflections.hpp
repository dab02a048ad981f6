// Reflections inside a CIF: the SHELX reflection file a structure determination
// keeps in the text field of _shelx_hkl_file, beside the cell, the wavelength and
// the space group of the same data block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/cell_file.hpp"

namespace zen {

inline constexpr const char* kShelxHklFile = "_shelx_hkl_file";
inline constexpr const char* kShelxHklChecksum = "_shelx_hkl_checksum";

// A row of a _refln_ or _diffrn_refln_ loop, its value as F^2 and sigma(F^2).
struct CifLoopRow {
    int h = 0, k = 0, l = 0;
    float fsq = 0.0f;
    float sigma = 0.0f;
};

struct CifReflectionBlock {
    std::string block;  // the data block's name (after data_)
    // Without _shelx_hkl_file: the rows of the block's reflection loop, by their
    // F-squared columns (_refln_F_squared_meas, _refln_F_squared_sigma; for
    // _diffrn_refln_ the net intensity and its uncertainty) or their F columns
    // (_refln_F_meas, _refln_F_sigma: F^2 = F F, sigma(F^2) = 2 F sigma(F)).
    bool loop = false;
    std::vector<CifLoopRow> rows;
    std::string loop_first_tag;  // the loop's first tag
    std::size_t loop_width = 0;  // its number of tags
    bool has_cell = false;       // the block gives a complete, plausible cell
    CellFromFile cell;           // with the wavelength and space group when it gives them
    std::string cell_why;        // why it gives no cell
};

// Chooses the data block that holds reflections: `wanted` when not empty, otherwise
// the one block with _shelx_hkl_file. False with the reason when the text is not a
// readable CIF (a text field left open ends it), names no such block, holds no
// reflections, several blocks hold them, or the item is not a text field.
bool read_cif_reflection_block(std::string_view text, const std::string& name, const std::string& wanted,
                               CifReflectionBlock& out, std::string& why);

// Where a data block's _shelx_hkl_file text field lies in the text as it stands:
// [begin, end) is the field's content, up to the start of the closing ';' line. It
// starts at the line after the opening ';' line, or right after that ';' when more
// than blanks follow it there (a record on the opening line is the content's first
// line, as the CIF grammar reads the field). Found by the lines of the text, text
// fields skipped; false when the block or the field is not found.
struct TextFieldSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool on_open_line = false;  // the content starts on the opening ';' line
};
bool find_text_field(std::string_view text, const std::string& block, const std::string& tag, TextFieldSpan& span);

// The span of the item `tag` of `block` (its tag first on its line): from the tag's
// line's start to the end of its value wherever the value stands (on the tag's line,
// on a later line, a text field), with the line end of the value's line when nothing
// else stands after the value there (a comment aside). False when absent.
bool find_item_span(std::string_view text, const std::string& block, const std::string& tag, std::size_t& begin,
                    std::size_t& end);

// The lines of the rows of the loop whose first tag is `first_tag` in `block`, each
// [begin, end) with its line end. False unless every row stands on one line of its
// own with `width` values (quoted values count as one).
bool find_loop_rows(std::string_view text, const std::string& block, const std::string& first_tag, std::size_t width,
                    std::vector<std::pair<std::size_t, std::size_t>>& rows);

}  // namespace zen
