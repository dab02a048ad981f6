// XDS_ASCII.HKL, the reflection file of XDS (CORRECT, XSCALE), and INTEGRATE.HKL,
// the file of its integration step: a header of '!' lines (keyword=value) closed by
// !END_OF_HEADER, one record per line of whitespace-separated numbers, and
// !END_OF_DATA. XDS_ASCII names its columns in !ITEM_name=n lines; INTEGRATE.HKL
// lists its items in order on a header line of comma-separated names
// (!H,K,L,IOBS,SIGMA,XCAL,YCAL,ZCAL,...), continued on the next '!' lines while a
// line ends in a comma. A restricted copy keeps every byte of the file but the lines
// of the dropped records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.hpp"

namespace zen {

// The first line of an XDS_ASCII file starts with this; that of INTEGRATE.HKL with
// the second.
inline constexpr std::string_view kXdsAsciiFormat = "!FORMAT=XDS_ASCII";
inline constexpr std::string_view kIntegrateHklFormat = "!OUTPUT_FILE=INTEGRATE.HKL";

// Whether the first bytes of a file are those of an XDS_ASCII file or of
// INTEGRATE.HKL (both read by read_xds_ascii).
bool is_xds_ascii(std::string_view head);

enum class XdsKind : std::uint8_t { Ascii, Integrate };

// The columns of a record's items, from 1; 0 for an item the header does not name.
// x, y, z: the spot's position on the detector (pixels) and in the frame
// coordinate: XD, YD, ZD of XDS_ASCII, the calculated XCAL, YCAL, ZCAL of
// INTEGRATE.HKL.
struct XdsColumns {
    int h = 1, k = 2, l = 3, iobs = 4, sigma = 5;
    int x = 0, y = 0, z = 0;
    int items = 0;  // NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD, or the names listed (0: not given)
};

struct XdsRecord {
    Miller IH{};
    float iobs = 0.0f;      // the intensity, as F^2
    float sigma = 0.0f;     // its standard uncertainty (negative: XDS marks the record as a misfit)
    std::size_t begin = 0;  // the record's line in the text, [begin, end) with its line end
    std::size_t end = 0;
    std::int64_t line = 0;  // its line number, from 1
};

struct XdsAsciiFile {
    XdsKind kind = XdsKind::Ascii;
    XdsColumns columns;
    int segments = 0;             // !SEGMENT= lines: the detector's parts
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

// One keyword of a header line and the words after it up to the next keyword:
// "!UNIT_CELL_CONSTANTS=  78.3 78.3 37.1 90 90 90" gives UNIT_CELL_CONSTANTS and six
// words; "!NX= 1475 NY= 1679" gives NX and NY with a word each.
struct XdsKeyword {
    std::string_view name;
    std::vector<std::string_view> values;
};
void xds_header_keywords(std::string_view line, std::vector<XdsKeyword>& out);

// The whitespace-separated words of a line (its line end excluded).
void xds_words(std::string_view line, std::vector<std::string_view>& words);

// Reads the header and every record. False with the fault when the first line is
// neither an XDS_ASCII format line nor INTEGRATE.HKL's, the header has no !END_OF_HEADER (or a line that is
// not a '!' line comes before it), a header value does not read, a record has fewer
// numbers than NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD (or the items listed) or than
// the columns named need, or one of its indices, its
// intensity or sigma does not read, or the file ends before !END_OF_DATA. Lines end
// as the records of the reflection files do: LF, CR LF, or a run of CRs optionally
// followed by LF.
bool read_xds_ascii(std::string_view text, XdsAsciiFile& out, XdsFault& fault);

// The file with only the records whose `kept` flag is set (kept.size() ==
// records.size()): every other byte (the header, blank and '!' lines, !END_OF_DATA
// and whatever follows it) as it was.
std::string xds_ascii_kept(std::string_view text, const XdsAsciiFile& file, const std::vector<std::uint8_t>& kept);

}  // namespace zen

namespace zen {

// A number written again multiplied by `factor`, in the form of `word`: fixed with
// the same decimals ("1386.2", "-12."), or with an exponent ("0.1087E+03",
// "1.087e+02") with the same significant digits, the same form of mantissa, the
// exponent's case, sign and at least its digits; correctly rounded (std::to_chars).
// False when `word` is not a number in one of these forms.
bool xds_rescaled_number(std::string_view word, double factor, std::string& out);

// The file with every record's IOBS and SIGMA multiplied by its `factors[i]`
// (factors.size() == records.size()); a record whose factor is 0 loses its line.
// Each number is written as xds_rescaled_number writes it, right-aligned where the
// old one ended, taking blanks before it when it is longer (one blank is always
// left between two numbers); every other byte of the line stays. A record whose
// new number does not fit so, or whose value does not read in one of those forms,
// loses its line too: its factor is set to 0 and counted in `unwritten`. The header,
// the '!' lines among the records and all after !END_OF_DATA are kept as they are.
std::string xds_ascii_scaled(std::string_view text, const XdsAsciiFile& file, std::vector<double>& factors,
                             std::int64_t& unwritten);

}  // namespace zen
