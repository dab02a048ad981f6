// MTZ files through gemmi's reader and writer. Its own translation unit, as the CIF
// reader's: clang builds it as C++17 (CMakeLists.txt).
#define GEMMI_WRITE_IMPLEMENTATION
#include "formats/mtz_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <gemmi/mtz.hpp>
#include <string>
#include <vector>

namespace zen {

struct MtzFile::Impl {
    gemmi::Mtz mtz;
};

MtzFile::MtzFile() : impl_(std::make_unique<Impl>()) {}
MtzFile::~MtzFile() = default;

bool is_mtz(std::string_view head) { return head.substr(0, 4) == "MTZ "; }

namespace {

// The value columns for a fixed layout: the first column of `type` followed by a
// sigma column (Q); -1 when there is none.
int value_column(const gemmi::Mtz& mtz, char type) {
    for (std::size_t i = 3; i + 1 < mtz.columns.size(); ++i)
        if (mtz.columns[i].type == type && mtz.columns[i + 1].type == 'Q') return static_cast<int>(i);
    return -1;
}

// Far beyond any index of a measured reflection, and small enough that the
// symmetry operations cannot overflow an int.
constexpr float kMaxIndex = 1e6f;

const gemmi::Mtz::Dataset* dataset_with_id(const gemmi::Mtz& mtz, int id) {
    for (const gemmi::Mtz::Dataset& d : mtz.datasets)
        if (d.id == id) return &d;
    return nullptr;
}

// Whether a header record starts with `keyword`'s first n letters, in either case,
// as gemmi matches them.
bool keyword_is(const char* record, const char* keyword, int n) {
    for (int i = 0; i < n; ++i)
        if ((record[i] & ~0x20) != (keyword[i] & ~0x20)) return false;
    return true;
}

// A whole number from `p` on as gemmi reads it into an int (blanks, a sign, digits),
// with `p` moved past it: false when it has more digits than an int is sure to hold.
bool int_fits(const char*& p) {
    while (gemmi::is_space(*p)) ++p;
    if (*p == '-' || *p == '+') ++p;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) ++digits;
    return digits <= 9;
}

// `n` whole numbers in a row from `p` on.
bool ints_fit(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!int_fits(p)) return false;
    return true;
}

// The whole numbers of a main header record that gemmi reads into ints, walked as
// it walks them (after the record's keyword): false when one is too long to read.
// A SYMM record's numbers are the fractions of an operation (1/2, 2/3, ...): more
// than four digits in a row is no operation, and would overflow gemmi's sums.
bool header_record_reads(const char* record) {
    const char* args = gemmi::skip_word(record);
    if (keyword_is(record, "NCOL", 4)) return ints_fit(args, 3);
    if (keyword_is(record, "SORT", 4)) return ints_fit(args, 5);
    if (keyword_is(record, "SYMI", 4)) {
        // The operations, the primitive ones, the lattice's letter, the group's number.
        if (!int_fits(args) || !int_fits(args)) return false;
        args = gemmi::skip_word(gemmi::skip_blank(args));
        return int_fits(args);
    }
    if (keyword_is(record, "SYMM", 4)) {
        int run = 0;
        for (const char* p = args; *p != '\0'; ++p)
            if ((run = *p >= '0' && *p <= '9' ? run + 1 : 0) > 4) return false;
        return true;
    }
    if (keyword_is(record, "COLU", 4)) {
        // The label and the type as words, the smallest and largest values as gemmi
        // reads numbers (which may stop inside a word: "1-99" is 1, then -99), then
        // the dataset.
        for (int i = 0; i < 2; ++i) args = gemmi::skip_word(gemmi::skip_blank(args));
        for (int i = 0; i < 2; ++i) gemmi::fast_atof(args, &args);
        return int_fits(args);
    }
    for (const char* k : {"NDIF", "PROJ", "CRYS", "DATA", "DCEL", "DWAV"})
        if (keyword_is(record, k, 4)) return int_fits(args);
    return true;
}

