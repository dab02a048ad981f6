// A CIF's reflections as the input of a job that reads a SHELX file: the block's
// embedded SHELX file given to the pass as a SHELX file would be (a copy of our own),
// and what the pass writes put back into a copy of the whole CIF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "editing/record_file.hpp"
#include "run/job.hpp"
#include "run/job_cell.hpp"
#include "run/outputs.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {

// The refusal of --block for an input that is not a CIF (empty when the option is
// not given, the input is a CIF, or it cannot be looked at: the command's own open
// says why). The option chooses a CIF's data block; for any other file it would be
// ignored, and a user who gave it expected it to mean something.
inline std::string block_without_cif(const std::string& input, const std::string& block) {
    std::error_code ec;
    if (block.empty() || !std::filesystem::exists(input, ec) || is_cif_input(input)) return {};
    return "--block " + block + ": " + input + " is not a CIF (the option chooses a CIF's data block)";
}

// The cell and wavelength of a CIF's reflection block (read from `path`) for
// take_file_cell.
FileCell cif_file_cell(const CifReflectionBlock& rb, const std::string& path);

// A CIF as the input of a job: its reflections, the cell and wavelength of their
// block, the records as a file the command's pass reads, and the copy of the CIF
// with the records the pass wrote.
class CifJobInput {
public:
    // Reads the CIF at `path` and finds the reflections of `block` (or of the one
    // block that holds them). `to_cif`: the output is a copy of the CIF. False with
    // the whole message.
    bool read(const std::string& path, const std::string& block, bool to_cif, std::string& why);

    const CifInput& cif() const { return cif_; }
    bool to_cif() const { return cif_.to_cif; }

    // The block's cell and wavelength for take_file_cell.
    FileCell file_cell() const;

    // False with the reason when the reflections are a loop, which carries no
    // direction cosines, for `what` ("--beams", "axis") that reads them.
    bool may_carry_cosines(const std::string& what, std::string& why) const;

    // Writes a copy of the embedded records (the SHELX F-squared layout) to a file of
    // our own, at records_path(). False with the message.
    bool write_records(std::string& why);
    const std::string& records_path() const { return files_.records_path(); }
    // The copy's line n is the CIF's line n + records_line_offset().
    std::int64_t records_line_offset() const { return cif_line_of_record(cif_, 1) - 1; }

    // write_records, then opens `in` on the copy and adds the CIF itself to `reads`
    // (no output may replace it). False with the message.
    bool open_records(RecordFile& in, std::vector<ReadFile>& reads, std::string& why);

    // "CIF:LINE" for line `line` of the records (the CIF's own line of it), or the
    // CIF's name alone when the line is not known.
    std::string where(std::int64_t line) const;

    // For a copy of the CIF: opens `out` on a file of our own that receives the
    // records the pass writes. False with the message.
    bool open_result(RecordFile& out, std::string& why);

    // The copy of the CIF with the records written to the result (which is closed
    // here); `holds_end_marker` when the pass carried the end-marker line. Says on
    // `sink` when the checksum was removed, naming `output` and the `pass`
    // ("restriction") it no longer states. False when the records cannot be read back.
    bool spliced(RecordFile& result, bool holds_end_marker, const char* pass, const std::string& output,
                 std::string& bytes, JobSink& sink);

    // What the pass wrote to the result (which is closed here), as it stands. False
    // when it cannot be read back.
    bool result_text(RecordFile& result, std::string& text);

private:
    std::string path_;
    CifInput cif_;
    CifPassFiles files_;
};

}  // namespace zen
