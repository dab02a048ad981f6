// The settings file: reading it free-form, the defaults path, the save, and the
// texts the dialog's fields show.

#include <gtest/gtest.h>

#include <string>

#include "run/settings.hpp"
#include "support.hpp"

namespace zen {
namespace {

using testing_support::TempDir;

constexpr const char* kDefaultFile =
    "   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000\r\n"
    "   0.70930  40.00000\r\n"
    "    0   0.00000   0.00000   1.00000\r\n"
    "    1    1\r\n";

struct Loaded {
    RunState st;
    Units units;
};

void load(Loaded& l, const TempDir& dir) { load_settings(l.st, l.units, dir / "zenvoral.dat"); }

TEST(Settings, MissingFileGetsTheDefaultLines) {
    TempDir dir("zen_settings_");
    Loaded l;
    load(l, dir);
    EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultFile);
    EXPECT_EQ(l.st.CELL.CELL[0], 5.0f);
    EXPECT_EQ(l.st.CELL.CELL[5], 90.0f);
    EXPECT_EQ(l.st.PARAMS.WAVE, 0.7093f);
    EXPECT_EQ(l.st.PARAMS.PSIMAX, 40.0f);
    EXPECT_EQ(l.st.PARAMS.UVW[2], 1.0f);
    EXPECT_EQ(l.st.FLAGS.IHKL, 0);
    EXPECT_EQ(l.st.FILES.INTYPE, 1);
    EXPECT_EQ(l.st.FILES.IOUTTYPE, 1);
    EXPECT_TRUE(l.units[kSettingsUnit].is_open());
}

TEST(Settings, SavedFileIsReadFreeFormAndKeptOpenAtItsStart) {
    TempDir dir("zen_settings_");
    // Values split over lines and columns other than the written ones; extra values
    // on a line are skipped, and a fifth line is never read.
    const std::string text =
        "7.7727 8.7216\n10.8637 90 102.983 90 99\n"
        "0.71073,35.5\n"
        "1 0.5 0.5 1.7\n"
        "-1 2\n"
        "fifth line\n";
    dir.put("zenvoral.dat", text);
    Loaded l;
    load(l, dir);
    EXPECT_EQ(l.st.CELL.CELL[1], 8.7216f);
    EXPECT_EQ(l.st.CELL.CELL[4], 102.983f);
    EXPECT_EQ(l.st.PARAMS.WAVE, 0.71073f);
    EXPECT_EQ(l.st.PARAMS.PSIMAX, 35.5f);
    EXPECT_EQ(l.st.FLAGS.IHKL, 1);
    EXPECT_EQ(l.st.PARAMS.UVW[2], 1.7f);
    EXPECT_EQ(l.st.FILES.INTYPE, -1);
    EXPECT_EQ(l.st.FILES.IOUTTYPE, 2);
    EXPECT_EQ(dir.get("zenvoral.dat"), text) << "reading must not change the file";

    // The save writes from the start and removes what stood after the fourth line.
    l.st.FLAGS.IHKL = 0;
    ASSERT_EQ(save_settings(l.st, l.units), 0);
    EXPECT_EQ(dir.get("zenvoral.dat"),
              "   7.77270   8.72160  10.86370  90.00000 102.98300  90.00000\r\n"
              "   0.71073  35.50000\r\n"
              "    0   0.50000   0.50000   1.70000\r\n"
              "   -1    2\r\n");
    // And again: the file stood at its start, so a second save is the same four lines.
    ASSERT_EQ(save_settings(l.st, l.units), 0);
    EXPECT_EQ(dir.get("zenvoral.dat").size(), 62u + 22 + 37 + 12);
}

TEST(Settings, UnreadableFilesTakeTheDefaultsPath) {
    struct Case {
        const char* name;
        std::string text;
        int ihkl;  // IHKL after start: kept from a line read before the failure
    };
    const Case cases[] = {
        {"letter in the cell", "5 5 x 90 90 90\n0.7 40\n0 0 0 1\n1 1\n", 0},
        {"letter in the types", "5 5 5 90 90 90\n0.7 40\n1 0 0 1\n1 a\n", 1},
        {"empty file", "", 0},
        {"ends after the axis", "5 5 5 90 90 90\n0.7 40\n1 0 0 1\n", 1},
        {"axis line runs on to the end", "5 5 5 90 90 90\n0.7 40\n1 0 0\n", 1},
        // An IHKL that I5 cannot hold would be written as asterisks and never read back.
        {"IHKL too wide to save", "5 5 5 90 90 90\n0.7 40\n123456 0 0 1\n1 x\n", 0},
        {"IHKL too negative to save", "5 5 5 90 90 90\n0.7 40\n-10000 0 0 1\n1 x\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zen_settings_");
        dir.put("zenvoral.dat", c.text);
        Loaded l;
        load(l, dir);
        EXPECT_EQ(l.st.FLAGS.IHKL, c.ihkl);
        EXPECT_EQ(l.st.PARAMS.WAVE, 0.7093f);
        EXPECT_EQ(l.st.CELL.CELL[2], 5.0f);
        std::string expected = kDefaultFile;
        expected.replace(expected.find("    0   0.00000"), 5, std::string(4, ' ') + std::to_string(c.ihkl));
        EXPECT_EQ(dir.get("zenvoral.dat"), expected);
    }
}

TEST(Settings, NoFolderToWriteInKeepsTheDefaultsInMemory) {
    TempDir dir("zen_settings_");
    Loaded l;
    load_settings(l.st, l.units, dir / "missing-folder/zenvoral.dat");
    EXPECT_EQ(l.st.PARAMS.PSIMAX, 40.0f);
    EXPECT_FALSE(l.units[kSettingsUnit].is_open());
    EXPECT_NE(save_settings(l.st, l.units), 0) << "a save with no file must report it";
}

// Each field shows its layout when that holds the value exactly, otherwise the
// shortest text that does: a run without editing takes what was saved.
TEST(Settings, FieldTextsFollowTheirLayouts) {
    RunState st;
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 40.0f;
    st.CELL.CELL = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    st.PARAMS.UVW = {0.0f, -1.0f, 12.0f};
    const auto texts = dialog_field_texts(st);
    const std::array<std::string, 11> expected{"0.71073",    "40.000    ", "   7.77270", "   8.72160",
                                               "  10.86370", "  90.00000", " 102.98300", "  90.00000",
                                               "  0       ", " -1       ", " 12       "};
    EXPECT_EQ(texts, expected);
    st.PARAMS.WAVE = 12.5f;  // F6.4 cannot hold it
    EXPECT_EQ(dialog_field_texts(st)[0], "12.5");
    st.PARAMS.WAVE = 0.7093f;  // the default: F6.4 holds it
    EXPECT_EQ(dialog_field_texts(st)[0], "0.7093    ");
    st.PARAMS.PSIMAX = 89.12345f;
    st.CELL.CELL[0] = 1234567.0f;  // wider than F10.5
    st.CELL.CELL[1] = 7.123456f;   // more decimals than F10.5
    const auto more = dialog_field_texts(st);
    EXPECT_EQ(more[1], "89.12345");
    EXPECT_EQ(more[2], "1234567");
    EXPECT_EQ(more[3], "7.123456");
}

TEST(Settings, AxisShownIsTheAxisSaved) {
    const struct {
        float v;
        const char* text;
    } cases[] = {
        {1.0f, "  1       "}, {-99.0f, "-99       "}, {999.0f, "999       "},    {0.5f, "0.5"},
        {1.7f, "1.7"},        {-1.7f, "-1.7"},        {1000.0f, "1000"},         {-100.0f, "-100"},
        {0.1f, "0.1"},        {1e-7f, "1e-07"},       {33.333332f, "33.333332"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(axis_field_text(c.v), c.text);
    }
}

}  // namespace
}  // namespace zen
