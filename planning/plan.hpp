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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/run_state.hpp"

namespace zen::plan {

// A refused value: the message names it. The programs show it and end with status 2.
// A singular cell has status 3 and carries the refused determinant, so that a program
// can say it as the restriction run does.
class PlanError : public std::runtime_error {
public:
    explicit PlanError(const std::string& what, int status = 2, float determinant = 0.0f)
        : std::runtime_error(what), status_(status), determinant_(determinant) {}
    int status() const { return status_; }
    float determinant() const { return determinant_; }

private:
    int status_;
    float determinant_;
};

using Vec3f = std::array<float, 3>;
using Vec3d = std::array<double, 3>;

// A load axis: a direct-lattice vector [uvw] or the normal of the lattice plane (hkl).
struct Axis {
    bool reciprocal = false;
    Vec3f v{0.0f, 0.0f, 1.0f};
};

// "uvw:U,V,W" or "hkl:H,K,L" (the components free-form numbers). Throws PlanError.
Axis parse_axis(const std::string& text);
std::string axis_text(const Axis& axis);  // "[0 1 0]" or "(1 1 0)"

// The space group as the planner needs it (looked up in gemmi's tables).
class SpaceGroup {
public:
    // Hermann-Mauguin symbol ("P21/c", "P 1 21/c 1", "R-3c:H"), Hall symbol or number.
    // Throws PlanError for a symbol that names no space group.
    explicit SpaceGroup(const std::string& symbol);
    ~SpaceGroup();
    SpaceGroup(SpaceGroup&&) noexcept;
    SpaceGroup& operator=(SpaceGroup&&) noexcept;

    std::string name() const;      // "P 1 21/c 1"
    std::string laue() const;      // "2/m"
    std::string crystal_system() const;  // "monoclinic"
    bool absent(const Miller& h) const;
    bool absent_by_centring(const Miller& h) const;
    // Rotations acting on indices: the Laue group (merge) or the point group (Friedel
    // mates kept apart). Each as the 3x3 integer matrix R with h' = R h, row order.
    std::vector<std::array<int, 9>> hkl_rotations(bool friedel_merge) const;
    // The Laue group acting on direct-lattice vectors: [uvw]' = R [uvw], row order.
    std::vector<std::array<int, 9>> direct_rotations() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct PlanSetup {
    std::array<float, 6> cell{5.0f, 5.0f, 5.0f, 90.0f, 90.0f, 90.0f};
    float wave = 0.7093f;
    float psimax = 40.0f;
    std::string space_group = "P1";
    float dmin = 0.0f;  // 0: the cell's own limit, wave / (2 sin psimax)
    bool friedel_merge = true;
    int shells = 10;
};

// d_min of the cell's opening: nothing beyond lambda / (2 sin Psi max) is accessible.
float cell_dmin(float wave, float psimax);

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
float stol_option(const std::string& text);
// d_min must leave a reflection in the sphere; `option` and `text` name the option it
// came from (nullptr for the cell's own limit, setup.dmin 0).
void check_dmin_reaches(const PlanSetup& setup, const char* option, const std::string& text);
// --tilt: the misalignment cone's half angle, kMinTilt to 45 degrees. Below kMinTilt
// the cone's solid-angle weights 1 - cos(t) lose their digits in double precision.
inline constexpr double kMinTilt = 0.01;
double tilt_option(const std::string& text);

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
    // Throws PlanError for a refused value (cell, wavelength, Psi max, d_min, group).
    explicit Sphere(const PlanSetup& setup);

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
};

// Which orbits are accessible for one axis. The test of every member is CHECK_ACCESS,
// either directly or through a per-reflection bound that decides only where it is
// certain (see engine.cpp).
class Engine {
public:
    explicit Engine(const Sphere& sphere);
    const Sphere& sphere() const { return sphere_; }

    // Per orbit 1 when accessible for the axis (flags sized unique()).
    void flags(const Axis& axis, std::vector<std::uint8_t>& out) const;
    // The number of accessible orbits; those with skip[i] != 0 are not counted.
    std::size_t count(const Axis& axis, const std::uint8_t* skip = nullptr) const;

