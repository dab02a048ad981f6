// The one check of a planning request, and the closed-form size of its sphere.
#include "planning/request.hpp"

#include <sys/resource.h>
#include <unistd.h>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "planning/map.hpp"
#include "planning/space_group.hpp"
#include "planning/sphere.hpp"
#include "restriction/parameters.hpp"
#include "state/angles.hpp"

namespace zen::plan {

namespace {

std::string sig3(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

std::string gigabytes(double bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
    return buf;
}

// v rounded up to three significant digits, so that the d_min named as fitting does.
double round_up3(double v) {
    const double scale = std::pow(10.0, 2.0 - std::floor(std::log10(v)));
    return std::ceil(v * scale - 1e-9) / scale;
}

// The reciprocal-lattice points H != 0 with |H| <= r, for a cell (edges, angles in
// degrees). Where the sphere spans many lattice rows in every direction this is its
// volume over the reciprocal cell's, (4 pi / 3) r^3 V; a sphere thinner than the
// lattice in one direction (a very short edge) holds far more than that, so the
// points are counted row by row: over the two index ranges that are shortest, each
// row along the third axis holds the whole numbers between the roots of
// |H|^2 = r^2, a quadratic in its index. Above kMaxRows rows every range is long
// and the volume is exact to its surface.
double lattice_points(const std::array<float, 6>& cell, double r) {
    const auto c = [&](std::size_t i) { return static_cast<double>(cell[i]); };
    const double ca = std::cos(c(3) * kRadiansPerDegree), cb = std::cos(c(4) * kRadiansPerDegree),
                 cg = std::cos(c(5) * kRadiansPerDegree);
    const double volume =
        c(0) * c(1) * c(2) * std::sqrt(std::max(0.0, 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg));
    const double by_volume = (4.0 / 3.0) * std::numbers::pi * r * r * r * volume;
    // The direct metric G and its inverse, the reciprocal metric.
    const double g[3][3] = {{c(0) * c(0), c(0) * c(1) * cg, c(0) * c(2) * cb},
                            {c(0) * c(1) * cg, c(1) * c(1), c(1) * c(2) * ca},
                            {c(0) * c(2) * cb, c(1) * c(2) * ca, c(2) * c(2)}};
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    if (!(det > 0.0) || !std::isfinite(det)) return by_volume;
    double gs[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            gs[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
        }
    // |h_i| = |H . a_i| <= r |a_i|.
    double range[3];
    for (int i = 0; i < 3; ++i) range[i] = std::floor(r * std::sqrt(g[i][i]));
    int inner = 0;
    for (int i = 1; i < 3; ++i)
        if (range[i] > range[inner]) inner = i;
    const int p = (inner + 1) % 3, q = (inner + 2) % 3;
    constexpr double kMaxRows = 4e6;
    if ((2.0 * range[p] + 1.0) * (2.0 * range[q] + 1.0) > kMaxRows) return by_volume;
    const auto np = static_cast<long>(range[p]), nq = static_cast<long>(range[q]);
    const double a = gs[inner][inner], r2 = r * r;
    double count = 0.0;
    for (long x = -np; x <= np; ++x)
        for (long y = -nq; y <= nq; ++y) {
            const double xd = static_cast<double>(x), yd = static_cast<double>(y);
            const double b = gs[inner][p] * xd + gs[inner][q] * yd;
            const double c0 = gs[p][p] * xd * xd + 2.0 * gs[p][q] * xd * yd + gs[q][q] * yd * yd;
            const double disc = b * b - a * (c0 - r2);
            if (disc < 0.0) continue;
            const double root = std::sqrt(disc);
            const double lo = std::ceil((-b - root) / a), hi = std::floor((-b + root) / a);
            if (hi >= lo) count += hi - lo + 1.0;
        }
    return count - 1.0;  // without 0 0 0
}

}  // namespace

SphereEstimate estimate_sphere(const PlanSetup& s) {
    SphereEstimate e;
    e.dmin = static_cast<double>(setup_dmin(s));
    const SpaceGroup group(s.space_group);
    e.reflections = lattice_points(s.cell, 1.0 / e.dmin) / group.centrings();
    const double order = static_cast<double>(group.hkl_rotations(s.friedel_merge).size());
    e.unique = e.reflections / order;
    e.members = s.friedel_merge ? 0.5 * e.reflections : e.reflections;
    e.bytes = e.members * (two_openings(s) ? kBytesPerMemberTwoSided : kBytesPerMember) + e.unique * kBytesPerOrbit;
    return e;
}

double memory_limit() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    double limit = pages > 0 && page > 0 ? 0.5 * static_cast<double>(pages) * static_cast<double>(page) : 4e9;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            limit = std::min(limit, 0.5 * static_cast<double>(r.rlim_cur));
    }
    return limit;
}

Status check_request(const PlanRequest& q) {
    try {
        const PlanSetup& s = q.setup;
        const SpaceGroup group(s.space_group);
        if (Status st = setup_status(s); !st.ok()) return st;
        check_dmin_reaches(s, q.dmin_name.empty() ? nullptr : q.dmin_name.c_str(), q.dmin_text, q.dmin_advice.c_str());
        if (q.has_axis) {
            if (q.axis.v[0] == 0.0f && q.axis.v[1] == 0.0f && q.axis.v[2] == 0.0f)
                return refused("the axis 0 0 0 has no direction");
            RunState st;
            st.CELL.CELL = s.cell;
            st.PARAMS.WAVE = s.wave;
            st.PARAMS.PSIMAX = s.psimax;
            st.PARAMS.UVW = q.axis.v;
            st.FLAGS.IHKL = q.axis.reciprocal ? 1 : 0;
            if (const ParameterFault f = check_parameters(st); f.which != Parameter::None)
                return refused("invalid axis " + axis_text(q.axis) + ": " + f.why);
        }
        check_step(q.step);
        if (q.check_metric) {
            const std::string why = group.metric_problem(s.cell, kMetricEdgeTolerance, kMetricAngleTolerance);
            if (!why.empty())
                return refused("space group " + group.name() + " does not fit the cell: " + why +
                               " (a tolerance of 0.1 % on edges and 0.1 degrees on angles; " + q.metric_override +
                               " to plan in this group regardless)");
        }
        const SphereEstimate e = estimate_sphere(s);
        const double limit = q.memory_limit > 0.0 ? q.memory_limit : memory_limit();
        if (!(e.bytes <= limit))
            return refused("the sphere would be too large: d_min " + sig3(e.dmin) + " leaves about " + sig3(e.unique) +
                           " unique reflections (" + sig3(e.reflections) + " reflections), about " +
                           gigabytes(e.bytes) + " in memory, more than the " + gigabytes(limit) +
                           " a calculation may take here; a d_min of " +
                           sig3(round_up3(e.dmin * std::cbrt(e.bytes / limit))) + " or more fits");
        return {};
    } catch (const PlanError& e) {
        return e.as_status();
    }
}

}  // namespace zen::plan
