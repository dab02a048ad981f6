// A CIF's reflections as a job's input, and the copy of the CIF with what the pass kept.
#include "run/cif_input.hpp"

#include <string>

#include "formats/cif_reflections.hpp"

namespace zen {

// Keeps the path before anything can fail, since the later messages and where() name the CIF by
// it. The whole text is then handed over to prepare_cif_input, which fills cif_, the state the
// other methods work from.
bool CifJobInput::read(const std::string& path, const std::string& block, bool to_cif, std::string& why) {
    path_ = path;
    std::string text;
    if (!read_whole(path, text)) {
        why = "cannot open input file " + path;
        return false;
    }
    return prepare_cif_input(std::move(text), path, block, to_cif, cif_, why);
}

// The last string is the refusal for a block without a cell. It is built in either case, so the
// caller needs no access to the block to report it.
FileCell cif_file_cell(const CifReflectionBlock& rb, const std::string& path) {
    // A block's wavelength counts only with its cell (it is read with it).
    return FileCell{rb.has_cell,
                    rb.cell.cell,
                    rb.has_cell && rb.cell.has_wavelength,
                    rb.cell.wavelength,
                    "data_" + rb.block + " of " + path,
                    path + ": data_" + rb.block + " gives no cell (" + rb.cell_why + "); give --cell"};
}

FileCell CifJobInput::file_cell() const { return cif_file_cell(cif_.rb, path_); }

// Only a loop is refused; embedded SHELX records pass without a look at whether their lines hold
// cosines.
bool CifJobInput::may_carry_cosines(const std::string& what, std::string& why) const {
    if (!cif_.rb.loop) return true;
    why = what + " reads the direction cosines of a SHELX F-squared file: " + path_ + " holds its reflections as a " +
          cif_.rb.loop_first_tag + " loop, which carries none (data_" + cif_.rb.block + " has no " + kShelxHklFile +
          ")";
    return false;
}

bool CifJobInput::write_records(std::string& why) {
    if (!files_.write_records(cif_)) {
        why = "cannot write a temporary copy of the reflections of " + path_;
        return false;
    }
    return true;
}

// The copy has to be written before it can be opened, so a caller of this need not call
// write_records itself.
bool CifJobInput::open_records(RecordFile& in, std::vector<ReadFile>& reads, std::string& why) {
    if (!write_records(why)) return false;
    if (in.open(files_.records_path(), OpenMode::Existing) != 0) {
        why = "cannot read the reflections of " + path_;
        return false;
    }
    // The pass reads our copy, so `in` has the copy's identity and not the CIF's. The CIF is
    // opened just to take its own id, then closed.
    RecordFile original;
    if (original.open(path_, OpenMode::Existing) == 0) {
        if (const auto id = original.id()) reads.insert(reads.begin(), ReadFile{*id, "the same file as INPUT"});
        original.close();
    }
    return true;
}

std::string CifJobInput::where(std::int64_t line) const {
    const std::int64_t at = cif_line_of_record(cif_, line);
    return at > 0 ? path_ + ":" + std::to_string(at) : path_;
}

bool CifJobInput::open_result(RecordFile& out, std::string& why) {
    if (!files_.open_result(out)) {
        why = "cannot write a temporary file for the reflections";
        return false;
    }
    return true;
}

// `bytes` is set only once the records have been read back; a false return carries no message, so
// the caller has to word one.
bool CifJobInput::spliced(RecordFile& result, bool holds_end_marker, const char* pass, const std::string& output,
                          std::string& bytes, JobSink& sink) {
    // Flushing first brings out a failed write while it can still be reported; the records are
    // then read back through files_, not through `result`.
    if (result.flush() != kReadOk) return false;
    result.close();
    std::string records;
    if (!files_.read_result(records)) return false;
    bool checksum_removed = false;
    bytes = cif_with_kept(cif_, records, checksum_removed, holds_end_marker);
    if (checksum_removed)
        sink.note(std::string(kShelxHklChecksum) + " removed from " + output +
                  ": it was computed for the reflections before " + pass);
    return true;
}

bool CifJobInput::result_text(RecordFile& result, std::string& text) {
    if (result.flush() != kReadOk) return false;
    result.close();
    return files_.read_result(text);
}

}  // namespace zen
