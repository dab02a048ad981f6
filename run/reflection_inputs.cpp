// Other programs' reflection files recognised by their content and read; a CIF's
// reflections handed to the pass through scratch files, and the rows it kept.
#include "run/reflection_inputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "editing/layout.hpp"
#include "editing/line_ends.hpp"
#include "restriction/records.hpp"
#include "restriction/reflection_rows.hpp"

namespace zen {
namespace {

// Where the reflections of a SHELX file end: the start of its end-marker line
// (0 0 0, or a blank line), or its end.
std::size_t end_marker_start(std::string_view content) {
    // Reused for each line. A line that does not parse as a reflection is passed over, not taken
    // as the end, so only a blank line or indices 0 0 0 stop the search.
    ReflectionRecord rec;
    for (std::size_t at = 0; at < content.size();) {
        std::size_t e = at;
        while (e < content.size() && content[e] != '\n' && content[e] != '\r') ++e;
        const std::string_view line = content.substr(at, e - at);
        if (trim_right(line).empty()) return at;
        if (parse_reflection(line, kTypeFSquared, rec) == kReadOk && rec.IH == Miller{0, 0, 0}) return at;
        // Two separate tests, so that CR LF counts as one line end: stopping after the CR would
        // leave the LF to be read as a blank line, and so as the end marker.
        if (e < content.size() && content[e] == '\r') ++e;
        if (e < content.size() && content[e] == '\n') ++e;
        at = e;
    }
    // No marker: the reflections run to the end, and a tail cut here is empty.
    return content.size();
}

// The start of the line after the one starting at `at` (a line ends at LF, CR LF or
// a lone CR).
std::size_t past_line(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    // For "ab\r\ncd" from 0 the scan stops at 2, the CR takes it to 3 and the LF to 4, where "cd"
    // starts. At the end of the text the position comes back unchanged.
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
    return at;
}

// The first line end of `text` as it stands (LF, CR LF, CR, or a run of CRs and an
// LF); empty when it has none.
std::string_view first_line_end(std::string_view text) {
    const std::size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos) return {};
    return text.substr(at, past_line_end(text.data(), at, text.size()) - at);
}

// The records as the pass wrote them (CR LF) with the line end `nl`.
std::string with_line_ends(const std::string& records, std::string_view nl) {
    if (nl == "\r\n") return records;
    std::string out;
    out.reserve(records.size());
    for (std::size_t at = 0; at < records.size();) {
        if (records.compare(at, 2, "\r\n") == 0) {
            out += nl;
            at += 2;
        } else {
            out += records[at++];
        }
    }
    return out;
}

// A loop's rows as SHELX F-squared records. For a copy of the CIF each record
// carries its row's number after the numbers (values 0: only the indices decide);
// otherwise its F^2 and sigma(F^2), written as the pass writes them (a value too
// large for those columns is written whole in them, and the pass finds it too large).
// A loop's rows as SHELX F-squared records (3I4,2F8.2): with `numbered` (a copy of the
// CIF) each carries its row's number after the sigma column, for the kept rows to be
// found again; else its values, in fewer decimals where F8.2 cannot hold them. A row
// whose indices or values do not fit those columns would be read back as another
// reflection or other values: its number (from 1) in `bad_row`, and false.
bool loop_as_records(const CifReflectionBlock& rb, bool numbered, std::string& out, std::size_t& bad_row) {
    out.clear();
    char buf[kMaxRecordText];
    for (std::size_t i = 0; i < rb.rows.size(); ++i) {
        const CifLoopRow& r = rb.rows[i];
        RecordValues v;
        v.IH = {r.h, r.k, r.l};
        const std::string number = std::to_string(i + 1);
        if (numbered) {
            v.rest = number;
        } else {
            v.FSQ = r.fsq;
            v.SIGFSQ = r.sigma;
        }
        std::size_t n = format_values(buf, kTypeFSquared, v);
        if (n == 0) {
            constexpr std::size_t kColumns = 28;  // 3I4, 2F8
            char wide[96];
            const int w = std::snprintf(wide, sizeof wide, "%4d%4d%4d%8.0f%8.0f", r.h, r.k, r.l,
                                        static_cast<double>(r.fsq), static_cast<double>(r.sigma));
            if (numbered || w != static_cast<int>(kColumns)) {
                bad_row = i + 1;
                return false;
            }
            out.append(wide, kColumns);
        } else {
            out.append(buf, n);
        }
        out += "\n";
    }
    return true;
}

bool write_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace

// Decides by the first bytes alone. A path that cannot be examined, or is not a regular file,
// gives None, so nothing is consumed from a pipe.
ForeignFormat foreign_format(const std::string& path) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return ForeignFormat::None;
    std::ifstream f(path, std::ios::binary);
    char head[32] = {};
    f.read(head, sizeof head);
    // A file shorter than the buffer ends the read early; gcount keeps the view to the bytes that
    // were really read.
    const std::string_view h(head, static_cast<std::size_t>(f.gcount()));
    if (is_mtz(h)) return ForeignFormat::Mtz;
    if (is_xds_ascii(h)) return ForeignFormat::XdsAscii;
    return ForeignFormat::None;
}