    // The same, member by member through CHECK_ACCESS alone (for checking the bound).
    std::size_t count_exact(const Axis& axis) const;

private:
    const Sphere& sphere_;
    // Orbits grouped by their number of held members s; within a group member t of
    // orbit j sits at t * count + j, so that one pass over slot t serves all orbits.
    struct Group {
        std::size_t size = 0, count = 0;
        std::vector<float> h, k, l, d, lo, hi;  // s * count
        std::vector<std::uint32_t> member;      // s * count: index into sphere.members()
        std::vector<std::uint32_t> orbit;       // count
    };
    std::vector<Group> groups_;
    std::size_t largest_ = 0;
    struct Prepared;
    Prepared prepare(const Axis& axis) const;
    bool exact(const Prepared& p, std::size_t m) const;
    template <class Sink>
    void each(const Axis& axis, Sink&& sink) const;
    template <class Fn>
    void resolve(const Group& g, const std::uint8_t* acc, const Prepared& p, Fn&& fn) const;
};

// Per shell and total: sphere, accessible and (with a reflection file) observed counts.
struct ShellRow {
    double d_max = 0.0, d_min = 0.0;
    std::int64_t sphere = 0, accessible = 0, observed = -1;
};
struct ClassRow {
    std::string name;
    std::int64_t sphere = 0, accessible = 0;
};
struct Completeness {
    std::vector<ShellRow> shells;
    ShellRow total;
    std::vector<ClassRow> classes;
};
// observed: per orbit 1 when the file holds it (empty: no file).
Completeness completeness(const Engine& engine, const Axis& axis, const std::vector<std::uint8_t>& observed);

inline double percent(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace zen::plan

namespace zen::plan {

// Directions in space. Cartesian axes: z along c*, x along a, y = z x x (towards b).
// A direction is given by theta, its angle from c* (0-180 degrees), and phi, its
// azimuth from a towards b in the plane normal to c* (0-360 degrees).
struct Frame {
    Vec3d a{}, b{}, c{};     // direct-lattice vectors
    Vec3d as{}, bs{}, cs{};  // reciprocal-lattice vectors
    explicit Frame(const std::array<float, 6>& cell);
    Vec3d direction(const Axis& axis) const;  // unit vector
};
Vec3d unit_vector(double theta_deg, double phi_deg);
void angles(const Vec3d& v, double& theta_deg, double& phi_deg);
// The grid direction as a real-valued direct axis [uvw] = (a* . v, b* . v, c* . v),
// each component rounded to single precision: the axis the map tests at that point.
Axis direction_axis(const Frame& frame, double theta_deg, double phi_deg);

// Grid points at whole multiples of the step (one point at each pole).
struct GridPoint {
    double theta = 0.0, phi = 0.0;
    double weight = 0.0;  // solid angle of the point's cell, steradians
};
enum class Region { Unique, Sphere, Hemisphere };
// Unique: the directions distinct under the Laue class (the Dirichlet cell around a
// general direction; points on its border kept). Hemisphere: theta <= 90 (pictures).
std::vector<GridPoint> grid(const Sphere& sphere, double step, Region region);
// Throws PlanError unless 0.25 <= step <= 45.
void check_step(double step);

struct MapStats {
    double max = 0.0, min = 0.0, mean = 0.0, q1 = 0.0, median = 0.0, q3 = 0.0;  // percent
    std::size_t best = 0, worst = 0;  // point indices
};
struct Map {
    double step = 0.0;
    std::size_t sphere = 0;
    std::vector<GridPoint> points;
    std::vector<std::uint32_t> accessible;
    double completeness(std::size_t i) const { return percent(accessible[i], static_cast<std::int64_t>(sphere)); }
    MapStats stats() const;
};
// With threads > 1 the points are shared among that many threads (each point is
// computed alone, so the result is the same).
Map compute_map(const Engine& engine, double step, Region region, unsigned threads = 1);

// Low-index faces (hkl) and directions [uvw], |index| <= max_index, one of each set
// equivalent under the Laue class (and of +-), reduced to coprime indices.
std::vector<Axis> low_index_axes(const Sphere& sphere, int max_index, bool reciprocal);

struct Ranked {
    Axis axis;
    std::int64_t accessible = 0;
    // With a tilt cone: the worst and the solid-angle mean over the cone's samples.
    double tilt_worst = -1.0, tilt_mean = -1.0;
};
// Best first; ties in the order of the candidates.
std::vector<Ranked> rank_axes(const Engine& engine, const std::vector<Axis>& axes, double tilt_deg);

// Union of several loadings, and the axis that best complements them.
struct Suggestion {
    Axis axis;
    std::int64_t union_accessible = 0;
};
std::int64_t union_count(const Engine& engine, const std::vector<Axis>& axes, std::vector<std::uint8_t>* flags = nullptr);
Suggestion suggest(const Engine& engine, const std::vector<Axis>& axes, double step);

}  // namespace zen::plan

namespace zen::plan {

// The unique reflections of the sphere that a reflection file holds (per orbit 1),
// read record by record with the layout `type` (kTypeFList or kTypeFSquared); the
// records after a 0 0 0 record are not read. Reflections outside the sphere (beyond
// d_min, systematically absent) are not counted. Throws PlanError: status 2 when the
// file cannot be opened, 1 when a record cannot be read (as the restriction pass).
std::vector<std::uint8_t> read_observed(const Sphere& sphere, const std::string& path, int type);

// Result documents. Scripts read the JSON: the keys are part of the interface.
enum class Format { Text, Tsv, Json };
std::string format_complete(const Sphere& sphere, const Axis& axis, const Completeness& c, Format f);
std::string format_ranking(const Sphere& sphere, const std::vector<Ranked>& faces,
                           const std::vector<Ranked>& directions, bool tilt, Format f);
std::string format_combine(const Sphere& sphere, const std::vector<Axis>& axes, std::int64_t accessible,
                           const Suggestion* suggestion, Format f);
// theta, phi, completeness, accessible; then max, min, mean and quartiles as # lines.
std::string format_map_tsv(const Map& map);

}  // namespace zen::plan

namespace zen::plan {

// What a picture of the map shows, independent of how it is drawn: the values on the
// upper hemisphere (an axis and its opposite are one load axis), the labelled
// low-index directions and face normals, the best and worst grid directions of the
// map's region, and the parameters for the title.
struct MapLabel {
    std::string text;  // "[0 1 0]" or "(1 1 0)"
    double theta = 0.0, phi = 0.0;
    bool face = false;
};
struct MapScene {
    std::string title;
    bool equal_area = false;  // Lambert equal-area instead of stereographic
    Map hemisphere;
    std::vector<MapLabel> labels;
    double best_theta = 0.0, best_phi = 0.0, best = 0.0;
    double worst_theta = 0.0, worst_phi = 0.0, worst = 0.0;
    // The value of the hemisphere grid nearest to a direction (theta <= 90).
    double value_at(double theta, double phi) const;
};
MapScene map_scene(const Engine& engine, const Map& region_map, bool equal_area, unsigned threads = 1);
// The same direction folded onto the upper hemisphere.
void upper(double& theta, double& phi);

}  // namespace zen::plan