// The file's header walked as gemmi 0.5 walks it, before gemmi reads it.
//
// The counts of batch headers (NCOL), datasets (NDIF) and symmetry operations
// (SYMINF) are checked first: gemmi makes room for them all before it reads them (up
// to ten million batch headers of about 800 bytes each), so a damaged count must be
// refused before. A batch header takes at least 3 records of 80 bytes and 185 words
// in the file, a dataset at least its PROJECT record, an operation its SYMM record.
// The whole numbers gemmi reads into ints are checked too, in the main header, the
// history's count and each batch header's BH record: one with more digits than an int
// holds would overflow as gemmi reads it.
//
// The walk also finds where the history's lines are (the n records after MTZHIST n,
// once the main header has ended), for HistoryStream below: it reads them as gemmi
// does, record by record, so that a record that only looks like one (MTZHIST in the
// main header, a batch's words) is not taken for one.
//
// False with the reason when the header cannot be read so; true when it is not found
// or gemmi will refuse it itself (gemmi then says what is wrong).
// Where the main header starts: false with the reason when its 64-bit offset lies
// outside the file; `at` is -1 when there is no header to walk (gemmi then says what
// is wrong).
bool header_offset(std::FILE* f, long long file_size, long long& at, std::string& why) {
    at = -1;
    unsigned char head[20] = {};
    if (std::fread(head, 1, sizeof head, f) != sizeof head) return true;
    // The machine stamp (byte 9, high half) says the byte order: 1 big-endian, 4 little.
    const bool big = (head[9] >> 4) == 1;
    const auto word = [big](const unsigned char* b) {
        return big ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
                   : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
    };
    const auto offset = static_cast<std::int32_t>(word(head + 4));  // in words, from 1
    if (offset == -1) {
        // A file past 8 GiB: the header's offset in words is the 64-bit number at byte 12.
        const std::uint64_t low = word(big ? head + 16 : head + 12), high = word(big ? head + 12 : head + 16);
        const std::uint64_t words = high << 32 | low;
        // gemmi works out 4 (words - 1) as a signed number: an offset past the file
        // must not reach it.
        if (words < 1 || words > static_cast<std::uint64_t>(file_size)) {
            why = "its header's 64-bit offset lies outside the file";
            return false;
        }
        at = 4LL * (static_cast<long long>(words) - 1);
    } else if (offset >= 1) {
        at = 4LL * (static_cast<long long>(offset) - 1);
    }
    return true;
}

bool unreadable_record(const char* record, std::string& why) {
    why = "the header record " + std::string(record, std::strcspn(record, " ")) + " holds a number too long to read";
    return false;
}

// One record of the main header, its numbers checked against the file's size: the
// counts of batch headers (kept in `batches`: gemmi keeps the last NCOL record's),
// rows and columns (NCOL), datasets (NDIF) and symmetry operations (SYMINF).
bool main_record_fits(const char* record, long long file_size, int& batches, std::string& why) {
    if (!header_record_reads(record)) return unreadable_record(record, why);
    // The numbers after the record's first word, read as gemmi reads them once
    // header_record_reads has found that they fit.
    const char* args = gemmi::skip_word(record);
    if (keyword_is(record, "NCOL", 4)) {
        const long long ncol = gemmi::simple_atoi(args, &args);
        const long long rows = gemmi::simple_atoi(args, &args);
        batches = gemmi::simple_atoi(args);
        if (batches > file_size / (3 * 80 + 4 * 185)) {
            why = "the header states " + std::to_string(batches) + " batches, more than the file holds";
            return false;
        }
        if (ncol > file_size / 4 || rows > file_size / 4) {
            why = "the header states " + std::to_string(rows) + " rows of " + std::to_string(ncol) +
                  " columns, more than the file holds";
            return false;
        }
    }
    // A dataset takes at least its PROJECT record, an operation its SYMM record.
    const auto one_record_each = [&](const char* what) {
        const long long n = gemmi::simple_atoi(args);
        if (n >= 0 && n <= file_size / 80) return true;
        why = "the header states " + std::to_string(n) + " " + what + ", " +
              (n < 0 ? "a negative number" : "more than the file holds");
        return false;
    };
    if (keyword_is(record, "NDIF", 4) && !one_record_each("datasets")) return false;
    if (keyword_is(record, "SYMI", 4) && !one_record_each("symmetry operations")) return false;
    return true;
}

