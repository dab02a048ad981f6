// The readers of other programs' reflection files on any bytes: XDS_ASCII, MTZ and
// a CIF with reflections. No crash, no unbounded allocation; a refusal gives its
// reason. What is read is written back with nothing lost:
// - XDS_ASCII: every record lies in the data, in order; the copy with every record
//   kept is the file itself, and a copy with every other record kept reads back as
//   exactly those records.
// - MTZ: the copy with every row kept reads back with the same rows and values.
// - CIF: the reflections lie in the text; the copy with every reflection kept is
//   again a CIF with the same reflections.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/mtz_beams.hpp"
#include "formats/mtz_file.hpp"
#include "formats/xds_ascii.hpp"
#include "formats/xds_beams.hpp"
#include "fuzz_support.hpp"
#include "run/reflection_inputs.hpp"

namespace {

using namespace zen;

bool same_indices(const std::vector<XdsRecord>& a, const std::vector<const XdsRecord*>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].IH != b[i]->IH) return false;
    return true;
}

// The same floats, bit for bit (a missing value, NaN, equals itself).
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void check_xds(std::string_view text) {
    XdsAsciiFile file;
    XdsFault fault;
    if (!read_xds_ascii(text, file, fault)) {
        if (fault.why.empty()) fuzz::fail("an XDS_ASCII refusal without its reason");
        return;
    }
    if (file.data_begin > file.data_end || file.data_end > text.size())
        fuzz::fail("the data of an XDS_ASCII file lie outside it");
    std::size_t at = file.data_begin;
    std::int64_t line = 0;
    for (const XdsRecord& r : file.records) {
        if (r.begin < at || r.end <= r.begin || r.end > file.data_end || r.line <= line)
            fuzz::fail("an XDS_ASCII record out of place");
        at = r.end;
        line = r.line;
    }
    const std::vector<std::uint8_t> all(file.records.size(), 1);
    if (xds_ascii_kept(text, file, all) != text) fuzz::fail("the XDS_ASCII copy keeping every record differs");
    std::vector<std::uint8_t> some(file.records.size(), 0);
    std::vector<const XdsRecord*> expected;
    for (std::size_t i = 0; i < some.size(); i += 2) {
        some[i] = 1;
        expected.push_back(&file.records[i]);
    }
    const std::string copy = xds_ascii_kept(text, file, some);
    XdsAsciiFile again;
    if (!read_xds_ascii(copy, again, fault)) fuzz::fail("an XDS_ASCII copy does not read", fault.why);
    if (!same_indices(again.records, expected)) fuzz::fail("an XDS_ASCII copy holds other records");
    // The beams from the header: a refusal says why, and every record has its beams.
    XdsMeasured beams;
    if (!xds_measured_beams(text, file, BeamFrame({10.0f, 11.0f, 12.0f, 90.0f, 95.0f, 90.0f}, 0.5f), beams, fault)) {
        if (fault.why.empty()) fuzz::fail("an XDS beams refusal without its reason");
    } else if (beams.beams.size() != file.records.size()) {
        fuzz::fail("the XDS beams are not one per record");
    }
    // The records scaled: the copy reads back with the records it kept.
    std::vector<double> factors(file.records.size(), 2.0);
    std::int64_t unwritten = 0;
    const std::string scaled = xds_ascii_scaled(text, file, factors, unwritten);
    XdsAsciiFile back;
    if (!read_xds_ascii(scaled, back, fault)) fuzz::fail("a scaled XDS copy does not read", fault.why);
    if (static_cast<std::int64_t>(back.records.size()) + unwritten != static_cast<std::int64_t>(file.records.size()))
        fuzz::fail("a scaled XDS copy lost records it did not count");
}

void check_mtz(std::string_view bytes) {
    const int fd = fuzz::memory_file(bytes);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    MtzFile mtz;
    std::string why;
    const bool ok = mtz.read(path, why);
    ::close(fd);
    if (!ok) {
        if (why.empty()) fuzz::fail("an MTZ refusal without its reason");
        return;
    }
    const MtzRows rows = mtz.rows();
    // The beams from whatever batch headers and rows the file holds: a reason when
    // it refuses them, finite unit beams for every row when not.
    MtzBeams beams;
    if (!mtz_beams(rows, beams, why)) {
        if (why.empty()) fuzz::fail("a refusal of an MTZ file's beams without its reason");
    } else {
        if (beams.beams.size() != rows.measured.size()) fuzz::fail("MTZ beams for another number of rows");
        for (const MeasuredBeams& b : beams.beams)
            if (!(std::fabs(dot(b.s0, b.s0) - 1.0) < 1e-9) || !(std::fabs(dot(b.s1, b.s1) - 1.0) < 1e-9))
                fuzz::fail("an MTZ row's beams are not unit vectors");
    }
    std::string copy;
    if (!mtz.write_kept(std::vector<std::uint8_t>(rows.measured.size(), 1), copy, why)) return;
    const int fd2 = fuzz::memory_file(copy);
    MtzFile again;
    const bool read_again = again.read("/proc/self/fd/" + std::to_string(fd2), why);
    ::close(fd2);
    if (!read_again) fuzz::fail("the MTZ copy keeping every row does not read", why);
    const MtzRows& b = again.rows();
    if (b.measured != rows.measured) fuzz::fail("the MTZ copy keeping every row reads back other indices");
    if (b.unmerged != rows.unmerged) fuzz::fail("the MTZ copy keeping every row reads back merged otherwise");
    if (b.value_labels != rows.value_labels || !same_bits(b.fsq, rows.fsq) || !same_bits(b.sigma, rows.sigma))
        fuzz::fail("the MTZ copy keeping every row reads back other values");
    // The cell and wavelength are header text, which the format keeps to four and five
    // decimals (DCELL, DWAVEL): a damaged record with more is not compared.
}

void check_cif(std::string_view text) {
    CifInput cif;
    std::string why;
    if (!prepare_cif_input(std::string(text), "fuzz.cif", "", true, cif, why)) {
        if (why.empty()) fuzz::fail("a CIF refusal without its reason");
        return;
    }
    if (!cif.rb.loop && (cif.span.begin > cif.span.end || cif.span.end > cif.text.size()))
        fuzz::fail("the reflections of a CIF lie outside it");
    const std::string records(cif.records());
    bool checksum_removed = false;
    const std::string copy = cif_with_kept(cif, records, checksum_removed);
    CifInput again;
    if (!prepare_cif_input(copy, "copy.cif", cif.rb.block, true, again, why))
        fuzz::fail("the CIF copy keeping every reflection does not read", why);
    if (again.rb.loop != cif.rb.loop || (!cif.rb.loop && again.records() != cif.records()) ||
        (cif.rb.loop && again.rb.rows.size() != cif.rb.rows.size()))
        fuzz::fail("the CIF copy keeping every reflection holds other reflections");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Each reader where the program would use it: a file is one of these by its
    // first bytes (a CIF by its first data_ line, which the reader itself checks).
    if (is_xds_ascii(bytes))
        check_xds(bytes);
    else if (is_mtz(bytes))
        check_mtz(bytes);
    else
        check_cif(bytes);
    return 0;
}
