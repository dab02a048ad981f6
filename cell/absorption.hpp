// Absorption by the cell, per reflection, from the beams as they were measured.
//
// The cell seen from the crystal: the incident beam s0 comes through the
// source-side anvil (and, outside the seat's opening, the seat behind it), the
// diffracted beam s1 leaves through the detector-side ones; both cross the gasket's
// hole on their way. With n the load axis (from the source-side anvil to the
// detector-side one), alpha_in is the angle between s0 and n and alpha_out the
// angle between s1 and n.
//
//   anvil: a flat plate of thickness t normal to n: path t / cos(alpha)
//   seat:  a flat plate behind the anvil with a conical hole of the side's opening
//          Psi max: a beam with alpha >= Psi max crosses t_seat / cos(alpha); an
//          opaque seat blocks it instead
//   gasket: a hole of diameter D in a plate of thickness H; a point crystal at its
//          centre is shadowed when tan(alpha) > D / H; a crystal of finite size
//          contributes the part of its volume from which both beams leave the hole
//
//   T = exp(-sum mu_i L_i) * f_gasket,   T_ref = exp(-(mu_s t_s + mu_d t_d))
//
// T_ref is a beam pair along the axis through both anvils, so the correction
// T_ref / T of a reflection measured square on is 1. Lengths in mm, mu in 1/mm; all
// of it in double precision.
#pragma once

#include <optional>

#include "cell/beams.hpp"
#include "cell/cell_description.hpp"
#include "cell/openings.hpp"
#include "state/run_state.hpp"

#include <string>

namespace zen {

// One side of the cell as the correction needs it.
struct AbsorbingSide {
    double cos_opening = 0.0;  // cos(Psi max) of the side's seat
    double mu_anvil = 0.0;     // 1/mm
    double t_anvil = 0.0;      // mm
    bool seat_opaque = true;
    double mu_seat = 0.0;  // 1/mm, when the seat is a material
    double t_seat = 0.0;   // mm
};

// The largest correction T_ref / T applied by default. A record whose measured beams
// the cell all but blocked (a grazing path through a seat, a crystal nearly
// shadowed by the gasket) would be multiplied by a factor that no transmission
// measured to a few digits supports: it is left out, as a blocked record is.
inline constexpr double kDefaultMaxCorrection = 100.0;

struct AbsorptionModel {
    Vec3r axis{};  // unit, from the source-side anvil to the detector-side one
    AbsorbingSide source;
    AbsorbingSide detector;
    std::optional<Gasket> gasket;
    std::optional<Crystal> crystal;  // only with a gasket: a cylinder centred in the hole
    // Records whose T_ref / T exceeds this are left out as blocked by the cell (>= 1).
    double max_correction = kDefaultMaxCorrection;
};

struct Transmission {
    double T = 0.0;        // 0 when blocked
    double cos_in = 0.0;   // cos(alpha_in)
    double cos_out = 0.0;  // cos(alpha_out)
    BeamFate fate = BeamFate::Kept;
};

// The transmission of one reflection with measured beams s0, s1 (not necessarily of
// unit length: their directions count). A beam is blocked on its side when it does
// not reach the side's plates (alpha >= 90 degrees) or when it lies outside the
// opening of an opaque seat (cos alpha <= cos Psi max, the test restrict --beams
// makes); by the gasket as described above (for a finite crystal, when no part of it
// sees out along both beams). The reasons are tried in that order. A beam so close
// to its plates' plane that the transmission is below the smallest double is
// blocked on the side of the longer path.
Transmission transmission(const AbsorptionModel& m, const Vec3r& s0, const Vec3r& s1);

// T_ref = exp(-(mu_anvil t_anvil) of both sides).
double reference_transmission(const AbsorptionModel& m);

// The fraction of a cylinder (radius r, height h, centred in a hole of radius R in a
// plate of thickness H, its axis along the hole's) from which a ray of direction d0
// leaves through the plate's source-side face inside the hole and a ray of direction
// d1 through its detector-side face. Each direction is given by tan(alpha) and the
// unit direction of its part normal to the axis, (ex, ey) in one frame of that plane;
// d0 is the reversed incident beam's (it runs towards the source side). Exact to
// well below 1e-4: the disc slices are integrated exactly between the points where
// the circles meet, in the height between the heights where they touch.
struct SideRay {
    double tan_alpha = 0.0;
    double ex = 1.0;
    double ey = 0.0;
};
double gasket_fraction(double R, double H, double r, double h, const SideRay& to_source, const SideRay& to_detector);

}  // namespace zen

namespace zen {

// Overrides of the tabulated coefficients, 1/mm (both sides).
struct AttenuationOverrides {
    std::optional<double> mu_anvil;
    std::optional<double> mu_seat;
};

// The model of a run: its axis and openings (as restrict --beams takes them), the
// description's anvils, seats, gasket and crystal, and the coefficients of their
// materials at the run's wavelength (or the overrides). False with the reason in
// `why` when an anvil's thickness is not described, a material has no
// coefficient (unknown formula, no usual density and none given) or an override is
// not a finite number of at least 0. The largest correction is the default one.
bool absorption_model(const BeamFrame& frame, const RunState& st, const CellDescription& d,
                      const AttenuationOverrides& overrides, AbsorptionModel& m, std::string& why);

}  // namespace zen