enum class Walk { On, Done, Refused };

// The batch headers after an MTZBATS record, walked as gemmi reads them: per batch
// its BH record (number, words, whole numbers, reals), a TITLE record, its words and
// BHCH. Done where gemmi would refuse the file itself.
Walk walk_batches(std::FILE* f, int batches, std::string& why) {
    char record[81] = {};
    for (int b = 0; b < batches; ++b) {
        if (std::fread(record, 1, 80, f) != 80 || !keyword_is(record, "BH ", 3)) return Walk::Done;
        if (!ints_fit(gemmi::skip_word(record), 4)) {
            unreadable_record(record, why);
            return Walk::Refused;
        }
        const char* args = gemmi::skip_word(record);
        gemmi::simple_atoi(args, &args);  // the batch's number
        const long total = gemmi::simple_atoi(args, &args);
        const long ints = gemmi::simple_atoi(args, &args);
        const long floats = gemmi::simple_atoi(args);
        if (ints < 0 || floats < 0 || total != ints + floats || total > 1000 ||
            std::fseek(f, 80 + 4 * total, SEEK_CUR) != 0 || std::fread(record, 1, 80, f) != 80 ||
            !keyword_is(record, "BHCH", 4))
            return Walk::Done;
    }
    return Walk::On;
}

// The records after the main header's END up to MTZENDOFHEADERS: the history
// (MTZHIST n, then n lines) and the batch headers (MTZBATS), in any order, with
// where each history line stands. gemmi makes room for the batches NCOL states and
// fills them only where it reads MTZBATS: a file that states batches and holds no
// batch headers where gemmi reads them would leave their numbers unset, and a copy
// would state them so; it is refused.
bool walk_after_end(std::FILE* f, int batches, std::vector<long>& history_lines, std::string& why) {
    char record[81] = {};
    int history_left = 0;
    bool batch_headers = batches <= 0;
    for (long here = std::ftell(f); std::fread(record, 1, 80, f) == 80 && !keyword_is(record, "MTZE", 4);
         here = std::ftell(f)) {
        if (history_left > 0) {
            history_lines.push_back(here);
            --history_left;
        } else if (keyword_is(record, "MTZH", 4)) {
            if (!ints_fit(gemmi::skip_word(record), 1)) return unreadable_record(record, why);
            history_left = gemmi::simple_atoi(gemmi::skip_word(record));
            if (history_left < 0 || history_left > 30) break;  // gemmi reads no further
        } else if (keyword_is(record, "MTZB", 4)) {
            batch_headers = true;
            const Walk w = walk_batches(f, batches, why);
            if (w == Walk::Refused) return false;
            if (w == Walk::Done) return true;
        }
    }
    if (!batch_headers) {
        why = "the header states " + std::to_string(batches) + " batches, but holds no batch headers (MTZBATS)";
        return false;
    }
    return true;
}

// The file's header walked as gemmi 0.5 walks it, before gemmi reads it.
//
// The counts of batch headers (NCOL), datasets (NDIF) and symmetry operations
// (SYMINF) are checked first: gemmi makes room for them all before it reads them (up
// to ten million batch headers of about 800 bytes each), so a damaged count must be
// refused before. A batch header takes at least 3 records of 80 bytes and 185 words
// in the file, a dataset at least its PROJECT record, an operation its SYMM record.
// The whole numbers gemmi reads into ints are checked too, in the main header, the
// history's count and each batch header's BH record: one with more digits than an int
// holds would overflow as gemmi reads it.
//
// The walk also finds where the history's lines are (the n records after MTZHIST n,
// once the main header has ended), for HistoryStream below: it reads them as gemmi
// does, record by record, so that a record that only looks like one (MTZHIST in the
// main header, a batch's words) is not taken for one.
//
// False with the reason when the header cannot be read so; true when it is not found
// or gemmi will refuse it itself (gemmi then says what is wrong).
bool walk_header(std::FILE* f, long long file_size, std::vector<long>& history_lines, std::string& why) {
    history_lines.clear();
    long long at = -1;
    if (!header_offset(f, file_size, at, why)) return false;
    if (at < 0 || at >= file_size || std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) return true;
    char record[81] = {};
    int batches = 0;
    while (std::fread(record, 1, 80, f) == 80 && !keyword_is(record, "END", 3))
        if (!main_record_fits(record, file_size, batches, why)) return false;
    return walk_after_end(f, batches, history_lines, why);
}

