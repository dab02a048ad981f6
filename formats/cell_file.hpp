// The unit cell and the wavelength as a structure determination left them: the
// CELL instruction of a SHELX .ins/.res file, or the _cell_* and wavelength items of
// a CIF. Both programs take them from here (dropped on the dialog, --cell-from).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zen {

struct FileId;  // editing/record_file.hpp: which file, by device and inode

enum class CellFileKind {
    None,   // not a file that holds a cell for us
    Shelx,  // .ins or .res: "CELL lambda a b c alpha beta gamma"
    Cif,    // .cif: _cell_length_a ... _cell_angle_gamma, _diffrn_radiation_wavelength
};

// The kind of a file from its name's extension, in any case.
CellFileKind cell_file_kind(std::string_view path);

struct CellFromFile {
    std::array<float, 6> cell{};  // a, b, c in angstrom; alpha, beta, gamma in degrees
    bool has_wavelength = false;  // a CIF may not give one
    float wavelength = 0.0f;      // angstrom
    // The space group the file states, as gemmi's extended Hermann-Mauguin symbol
    // ("P 1 21/c 1", "R -3 c:H"); empty when it states none that names a group. A
    // CIF by _space_group_name_H-M_alt, _symmetry_space_group_name_H-M or
    // _space_group_IT_number, without these by the symmetry operations it lists
    // (_space_group_symop_operation_xyz, _symmetry_equiv_pos_as_xyz), and else by the
    // LATT and SYMM instructions of the SHELX file in its _shelx_res_file text field;
    // a SHELX file by its LATT and SYMM instructions.
    std::string space_group;
    // The HKLF instruction of the SHELX file (a CIF's _shelx_res_file): 4 plain
    // F-squared records, 5 a twin file; 0 when it gives none of these.
    int hklf = 0;
};

// The most SYMM instructions read: more than any space group has operations (192
// with the centring); a file with more states no group.
inline constexpr std::size_t kMaxSymm = 192;

// The largest cell file read: far above any real instruction file or CIF.
inline constexpr std::int64_t kMaxCellFile = std::int64_t{64} << 20;

// Reads the cell (and the wavelength when the file gives one) from a file of the
// kind its name says. False with the reason in `why` when the file cannot be read
// (it cannot be opened; it is a directory, a device, a FIFO or a socket; it is
// larger than kMaxCellFile), gives no complete cell, or a value that no crystal has
// (an edge or a wavelength not above 0, an angle not strictly between 0 and 180
// degrees). The file is opened once; when `id` is given it receives the identity
// of the file opened, also when its cell is refused (none when it could not be opened).
bool read_cell_file(const std::string& path, CellFromFile& out, std::string& why, std::optional<FileId>* id = nullptr);

// The whole of a regular file of at most kMaxCellFile bytes, read from one opened
// descriptor (for the small text files that describe a run: cells, the cell's
// description). Opened without waiting (a FIFO without a writer would hold the
// open), the descriptor then says what the name reached: false with the reason
// ("cannot open it", "is a directory", ...) for anything else. `id` as above.
// `kind` names the file in the size refusal ("a cell file").
bool read_bounded(const std::string& path, std::string& text, std::string& why, std::optional<FileId>* id = nullptr,
                  const char* kind = "a cell file");

// The space group of a SHELX file's LATT and SYMM instructions: the operations of
// SYMM with the identity, the inversion at the origin when LATT n > 0 (each (R, t)
// joined by (-R, -t)), and the centring of |n| (1 P, 2 I, 3 R obverse, 4 F, 5 A, 6 B,
// 7 C); no LATT means LATT 1. As gemmi's extended symbol; empty when these name no
// group of the tables (a bad operation, a bad LATT, more than kMaxSymm SYMM lines).
std::string shelx_space_group(std::string_view text);

// The space group of the whole list of a group's symmetry operations as a CIF lists
// them ("x, y, z", "-x+1/2, y+1/2, -z+1/2"; the centring translations as operations
// of their own), as gemmi's extended symbol; empty when they are not the operations
// of a group of the tables (an operation that does not read, a rotation that is no
// lattice's, more than kMaxSymm operations).
std::string space_group_of_operations(const std::vector<std::string>& operations);

// The n of a SHELX file's HKLF instruction when it is 4 or 5 (its sign, which
// only scales the data, ignored); 0 without one.
int shelx_hklf(std::string_view text);

// The two readers on a text already in memory; `name` is only for messages. A
// UTF-8 byte-order mark before the text is skipped; lines end as in the record
// files (LF, CR LF, or a run of CRs optionally followed by LF).
bool read_shelx_cell(std::string_view text, CellFromFile& out, std::string& why);
bool read_cif_cell(std::string_view text, const std::string& name, CellFromFile& out, std::string& why);

}  // namespace zen
