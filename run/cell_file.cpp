#include "run/cell_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gemmi/cif.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

namespace zen {
namespace {

constexpr const char* kCellNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A whole token as the nearest REAL (std::from_chars rounds correctly); a leading
// "+" is allowed, as in any number a person writes.
bool to_real(std::string_view token, float& value) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// What no crystal has: said before anything reaches the dialog or a run.
bool plausible(const CellFromFile& c, std::string& why) {
    for (std::size_t i = 0; i < 3; ++i)
        if (!(c.cell[i] > 0.0f)) {
            why = std::string("cell edge ") + kCellNames[i] + " is not above 0";
            return false;
        }
    for (std::size_t i = 3; i < 6; ++i)
        if (!(c.cell[i] > 0.0f && c.cell[i] < 180.0f)) {
            why = std::string("cell angle ") + kCellNames[i] + " is not between 0 and 180 degrees";
            return false;
        }
    if (c.has_wavelength && !(c.wavelength > 0.0f)) {
        why = "the wavelength is not above 0";
        return false;
    }
    return true;
}

// The text without the UTF-8 byte-order mark (EF BB BF) that some editors put first.
std::string_view without_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// The next line of `rest` (consumed with its line end). A line ends as a record of
// the reflection files does: at an LF, or at a run of CRs optionally followed by one LF.
std::string_view next_line(std::string_view& rest) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
        rest = {};
        return line;
    }
    std::size_t after = end;
    while (after < rest.size() && rest[after] == '\r') ++after;
    if (after < rest.size() && rest[after] == '\n') ++after;
    rest.remove_prefix(after);
    return line;
}

// The tokens of the SHELX instruction line that starts with CELL. Instructions are
// known by their first four characters in any case; "!" starts a comment and a line
// ending in " =" goes on in the next one.
bool shelx_cell_tokens(std::string_view text, std::vector<std::string>& tokens) {
    std::string_view rest = text;
    bool in_cell = false;
    while (!rest.empty()) {
        std::string line(next_line(rest));
        // The comment goes before the words are read, so an "=" inside it does not continue the
        // instruction.
        if (const auto bang = line.find('!'); bang != std::string::npos) line.erase(bang);
        std::replace(line.begin(), line.end(), '\t', ' ');
        std::istringstream words(line);
        std::string word;
        if (!in_cell) {
            if (!(words >> word) || lower(word) != "cell") continue;
            in_cell = true;
        }
        bool more = false;
        while (words >> word) {
            // "CELL 0.71073 10 11 =" followed by "12 90 90 90" gives seven tokens. Anything after
            // the "=" on its line is ignored, and the next line is read from its first word
            // because in_cell is already set.
            if (word == "=") {
                more = true;
                break;
            }
            tokens.push_back(word);
        }
        if (!more) return true;
    }
    // Reached when the text ends without a CELL, or right after a continuation. In the second case
    // the tokens gathered so far are returned and read_shelx_cell judges their number.
    return in_cell;
}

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
        rows = column.length();
        if (rows != 1) return nullptr;
        if (gemmi::cif::is_null(column[0])) {
            unknown = true;
            return nullptr;
        }
        return &column[0];
    }
    return nullptr;
}

}  // namespace

CellFileKind cell_file_kind(std::string_view path) {
    // The directory part is cut off first so that a dot in it is not taken for the extension:
    // "run.cif/data" has none.
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return CellFileKind::None;
    const std::string extension = lower(name.substr(dot + 1));
    if (extension == "ins" || extension == "res") return CellFileKind::Shelx;
    if (extension == "cif") return CellFileKind::Cif;
    return CellFileKind::None;
}

bool read_shelx_cell(std::string_view text, CellFromFile& out, std::string& why) {
    text = without_bom(text);
    std::vector<std::string> tokens;
    if (!shelx_cell_tokens(text, tokens)) {
        why = "no CELL instruction";
        return false;
    }
    if (tokens.size() != 7) {
        why = "the CELL instruction holds " + std::to_string(tokens.size()) +
              " values; it needs 7 (wavelength a b c alpha beta gamma)";
        return false;
    }
    CellFromFile c;
    float values[7];
    for (std::size_t i = 0; i < 7; ++i)
        if (!to_real(tokens[i], values[i])) {
            why = "the CELL instruction's " + std::string(i == 0 ? "wavelength" : kCellNames[i - 1]) + " \"" +
                  tokens[i] + "\" is not a number";
            return false;
        }
    c.has_wavelength = true;
    c.wavelength = values[0];
    std::copy(values + 1, values + 7, c.cell.begin());
    if (!plausible(c, why)) return false;
    out = c;
    return true;
}

