// XDS_ASCII.HKL, the reflection file of XDS (CORRECT, XSCALE): a header of '!'
// lines (keyword=value) closed by !END_OF_HEADER, one record per line of
// whitespace-separated numbers in the columns the header's !ITEM_name=n lines give,
// and !END_OF_DATA. A restricted copy keeps every byte of the file but the lines of
// the dropped records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.hpp"

namespace zen {

// The first line of an XDS_ASCII file starts with this.
inline constexpr std::string_view kXdsAsciiFormat = "!FORMAT=XDS_ASCII";

// Whether the first bytes of a file are those of an XDS_ASCII file.
bool is_xds_ascii(std::string_view head);

struct XdsRecord {
    Miller IH{};
    float iobs = 0.0f;      // the intensity, as F^2
    float sigma = 0.0f;     // its standard uncertainty (negative: XDS marks the record as a misfit)
    std::size_t begin = 0;  // the record's line in the text, [begin, end) with its line end
    std::size_t end = 0;
    std::int64_t line = 0;  // its line number, from 1
};

struct XdsAsciiFile {
    bool merged = false;          // MERGE=TRUE on the first line
    bool has_cell = false;        // UNIT_CELL_CONSTANTS= in the header
    std::array<float, 6> cell{};  // a b c in angstrom, alpha beta gamma in degrees
    bool has_wavelength = false;  // X-RAY_WAVELENGTH= (or one ISET's, when the file states only those)
    float wavelength = 0.0f;
    int space_group_number = 0;      // SPACE_GROUP_NUMBER=, 0 when absent
    std::size_t data_begin = 0;      // the first byte after the !END_OF_HEADER line
    std::size_t data_end = 0;        // the first byte of the !END_OF_DATA line
    std::vector<XdsRecord> records;  // in file order; blank and '!' lines between them are not records
};

// A damaged file: the line the reader stopped at (0 for the file as a whole) and why.
struct XdsFault {
    std::int64_t line = 0;
    std::string why;
};

// Reads the header and every record. False with the fault when the first line is
// not an XDS_ASCII format line, the header has no !END_OF_HEADER (or a line that is
// not a '!' line comes before it), a header value does not read, a record has fewer
// numbers than NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD or one of its indices, its
// intensity or sigma does not read, or the file ends before !END_OF_DATA. Lines end
// as the records of the reflection files do: LF, CR LF, or a run of CRs optionally
// followed by LF.
bool read_xds_ascii(std::string_view text, XdsAsciiFile& out, XdsFault& fault);

// The file with only the records whose `kept` flag is set (kept.size() ==
// records.size()): every other byte (the header, blank and '!' lines, !END_OF_DATA
// and whatever follows it) as it was.
std::string xds_ascii_kept(std::string_view text, const XdsAsciiFile& file, const std::vector<std::uint8_t>& kept);

}  // namespace zen
