// The SHELX CELL, LATT/SYMM and HKLF instructions and the CIF's cell items read, with
// the space group they give and the bounded read of the file.
#include "formats/cell_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

#include <gemmi/symmetry.hpp>

#include "editing/record_file.hpp"
#include "formats/cell_text.hpp"

namespace zen {
namespace {

using namespace cell_text;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The tokens of the SHELX instruction line that starts with CELL. Instructions are
// known by their first four characters in any case; "!" starts a comment and a line
// ending in " =" goes on in the next one.
bool shelx_cell_tokens(std::string_view text, std::vector<std::string>& tokens) {
    std::string_view rest = text;
    bool in_cell = false;
    while (!rest.empty()) {
        std::string line(next_line(rest));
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
            if (word == "=") {
                more = true;
                break;
            }
            tokens.push_back(word);
        }
        if (!more) return true;
    }
    return in_cell;
}

// A SYMM operation with its decimal translations ("0.5+Y", "-Z+ 0.25000") written as
// the fractions gemmi reads ("12/24+Y"); false when one is no multiple of 1/24, or an
// integer has more than three digits.
bool fractional_triplet(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') {
            if (c != ' ') out += c;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
        const std::string number = text.substr(i, j - i);
        if (number.find('.') == std::string::npos) {
            // No operation of a space group has a number of more than two digits (a
            // factor, or a fraction's part); a longer one would overflow gemmi's reader.
            if (number.size() > 3) return false;
            out += number;
        } else {
            double v = 0.0;
            const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
            if (ec != std::errc() || ptr != number.data() + number.size()) return false;
            const double k = std::round(v * 24.0);
            if (std::fabs(v * 24.0 - k) > 1e-3 || k > 240.0) return false;
            out += std::to_string(static_cast<int>(k)) + "/24";
        }
        i = j;
    }
    return true;
}

// One symmetry operation as SHELX's SYMM or a CIF's operation item writes it
// ("-X, 0.5+Y, -Z", "x+1/2, -y, z"), its translation wrapped into [0, 1); false when
// it does not read or its rotation is no lattice's (determinant +-1). gemmi's reader
// throws on what it cannot read: the caller catches.
bool lattice_operation(const std::string& text, gemmi::Op& op) {
    std::string triplet;
    if (!fractional_triplet(text, triplet)) return false;
    op = gemmi::parse_triplet(triplet);
    // A rotation of a lattice has determinant +-1 (times DEN^3 here).
    constexpr int kDet = gemmi::Op::DEN * gemmi::Op::DEN * gemmi::Op::DEN;
    if (op.det_rot() != kDet && op.det_rot() != -kDet) return false;
    op = op.wrap();
    return true;
}

}  // namespace

std::string space_group_of_operations(const std::vector<std::string>& operations) {
    if (operations.empty() || operations.size() > kMaxSymm) return {};
    try {
        std::vector<gemmi::Op> ops;
        for (const std::string& text : operations) {
            gemmi::Op op;
            if (!lattice_operation(text, op)) return {};
            ops.push_back(op);
        }
        // The list holds the centring translations as operations of their own (x+1/2,
        // y+1/2, z beside x, y, z): gemmi parts them from the rotations. The zero
        // translation is a centring vector of every group, listed or not.
        gemmi::GroupOps group = gemmi::split_centering_vectors(ops);
        const gemmi::Op::Tran zero{0, 0, 0};
        if (std::find(group.cen_ops.begin(), group.cen_ops.end(), zero) == group.cen_ops.end())
            group.cen_ops.insert(group.cen_ops.begin(), zero);
        const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_ops(group);
        return sg != nullptr ? sg->xhm() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

CellFileKind cell_file_kind(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return CellFileKind::None;
    const std::string extension = lower(name.substr(dot + 1));
    if (extension == "ins" || extension == "res") return CellFileKind::Shelx;
    if (extension == "cif") return CellFileKind::Cif;
    return CellFileKind::None;
}

std::string shelx_space_group(std::string_view text) {
    int latt = 1;
    std::vector<std::string> symm;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::string line(next_line(rest));
        if (const auto bang = line.find('!'); bang != std::string::npos) line.erase(bang);
        std::replace(line.begin(), line.end(), '\t', ' ');
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const auto end = line.find(' ', first);
        const std::string word = lower(line.substr(first, end == std::string::npos ? std::string::npos : end - first));
        const std::string args = end == std::string::npos ? std::string() : line.substr(end + 1);
        if (word == "latt") {
            std::istringstream in(args);
            if (!(in >> latt)) return {};
        } else if (word == "symm") {
            if (symm.size() == kMaxSymm) return {};
            symm.push_back(args);
        }
    }
    static constexpr char kCentring[8] = {0, 'P', 'I', 'R', 'F', 'A', 'B', 'C'};
    if (latt == 0 || latt < -7 || latt > 7) return {};
    try {
        gemmi::GroupOps ops;
        ops.sym_ops.push_back(gemmi::Op::identity());
        for (const std::string& s : symm) {
            gemmi::Op op;
            if (!lattice_operation(s, op)) return {};
            ops.sym_ops.push_back(op);
        }
        if (latt > 0) {
            const std::size_t n = ops.sym_ops.size();
            for (std::size_t i = 0; i < n; ++i) {
                const gemmi::Op& op = ops.sym_ops[i];
                gemmi::Op inv{op.negated_rot(), {-op.tran[0], -op.tran[1], -op.tran[2]}};
                ops.sym_ops.push_back(inv.wrap());
            }
        }
        ops.cen_ops = gemmi::centring_vectors(kCentring[latt < 0 ? -latt : latt]);
        const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_ops(ops);
        return sg != nullptr ? sg->xhm() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

int shelx_hklf(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        std::string line(next_line(rest));
        if (const auto bang = line.find('!'); bang != std::string::npos) line.erase(bang);
        std::replace(line.begin(), line.end(), '\t', ' ');
        std::istringstream in(line);
        std::string word;
        if (!(in >> word) || lower(word) != "hklf") continue;
        int n = 0;
        if (!(in >> n)) return 0;
        n = n < 0 ? -n : n;
        return n == 4 || n == 5 ? n : 0;
    }
    return 0;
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
    c.space_group = shelx_space_group(text);
    c.hklf = shelx_hklf(text);
    out = c;
    return true;
}

namespace {

// A byte count in decimal.
std::string decimal(std::int64_t n) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    return std::string(digits, ec == std::errc() ? end : digits);
}

}  // namespace

bool read_bounded(const std::string& path, std::string& text, std::string& why, std::optional<FileId>* id,
                  const char* kind) {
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
    const auto too_large = [&why, kind](std::int64_t size) {
        why = "is " + decimal(size) + " bytes long, more than the 64 MiB " + kind + " may have";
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

bool read_cell_file(const std::string& path, CellFromFile& out, std::string& why, std::optional<FileId>* id) {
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