// The file as gemmi reads its headers, with one repair. gemmi 0.5 takes a history
// line from its first non-blank character to 80 characters further, past the end of
// its 81-byte buffer when the line starts with blanks; it drops those blanks itself.
// So each history line (where walk_header found them) is handed to it with its
// blanks moved to the end: the same history, read within the buffer.
struct HistoryStream {
    gemmi::FileStream file;
    const std::vector<long>& history_lines;  // file offsets, ascending
    bool in_headers = true;                  // the data, read after, are left as they are

    bool read(void* buf, std::size_t len) {
        const long at = std::ftell(file.f);
        if (!file.read(buf, len)) return false;
        if (!in_headers || len != 80 || !std::binary_search(history_lines.begin(), history_lines.end(), at))
            return true;
        char* record = static_cast<char*>(buf);
        std::size_t blanks = 0;
        while (blanks < 80 && (record[blanks] == ' ' || record[blanks] == '\t')) ++blanks;
        if (blanks == 80) {
            // A blank line: a NUL first stops gemmi's blank-skipping at the line's
            // start; read() turns the line it makes ("\0") back into "".
            record[0] = '\0';
        } else if (blanks > 0) {
            std::memmove(record, record + blanks, 80 - blanks);
            std::memset(record + 80 - blanks, ' ', blanks);
        }
        return true;
    }
    std::string read_rest() { return file.read_rest(); }
    bool seek(std::ptrdiff_t offset) { return file.seek(offset); }
};

}  // namespace

