// The reflection files of other programs as inputs of a run, for both programs: a
// CIF that holds reflections (its _shelx_hkl_file text field, or a _refln_ loop),
// XDS_ASCII.HKL and MTZ, each recognised by its content. Each is restricted by the
// pass's own test and written back in its own format with only the kept reflections
// changed; a CIF written to a name not ending in .cif gives the fixed layout instead.
// An embedded SHELX file with negative batch numbers is a twin file, its groups
// kept or dropped whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editing/record_file.hpp"
#include "formats/cif_reflections.hpp"
#include "formats/mtz_file.hpp"
#include "formats/xds_ascii.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "restriction/twin_pass.hpp"
#include "run/run.hpp"
#include "state/run_state.hpp"

namespace zen {

enum class ForeignFormat { None, XdsAscii, Mtz };

// The format of a regular file by its first bytes; None for anything else (a pipe or
// a device is not looked into: that would take records away from the pass).
ForeignFormat foreign_format(const std::string& path);

// Whether a file is a CIF by its content: its first line that is neither blank nor
// a comment starts a data block (data_...). Only a regular file is looked into.
bool is_cif_input(const std::string& path);

// Whether a name ends in .cif, in any case.
bool ends_with_cif(const std::string& path);

// The whole of a regular file, read once into a string of its size.
bool read_whole(const std::string& path, std::string& text);

// A file of our own for reflections on their way (the embedded ones of a CIF, the
// rows of another program's file as SHELX records, the restricted ones), made with
// mkstemp under TMPDIR (or /tmp) and removed with this object.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

// What a file in one of the foreign formats gives a run: its reflections' indices,
// the values for a fixed layout, its cell and wavelength (and where they come from),
// and what is needed to write it again with only the kept rows.
struct ForeignInput {
    std::vector<Miller> indices;
    std::vector<float> fsq, sigma;
    std::string values_why;   // why there are no values for a fixed layout
    std::string values_from;  // which columns give them (MTZ)
    bool has_cell = false;
    std::array<float, 6> cell{};
    bool has_wavelength = false;
    float wavelength = 0.0f;
    std::string source;  // "the header of X", "dataset D of X"
    std::string text;    // an XDS_ASCII file's text
    XdsAsciiFile xds;
    std::unique_ptr<MtzFile> mtz;
};

// False with the reason (naming the file) when it cannot be read as that format.
bool read_foreign(const std::string& path, ForeignFormat format, ForeignInput& in, std::string& why);

// The file in its own format with only the rows whose reflection is accessible
// (after prepare_run), and the pass's counts for them. False with the reason when
// the MTZ cannot be written.
bool foreign_kept(const RunState& st, ForeignFormat format, ForeignInput& in, std::string& bytes, PassCounts& counts,
                  std::string& why);

// A CIF with reflections, ready for the pass: its text, the block, where the
// reflections stand, and the records the pass reads (the text field's content, or
// a loop's rows as SHELX F-squared records).
struct CifInput {
    std::string text;
    CifReflectionBlock rb;
    TextFieldSpan span;
    std::vector<std::pair<std::size_t, std::size_t>> row_lines;  // a loop's rows (for a copy of the CIF)
    std::string loop_records;
    bool to_cif = false;  // written as a copy of the CIF
    std::string_view records() const {
        return rb.loop ? std::string_view(loop_records)
                       : std::string_view(text).substr(span.begin, span.end - span.begin);
    }
};

// The files of our own that a pass on a CIF's embedded records works between: a copy
// of the records it reads (a SHELX F-squared file), and the file it writes, whose
// text goes back into a copy of the CIF (cif_with_kept) or is a fixed layout as it
// stands. Both are removed with this object.
class CifPassFiles {
public:
    // Writes a copy of in.records() at records_path(); false when it cannot.
    bool write_records(const CifInput& in);
    const std::string& records_path() const { return records_->path(); }
    // Opens `out` on the file the pass writes; false when it cannot be made.
    bool open_result(RecordFile& out);
    // What the pass wrote, after the caller closed `out`; false when it cannot be read.
    bool read_result(std::string& text) const;

private:
    std::optional<ScratchFile> records_;
    std::optional<ScratchFile> result_;
};

// Finds the reflections of `text` (read from `name`) in `block` (or the one block
// that holds them). `to_cif`: the output is a copy of the CIF, so a loop's rows must
// stand one to a line. False with the whole message naming the file.
bool prepare_cif_input(std::string text, const std::string& name, const std::string& block, bool to_cif, CifInput& out,
                       std::string& why);

// The copy of the CIF with the reflections the pass kept: `restricted` is what the
// pass wrote (CR LF records). A text field keeps its own line ends and the lines
// from its end marker on (after it, when `holds_end_marker`: a pass that carries
// the marker line, as the correction does, wrote it among its records);
// `_shelx_hkl_checksum` is taken out (`checksum_removed`) since it stated the
// reflections before the pass. A loop keeps the rows whose number the pass kept and
// loses the others' lines.
std::string cif_with_kept(const CifInput& in, const std::string& restricted, bool& checksum_removed,
                          bool holds_end_marker = false);

// The line of the CIF's text that holds line `line` (from 1) of the records a pass
// read from the text field, so that a message names the CIF and its own line; 0 for
// the records of a loop, which are not lines of the text.
std::int64_t cif_line_of_record(const CifInput& in, std::int64_t line);

// Writes bytes as they are (no line end added) to an output opened for writing:
// 0, or positive on a write error.
int write_bytes(RecordFile& out, std::string_view bytes);

// The indices of a CIF's reflections: a _refln_ loop's rows, or the records of its
// embedded SHELX file up to the 0 0 0 (or blank) line, as a SHELX file is read (lines
// ending as a record file's do). `block`, when given, receives the reflection block
// (its cell, wavelength and space group). False with the reason, the path in it.
bool cif_reflection_indices(const std::string& path, std::vector<Miller>& indices, std::string& why,
                            CifReflectionBlock* block = nullptr);

// Whether the file at `path` is one of these inputs: a CIF, an MTZ or an XDS_ASCII file.
bool is_format_input(const std::string& path);

}  // namespace zen