// The first line that is neither blank nor a comment decides: it must begin with data_ in either
// case, after optional blanks.
bool is_cif_input(const std::string& path) {
    // Only a regular file is looked into: reading from a pipe or a device would take
    // records away from the pass.
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    // A CIF's first data block starts within its first 64 KiB.
    std::string head(std::size_t{1} << 16, '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(f.gcount()));
    std::string_view rest = head;
    // A UTF-8 byte order mark would otherwise stand before data_ and hide it.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
        // Splitting at either character makes CR LF yield an extra empty line, which the
        // blank-line test below skips.
        const std::size_t nl = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        std::size_t i = 0;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == line.size() || line[i] == '#') continue;
        std::string word(line.substr(i, 5));
        for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return word == "data_";
    }
    // Only blank lines and comments in the part that was read: not taken for a CIF.
    return false;
}

bool cif_reflection_indices(const std::string& path, std::vector<Miller>& indices, std::string& why,
                            CifReflectionBlock* block) {
    std::string text;
    if (!read_whole(path, text)) {
        why = "cannot read input file " + path;
        return false;
    }
    CifReflectionBlock rb;
    if (!read_cif_reflection_block(text, path, "", rb, why)) {
        why = path + ": " + why;
        return false;
    }
    if (block != nullptr) *block = rb;
    if (rb.loop) {
        for (const CifLoopRow& r : rb.rows) indices.push_back({r.h, r.k, r.l});
        return true;
    }
    TextFieldSpan span;
    if (!find_text_field(text, rb.block, kShelxHklFile, span)) {
        why = path + ": the text field of " + std::string(kShelxHklFile) + " in data_" + rb.block +
              " was not found whole";
        return false;
    }
    const std::string_view content = std::string_view(text).substr(span.begin, span.end - span.begin);
    ReflectionRecord rec;
    std::int64_t line = 0;
    for (std::size_t at = 0; at < content.size();) {
        // Lines end as a record file's do (LF, CR LF, a run of CRs and an optional LF).
        const std::size_t e = line_end(content.data(), at, content.size());
        const std::string_view l = content.substr(at, e - at);
        at = past_line_end(content.data(), e, content.size());
        ++line;
        if (trim_right(l).empty()) break;
        if (parse_reflection(l, kTypeFSquared, rec) != kReadOk) {
            why = path + ": reflection " + std::to_string(line) + " of " + kShelxHklFile + " cannot be read";
            return false;
        }
        if (rec.IH == Miller{0, 0, 0}) break;
        indices.push_back(rec.IH);
    }
    return true;
}

bool is_format_input(const std::string& path) {
    return foreign_format(path) != ForeignFormat::None || is_cif_input(path);
}

bool ends_with_cif(const std::string& path) {
    // Without this, size() - 4 would wrap round for a short name and substr would throw.
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".cif";
}

// Sizes the buffer from the end position, then reads in one go. False when the file cannot be
// opened or its size cannot be told, as for a stream that does not seek.
bool read_whole(const std::string& path, std::string& text) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return false;
    const std::streamoff size = f.tellg();
    if (size < 0) return false;
    text.resize(static_cast<std::size_t>(size));
    f.seekg(0);
    f.read(text.data(), size);
    // If the file shrank after it was measured, the text is cut to what arrived. That short read
    // sets failbit, so only bad() is taken as an error below.
    text.resize(static_cast<std::size_t>(f.gcount()));
    return !f.bad();
}

// Makes an empty file with a unique name in TMPDIR, or in /tmp when that is unset or empty.
// mkstemp writes the final name over the XXXXXX in path_ itself. The descriptor is closed at once
// because the users of the file open it again by its path.
ScratchFile::ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zenvoral-scratch-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    ok_ = fd >= 0;
    if (ok_) ::close(fd);
}

// The file lives as long as this object. When mkstemp failed there is nothing of ours to remove,
// and ok_ guards against unlinking a name that was not created.
ScratchFile::~ScratchFile() {
    if (ok_) ::unlink(path_.c_str());
}