namespace {

// gemmi's reading of the headers and data, the file's sizes checked first.
bool read_mtz(gemmi::Mtz& mtz, const std::string& path, long long file_size, std::string& why) {
    gemmi::fileptr_t f = gemmi::file_open(path.c_str(), "rb");
    std::vector<long> history_lines;
    if (!walk_header(f.get(), file_size, history_lines, why)) return false;
    std::rewind(f.get());  // gemmi reads from the start, whatever the walk read
    HistoryStream stream{gemmi::FileStream{f.get()}, history_lines};
    mtz.source_path = path;
    mtz.read_all_headers(stream);
    stream.in_headers = false;
    for (std::string& line : mtz.history)
        if (line == std::string(1, '\0')) line.clear();
    // The sizes the header states must fit the file before the data are read:
    // a damaged NCOL record would otherwise ask for any amount of memory.
    const long long ncol = static_cast<long long>(mtz.columns.size());
    if (mtz.nreflections < 0) {
        why = "the header states a negative number of rows";
        return false;
    }
    if (ncol < 3 || mtz.columns[0].type != 'H' || mtz.columns[1].type != 'H' || mtz.columns[2].type != 'H') {
        why = "its first three columns are not the indices H K L";
        return false;
    }
    const long long data_bytes = 4LL * ncol * mtz.nreflections;
    if (80 + data_bytes > file_size) {
        why = "the header states " + std::to_string(mtz.nreflections) + " rows of " + std::to_string(ncol) +
              " columns, more than the file holds";
        return false;
    }
    mtz.read_raw_data(stream);
    // gemmi 0.5 keeps a batch's TITLE record whole, its keyword too, and writes the
    // keyword again before it: without this a copy's titles would grow by a word.
    for (gemmi::Mtz::Batch& b : mtz.batches)
        if (b.title.rfind("TITLE ", 0) == 0) b.title.erase(0, 6);
    return true;
}

// A copy states every cell again with four decimals in columns of ten (CELL,
// DCELL %10.4f, with nothing between DCELL's columns): a number of ten characters
// or more would run into its neighbour, and an angle that rounds to 0 or 180
// makes no cell, so the copy would not read. No cell of a crystal comes near.
bool cell_writable(const gemmi::UnitCell& uc, std::string& why) {
    for (const double v : {uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma}) {
        if (!(v > -1000.0 && v < 10000.0)) {
            why = "a cell of its header (" + std::to_string(v) + ") cannot be a crystal's";
            return false;
        }
    }
    for (const double angle : {uc.alpha, uc.beta, uc.gamma}) {
        if (!(angle >= 0.00005 && angle < 179.99995)) {
            why = "a cell angle of its header (" + std::to_string(angle) + ") cannot be a crystal's";
            return false;
        }
    }
    return true;
}

// The space group, the cells and the SYMM records as a copy must state them again.
bool header_writable(const gemmi::Mtz& mtz, MtzRows& rows, std::string& why) {
    if (mtz.spacegroup == nullptr) {
        why = "its space group \"" + mtz.spacegroup_name + "\" is not one gemmi knows";
        return false;
    }
    rows.space_group = mtz.spacegroup->xhm();
    if (!cell_writable(mtz.cell, why)) return false;
    for (const gemmi::Mtz::Dataset& d : mtz.datasets)
        if (!cell_writable(d.cell, why)) return false;
    // A copy is written with the file's SYMM records only when they are the
    // operations of its space group (gemmi's writer lists the group's own otherwise),
    // and an unmerged row's M/ISYM counts in that list: records that disagree with
    // the space group are a damaged header, which a copy would not keep.
    if (!mtz.symops.empty() && !mtz.spacegroup->operations().is_same_as(gemmi::split_centering_vectors(mtz.symops))) {
        why = "its SYMM records are not the operations of its space group " + rows.space_group;
        return false;
    }
    return true;
}

// Each row's index as it stands. Indices are whole numbers held as floats; one that
// is not (NaN, a fraction, a value beyond any index) means a damaged file, and is
// not converted to int.
bool row_indices(const gemmi::Mtz& mtz, MtzRows& rows, std::string& why) {
    const std::size_t width = mtz.columns.size();
    const std::size_t n = static_cast<std::size_t>(mtz.nreflections);
    rows.measured.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t i = 0; i < 3; ++i) {
            const float v = mtz.data[r * width + i];
            if (!(std::fabs(v) <= kMaxIndex) || v != std::trunc(v)) {
                why = "row " + std::to_string(r + 1) + ": the index " + mtz.columns[i].label + " is not a whole number";
                return false;
            }
        }
        const gemmi::Miller h = mtz.get_hkl(r * width);
        rows.measured[r] = {h[0], h[1], h[2]};
    }
    return true;
}

// An unmerged row holds its index reduced to the asymmetric unit; M/ISYM says which
// operation took it there (ISYM odd: the operation (ISYM-1)/2 applied to the
// measured h; even: the same applied to -h, the Friedel mate). Whether a reflection
// passed the cell is a question about the beams of the measurement, which belong to
// the measured index, not to its symmetry equivalent in the asymmetric unit; so the
// measured index is brought back (the inverse operation, as gemmi's
// switch_to_original_hkl does, here without changing the rows a copy writes) and
// decides the row.
bool measured_indices(const gemmi::Mtz& mtz, MtzRows& rows, std::string& why) {
    const gemmi::Mtz::Column* misym = mtz.column_with_label("M/ISYM");
    if (misym == nullptr || misym->type != 'Y') return true;
    rows.unmerged = true;
    const std::size_t width = mtz.columns.size();
    std::vector<gemmi::Op> inverse;
    // The operations as the file lists them (its SYMM records); a file without them
    // numbers the operations of its space group in gemmi's order, the order gemmi's
    // writer lists them in.
    std::vector<gemmi::Op> ops = mtz.symops;
    if (ops.empty()) ops = mtz.spacegroup->operations().sym_ops;
    for (const gemmi::Op& op : ops) inverse.push_back(op.inverse());
    for (std::size_t r = 0; r < rows.measured.size(); ++r) {
        const float v = mtz.data[r * width + misym->idx];
        const int isym = v >= 0.0f && v < 16777216.0f ? static_cast<int>(v) & 0xFF : 0;
        if (isym < 1 || static_cast<std::size_t>((isym - 1) / 2) >= inverse.size()) {
            why = "row " + std::to_string(r + 1) + ": M/ISYM " + std::to_string(isym) +
                  " names no symmetry operation of the file's " + std::to_string(inverse.size());
            return false;
        }
        const gemmi::Miller h = inverse[static_cast<std::size_t>((isym - 1) / 2)].apply_to_hkl(mtz.get_hkl(r * width));
        const int sign = (isym & 1) != 0 ? 1 : -1;
        rows.measured[r] = {sign * h[0], sign * h[1], sign * h[2]};
    }
    return true;
}

