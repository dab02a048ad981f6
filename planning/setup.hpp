// What a planning calculation is asked: the cell, the radiation, the opening, the
// group, the resolution; and the number options that give it.
#pragma once

#include <array>
#include <limits>
#include <string>

#include "planning/error.hpp"

namespace zen::plan {

// The defaults of a planning request, in one place for both programs.
inline constexpr int kDefaultShells = 10;    // resolution shells of equal reciprocal volume
inline constexpr int kDefaultMaxIndex = 3;   // largest index of the ranked faces and directions
inline constexpr int kDefaultTop = 10;       // how many of each the ranking lists
inline constexpr double kDefaultStep = 2.0;  // grid step of the map, degrees
inline constexpr const char* kDefaultSpaceGroup = "P1";

struct PlanSetup {
    std::array<float, 6> cell{5.0f, 5.0f, 5.0f, 90.0f, 90.0f, 90.0f};
    float wave = 0.7093f;
    float psimax = 40.0f;
    // The two seats' own openings when they differ (NaN: as psimax); see SidesGroup.
    float psimax_source = std::numeric_limits<float>::quiet_NaN();
    float psimax_detector = std::numeric_limits<float>::quiet_NaN();
    std::string space_group = kDefaultSpaceGroup;
    float dmin = 0.0f;  // 0: the cell's own limit, wave / (2 sin psimax)
    bool friedel_merge = true;
    int shells = kDefaultShells;
};

// d_min of the cell's opening: nothing beyond lambda / (2 sin Psi max) is accessible.
float cell_dmin(float wave, float psimax);
// The openings in force, and whether they differ (then n and -n can differ).
inline float source_opening(const PlanSetup& s) {
    return s.psimax_source == s.psimax_source ? s.psimax_source : s.psimax;
}
inline float detector_opening(const PlanSetup& s) {
    return s.psimax_detector == s.psimax_detector ? s.psimax_detector : s.psimax;
}
inline bool two_openings(const PlanSetup& s) { return source_opening(s) != detector_opening(s); }
// Two openings make the test for h at the axis -n the test for -h at n (c changes
// sign, theta stays), so a single axis reaches the same number of unique reflections
// at n and at -n: h -> -h maps the orbits one to one (Friedel mates merged, each orbit
// onto itself). The maps and the ranked faces keep the Laue class's directions. What
// the sense changes is which reflections are reached: the observed ones of a data set,
// and the union of several loadings with Friedel mates kept apart; those are taken for
// the axes as given.
// The d_min of a set-up: its own, or the cell's limit. With two openings 2 theta reaches
// at most their sum, so theta max is their mean (Psi max itself, bit for bit, with one).
float setup_dmin(const PlanSetup& s);

// The largest spacing d among the reflections of the cell that the space group allows:
// a d_min above it leaves the sphere empty. Infinity when the cell's metric cannot be
// formed (the sphere then refuses the cell) or the search would be too long (a cell
// more than 4000 times longer along one edge than its widest allowed spacing). Throws
// PlanError for an unknown space group.
float largest_spacing(const PlanSetup& setup);

// The number options of the planning commands, read and checked as the commands do;
// each throws PlanError naming the option. A number is read whole, correctly rounded
// (std::from_chars) and finite.
double number_option(const std::string& text, const char* name);
// --dmin D, or --stol S as d_min = 1 / (2 S): positive, and a normal single-precision
// number once rounded (1e-50 would round to 0, which means the cell's own limit).
float dmin_option(const std::string& text);
// The same for a d_min given under another name (the Plan window's field).
float dmin_value(const std::string& text, const char* name);
float stol_option(const std::string& text);
// d_min must leave a reflection in the sphere; `option` and `text` name the option it
// came from (nullptr for the cell's own limit, setup.dmin 0), and `advice` says, in the
// front end's words, what to give instead when the cell's own limit leaves none.
inline constexpr char kDminAdvice[] = "give --dmin or a larger --psimax";
void check_dmin_reaches(const PlanSetup& setup, const char* option, const std::string& text,
                        const char* advice = kDminAdvice);
// --tilt: the misalignment cone's half angle, kMinTilt to 45 degrees. Below kMinTilt
// the cone's solid-angle weights 1 - cos(t) lose their digits in double precision.
inline constexpr double kMinTilt = 0.01;
double tilt_option(const std::string& text);
// The same for a cone given under another name (the Plan window's field).
double tilt_value(const std::string& text, const char* name);

}  // namespace zen::plan