// Fills `in` with one index per record or row, in file order, which the keep flags later rely on.
// `in` should be fresh: the XDS branch appends to its vectors. On failure `why` already names the
// path.
bool read_foreign(const std::string& path, ForeignFormat format, ForeignInput& in, std::string& why) {
    if (format == ForeignFormat::XdsAscii) {
        if (!read_whole(path, in.text)) {
            why = "cannot read input file " + path;
            return false;
        }
        XdsFault fault;
        if (!read_xds_ascii(in.text, in.xds, fault)) {
            why = path;
            // Gives "path:12: reason" when the fault has a line, "path: reason" when it concerns
            // no single line.
            if (fault.line > 0) why += ':' + std::to_string(fault.line);
            why += ": " + fault.why;
            return false;
        }
        for (const XdsRecord& r : in.xds.records) {
            in.indices.push_back(r.IH);
            in.fsq.push_back(r.iobs);
            in.sigma.push_back(r.sigma);
        }
        in.has_cell = in.xds.has_cell;
        in.cell = in.xds.cell;
        in.has_wavelength = in.xds.has_wavelength;
        in.wavelength = in.xds.wavelength;
        in.source = "the header of " + path;
        return true;
    }
    // Kept in `in` and not local, since write_kept later removes rows from this same object.
    in.mtz = std::make_unique<MtzFile>();
    if (!in.mtz->read(path, why)) {
        why = path + ": not a readable MTZ file: " + why;
        return false;
    }
    const MtzRows& rows = in.mtz->rows();
    in.indices.assign(rows.measured.begin(), rows.measured.end());
    // Both are empty when the file has no value column with a sigma after it, while the indices
    // are still full; values_why then holds the reason, otherwise values_from holds the labels.
    in.fsq = rows.fsq;
    in.sigma = rows.sigma;
    if (rows.value_labels.empty())
        in.values_why = "it has no intensity (J) or amplitude (F) column with a sigma (Q) after it";
    else
        in.values_from = rows.value_labels;
    in.has_cell = rows.has_cell;
    in.cell = rows.cell;
    in.has_wavelength = rows.has_wavelength;
    in.wavelength = rows.wavelength;
    in.source = (rows.dataset.empty() ? std::string("the header") : "dataset " + rows.dataset) + " of " + path;
    return true;
}

// The flags follow the order of in.indices, which is the order of the records or rows. For an MTZ
// the dropped rows leave in.mtz while in.indices still lists them all, so one ForeignInput serves
// one call.
bool foreign_kept(const RunState& st, ForeignFormat format, ForeignInput& in, std::string& bytes, PassCounts& counts,
                  std::string& why) {
    const std::vector<std::uint8_t> kept = accessible_rows(st, in.indices);
    counts = row_counts(kept);
    if (format == ForeignFormat::XdsAscii) {
        bytes = xds_ascii_kept(in.text, in.xds, kept);
        return true;
    }
    return in.mtz->write_kept(kept, bytes, why);
}

// emplace discards any earlier scratch file first, which deletes it. The new one stays until this
// object goes or the method is called again.
bool CifPassFiles::write_records(const CifInput& in) {
    records_.emplace();
    return records_->ok() && write_file(records_->path(), in.records());
}

// The scratch file already exists, made by ScratchFile, so it is opened for replacement. `out`
// must be closed before read_result, or records still buffered would be missed.
bool CifPassFiles::open_result(RecordFile& out) {
    result_.emplace();
    return result_->ok() && out.open(result_->path(), OpenMode::Replace) == kReadOk;
}

// False too when open_result was never called, since there is no result file then.
bool CifPassFiles::read_result(std::string& text) const { return result_ && read_whole(result_->path(), text); }

bool prepare_cif_input(std::string text, const std::string& name, const std::string& block, bool to_cif, CifInput& out,
                       std::string& why) {
    out.text = std::move(text);
    out.to_cif = to_cif;
    if (!read_cif_reflection_block(out.text, name, block, out.rb, why)) {
        why = name + ": " + why;
        return false;
    }
    const CifReflectionBlock& rb = out.rb;
    if (!rb.loop) {
        if (!find_text_field(out.text, rb.block, kShelxHklFile, out.span)) {
            why = name + ": the text field of " + kShelxHklFile + " in data_" + rb.block + " was not found whole";
            return false;
        }
        return true;
    }
    if (to_cif && (!find_loop_rows(out.text, rb.block, rb.loop_first_tag, rb.loop_width, out.row_lines) ||
                   out.row_lines.size() != rb.rows.size())) {
        why = name + ": the rows of the " + rb.loop_first_tag + " loop in data_" + rb.block +
              " do not stand one to a line; give an OUTPUT in a fixed layout (.hkl, .abs)";
        return false;
    }
    if (std::size_t row = 0; !loop_as_records(rb, to_cif, out.loop_records, row)) {
        const CifLoopRow& r = rb.rows[row - 1];
        why = name + ": row " + std::to_string(row) + " of the " + rb.loop_first_tag + " loop in data_" + rb.block +
              " (" + std::to_string(r.h) + " " + std::to_string(r.k) + " " + std::to_string(r.l) +
              ") does not fit the columns of a SHELX record (indices -999 to 9999, F^2 and sigma in eight columns)";
        return false;
    }
    return true;
}

