// The cell as it is built: the openings of its two seats, its anvils, its seats and
// its gasket, as a user describes them in a small "key = value" file kept beside the
// data (formats/cell_description_file.hpp reads it).
//
// The sides are named from the beam: the incident beam enters through the
// source-side anvil and seat, the diffracted beam leaves through the detector-side
// ones. The load axis points from the source-side anvil to the detector-side anvil,
// along the beam when the cell faces the source square on.
//
// Every part is optional: a part not described keeps the meaning it has without a
// description (the run's Psi max for an opening, no gasket, an opaque seat). The
// absorption of the anvils and seats is worked out from the plates' materials and
// thicknesses; the opening decides which beams pass at all.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace zen {

// A flat plate of one material normal to the load axis: an anvil, or a seat that
// X-rays cross (a seat is then a plate with a conical hole of its side's opening).
struct Plate {
    std::string material;           // element symbol or chemical formula as written: "C", "Be", "BN"
    double thickness_mm = 0.0;      // >= 0
    std::optional<double> density;  // g/cm^3 (> 0); none: the material's usual density
};

// The anvils are diamond unless the description names another material.
inline constexpr const char* kAnvilMaterial = "C";

// What a cell's parts can measure: plates (anvils, seats) below a metre in mm, the
// gasket and the crystal below a metre in micrometres, densities below 100 g/cm^3
// (osmium, the densest element, is 22.6). Beyond these a value is a typing error,
// and products of such sizes overflow the geometry.
inline constexpr double kPlateLimitMm = 1000.0;
inline constexpr double kPartLimitUm = 1e6;
inline constexpr double kDensityLimit = 100.0;

// A diamond anvil's orientation as a crystal (cell/anvil_dips.hpp gives the
// convention): the diamond direction [H K L] along the load axis and its azimuth RHO
// about the axis.
struct DiamondOrientation {
    std::array<int, 3> hkl{};  // not all zero
    double rho_deg = 0.0;
};

// The diamond reflections that dip: d >= kDipDminDefault unless the description says.
inline constexpr double kDipDminDefault = 0.8;
// A record is dipped when a diamond reflection lies within this of its Bragg angle
// (degrees) unless the description says. The beam's divergence (a laboratory
// source's some tenths of a degree, less at a synchrotron) and the anvil's mosaic
// (a few hundredths for a gem diamond) widen the diamond's condition, and a sample
// reflection is integrated over its own rocking width (some tenths of a degree about
// the record's beams): 0.2 degrees each side of the record's beams catches the
// diamond reflections met within the frames integrated into it and not those far
// from them.
inline constexpr double kDipWidthDeg = 0.2;

struct CellSide {
    std::optional<float> psimax;                // half opening of the seat, degrees, in (0, 90]
    std::optional<Plate> anvil;                 // none: not described
    std::optional<Plate> seat;                  // none: opaque (a beam outside the opening is blocked)
    std::optional<DiamondOrientation> diamond;  // none: the anvil's reflections are not considered
};

// The gasket's hole. A point crystal at the hole's centre sees out of the hole
// along a beam at angle alpha to the axis while tan(alpha) <= D / H; beyond that the
// beam runs into the hole's wall.
struct Gasket {
    double diameter_um = 0.0;   // D, micrometres, > 0
    double thickness_um = 0.0;  // H, micrometres, >= 0
};

// The crystal as the absorption correction sees it: a cylinder of radius r and
// height h standing centred in the gasket's hole, its axis along the load axis.
// None: a point at the hole's centre.
struct Crystal {
    double radius_um = 0.0;  // r, micrometres, > 0
    double height_um = 0.0;  // h, micrometres, > 0
};

struct CellDescription {
    CellSide source;
    CellSide detector;
    std::optional<Gasket> gasket;
    std::optional<Crystal> crystal;
    std::optional<double> dip_dmin;   // Angstrom, > 0; none: kDipDminDefault
    std::optional<double> dip_width;  // degrees, in (0, 90); none: kDipWidthDeg
};

}  // namespace zen
