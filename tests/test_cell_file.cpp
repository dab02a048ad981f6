// The cell and wavelength from SHELX instruction files and CIFs: the real files of
// three measurements, and the broken ones a user may drop by mistake.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "editing/record_file.hpp"
#include "formats/cell_file.hpp"
#include "support.hpp"

namespace zen {
namespace {

using testing_support::TempDir;

// The text with each LF turned into the old CR line end.
std::string cr_only(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '\r';
    return text;
}

std::string fixture(const char* name) { return (std::filesystem::path(ZEN_FIXTURES) / name).string(); }

TEST(CellFile, KindFollowsTheExtensionInAnyCase) {
    const std::pair<const char*, CellFileKind> cases[] = {
        {"a.ins", CellFileKind::Shelx},       {"/x/y/A.RES", CellFileKind::Shelx}, {"s.cif", CellFileKind::Cif},
        {"s.CIF", CellFileKind::Cif},         {"in.hkl", CellFileKind::None},      {"cif", CellFileKind::None},
        {"dir.cif/file", CellFileKind::None},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(cell_file_kind(name), kind) << name;
}

TEST(CellFile, RealFiles) {
    const struct {
        const char* file;
        std::array<float, 6> cell;
        float wave;
        const char* group;
    } cases[] = {
        {"sucrose.cif", {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}, 0.71073f, "P 1 21 1"},
        {"05srv085.ins", {14.2642f, 12.1427f, 19.6653f, 90.0f, 99.335f, 90.0f}, 0.71073f, "P 1 21/c 1"},
        {"2240189.res", {16.193f, 16.193f, 11.2421f, 90.0f, 90.0f, 120.0f}, 0.71073f, "R -3 c:H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CellFromFile got;
        std::string why;
        ASSERT_TRUE(read_cell_file(fixture(c.file), got, why)) << why;
        EXPECT_EQ(got.cell, c.cell);
        EXPECT_TRUE(got.has_wavelength);
        EXPECT_EQ(got.wavelength, c.wave);
        EXPECT_EQ(got.space_group, c.group);
    }
}

// The space group of a SHELX file from LATT and SYMM, of a CIF from its symbol or
// number; a statement that names no group leaves it empty and the cell is still taken.
TEST(CellFile, SpaceGroupStated) {
    const std::string cell = "CELL 0.7 5 6 7 90 95 90\n";
    std::string many;
    for (std::size_t i = 0; i <= kMaxSymm; ++i) many += "SYMM -X, 1/2+Y, 1/2-Z\n";
    const struct {
        std::string text;
        const char* group;
    } shelx[] = {
        {cell, "P -1"},  // no LATT: LATT 1, centrosymmetric
        {cell + "LATT -1\n", "P 1"},
        {cell + "LATT 1\nSYMM -X, 0.5+Y, 0.5-Z\n", "P 1 21/c 1"},
        {cell + "LATT -7\nSYMM -X, Y, -Z\n", "C 1 2 1"},
        {cell + "LATT 7\nSYMM -X, Y, 1/2-Z\n", "C 1 2/c 1"},
        // I41/a: the inversion's image of 1/4 translations is -t, not t.
        {cell + "LATT 2\nSYMM -X, 1/2-Y, Z\nSYMM 3/4-Y, 1/4+X, 1/4+Z\nSYMM 3/4+Y, 3/4-X, 3/4+Z\n", "I 41/a:2"},
        {cell + "latt -1 ! comment\nsymm -x, 1/2+y, -z\n", "P 1 21 1"},
        {cell + "LATT 9\n", ""},
        {cell + "LATT x\n", ""},
        {cell + "LATT -1\nSYMM -X, Y\n", ""},          // not a triplet
        {cell + "LATT -1\nSYMM X+Y, Y, Z\n", ""},      // no rotation of a lattice
        {cell + "LATT -1\nSYMM -X, Y+1/3, -Z\n", ""},  // no group of the tables
        {cell + "LATT -1\nSYMM -X, Y+0.3, -Z\n", ""},  // no multiple of 1/24
        {cell + "LATT -1\nSYMM -X, 9999999999999999999Y, -Z\n",
         ""},                             // overflowed gemmi's reader (UBSan, sanitize preset)
        {cell + "LATT -1\n" + many, ""},  // more SYMM than any group
    };
    for (const auto& c : shelx) {
        SCOPED_TRACE(c.text);
        CellFromFile got;
        std::string why;
        ASSERT_TRUE(read_shelx_cell(c.text, got, why)) << why;
        EXPECT_EQ(got.space_group, c.group);
    }
    // An instruction file as a CIF keeps it, in _shelx_res_file.
    auto res_file = [](const std::string& instructions) {
        return "_shelx_res_file\n;\nTITL x\nCELL 0.7 5 6 7 90 95 90\n" + instructions + "HKLF 4\nEND\n;\n";
    };
    // A loop of operations under `prefix` (_space_group_symop or _symmetry_equiv_pos).
    auto symops = [](const std::string& prefix, const std::vector<std::string>& ops) {
        const bool current = prefix == "_space_group_symop";
        std::string text = "loop_\n" + prefix + (current ? "_id\n" : "_site_id\n") + prefix +
                           (current ? "_operation_xyz\n" : "_as_xyz\n");
        for (std::size_t i = 0; i < ops.size(); ++i) text += std::to_string(i + 1) + " " + ops[i] + "\n";
        return text;
    };
    const std::string cif_cell =
        "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
        "_cell_angle_alpha 90\n_cell_angle_beta 95\n_cell_angle_gamma 90\n";
    const struct {
        std::string text;
        const char* group;
    } cif[] = {
        {cif_cell + "_space_group_name_H-M_alt 'P 21/c'\n", "P 1 21/c 1"},
        {cif_cell + "_symmetry_space_group_name_H-M 'C 2/c'\n", "C 1 2/c 1"},
        {cif_cell + "_space_group_IT_number 14\n", "P 1 21/c 1"},
        {cif_cell + "_space_group_name_H-M_alt 'Q 7'\n_space_group_IT_number 4\n", "P 1 21 1"},
        {cif_cell + "_space_group_name_H-M_alt ?\n", ""},
        {cif_cell + "_space_group_IT_number 231\n", ""},
        {cif_cell + "_space_group_IT_number 4.5\n", ""},
        {cif_cell, ""},
        // Without a symbol or number: the LATT and SYMM of the embedded instruction file.
        {cif_cell + res_file("LATT 1\nSYMM -X, 0.5+Y, 0.5-Z\n"), "P 1 21/c 1"},
        {cif_cell + res_file("LATT -7\nSYMM -X, Y, -Z\n"), "C 1 2 1"},
        {cif_cell + "_space_group_IT_number 4\n" + res_file("LATT 1\nSYMM -X, 0.5+Y, 0.5-Z\n"), "P 1 21 1"},
        {cif_cell + "_space_group_name_H-M_alt 'Q 7'\n" + res_file("LATT -1\nSYMM -X, 0.5+Y, -Z\n"), "P 1 21 1"},
        {cif_cell + res_file("LATT 9\n"), ""},
        // Without a symbol or number: the symmetry operations the block lists, as the
        // databases serve them (quoted or not, a loop or one value, the older tag, the
        // centring among them); before the instruction file's.
        {cif_cell + symops("_space_group_symop", {"'x, y, z'", "'-x, -y, -z'"}), "P -1"},
        {cif_cell + symops("_space_group_symop", {"x,y,z"}), "P 1"},
        {cif_cell + "_space_group_symop_operation_xyz 'x, y, z'\n", "P 1"},
        {cif_cell +
             symops("_symmetry_equiv_pos", {"'x, y, z'", "'-x, y+1/2, -z+1/2'", "'-x, -y, -z'", "'x, -y-1/2, z-1/2'"}),
         "P 1 21/c 1"},
        {cif_cell + symops("_space_group_symop", {"X,Y,Z", "-X,0.5+Y,-Z"}), "P 1 21 1"},
        {cif_cell + symops("_space_group_symop", {"x,y,z", "-x,y,-z+1/2", "x+1/2,y+1/2,z", "-x+1/2,y+1/2,-z+1/2",
                                                  "-x,-y,-z", "x,-y,z+1/2", "-x+1/2,-y+1/2,-z", "x+1/2,-y+1/2,z+1/2"}),
         "C 1 2/c 1"},
        {cif_cell + symops("_space_group_symop", {"-x,y,-z", "x+1/2,y+1/2,z"}), "C 1 2 1"},  // no x,y,z
        {cif_cell + symops("_space_group_symop", {"'x, y, z'", "'-x, -y, -z'"}) +
             res_file("LATT -1\nSYMM -X, 0.5+Y, -Z\n"),
         "P -1"},
        {cif_cell + "_space_group_IT_number 4\n" + symops("_space_group_symop", {"'x, y, z'", "'-x, -y, -z'"}),
         "P 1 21 1"},
        {cif_cell + symops("_space_group_symop", {"x,y,z", "-x,y+1/3,-z"}), ""},  // no group of the tables
        {cif_cell + symops("_space_group_symop", {"x,y,z", "x+y,y,z"}), ""},      // no rotation of a lattice
        {cif_cell + symops("_space_group_symop", {"x,y,z", "-x,-y"}), ""},        // not a triplet
        {cif_cell + symops("_space_group_symop", {"x,y,z", "-x,99999999999y,-z"}), ""},
        {cif_cell + symops("_space_group_symop", {"x,y,z", "-x,-y,-z", "-x,y,-z"}), ""},  // not closed
        {cif_cell + symops("_space_group_symop", {"?"}), ""},
    };
    for (const auto& c : cif) {
        SCOPED_TRACE(c.text);
        CellFromFile got;
        std::string why;
        ASSERT_TRUE(read_cif_cell(c.text, "t.cif", got, why)) << why;
        EXPECT_EQ(got.space_group, c.group);
    }
}

TEST(CellFile, ShelxVariants) {
    const struct {
        const char* text;
        bool ok;
        const char* why;  // the reason, or the b edge expected
    } cases[] = {
        {"TITL x\r\ncell 1.54184 5 6 7 90 90 90\r\n", true, "6"},
        {"TITL x\nCELL 0.7 5 6.5 =\n  7 90 90 90\nEND\n", true, "6.5"},
        {"TITL x\nCELL 0.7 5 6 7 90 90 90 ! from the diffractometer\n", true, "6"},
        {"TITL x\nREM CELL 0.7 5 6 7 90 90 90\nEND\n", false, "no CELL instruction"},
        {"CELL 0.7 5 6 7 90 90\n", false, "the CELL instruction holds 6 values; it needs 7"},
        {"CELL 0.7 5 6 7 90 9O 90\n", false, "the CELL instruction's beta \"9O\" is not a number"},
        {"CELL 0.7 5 -6 7 90 90 90\n", false, "cell edge b is not above 0"},
        {"CELL 0.7 5 6 7 90 180 90\n", false, "cell angle beta is not between 0 and 180 degrees"},
        {"CELL 0 5 6 7 90 90 90\n", false, "the wavelength is not above 0"},
        {"", false, "no CELL instruction"},
        // A byte-order mark before the first line; old CR line ends (with the
        // continuation), and stray CR runs, as in the record files.
        {"\xEF\xBB\xBF"
         "CELL 0.7 5 6 7 90 90 90\r\n",
         true, "6"},
        {"\xEF\xBB\xBFTITL x\nCELL 0.7 5 6 7 90 90 90\n", true, "6"},
        {"TITL x\rCELL 0.7 5 6 7 90 90 90\rEND\r", true, "6"},
        {"TITL x\rCELL 0.7 5 6.5 =\r  7 90 90 90\rEND\r", true, "6.5"},
        {"TITL x\r\r\nREM y\r\rCELL 0.7 5 6.5 =\r\r\n7 90 90 90\r\r", true, "6.5"},
        {"TITL x\rREM CELL 0.7 5 6 7 90 90 90\rEND\r", false, "no CELL instruction"},
        {"TITL x\rCELL 0.7 5 6 7 90 90\rSYMM x\r", false, "the CELL instruction holds 6 values; it needs 7"},
        {"\xEF\xBB"
         "CELL 0.7 5 6 7 90 90 90\n",
         false, "no CELL instruction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CellFromFile got;
        std::string why;
        EXPECT_EQ(read_shelx_cell(c.text, got, why), c.ok);
        if (c.ok)
            EXPECT_EQ(got.cell[1], std::stof(c.why));
        else
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

TEST(CellFile, CifVariants) {
    const std::string cell =
        "_cell_length_a 5.0(1)\n_cell_length_b 6\n_cell_length_c 7\n"
        "_cell_angle_alpha 90\n_cell_angle_beta 95.5(3)\n_cell_angle_gamma 90\n";
    const struct {
        const char* name;
        std::string text;
        bool ok;
        bool wave;
        const char* why;
    } cases[] = {
        {"no wavelength", "data_a\n" + cell, true, false, ""},
        {"mmCIF names",
         "data_m\n_cell.length_a 5\n_cell.length_b 6\n_cell.length_c 7\n_cell.angle_alpha 90\n"
         "_cell.angle_beta 95.5\n_cell.angle_gamma 90\n_diffrn_radiation_wavelength.wavelength 1.54184\n",
         true, true, ""},
        {"cell in the second block", "data_global\n_journal_year 2020\ndata_s\n" + cell, true, false, ""},
        {"two wavelengths: the cell alone",
         "data_a\n" + cell + "loop_\n_diffrn_radiation_wavelength\n0.70930\n0.71359\n", true, false, ""},
        {"unknown wavelength", "data_a\n" + cell + "_diffrn_radiation_wavelength ?\n", true, false, ""},
        {"no cell", "data_a\n_chemical_formula_sum 'C12 H22 O11'\n", false, false,
         "no data block gives _cell_length_a"},
        {"unknown angle", "data_a\n" + cell.substr(0, cell.find("_cell_angle_gamma")) + "_cell_angle_gamma ?\n", false,
         false, "_cell_angle_gamma is unknown"},
        {"missing angle", "data_a\n" + cell.substr(0, cell.find("_cell_angle_gamma")), false, false,
         "_cell_angle_gamma is missing"},
        {"not a number", "data_a\n" + cell + "_diffrn_radiation_wavelength MoKa\n", false, false,
         "_diffrn_radiation_wavelength \"MoKa\" is not a number"},
        {"broken syntax", "data_a\n_cell_length_a 'unclosed\n", false, false, "not a readable CIF: "},
        {"not a CIF at all", "   1   2   3  10.00   1.00\n", false, false, "not a readable CIF: "},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "data_a\n" +
             cell,
         true, false, ""},
        {"CR line ends", "data_a\r" + cr_only(cell) + "# a comment\r_diffrn_radiation_wavelength 0.71\r", true, true,
         ""},
        {"CR line ends and a text field", "data_a\r_publ_section_title\r;\rA title\r;\r" + cr_only(cell), true, false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellFromFile got;
        std::string why;
        EXPECT_EQ(read_cif_cell(c.text, "t.cif", got, why), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(got.cell[0], 5.0f);
            EXPECT_EQ(got.cell[4], 95.5f);
            EXPECT_EQ(got.has_wavelength, c.wave);
        } else {
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        }
    }
}

// Whatever stands under the name: each is refused with its reason, at once, in
// bounded memory (a FIFO without a writer does not wait for one, /dev/zero is not
// read until memory runs out).
TEST(CellFile, FilesThatCannotBeRead) {
    TempDir dir("zen_cell_");
    std::filesystem::create_directory(dir / "cells.cif");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ins");
    ASSERT_EQ(::mkfifo((dir / "fifo.res").c_str(), 0600), 0);
    // Sparse: one byte beyond 64 MiB, without writing it.
    dir.put("big.ins", "CELL 0.7 5 6 7 90 90 90\n");
    ASSERT_EQ(::truncate((dir / "big.ins").c_str(), (off_t{64} << 20) + 1), 0);
    const struct {
        std::string path;
        const char* why;
        bool opened;  // the file was opened, so its identity is known
    } cases[] = {
        {dir / "missing.cif", "cannot open it", false},
        {fixture("sucrose_excerpt.hkl"), "not a SHELX .ins/.res file or a CIF (.cif)", false},
        {dir / "cells.cif", "is a directory", true},
        {dir / "zero.ins", "is not a regular file", true},
        {dir / "fifo.res", "is not a regular file", true},
        {dir / "big.ins", "is 67108865 bytes long, more than the 64 MiB a cell file may have", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CellFromFile got;
        std::string why;
        std::optional<FileId> id;
        EXPECT_FALSE(read_cell_file(c.path, got, why, &id));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(id.has_value(), c.opened);
        if (c.opened) {
            EXPECT_EQ(id, file_id(c.path));
        }
    }
}

// The identity of the file read, whatever name or link reached it; also when the
// file was read but gives no cell.
TEST(CellFile, IdentityOfTheFileRead) {
    TempDir dir("zen_cell_id_");
    dir.put("nocell.res", "TITL x\r\nEND\r\n");
    std::filesystem::create_symlink(fixture("sucrose.cif"), dir / "link.cif");
    CellFromFile got;
    std::string why;
    std::optional<FileId> id;
    ASSERT_TRUE(read_cell_file(dir / "link.cif", got, why, &id)) << why;
    EXPECT_EQ(id, file_id(fixture("sucrose.cif")));
    EXPECT_FALSE(read_cell_file(dir / "nocell.res", got, why, &id));
    EXPECT_EQ(why, "no CELL instruction");
    EXPECT_EQ(id, file_id(dir / "nocell.res"));
    EXPECT_NE(id, file_id(fixture("sucrose.cif")));
}

}  // namespace
}  // namespace zen
