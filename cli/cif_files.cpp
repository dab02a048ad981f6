#include "cif_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "outputs.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "restriction/twin_pass.hpp"
#include "run/cif_reflections.hpp"
#include "run/run.hpp"

namespace zen::cli {
namespace {

bool ends_with_cif(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".cif";
}

bool write_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Where the reflections of a SHELX file end: the start of its end-marker line
// (0 0 0, or a blank line), or its end.
std::size_t end_marker_start(std::string_view content) {
    ReflectionRecord rec;
    for (std::size_t at = 0; at < content.size();) {
        std::size_t e = at;
        while (e < content.size() && content[e] != '\n' && content[e] != '\r') ++e;
        const std::string_view line = content.substr(at, e - at);
        if (trim_right(line).empty()) return at;
        if (parse_reflection(line, kTypeFSquared, rec) == kReadOk && rec.IH == Miller{0, 0, 0}) return at;
        if (e < content.size() && content[e] == '\r') ++e;
        if (e < content.size() && content[e] == '\n') ++e;
        at = e;
    }
    return content.size();
}

// The records as the pass wrote them (CR LF) with the field's own line ends.
std::string with_line_ends(const std::string& records, bool crlf) {
    if (crlf) return records;
    std::string out;
    out.reserve(records.size());
    for (const char ch : records)
        if (ch != '\r') out += ch;
    return out;
}

// A loop's rows as SHELX F-squared records. For a copy of the CIF each record
// carries its row's number after the numbers (values 0: only the indices decide);
// otherwise its F^2 and sigma(F^2), written as the pass writes them (a value too
// large for those columns is written whole in them, and the pass finds it too large).
std::string loop_as_records(const CifReflectionBlock& rb, bool numbered) {
    std::string out;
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
            char wide[96];
            n = static_cast<std::size_t>(std::snprintf(wide, sizeof wide, "%4d%4d%4d%8.0f%8.0f", r.h, r.k, r.l,
                                                       static_cast<double>(r.fsq), static_cast<double>(r.sigma)));
            out.append(wide, std::min(n, sizeof wide - 1));
        } else {
            out.append(buf, n);
        }
        out += "\n";
    }
    return out;
}

class Status : public StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(trim_right(message)); }
    std::string last;
};

}  // namespace

void add_cif_options(CLI::App& cmd, std::string& block) {
    cmd.add_option("--block", block,
                   "CIF input: the data block whose reflections (_shelx_hkl_file) are read; default: the one that "
                   "holds them");
}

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
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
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
    return false;
}