bool read_cif_cell(std::string_view text, const std::string& name, CellFromFile& out, std::string& why) {
    text = without_bom(text);
    // The CIF grammar ends lines at LF or CR LF: every line end of ours becomes one LF.
    std::string lines;
    lines.reserve(text.size());
    for (std::string_view rest = text; !rest.empty();) {
        const bool ended = rest.find_first_of("\r\n") != std::string_view::npos;
        lines.append(next_line(rest));
        if (ended) lines += '\n';
    }
    gemmi::cif::Document doc;
    try {
        doc = gemmi::cif::read_memory(lines.data(), lines.size(), name.c_str());
    } catch (const std::exception& e) {
        why = std::string("not a readable CIF: ") + e.what();
        return false;
    }
    static constexpr const char* kCore[6] = {"_cell_length_a", "_cell_length_b", "_cell_length_c",
                                             "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    static constexpr const char* kMm[6] = {"_cell.length_a", "_cell.length_b", "_cell.length_c",
                                           "_cell.angle_alpha", "_cell.angle_beta", "_cell.angle_gamma"};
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
    CellFromFile c;
    for (std::size_t i = 0; i < 6; ++i) {
        bool unknown = false;
        std::size_t rows = 0;
        const std::string* value = cif_value(*block, {kCore[i], kMm[i]}, unknown, rows);
        if (value == nullptr) {
            why = std::string(kCore[i]) + (unknown ? " is unknown (? or .)"
                                           : rows > 1 ? " has several values"
                                                      : " is missing") + " in data_" + block->name;
            return false;
        }
        if (!cif_number(*value, c.cell[i])) {
            why = std::string(kCore[i]) + " \"" + *value + "\" is not a number";
            return false;
        }
    }
    bool unknown = false;
    std::size_t rows = 0;
    if (const std::string* value =
            cif_value(*block, {"_diffrn_radiation_wavelength", "_diffrn_radiation_wavelength.wavelength"}, unknown, rows)) {
        if (!cif_number(*value, c.wavelength)) {
            why = "_diffrn_radiation_wavelength \"" + *value + "\" is not a number";
            return false;
        }
        c.has_wavelength = true;
    }
    // Several wavelengths (a loop) or an unknown one: the cell alone is taken.
    if (!plausible(c, why)) return false;
    out = c;
    return true;
}

namespace {

// A byte count in decimal.
std::string decimal(std::int64_t n) {
    // 24 characters are enough, as the longest 64-bit value takes 20 with its sign.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    return std::string(digits, ec == std::errc() ? end : digits);
}

// The whole of a regular file of at most kMaxCellFile bytes, read from one opened
// descriptor. Opened without waiting (a FIFO without a writer would hold the open),
// the descriptor then says what the name reached.
bool read_bounded(const std::string& path, std::string& text, std::string& why, std::optional<FileId>* id) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        why = "cannot open it";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = "cannot open it";
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) {
        why = "cannot read it";
        return false;
    }
    if (id != nullptr) *id = FileId{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)};
    if (S_ISDIR(sb.st_mode)) {
        why = "is a directory";
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        why = "is not a regular file";
        return false;
    }
    const auto too_large = [&why](std::int64_t size) {
        why = "is " + decimal(size) + " bytes long, more than the 64 MiB a cell file may have";
        return false;
    };
    if (sb.st_size > kMaxCellFile) return too_large(sb.st_size);
    // The size said is only where reading starts: a file that grows meanwhile is
    // read up to one byte beyond the bound, which shows it too large.
    text.resize(static_cast<std::size_t>(sb.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (got > static_cast<std::size_t>(kMaxCellFile)) return too_large(static_cast<std::int64_t>(got));
            text.resize(std::min(text.size() * 2, static_cast<std::size_t>(kMaxCellFile) + 1));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read it";
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return true;
}

}  // namespace

bool read_cell_file(const std::string& path, CellFromFile& out, std::string& why, std::optional<FileId>* id) {
    // Cleared first, so that a path refused for its extension, or one that cannot be opened,
    // leaves no identity from an earlier call.
    if (id != nullptr) id->reset();
    const CellFileKind kind = cell_file_kind(path);
    if (kind == CellFileKind::None) {
        why = "not a SHELX .ins/.res file or a CIF (.cif)";
        return false;
    }
    std::string text;
    if (!read_bounded(path, text, why, id)) return false;
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return kind == CellFileKind::Shelx ? read_shelx_cell(text, out, why) : read_cif_cell(text, name, out, why);
}

}  // namespace zen
