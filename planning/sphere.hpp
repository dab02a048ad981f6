// Experiment planning: how complete the data of a crystal in a diamond-anvil cell can
// be, for one load axis, over every load-axis direction, and for several loadings.
//
// A unique reflection is one orbit of the crystal's Laue group (or of its point group
// when Friedel mates are kept apart) among the reflections with d >= d_min that the
// space group does not forbid. It counts as accessible when at least one member of its
// orbit passes CHECK_ACCESS for the axis: the single-precision test of the restriction
// pass itself, so that these counts and a generated, merged set always agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "planning/setup.hpp"
#include "planning/space_group.hpp"
#include "state/run_state.hpp"

namespace zen::plan {

// The set-up's values as the sphere needs them: finite, in range, a lattice (the
// restriction run's check), and a metric tensor that is not singular (kPlanSingular).
Status setup_status(const PlanSetup& setup);

// The index range the sphere walks, |h_i| <= |a_i| / d_min + 1, from the direct
// metric tensor G (column order); false beyond 4000 in any index (kIndexRangeRefusal).
bool index_ranges(const std::array<float, 9>& G, float dmin, Miller& hmax);
inline constexpr const char* kIndexRangeRefusal = "d_min is too small for this cell: the index range exceeds 4000";

// One reflection class with an absence condition of the group (0k0, h0l, ...): its
// unique reflections in the sphere, the forbidden ones included (seeing them absent is
// what tells the group), each with every member of its orbit.
struct ReflectionClass {
    std::string name;
    std::vector<Miller> members;
    std::vector<std::uint32_t> first{0};
};

// The unique reflections with their orbits, and what the counts are made of.
class Sphere {
public:
    // Throws PlanError for a refused value (cell, wavelength, Psi max, d_min, group);
    // a request that passed check_request has none. With `cancel` set the walk stops
    // early and the sphere is incomplete.
    explicit Sphere(const PlanSetup& setup, const CancelFlag* cancel = nullptr);

    const PlanSetup& setup() const { return setup_; }
    const RunState& state() const { return st_; }  // G, GSTAR, WAVE, PSIMAX
    const SpaceGroup& group() const { return group_; }
    float dmin() const { return dmin_; }
    std::size_t unique() const { return first_.size() - 1; }

    // Members of orbit i: members()[first()[i] .. first()[i+1]). With Friedel mates
    // merged, only one of each pair +h/-h is held and mate()[m] says that -h belongs too.
    const std::vector<Miller>& members() const { return members_; }
    const std::vector<std::uint32_t>& first() const { return first_; }
    const std::vector<std::uint8_t>& mate() const { return mate_; }
    const std::vector<float>& member_d() const { return d_; }

    // Resolution shells: equal reciprocal volume from 0 to 1/d_min^3.
    int shell_of_orbit(std::size_t i) const { return shell_[i]; }
    double shell_dmax(int s) const;  // the largest d of the shell's range (shell 0: the largest d present)
    double shell_dmin(int s) const;

    const std::vector<ReflectionClass>& classes() const { return classes_; }
    // The orbit holding h, or -1 when h is not in the sphere (beyond d_min, absent, 0 0 0).
    std::int64_t find(const Miller& h) const;

private:
    PlanSetup setup_;
    RunState st_;
    SpaceGroup group_;
    float dmin_ = 0.0f;
    std::vector<std::array<int, 9>> rot_;
    std::vector<Miller> members_;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint8_t> mate_;
    std::vector<float> d_;
    std::vector<std::uint8_t> shell_;
    double dmax_present_ = 0.0;
    std::vector<ReflectionClass> classes_;
    std::vector<std::uint64_t> keys_;  // packed canonical h of each orbit, ascending

    Miller canonical(const Miller& h) const;
    // The constructor's steps: room for the expected number of orbits, and one
    // allowed orbit of the walk with its members, mates, spacings, key and shell.
    void reserve_expected();
    void add_orbit(const Miller& hkl, float d, const std::vector<Miller>& images);
};

}  // namespace zen::plan