// The cell and wavelength: of the dataset of the first data column that has a
// wavelength (the base dataset, id 0, usually has none), else of the first data
// column's; the file's own cell when the dataset's is not set.
void cell_and_wavelength(const gemmi::Mtz& mtz, MtzRows& rows) {
    const std::size_t width = mtz.columns.size();
    const gemmi::Mtz::Dataset* ds = nullptr;
    for (std::size_t i = 3; i < width && ds == nullptr; ++i)
        if (const gemmi::Mtz::Dataset* d = dataset_with_id(mtz, mtz.columns[i].dataset_id); d && d->wavelength > 0)
            ds = d;
    if (ds == nullptr && width > 3) ds = dataset_with_id(mtz, mtz.columns[3].dataset_id);
    const gemmi::UnitCell& uc = ds != nullptr && ds->cell.is_crystal() && ds->cell.a > 0 ? ds->cell : mtz.cell;
    if (uc.is_crystal() && uc.a > 0) {
        rows.has_cell = true;
        rows.cell = {static_cast<float>(uc.a),     static_cast<float>(uc.b),    static_cast<float>(uc.c),
                     static_cast<float>(uc.alpha), static_cast<float>(uc.beta), static_cast<float>(uc.gamma)};
    }
    if (ds != nullptr) {
        rows.dataset = ds->dataset_name;
        if (ds->wavelength > 0) {
            rows.has_wavelength = true;
            rows.wavelength = static_cast<float>(ds->wavelength);
        }
    }
}

// F^2 and sigma(F^2) for a fixed layout, from an intensity or an amplitude.
void layout_values(const gemmi::Mtz& mtz, MtzRows& rows) {
    const std::size_t width = mtz.columns.size();
    const std::size_t n = rows.measured.size();
    int col = value_column(mtz, 'J');
    const bool amplitude = col < 0;
    if (amplitude) col = value_column(mtz, 'F');
    if (col < 0) return;
    const std::size_t c = static_cast<std::size_t>(col);
    rows.value_labels = mtz.columns[c].label + " " + mtz.columns[c + 1].label;
    rows.fsq.resize(n);
    rows.sigma.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        const float v = mtz.data[r * width + c];
        const float s = mtz.data[r * width + c + 1];
        rows.fsq[r] = amplitude ? v * v : v;
        rows.sigma[r] = amplitude ? 2.0f * v * s : s;
    }
}

// A column's values by its label (and type), or nothing when the file has none.
std::vector<float> column_values(const gemmi::Mtz& mtz, const char* label, char type) {
    const gemmi::Mtz::Column* c = mtz.column_with_label(label);
    if (c == nullptr || c->type != type) return {};
    const std::size_t width = mtz.columns.size();
    std::vector<float> v(static_cast<std::size_t>(mtz.nreflections));
    for (std::size_t r = 0; r < v.size(); ++r) v[r] = mtz.data[r * width + c->idx];
    return v;
}

