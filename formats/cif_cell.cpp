// The cell and wavelength of a CIF, through gemmi's CIF reader. Its own translation
// unit, free of C++20 library headers: clang 14 with libstdc++ 12 cannot build gemmi's
// document types as C++20 (a vector of a type still incomplete where a constexpr
// destructor is instantiated), so clang builds this file as C++17 (CMakeLists.txt).
#include <gemmi/cif.hpp>
#include <gemmi/symmetry.hpp>

#include <charconv>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/cell_file.hpp"
#include "formats/cell_text.hpp"
#include "formats/cif_reflections.hpp"

namespace zen {
namespace {

using namespace cell_text;

// A CIF number: the value without its standard uncertainty, "7.7727(9)" -> 7.7727.
bool cif_number(const std::string& raw, float& value) {
    std::string text = gemmi::cif::as_string(raw);
    if (const auto paren = text.find('('); paren != std::string::npos && text.back() == ')') text.erase(paren);
    return to_real(text, value);
}

// The one value of a CIF item (a pair, or a loop with a single row) under either of
// its names (the core dictionary's, or the mmCIF one). Null when absent; "?" and "."
// count as absent, with `unknown` set.
const std::string* cif_value(gemmi::cif::Block& block, std::initializer_list<const char*> tags, bool& unknown,
                             std::size_t& rows) {
    unknown = false;
    rows = 0;
    for (const char* tag : tags) {
        gemmi::cif::Column column = block.find_values(tag);
        if (column.item() == nullptr) continue;
        rows = static_cast<std::size_t>(column.length());
        if (rows != 1) return nullptr;
        if (gemmi::cif::is_null(column[0])) {
            unknown = true;
            return nullptr;
        }
        return &column[0];
    }
    return nullptr;
}

// The space group a block states: the first of its Hermann-Mauguin symbols (the
// current item, then the older one) or its number that names a group of gemmi's
// tables, as that group's extended symbol; empty when none does. A symbol longer
// than any real one is not looked up.
std::string cif_space_group(gemmi::cif::Block& block) try {
    bool unknown = false;
    std::size_t rows = 0;
    for (const char* tag : {"_space_group_name_H-M_alt", "_symmetry_space_group_name_H-M", "_space_group.name_H-M_alt",
                            "_symmetry.space_group_name_H-M"})
        if (const std::string* v = cif_value(block, {tag}, unknown, rows)) {
            const std::string name = gemmi::cif::as_string(*v);
            if (name.size() > 40) continue;
            if (const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(name)) return sg->xhm();
        }
    for (const char* tag : {"_space_group_IT_number", "_symmetry_Int_Tables_number", "_space_group.IT_number"})
        if (const std::string* v = cif_value(block, {tag}, unknown, rows)) {
            const std::string text = gemmi::cif::as_string(*v);
            int n = 0;
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec != std::errc() || ptr != text.data() + text.size() || n < 1 || n > 230) continue;
            if (const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_number(n)) return sg->xhm();
        }
    // Without either: the symmetry operations, as the databases serve a data set with
    // nothing else stated (the current item, the older one, the mmCIF one).
    for (const char* tag :
         {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz", "_space_group_symop.operation_xyz"}) {
        const gemmi::cif::Column column = block.find_values(tag);
        if (column.item() == nullptr) continue;
        std::vector<std::string> operations;
        for (const std::string& v : column)
            if (!gemmi::cif::is_null(v)) operations.push_back(gemmi::cif::as_string(v));
        if (std::string group = space_group_of_operations(operations); !group.empty()) return group;
    }
    return {};
} catch (const std::exception&) {
    return {};
}

constexpr const char* kCore[6] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                                  "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
constexpr const char* kMm[6] = {"_cell.length_a",    "_cell.length_b",   "_cell.length_c",
                                "_cell.angle_alpha", "_cell.angle_beta", "_cell.angle_gamma"};

bool block_cell(gemmi::cif::Block& b, CellFromFile& out, std::string& why) {
    gemmi::cif::Block* block = &b;
    CellFromFile c;
    for (std::size_t i = 0; i < 6; ++i) {
        bool unknown = false;
        std::size_t rows = 0;
        const std::string* value = cif_value(*block, {kCore[i], kMm[i]}, unknown, rows);
        if (value == nullptr) {
            why = std::string(kCore[i]) +
                  (unknown    ? " is unknown (? or .)"
                   : rows > 1 ? " has several values"
                              : " is missing") +
                  " in data_" + block->name;
            return false;
        }
        if (!cif_number(*value, c.cell[i])) {
            why = std::string(kCore[i]) + " \"" + *value + "\" is not a number";
            return false;
        }
    }
    bool unknown = false;
    std::size_t rows = 0;
    if (const std::string* value = cif_value(
            *block, {"_diffrn_radiation_wavelength", "_diffrn_radiation_wavelength.wavelength"}, unknown, rows)) {
        if (!cif_number(*value, c.wavelength)) {
            why = "_diffrn_radiation_wavelength \"" + *value + "\" is not a number";
            return false;
        }
        c.has_wavelength = true;
    }
    // Several wavelengths (a loop) or an unknown one: the cell alone is taken.
    if (!plausible(c, why)) return false;
    c.space_group = cif_space_group(*block);
    // Without a stated symbol or number, the LATT and SYMM of the instruction file
    // the structure was refined with (_shelx_res_file) name the group.
    if (const std::string* res = cif_value(*block, {"_shelx_res_file"}, unknown, rows)) {
        const std::string instructions = gemmi::cif::as_string(*res);
        if (c.space_group.empty()) c.space_group = shelx_space_group(instructions);
        c.hklf = shelx_hklf(instructions);
    }
    out = c;
    return true;
}

}  // namespace

namespace {

// The document of a CIF text; false with the reason when it does not read.
bool parse_cif(std::string_view text, const std::string& name, gemmi::cif::Document& doc, std::string& why) {
    text = without_bom(text);
    // The CIF grammar ends lines at LF or CR LF: every line end of ours becomes one LF.
    std::string lines;
    lines.reserve(text.size());
    for (std::string_view rest = text; !rest.empty();) {
        const bool ended = rest.find_first_of("\r\n") != std::string_view::npos;
        lines.append(next_line(rest));
        if (ended) lines += '\n';
    }
    try {
        doc = gemmi::cif::read_memory(lines.data(), lines.size(), name.c_str());
    } catch (const std::exception& e) {
        why = std::string("not a readable CIF: ") + e.what();
        return false;
    }
    return true;
}

}  // namespace

bool read_cif_cell(std::string_view text, const std::string& name, CellFromFile& out, std::string& why) {
    gemmi::cif::Document doc;
    if (!parse_cif(text, name, doc, why)) return false;
    // The first data block that names a cell edge is the structure's.
    gemmi::cif::Block* block = nullptr;
    for (gemmi::cif::Block& b : doc.blocks)
        if (b.has_tag(kCore[0]) || b.has_tag(kMm[0])) {
            block = &b;
            break;
        }
    if (block == nullptr) {
        why = "no data block gives _cell_length_a";
        return false;
    }
    return block_cell(*block, out, why);
}

namespace {

bool holds_reflections(gemmi::cif::Block& b) {
    return b.has_tag(kShelxHklFile) || b.has_tag("_refln_index_h") || b.has_tag("_diffrn_refln_index_h");
}

// A loop value as a number; "?" and "." (unknown) are 0.
bool loop_number(const std::string& raw, float& value) {
    if (gemmi::cif::is_null(raw)) {
        value = 0.0f;
        return true;
    }
    return cif_number(raw, value);
}

bool loop_int(const std::string& raw, int& value) {
    const std::string text = gemmi::cif::as_string(raw);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The rows of the block's reflection loop; false with the reason.
bool read_loop_rows(gemmi::cif::Block& block, CifReflectionBlock& out, std::string& why) {
    for (const char* prefix : {"_refln_", "_diffrn_refln_"}) {
        gemmi::cif::Table t =
            block.find(prefix, {"index_h", "index_k", "index_l", "?F_squared_meas", "?F_squared_sigma", "?F_meas",
                                "?F_sigma", "?intensity_net", "?intensity_u", "?intensity_sigma"});
        if (!t.ok()) continue;
        // Which columns give F^2 (squared = false: F, squared afterwards).
        int value = -1, sigma = -1;
        bool squared = true;
        if (t.has_column(3)) {
            value = 3;
            sigma = t.has_column(4) ? 4 : -1;
        } else if (t.has_column(5)) {
            value = 5;
            sigma = t.has_column(6) ? 6 : -1;
            squared = false;
        } else if (t.has_column(7)) {
            value = 7;
            sigma = t.has_column(8) ? 8 : (t.has_column(9) ? 9 : -1);
        }
        if (value < 0) {
            why = std::string("the ") + prefix + " loop of data_" + block.name +
                  " has no F-squared, F or intensity column";
            return false;
        }
        gemmi::cif::Loop* loop = t.get_loop();
        if (loop == nullptr) {
            why = std::string("the ") + prefix + " items of data_" + block.name + " are not a loop";
            return false;
        }
        out.loop = true;
        out.loop_first_tag = loop->tags.front();
        out.loop_width = loop->width();
        for (std::size_t i = 0; i < t.length(); ++i) {
            gemmi::cif::Table::Row row = t[static_cast<int>(i)];
            CifLoopRow r;
            float v = 0.0f, s = 0.0f;
            if (!loop_int(row[0], r.h) || !loop_int(row[1], r.k) || !loop_int(row[2], r.l) ||
                !loop_number(row[static_cast<std::size_t>(value)], v) ||
                (sigma >= 0 && !loop_number(row[static_cast<std::size_t>(sigma)], s))) {
                why = std::string("row ") + std::to_string(i + 1) + " of the " + prefix + " loop of data_" +
                      block.name + " does not read";
                return false;
            }
            if (squared) {
                r.fsq = v;
                r.sigma = s;
            } else {
                r.fsq = v * v;
                r.sigma = (v + v) * s;
            }
            out.rows.push_back(r);
        }
        return true;
    }
    why = "data_" + block.name + " holds no reflections";
    return false;
}

}  // namespace

bool read_cif_reflection_block(std::string_view text, const std::string& name, const std::string& wanted,
                               CifReflectionBlock& out, std::string& why) {
    gemmi::cif::Document doc;
    if (!parse_cif(text, name, doc, why)) return false;
    gemmi::cif::Block* block = nullptr;
    if (!wanted.empty()) {
        // CIF names its blocks without regard to case: data_ABC is data_abc.
        const std::string low = gemmi::to_lower(wanted);
        for (gemmi::cif::Block& b : doc.blocks)
            if (block == nullptr && gemmi::iequal(b.name, low)) block = &b;
        if (block == nullptr) {
            why = "no data block data_" + wanted;
            return false;
        }
        if (!holds_reflections(*block)) {
            why = "data_" + wanted + " holds no reflections (" + kShelxHklFile + " or a _refln_ loop)";
            return false;
        }
    } else {
        std::string names;
        for (gemmi::cif::Block& b : doc.blocks) {
            if (!holds_reflections(b)) continue;
            if (block != nullptr) {
                why = "several data blocks hold reflections (data_" + block->name + ", data_" + b.name +
                      "): choose one with --block";
                return false;
            }
            block = &b;
        }
        if (block == nullptr) {
            why = std::string("no data block holds reflections (") + kShelxHklFile + " or a _refln_ loop)";
            return false;
        }
    }
    out = CifReflectionBlock{};
    out.block = block->name;
    out.has_cell = block_cell(*block, out.cell, out.cell_why);
    if (!block->has_tag(kShelxHklFile)) {
        try {
            return read_loop_rows(*block, out, why);
        } catch (const std::exception& e) {
            why = std::string("the reflection loop of data_") + block->name + " does not read: " + e.what();
            return false;
        }
    }
    bool unknown = false;
    std::size_t rows = 0;
    const std::string* raw = cif_value(*block, {kShelxHklFile}, unknown, rows);
    if (raw == nullptr || raw->empty() || (*raw)[0] != ';') {
        why = std::string(kShelxHklFile) + " in data_" + block->name + " is not a text field";
        return false;
    }
    return true;
}

}  // namespace zen