std::string cif_with_kept(const CifInput& in, const std::string& restricted, bool& checksum_removed,
                          bool holds_end_marker) {
    checksum_removed = false;
    const std::string& text = in.text;
    if (in.rb.loop) {
        // The kept rows by the numbers their records carried; the others' lines go.
        std::vector<bool> kept(in.rb.rows.size(), false);
        for (std::size_t at = 0; at < restricted.size();) {
            std::size_t e = restricted.find('\n', at);
            if (e == std::string::npos) e = restricted.size();
            const std::string_view rest =
                trim_right(std::string_view(restricted).substr(at, e - at).substr(std::min<std::size_t>(28, e - at)));
            std::size_t row = 0;
            const std::string_view digits = rest.substr(
                rest.find_first_not_of(' ') == std::string_view::npos ? rest.size() : rest.find_first_not_of(' '));
            std::from_chars(digits.data(), digits.data() + digits.size(), row);
            if (row >= 1 && row <= kept.size()) kept[row - 1] = true;
            at = e + 1;
        }
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        for (std::size_t i = 0; i < in.row_lines.size(); ++i) {
            if (kept[i]) continue;
            out.append(text, from, in.row_lines[i].first - from);
            from = in.row_lines[i].second;
        }
        out.append(text, from, std::string::npos);
        return out;
    }
    // Everything but the reflections stays as it was: the text before the field, the
    // field's lines from the end marker on, and the text after it.
    const std::string_view content = in.records();
    const TextFieldSpan& span = in.span;
    // The records keep the CR LF the pass writes where the field holds one; otherwise
    // they take the field's own line end (else the file's; CR LF in a file of one
    // line), so that the copy ends its lines as the input does throughout.
    std::string_view nl = content.find("\r\n") != std::string_view::npos ? "\r\n" : first_line_end(content);
    if (nl.empty()) nl = first_line_end(text);
    if (nl.empty()) nl = "\r\n";
    std::string before(text.substr(0, span.begin));
    // A record on the opening ';' line was read as the first one: the kept records
    // start on the line after the ';', where a field's lines usually start.
    if (span.on_open_line) before += nl;
    std::size_t tail_at = end_marker_start(content);
    if (holds_end_marker) tail_at = past_line(content, tail_at);
    const std::string_view tail = content.substr(tail_at);
    std::string after(tail);
    after += text.substr(span.end);
    // The checksum stated the old reflections; no public rule for it is known to us,
    // so it goes, its value with it wherever that stands, rather than state the wrong one.
    std::size_t b = 0, e = 0;
    if (find_item_span(text, in.rb.block, kShelxHklChecksum, b, e)) {
        if (e <= span.begin) {
            before.erase(b, e - b);
            checksum_removed = true;
        } else if (b >= span.end) {
            after.erase(tail.size() + (b - span.end), e - b);
            checksum_removed = true;
        }
    }
    return before + with_line_ends(restricted, nl) + after;
}

std::int64_t cif_line_of_record(const CifInput& in, std::int64_t line) {
    if (in.rb.loop || line <= 0) return 0;
    // The line the field's content starts on (the opening ';' line itself when a
    // record stands there): one more than the lines that end before it.
    std::int64_t first = 1;
    for (std::size_t at = 0;;) {
        const std::size_t next = past_line(in.text, at);
        if (next == at || next > in.span.begin) break;
        ++first;
        at = next;
    }
    return first + line - 1;
}

// Hands each piece over as a single record with tag 0 and stops at the first error status. Empty
// input writes nothing and only flushes.
int write_bytes(RecordFile& out, std::string_view bytes) {
    // In pieces that a record's 32-bit end can hold.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::string_view piece = bytes.substr(at, kPiece);
        const std::uint32_t end = static_cast<std::uint32_t>(piece.size());
        const std::int64_t tag = 0;
        std::size_t accepted = 0;
        if (const int s = out.write_records(piece, &end, &tag, 1, accepted); s != kReadOk) return s;
    }
    return out.flush();
}

}  // namespace zen