int run_cif_restrict(CLI::App& cmd, const ParameterOptions& params, const CifCommand& c) {
    std::string text;
    {
        std::ifstream f(c.input, std::ios::binary);
        if (!f) return usage_error("cannot open input file " + c.input);
        std::stringstream s;
        s << f.rdbuf();
        text = s.str();
    }
    std::string why;
    CifReflectionBlock rb;
    if (!read_cif_reflection_block(text, c.input, c.block, rb, why)) return usage_error(c.input + ": " + why);
    const bool to_cif = c.out_type.empty() && ends_with_cif(c.output);
    TextFieldSpan span;
    std::vector<std::pair<std::size_t, std::size_t>> row_lines;
    std::string loop_records;  // a loop's rows as SHELX records
    if (!rb.loop) {
        if (!find_text_field(text, rb.block, kShelxHklFile, span))
            return usage_error(c.input + ": the text field of " + kShelxHklFile + " in data_" + rb.block +
                               " was not found whole");
    } else {
        if (to_cif && (!find_loop_rows(text, rb.block, rb.loop_first_tag, rb.loop_width, row_lines) ||
                       row_lines.size() != rb.rows.size()))
            return usage_error(c.input + ": the rows of the " + rb.loop_first_tag + " loop in data_" + rb.block +
                               " do not stand one to a line; give an OUTPUT in a fixed layout (.hkl, .abs)");
        loop_records = loop_as_records(rb, to_cif);
    }

    RunState st;
    std::vector<ReadFile> reads;
    CellDescription description;
    if (!take_parameters(cmd, params, c.quiet, st, why, &reads, &description)) return usage_error(why);
    // The cell and wavelength of the block, unless given by an option or a cell file.
    const bool cell_given = cmd.get_option("--cell")->count() > 0 || !params.cell_from.empty();
    const bool wave_given = cmd.get_option("--wave")->count() > 0 || !params.cell_from.empty();
    if (!cell_given) {
        if (!rb.has_cell)
            return usage_error(c.input + ": data_" + rb.block + " gives no cell (" + rb.cell_why + "); give --cell");
        for (std::size_t i = 0; i < 6; ++i) st.CELL.CELL[i] = rb.cell.cell[i];
    }
    if (!wave_given && rb.has_cell && rb.cell.has_wavelength) st.PARAMS.WAVE = rb.cell.wavelength;
    if (!c.quiet && (!cell_given || (!wave_given && rb.cell.has_wavelength)))
        std::fprintf(stderr, "zenvoral-cli: %s%s from data_%s of %s\n", cell_given ? "" : "cell",
                     !wave_given && rb.cell.has_wavelength ? (cell_given ? "wavelength" : " and wavelength") : "",
                     rb.block.c_str(), c.input.c_str());
    const ParameterFault fault = check_parameters(st);
    if (fault.which != Parameter::None) return usage_error(parameter_message(cmd, params, st, fault));

    const std::string_view content =
        rb.loop ? std::string_view(loop_records) : std::string_view(text).substr(span.begin, span.end - span.begin);
    ScratchFile embedded;
    if (!embedded.ok() || !write_file(embedded.path(), content))
        return usage_error("cannot write a temporary copy of the reflections of " + c.input);
    st.FILES.INTYPE = kTypeFSquared;
    st.FILES.IOUTTYPE = to_cif ? kTypeFSquared : (c.out_type.empty() ? type_from_name(c.output)
                                                                     : (c.out_type == "hkl" ? kTypeFSquared : kTypeFList));
    st.FILES.INSTATE = 1;

    Units units;
    RecordFile& in = units[st.FILES.INUNIT];
    if (in.open(embedded.path(), OpenMode::Existing) != 0) return usage_error("cannot read the reflections of " + c.input);
    {
        RecordFile original;
        if (original.open(c.input, OpenMode::Existing) == 0) {
            if (const auto id = original.id()) reads.insert(reads.begin(), ReadFile{*id, "the same file as INPUT"});
            original.close();
        }
    }
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome == RunOutcome::SingularCell) return singular_cell_error(prepared.determinant);

    std::vector<std::unique_ptr<CommandOutput>> outputs;
    outputs.push_back(std::make_unique<CommandOutput>());
    CommandOutput& target = *outputs.front();
    ScratchFile restricted;
    if (to_cif) {
        if (!restricted.ok() || units[st.FILES.IOUTUNIT].open(restricted.path(), OpenMode::Replace) != 0)
            return usage_error("cannot write a temporary file for the reflections");
        if (!open_output("OUTPUT", c.output, reads, target, why)) return usage_error(why);
    } else {
        target.file = &units[st.FILES.IOUTUNIT];
        if (!open_output("OUTPUT", c.output, reads, target, why)) return usage_error(why);
    }
    st.FILES.IOUTSTATE = 1;

    Status status;
    RunResult r;
    if (!rb.loop && twin_input(c.twin, in)) {
        units[st.FILES.IOUTUNIT].empty();
        st.FLAGS.IRUNERR = 0;
        const TwinPassResult t = RESTRICT_TWIN(st, units, status, twin_pass_options(c.twin));
        report_twin(t, t.fault.empty() && st.FLAGS.IRUNERR == 0);
        if (!t.fault.empty()) {
            discard_outputs(outputs);
            return usage_error(c.input + ": " + t.fault);
        }
        r.counts = t.counts;
        r.outcome = st.FLAGS.IRUNERR != 0 ? RunOutcome::PassFailed : RunOutcome::Completed;
    } else {
        r = run_prepared(st, units, status);
    }
    in.close();
    std::fprintf(target.to_stdout ? stderr : stdout, "%s\n", status.last.c_str());
    std::fflush(stdout);
    if (r.outcome != RunOutcome::Completed) {
        discard_outputs(outputs);
        std::fprintf(stderr, "zenvoral-cli: the run did not complete; %s was not written\n", c.output.c_str());
        return kExitRunError;
    }
    if (to_cif) {
        RecordFile& records = units[st.FILES.IOUTUNIT];
        if (records.flush() != kReadOk) {
            discard_outputs(outputs);
            return usage_error("cannot write a temporary file for the reflections");
        }
        records.close();
        std::ifstream rf(restricted.path(), std::ios::binary);
        std::stringstream rs;
        rs << rf.rdbuf();
        if (rb.loop) {
            // The kept rows by the numbers their records carried; the others' lines go.
            std::vector<bool> kept(rb.rows.size(), false);
            const std::string kept_text = rs.str();
            for (std::size_t at = 0; at < kept_text.size();) {
                std::size_t e = kept_text.find('\n', at);
                if (e == std::string::npos) e = kept_text.size();
                const std::string_view rest =
                    trim_right(std::string_view(kept_text).substr(at, e - at).substr(std::min<std::size_t>(28, e - at)));
                std::size_t row = 0;
                const std::string_view digits = rest.substr(rest.find_first_not_of(' ') == std::string_view::npos
                                                                ? rest.size()
                                                                : rest.find_first_not_of(' '));
                std::from_chars(digits.data(), digits.data() + digits.size(), row);
                if (row >= 1 && row <= kept.size()) kept[row - 1] = true;
                at = e + 1;
            }
            std::string out;
            out.reserve(text.size());
            std::size_t from = 0;
            for (std::size_t i = 0; i < row_lines.size(); ++i) {
                if (kept[i]) continue;
                out.append(text, from, row_lines[i].first - from);
                from = row_lines[i].second;
            }
            out.append(text, from, std::string::npos);
            if (write_bytes(target, out) != 0) {
                discard_outputs(outputs);
                std::fprintf(stderr, "zenvoral-cli: cannot write %s\n", c.output.c_str());
                return kExitRunError;
            }
        } else {
        // Everything but the reflections stays as it was: the text before the field,
        // the field's lines from the end marker on, and the text after it.
        const bool crlf = content.find("\r\n") != std::string_view::npos;
        std::string before(text.substr(0, span.begin));
        const std::string_view tail = content.substr(end_marker_start(content));
        std::string after(tail);
        after += text.substr(span.end);
        // The checksum stated the old reflections; no public rule for it is known to
        // us, so it goes rather than state the wrong one.
        std::size_t b = 0, e = 0;
        if (find_item_line(text, rb.block, kShelxHklChecksum, b, e)) {
            if (e <= span.begin) {
                before.erase(b, e - b);
            } else if (b >= span.end) {
                after.erase(tail.size() + (b - span.end), e - b);
            }
            std::fprintf(stderr, "zenvoral-cli: %s removed from %s: it was computed for the reflections before "
                                 "restriction\n", kShelxHklChecksum, c.output.c_str());
        }
        if (write_bytes(target, before) != 0 || write_bytes(target, with_line_ends(rs.str(), crlf)) != 0 ||
            write_bytes(target, after) != 0) {
            discard_outputs(outputs);
            std::fprintf(stderr, "zenvoral-cli: cannot write %s\n", c.output.c_str());
            return kExitRunError;
        }
        }
    }
    std::string commit_why;
    if (commit_outputs(outputs, commit_why) != 0) {
        std::fprintf(stderr, "zenvoral-cli: %s; %s was not written\n", commit_why.c_str(), c.output.c_str());
        return kExitRunError;
    }
    if (r.counts.too_large > 0) {
        std::fprintf(stderr,
                     "zenvoral-cli: %lld accessible reflections were too large for their columns and are not in %s\n",
                     static_cast<long long>(r.counts.too_large), c.output.c_str());
        return kExitNotAllWritten;
    }
    return kExitOk;
}

}  // namespace zen::cli
