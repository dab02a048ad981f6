// The cell readers on any bytes, as a SHELX instruction file and as a CIF: no crash;
// a cell taken is one a crystal can have (finite edges above 0, finite angles
// strictly between 0 and 180 degrees, a finite wavelength above 0 when one is
// given); a refusal gives a reason and leaves the caller's cell as it was, a cell
// taken leaves the caller's reason as it was; a space group taken is one of gemmi's
// tables. Line ends and a leading byte-order mark change nothing: the same bytes
// with every line end made LF (a run of CRs, optionally followed by LF, is one line
// end), or with a byte-order mark put before them, give the same answer, cell,
// space group and reason.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <gemmi/symmetry.hpp>

#include "formats/cell_file.hpp"
#include "fuzz_support.hpp"

namespace {

using zen::CellFromFile;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Answer {
    bool ok = false;
    CellFromFile cell;
    std::string why;
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const Answer& a, const Answer& b) {
    if (a.ok != b.ok || a.why != b.why || a.cell.has_wavelength != b.cell.has_wavelength ||
        a.cell.space_group != b.cell.space_group || !same_bits(a.cell.wavelength, b.cell.wavelength))
        return false;
    for (std::size_t i = 0; i < 6; ++i)
        if (!same_bits(a.cell.cell[i], b.cell.cell[i])) return false;
    return true;
}

// One reader on `text`, with the properties every answer has.
template <class Read>
Answer answer(std::string_view text, Read read) {
    // Sentinels the reader must leave alone: the cell on a refusal, the reason on success.
    CellFromFile sentinel;
    sentinel.cell = {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f};
    sentinel.has_wavelength = true;
    sentinel.wavelength = -7.0f;
    const std::string untouched = "untouched";
    Answer a;
    a.cell = sentinel;
    a.why = untouched;
    a.ok = read(text, a.cell, a.why);
    if (a.ok) {
        if (a.why != untouched) zen::fuzz::fail("a cell taken changed the reason", a.why);
        for (std::size_t i = 0; i < 3; ++i)
            if (!std::isfinite(a.cell.cell[i]) || !(a.cell.cell[i] > 0.0f)) zen::fuzz::fail("an edge not above 0");
        for (std::size_t i = 3; i < 6; ++i)
            if (!std::isfinite(a.cell.cell[i]) || !(a.cell.cell[i] > 0.0f && a.cell.cell[i] < 180.0f))
                zen::fuzz::fail("an angle not strictly between 0 and 180");
        if (a.cell.has_wavelength && (!std::isfinite(a.cell.wavelength) || !(a.cell.wavelength > 0.0f)))
            zen::fuzz::fail("a wavelength not above 0");
        if (!a.cell.space_group.empty() && gemmi::find_spacegroup_by_name(a.cell.space_group) == nullptr)
            zen::fuzz::fail("a space group that names no group", a.cell.space_group);
    } else {
        if (a.why.empty() || a.why == untouched) zen::fuzz::fail("a refusal without its reason");
        if (!same(Answer{false, a.cell, {}}, Answer{false, sentinel, {}}))
            zen::fuzz::fail("a refusal changed the cell");
        a.cell = {};
    }
    return a;
}

// The text with each line end (LF, CR LF, or a run of CRs optionally followed by LF)
// made one LF.
std::string lf_ended(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r') {
            while (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
            out += '\n';
        } else {
            out += text[i++];
        }
    }
    return out;
}

template <class Read>
void check(std::string_view bytes, Read read, const char* reader) {
    const Answer a = answer(bytes, read);
    if (!same(answer(lf_ended(bytes), read), a)) zen::fuzz::fail("line ends changed the answer of", reader);
    if (bytes.substr(0, kBom.size()) != kBom && !same(answer(std::string(kBom) + std::string(bytes), read), a))
        zen::fuzz::fail("a byte-order mark changed the answer of", reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(
        bytes, [](std::string_view t, CellFromFile& c, std::string& why) { return zen::read_shelx_cell(t, c, why); },
        "read_shelx_cell");
    check(
        bytes,
        [](std::string_view t, CellFromFile& c, std::string& why) { return zen::read_cif_cell(t, "fuzz.cif", c, why); },
        "read_cif_cell");
    return 0;
}