// The batch headers, each row's batch number and rotation angle: what the beams of
// an unmerged file are worked out from (mtz_beams.hpp).
void batches_and_angles(const gemmi::Mtz& mtz, MtzRows& rows) {
    for (const gemmi::Mtz::Batch& b : mtz.batches) {
        MtzBatch out;
        out.number = b.number;
        out.ints = b.ints;
        out.floats = b.floats;
        if (b.floats.size() >= 6) {
            const gemmi::UnitCell uc = b.get_cell();
            if (uc.is_crystal() && uc.a > 0 && uc.b > 0 && uc.c > 0) {
                const gemmi::Mat33 m = uc.calculate_matrix_B();
                for (std::size_t i = 0; i < 3; ++i)
                    for (std::size_t j = 0; j < 3; ++j) out.b[3 * i + j] = m.a[i][j];
                out.has_b = true;
            }
        }
        rows.batches.push_back(std::move(out));
    }
    rows.batch = column_values(mtz, "BATCH", 'B');
    rows.rot = column_values(mtz, "ROT", 'R');
}

}  // namespace

bool MtzFile::read(const std::string& path, std::string& why) try {
    gemmi::Mtz& mtz = impl_->mtz;
    rows_ = MtzRows{};
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) {
        why = "cannot open it";
        return false;
    }
    if (!read_mtz(mtz, path, static_cast<long long>(sb.st_size), why) || !header_writable(mtz, rows_, why) ||
        !row_indices(mtz, rows_, why) || !measured_indices(mtz, rows_, why))
        return false;
    cell_and_wavelength(mtz, rows_);
    layout_values(mtz, rows_);
    batches_and_angles(mtz, rows_);
    return true;
} catch (const std::exception& e) {
    why = e.what();
    // gemmi's reasons end with ": PATH"; the caller names the file itself.
    const std::string tail = ": " + path;
    if (why.size() > tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0)
        why.erase(why.size() - tail.size());
    return false;
}

bool MtzFile::write_kept(const std::vector<std::uint8_t>& kept, std::string& bytes, std::string& why) try {
    gemmi::Mtz& mtz = impl_->mtz;
    std::size_t row = 0;
    mtz.remove_rows_if([&](const float*) { return kept[row++] == 0; });
    bytes.clear();
    mtz.write_to_string(bytes);
    return true;
} catch (const std::exception& e) {
    why = e.what();
    return false;
}

std::vector<MtzIntensityPair> MtzFile::intensity_pairs() const {
    std::vector<MtzIntensityPair> out;
    const gemmi::Mtz& mtz = impl_->mtz;
    for (const MtzIntensityPair& p : {MtzIntensityPair{"I", "SIGI"}, MtzIntensityPair{"IPR", "SIGIPR"}}) {
        const gemmi::Mtz::Column* v = mtz.column_with_label(p.value);
        const gemmi::Mtz::Column* s = mtz.column_with_label(p.sigma);
        if (v != nullptr && s != nullptr && v->type == 'J' && s->type == 'Q') out.push_back(p);
    }
    return out;
}

bool MtzFile::write_scaled(const std::vector<double>& factor, std::string& bytes, std::string& why) try {
    gemmi::Mtz& mtz = impl_->mtz;
    const std::size_t width = mtz.columns.size();
    std::vector<std::size_t> cols;
    for (const MtzIntensityPair& p : intensity_pairs())
        for (const std::string* label : {&p.value, &p.sigma}) cols.push_back(mtz.column_with_label(*label)->idx);
    // In double, rounded once to the file's single precision; NaN (missing) stays NaN.
    for (std::size_t r = 0; r < factor.size(); ++r)
        for (const std::size_t c : cols) {
            float& v = mtz.data[r * width + c];
            v = static_cast<float>(static_cast<double>(v) * factor[r]);
        }
    std::size_t row = 0;
    mtz.remove_rows_if([&](const float*) { return !(factor[row++] > 0.0); });
    bytes.clear();
    mtz.write_to_string(bytes);
    return true;
} catch (const std::exception& e) {
    why = e.what();
    return false;
}

}  // namespace zen
