// The one check of a planning request, and the closed-form size of its sphere.
#include "planning/request.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "planning/map.hpp"
#include "planning/space_group.hpp"
#include "planning/sphere.hpp"
#include "restriction/parameters.hpp"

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

}  // namespace

SphereEstimate estimate_sphere(const PlanSetup& s) {
    SphereEstimate e;
    const double rad = std::numbers::pi / 180.0;
    const auto c = [&](std::size_t i) { return static_cast<double>(s.cell[i]); };
    const double ca = std::cos(c(3) * rad), cb = std::cos(c(4) * rad), cg = std::cos(c(5) * rad);
    const double volume = c(0) * c(1) * c(2) *
                          std::sqrt(std::max(0.0, 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg));
    e.dmin = s.dmin > 0.0f ? s.dmin : cell_dmin(s.wave, s.psimax);
    const SpaceGroup group(s.space_group);
    e.reflections = (4.0 / 3.0) * std::numbers::pi * volume / (e.dmin * e.dmin * e.dmin) / group.centrings();
    const double order = static_cast<double>(group.hkl_rotations(s.friedel_merge).size());
    e.unique = e.reflections / order;
    e.members = s.friedel_merge ? 0.5 * e.reflections : e.reflections;
    e.bytes = e.members * kBytesPerMember + e.unique * kBytesPerOrbit;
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
        check_dmin_reaches(s, q.dmin_name.empty() ? nullptr : q.dmin_name.c_str(), q.dmin_text);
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
                               " (a tolerance of 0.1 % on edges and 0.1 degrees on angles; "
                               "give --no-metric-check to plan in this group regardless)");
        }
        const SphereEstimate e = estimate_sphere(s);
        const double limit = q.memory_limit > 0.0 ? q.memory_limit : memory_limit();
        if (!(e.bytes <= limit))
            return refused("the sphere would be too large: d_min " + sig3(e.dmin) + " leaves about " +
                           sig3(e.unique) + " unique reflections (" + sig3(e.reflections) +
                           " reflections), about " + gigabytes(e.bytes) + " in memory, more than the " +
                           gigabytes(limit) + " a calculation may take here; a d_min of " +
                           sig3(round_up3(e.dmin * std::cbrt(e.bytes / limit))) + " or more fits");
        return {};
    } catch (const PlanError& e) {
        return e.as_status();
    }
}

}  // namespace zen::plan
