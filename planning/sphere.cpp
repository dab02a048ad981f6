// The sphere of unique reflections: every h k l with d >= d_min that the space group
// allows, one orbit of the merging group per unique reflection.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "geometry/metric.hpp"
#include "planning/error.hpp"
#include "planning/setup.hpp"
#include "planning/sphere.hpp"
#include "restriction/parameters.hpp"

namespace zen::plan {

namespace {

Miller apply(const std::array<int, 9>& r, const Miller& h) {
    return {r[0] * h[0] + r[1] * h[1] + r[2] * h[2], r[3] * h[0] + r[4] * h[1] + r[5] * h[2],
            r[6] * h[0] + r[7] * h[1] + r[8] * h[2]};
}

Miller negated(const Miller& h) { return {-h[0], -h[1], -h[2]}; }

bool greater(const Miller& x, const Miller& y) {
    if (x[0] != y[0]) return x[0] > y[0];
    if (x[1] != y[1]) return x[1] > y[1];
    return x[2] > y[2];
}

std::uint64_t pack(const Miller& h) {
    constexpr std::int64_t kBias = 1 << 20;
    return (static_cast<std::uint64_t>(h[0] + kBias) << 42) | (static_cast<std::uint64_t>(h[1] + kBias) << 21) |
           static_cast<std::uint64_t>(h[2] + kBias);
}

// The reflection classes that can carry a zonal or serial absence condition.
struct ClassDef {
    const char* name;
    bool (*in)(const Miller&);
};
const ClassDef kClassDefs[] = {
    {"h00", [](const Miller& h) { return h[1] == 0 && h[2] == 0; }},
    {"0k0", [](const Miller& h) { return h[0] == 0 && h[2] == 0; }},
    {"00l", [](const Miller& h) { return h[0] == 0 && h[1] == 0; }},
    {"0kl", [](const Miller& h) { return h[0] == 0; }},
    {"h0l", [](const Miller& h) { return h[1] == 0; }},
    {"hk0", [](const Miller& h) { return h[2] == 0; }},
    {"hhl", [](const Miller& h) { return h[0] == h[1]; }},
    {"h-hl", [](const Miller& h) { return h[0] == -h[1]; }},
    {"hkk", [](const Miller& h) { return h[1] == h[2]; }},
    {"hkh", [](const Miller& h) { return h[0] == h[2]; }},
};
constexpr std::size_t kRowClasses = 3;  // h00, 0k0, 00l: the rest are zones
constexpr std::size_t kAxialZones = 6;  // 0kl, h0l, hk0; then the diagonal zones

// The diagonal zones that the crystal family has: hhl (and h-hl) for tetragonal,
// trigonal and hexagonal axes, hkk and hkh too for cubic ones.
std::size_t class_limit(const std::string& system) {
    if (system == "cubic") return 10;
    if (system == "tetragonal" || system == "trigonal" || system == "hexagonal") return 8;
    return kAxialZones;
}
constexpr std::size_t kClassCount = sizeof kClassDefs / sizeof kClassDefs[0];

std::string shortest(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The restriction run's parameter check on the cell, wavelength and Psi max of a set-up.
ParameterFault run_check(const PlanSetup& s) {
    RunState st;
    st.CELL.CELL = s.cell;
    st.PARAMS.WAVE = s.wave;
    st.PARAMS.PSIMAX = s.psimax;
    st.SIDES.PSIMAX_SOURCE = s.psimax_source;
    st.SIDES.PSIMAX_DETECTOR = s.psimax_detector;
    st.PARAMS.UVW = {0.0f, 0.0f, 1.0f};  // the axis is checked where it is given
    return check_parameters(st);
}

Status fault(std::string why) { return refused(std::move(why)); }

}  // namespace

bool index_ranges(const std::array<float, 9>& G, float dmin, Miller& hmax) {
    // |h| <= |a| / d for every reflection with spacing d; one more for rounding.
    for (std::size_t i = 0; i < 3; ++i) {
        const double edge = std::sqrt(static_cast<double>(G[i * 4]));
        const double m = std::floor(edge / static_cast<double>(dmin)) + 1.0;
        if (!(m < 4000.0)) return false;
        hmax[i] = static_cast<int>(m);
    }
    return true;
}

Status setup_status(const PlanSetup& s) {
    const char* names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t i = 0; i < 3; ++i)
        if (!(s.cell[i] > 0.0f) || !std::isfinite(s.cell[i]))
            return fault(std::string("cell edge ") + names[i] + " must be a positive number");
    for (std::size_t i = 3; i < 6; ++i)
        if (!(s.cell[i] > 0.0f && s.cell[i] < 180.0f))
            return fault(std::string("cell angle ") + names[i] + " must lie between 0 and 180 degrees");
    if (!(s.wave > 0.0f) || !std::isfinite(s.wave)) return fault("wavelength must be a positive number");
    if (!(s.psimax > 0.0f && s.psimax <= 90.0f)) return fault("Psi max must lie above 0 and at most 90 degrees");
    if (!(s.dmin >= 0.0f) || !std::isfinite(s.dmin)) return fault("d_min must be a positive number");
    if (s.dmin > 0.0f && s.dmin < s.wave * 0.5f)
        return fault("d_min " + shortest(s.dmin) +
                     " is below what the wavelength allows (lambda/2 = " + shortest(s.wave * 0.5f) + ")");
    if (s.shells < 1 || s.shells > 100) return fault("the number of shells must lie between 1 and 100");
    // The rest of the restriction run's own check: angles that form a lattice and
    // finite metric tensors. A cell that fails it has no reciprocal lattice to walk.
    if (const ParameterFault pf = run_check(s); pf.which != Parameter::None) return fault(pf.why);
    const CellMetric metric = cell_metric(s.cell);
    if (metric.singular) return Status{kPlanSingular, "singular cell", metric.determinant};
    Miller hmax{};
    if (!index_ranges(metric.G, setup_dmin(s), hmax)) return fault(kIndexRangeRefusal);
    return {};
}

namespace {}  // namespace

float cell_dmin(float wave, float psimax) { return (wave * 0.5f) / std::sin(psimax / kDegPerRad); }

float setup_dmin(const PlanSetup& s) {
    if (s.dmin > 0.0f) return s.dmin;
    if (!two_openings(s)) return cell_dmin(s.wave, source_opening(s));
    return cell_dmin(s.wave, (source_opening(s) + detector_opening(s)) * 0.5f);
}

float largest_spacing(const PlanSetup& setup) {
    const SpaceGroup group(setup.space_group);
    const std::vector<std::array<int, 9>> rot = group.hkl_rotations(setup.friedel_merge);
    const CellMetric metric = cell_metric(setup.cell);
    constexpr float kNone = std::numeric_limits<float>::infinity();
    if (metric.singular) return kNone;
    const auto d_of = [&](const Miller& h) {
        return d_spacing(metric.GSTAR,
                         Vec3{static_cast<float>(h[0]), static_cast<float>(h[1]), static_cast<float>(h[2])});
    };
    // A first guess D: the first allowed multiple of each lattice row (translations are
    // multiples of 1/24, so 24 h always is).
    float reach = 0.0f;
    for (std::size_t i = 0; i < 3; ++i)
        for (int n = 1; n <= 24; ++n) {
            Miller h{};
            h[i] = n;
            if (group.absent(h)) continue;
            reach = std::max(reach, d_of(h));
            break;
        }
    // The reflections the sphere would hold: allowed, and the largest image of their
    // orbit (as Sphere's walk picks them; with a cell that does not fit the group the
    // members of an orbit differ in d). One with d >= D has |h_i| = |H . a_i| <= |a_i| / D,
    // one more for rounding; the box is widened until its best reaches its own D.
    // The boxes together hold at most kBoxBudget half-extents' products: past that
    // (a cell far from any crystal's, such as an edge of 1e-4 A) no largest spacing
    // is found, and the caller takes none as a limit.
    constexpr double kBoxBudget = 1e6;
    double spent = 0.0;
    while (reach > 0.0f && std::isfinite(reach)) {
        Miller hmax{};
        for (std::size_t i = 0; i < 3; ++i) {
            const double m =
                std::floor(std::sqrt(static_cast<double>(metric.G[i * 4])) / static_cast<double>(reach)) + 1.0;
            if (!(m <= 4000.0)) return kNone;
            hmax[i] = static_cast<int>(m);
        }
        spent += static_cast<double>(hmax[0]) * hmax[1] * hmax[2];
        if (spent > kBoxBudget) return kNone;
        float best = 0.0f;
        for (int h = -hmax[0]; h <= hmax[0]; ++h)
            for (int k = -hmax[1]; k <= hmax[1]; ++k)
                for (int l = -hmax[2]; l <= hmax[2]; ++l) {
                    const Miller hkl{h, k, l};
                    if (h == 0 && k == 0 && l == 0) continue;
                    const float d = d_of(hkl);
                    if (!(d > best) || group.absent(hkl)) continue;
                    bool largest = true;
                    for (const auto& r : rot) largest = largest && !greater(apply(r, hkl), hkl);
                    if (largest) best = d;
                }
        if (best >= reach) return best;
        reach = best > 0.0f ? best : reach * 0.5f;
    }
    return kNone;
}

double number_option(const std::string& text, const char* name) {
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        throw PlanError(std::string("invalid value for ") + name + ": \"" + text + "\"");
    return v;
}

namespace {

float single_dmin(double d, const std::string& text, const char* name, const char* what) {
    const auto f = static_cast<float>(d);
    if (!std::isnormal(f))
        throw PlanError(std::string("invalid value for ") + name + ": \"" + text + "\" (" + what +
                        " must lie within single precision, 1.1754944e-38 to 3.4028235e+38)");
    return f;
}

}  // namespace

float dmin_value(const std::string& text, const char* name) {
    const double d = number_option(text, name);
    if (!(d > 0.0)) throw PlanError(std::string("invalid value for ") + name + ": \"" + text + "\" (must be positive)");
    return single_dmin(d, text, name, "d_min");
}

float dmin_option(const std::string& text) { return dmin_value(text, "--dmin"); }

float stol_option(const std::string& text) {
    const double v = number_option(text, "--stol");
    if (!(v > 0.0)) throw PlanError("invalid value for --stol: \"" + text + "\" (must be positive)");
    return single_dmin(1.0 / (2.0 * v), text, "--stol", "d_min = 1 / (2 stol)");
}

void check_dmin_reaches(const PlanSetup& setup, const char* option, const std::string& text, const char* advice) {
    // A cell that fails the run's check has no spacings to search; the sphere's own
    // check refuses it in its words.
    if (run_check(setup).which != Parameter::None) return;
    const float dmin = setup_dmin(setup);
    const float largest = largest_spacing(setup);
    if (!(dmin > largest)) return;
    const std::string why = "no reflection has d >= " + shortest(dmin) +
                            ": the largest spacing this cell and space group allow is " + shortest(largest);
    if (option != nullptr)
        throw PlanError(std::string("invalid value for ") + option + ": \"" + text + "\" (" + why + ")");
    throw PlanError("the cell's own limit lambda / (2 sin Psi max) leaves no reflection in the sphere (" + why +
                    "): " + advice);
}

double tilt_option(const std::string& text) { return tilt_value(text, "--tilt"); }

double tilt_value(const std::string& text, const char* name) {
    const double tilt = number_option(text, name);
    if (!(tilt >= kMinTilt && tilt <= 45.0))
        throw PlanError(std::string("invalid value for ") + name + ": \"" + text + "\" (must lie between " +
                        shortest(float(kMinTilt)) + " and 45 degrees)");
    return tilt;
}

Miller Sphere::canonical(const Miller& h) const {
    Miller best = h;
    for (const auto& r : rot_) {
        const Miller g = apply(r, h);
        if (greater(g, best)) best = g;
    }
    return best;
}

namespace {

// The run state the walk measures spacings with: the set-up's cell with its metric
// tensors (G, GSTAR), wavelength and Psi max.
RunState metric_state(const PlanSetup& setup) {
    RunState st;
    st.CELL.CELL = setup.cell;
    st.PARAMS.WAVE = setup.wave;
    st.PARAMS.PSIMAX = setup.psimax;
    st.SIDES.PSIMAX_SOURCE = setup.psimax_source;
    st.SIDES.PSIMAX_DETECTOR = setup.psimax_detector;
    float det = 0.0f;
    METRIC_TENSOR(st, det);
    return st;
}

// The walk over the index box |h_i| <= hmax_i: visit(hkl, d) for every reflection
// with d >= d_min that is the representative of its orbit (its largest image under
// `rot`), in ascending order of h, then k, then l. False when `cancel` stopped it.
template <class Visit>
bool for_each_representative(const RunState& st, const std::vector<std::array<int, 9>>& rot, const Miller& hmax,
                             float dmin, const CancelFlag* cancel, Visit&& visit) {
    for (int h = -hmax[0]; h <= hmax[0]; ++h) {
        for (int k = -hmax[1]; k <= hmax[1]; ++k) {
            if (cancelled(cancel)) return false;
            for (int l = -hmax[2]; l <= hmax[2]; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const Miller hkl{h, k, l};
                const float d = DSPACE(st, Vec3{static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
                if (!(d >= dmin)) continue;
                const bool largest =
                    std::none_of(rot.begin(), rot.end(), [&](const auto& r) { return greater(apply(r, hkl), hkl); });
                if (largest) visit(hkl, d);
            }
        }
    }
    return true;
}

// The orbit of h: its distinct images, in the order of the rotations.
void orbit_images(const std::vector<std::array<int, 9>>& rot, const Miller& hkl, std::vector<Miller>& images) {
    images.clear();
    for (const auto& r : rot) {
        const Miller g = apply(r, hkl);
        if (std::find(images.begin(), images.end(), g) == images.end()) images.push_back(g);
    }
}

// A zone carries a condition of its own only through a reflection off the rows (0k0
// absences alone do not make one for hk0), and a diagonal zone (hhl, ...) only through
// one off the axial zones: whether an absent orbit has such a member in class c.
bool own_condition(std::size_t c, const std::vector<Miller>& images) {
    for (const Miller& g : images) {
        bool on_row = false;
        for (std::size_t r = 0; r < kRowClasses; ++r) on_row = on_row || kClassDefs[r].in(g);
        const bool axial_zone = g[0] == 0 || g[1] == 0 || g[2] == 0;
        if (kClassDefs[c].in(g) && (c < kRowClasses || (!on_row && (c < kAxialZones || !axial_zone)))) return true;
    }
    return false;
}

// The reflection classes of a walk: the orbits that fall in each class the crystal
// family has, and which classes the group's absences condition.
class ClassGatherer {
public:
    explicit ClassGatherer(const SpaceGroup& group) : group_(group), limit_(class_limit(group.crystal_system())) {}

    // One representative with its orbit; `absent` when the group forbids it.
    void add(const Miller& hkl, const std::vector<Miller>& images, bool absent) {
        for (std::size_t c = 0; c < limit_; ++c) {
            if (std::none_of(images.begin(), images.end(), kClassDefs[c].in)) continue;
            if (absent && !group_.absent_by_centring(hkl) && own_condition(c, images)) conditioned_[c] = true;
            auto& list = orbits_[c];
            for (const Miller& g : images) list.emplace_back(g, false);
            list.back().second = true;  // marks the orbit's end
        }
    }

    // The conditioned classes, each listed once: a class equivalent to one already
    // listed (h00 and 0k0 in a tetragonal group) is left out.
    std::vector<ReflectionClass> classes() const {
        std::vector<ReflectionClass> out;
        std::vector<std::size_t> kept;
        for (std::size_t c = 0; c < kClassCount; ++c) {
            if (!conditioned_[c]) continue;
            bool same = false;
            for (std::size_t o : kept) same = same || orbits_[o] == orbits_[c];
            if (same) continue;
            kept.push_back(c);
            ReflectionClass rc;
            rc.name = kClassDefs[c].name;
            for (const auto& [g, end] : orbits_[c]) {
                rc.members.push_back(g);
                if (end) rc.first.push_back(static_cast<std::uint32_t>(rc.members.size()));
            }
            out.push_back(std::move(rc));
        }
        return out;
    }

private:
    const SpaceGroup& group_;
    std::size_t limit_;
    std::array<std::vector<std::pair<Miller, bool>>, kClassCount> orbits_;
    std::array<bool, kClassCount> conditioned_{};
};

}  // namespace

Sphere::Sphere(const PlanSetup& setup, const CancelFlag* cancel) : setup_(setup), group_(setup.space_group) {
    if (const Status st = setup_status(setup_); !st.ok()) throw PlanError(st);
    st_ = metric_state(setup_);
    dmin_ = setup_dmin(setup_);
    rot_ = group_.hkl_rotations(setup_.friedel_merge);
    Miller hmax{};
    if (!index_ranges(st_.CELL.G, dmin_, hmax)) throw PlanError(kIndexRangeRefusal);
    reserve_expected();

    ClassGatherer classes(group_);
    std::vector<Miller> images;
    first_.push_back(0);
    const bool whole = for_each_representative(st_, rot_, hmax, dmin_, cancel, [&](const Miller& hkl, float d) {
        orbit_images(rot_, hkl, images);
        const bool absent = group_.absent(hkl);
        classes.add(hkl, images, absent);
        if (!absent) add_orbit(hkl, d, images);
    });
    // A cancelled walk leaves the sphere incomplete and without classes.
    if (whole) classes_ = classes.classes();
}

void Sphere::reserve_expected() {
    // Room for the expected number: the sphere's volume over the reciprocal cell's,
    // sqrt(det GSTAR), shared among the orbits.
    const auto& g = st_.CELL.GSTAR;
    const auto e = [&](std::size_t i) { return static_cast<double>(g[i]); };
    const double det_star =
        e(0) * (e(4) * e(8) - e(5) * e(7)) - e(3) * (e(1) * e(8) - e(2) * e(7)) + e(6) * (e(1) * e(5) - e(2) * e(4));
    const double rd = 1.0 / static_cast<double>(dmin_);
    const double points = (4.0 / 3.0) * std::numbers::pi * rd * rd * rd / std::sqrt(std::fabs(det_star));
    const auto orbits = static_cast<std::size_t>(std::min(points * 1.05 / static_cast<double>(rot_.size()), 5e8)) + 16;
    const std::size_t held = setup_.friedel_merge ? (rot_.size() + 1) / 2 : rot_.size();
    first_.reserve(orbits + 1);
    keys_.reserve(orbits);
    shell_.reserve(orbits);
    members_.reserve(orbits * held);
    mate_.reserve(orbits * held);
    d_.reserve(orbits * held);
}

void Sphere::add_orbit(const Miller& hkl, float d, const std::vector<Miller>& images) {
    // Friedel mates in the orbit are held once, with the mate flag.
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Miller& g = images[i];
        const Miller ng = negated(g);
        const auto before = images.begin() + static_cast<std::ptrdiff_t>(i);
        if (std::find(images.begin(), before, ng) != before) continue;
        const bool has_mate = std::find(before, images.end(), ng) != images.end();
        members_.push_back(g);
        mate_.push_back(has_mate ? 1 : 0);
        d_.push_back(DSPACE(st_, Vec3{static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])}));
    }
    first_.push_back(static_cast<std::uint32_t>(members_.size()));
    // The walk meets the representatives in ascending order of their keys.
    keys_.push_back(pack(hkl));
    // The shell: equal reciprocal volume, (d_min / d)^3 cut into `shells` equal parts.
    const double dd = static_cast<double>(d);
    dmax_present_ = std::max(dmax_present_, dd);
    const double q = static_cast<double>(dmin_) / dd;
    const int nshell = setup_.shells;
    const int s = static_cast<int>(std::floor(static_cast<double>(nshell) * q * q * q));
    shell_.push_back(static_cast<std::uint8_t>(std::clamp(s, 0, nshell - 1)));
}

double Sphere::shell_dmax(int s) const {
    if (s == 0) return dmax_present_;
    return static_cast<double>(dmin_) * std::cbrt(static_cast<double>(setup_.shells) / s);
}

double Sphere::shell_dmin(int s) const {
    return static_cast<double>(dmin_) * std::cbrt(static_cast<double>(setup_.shells) / (s + 1));
}

std::int64_t Sphere::find(const Miller& h) const {
    if (h[0] == 0 && h[1] == 0 && h[2] == 0) return -1;
    const std::uint64_t key = pack(canonical(h));
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return -1;
    return it - keys_.begin();
}

}  // namespace zen::plan
