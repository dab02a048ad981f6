// The cell's description file: one "key = value" a line, "#" starts a comment.
//
//   psimax_source = 38        # half opening of the source-side seat, degrees
//   psimax_detector = 35      # detector side
//   anvil_source = 1.6        # anvil thickness, mm (diamond); or "MATERIAL T [DENSITY]"
//   anvil_detector = 1.6
//   gasket_diameter = 250     # gasket hole, micrometres
//   gasket_thickness = 80
//   seat_source = opaque      # or "MATERIAL T [DENSITY]": material, thickness in mm,
//   seat_detector = Be 2.0    #   density in g/cm^3 (default: the material's own)
//   crystal_radius = 40       # the crystal as a cylinder centred in the gasket's
//   crystal_height = 30       #   hole, micrometres (absorption correction)
//   diamond_source = 1 0 0 12.5    # an anvil as a crystal: the diamond direction
//   diamond_detector = 1 0 0 40    #   [H K L] along the load axis, its azimuth RHO
//   dip_dmin = 0.8            # the least d of a diamond reflection that dips, A
//   dip_width = 0.2           # a record within this of a Bragg angle is dipped, deg
//
// Every key is optional and may be given once. Blanks and tabs around keys, "=" and
// values are free; a material is an element symbol or a chemical formula ("Be",
// "BN", "Al2O3"). The gasket needs both of its keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cell/cell_description.hpp"

namespace zen {

struct FileId;

// Reads `text` (named `name` in messages) into `out`, which is replaced whole.
// False with "NAME:LINE: reason" in `why` for an unknown key, a key given twice, a
// line without "=", a value without a number (or with more than its numbers), a
// negative thickness or diameter, a density not above 0, an opening outside
// (0, 90] degrees, a material that is no formula, an anvil's orientation that is
// not three integers (not all zero) and a number, a dip_dmin not above 0, a
// dip_width outside (0, 90) degrees, or half a gasket or crystal, or a crystal larger than
// the gasket's hole (the line is the key given). `out` is untouched on a refusal. A byte-order mark first is skipped;
// lines end at LF, CR LF or a run of CRs.
bool parse_cell_description(std::string_view text, const std::string& name, CellDescription& out, std::string& why);

// The same from a file (a regular file of at most 64 MiB); `id` receives the identity
// of the file opened. A file that cannot be read is "NAME: reason".
bool read_cell_description(const std::string& path, CellDescription& out, std::string& why,
                           std::optional<FileId>* id = nullptr);

}  // namespace zen
