// The content of a map picture: hemisphere values, labels, extremes, title.
#include <charconv>
#include <cmath>
#include <utility>

#include "planning/directions.hpp"
#include "planning/ranking.hpp"
#include "planning/scene.hpp"

namespace zen::plan {

namespace {

// Writes v with at most the given number of decimals, dropping trailing zeros: with 4 decimals
// 5.43 gives 5.43, not 5.4300, and with 3 decimals 90 gives 90.
std::string short_num(double v, int decimals) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    // Zeros are cut only while a point is present, so the tens of a whole number survive: 90.000
    // loses three zeros, then the point, and stops at 90.
    while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
        const bool dot = s.back() == '.';
        s.pop_back();
        if (dot) break;
    }
    return s;
}

}  // namespace

// Replaces a direction below the equator by its opposite, in place, in degrees: theta 120, phi 270
// becomes theta 60, phi 90. A theta of exactly 90 is left alone.
void upper(double& theta, double& phi) {
    if (theta > 90.0) {
        theta = 180.0 - theta;
        phi = std::fmod(phi + 180.0, 360.0);
    }
}

namespace {

// Takes the plotted values from hemisphere, but the extremes and the step in the title from
// region_map, which must hold at least one point.
MapScene scene_of(const Engine& engine, const Map& region_map, Map hemisphere, bool equal_area) {
    const Sphere& sp = engine.sphere();
    MapScene s;
    s.equal_area = equal_area;
    s.hemisphere = std::move(hemisphere);
    const Frame f(sp.setup().cell);
    for (bool face : {false, true})
        for (const Axis& a : low_index_axes(sp, 1, face)) {
            MapLabel l;
            l.face = face;
            angles(f.direction(a), l.theta, l.phi);
            // An axis on the equator stays where it is (rounding must not send one of
            // [1 1 0] and (1 1 0) of a cubic cell to the opposite side).
            if (std::fabs(l.theta - 90.0) < 1e-9) l.theta = 90.0;
            // Below the equator the point plotted is the opposite axis: it carries
            // the opposite indices (-0 written as 0).
            Axis shown = a;
            if (l.theta > 90.0)
                for (float& x : shown.v) x = x == 0.0f ? 0.0f : -x;
            l.text = index_text(shown);
            // This must come after the sign change, which tests the theta that this call folds;
            // the other way round, the label would keep the indices of the axis below.
            upper(l.theta, l.phi);
            s.labels.push_back(l);
        }
    const MapStats st = region_map.stats();
    s.best = st.max;
    s.worst = st.min;
    // st.best and st.worst are indices into the points of region_map, so they must not be used on
    // the hemisphere's points.
    s.best_theta = region_map.points[st.best].theta;
    s.best_phi = region_map.points[st.best].phi;
    s.worst_theta = region_map.points[st.worst].theta;
    s.worst_phi = region_map.points[st.worst].phi;
    // The region may reach below the equator, so the marks are folded in the same way as the
    // labels.
    upper(s.best_theta, s.best_phi);
    upper(s.worst_theta, s.worst_phi);
    const PlanSetup& p = sp.setup();
    s.title = sp.group().name() + "  a b c " + short_num(static_cast<double>(p.cell[0]), 4) + " " +
              short_num(static_cast<double>(p.cell[1]), 4) + " " + short_num(static_cast<double>(p.cell[2]), 4) +
              " \u00c5  angles " + short_num(static_cast<double>(p.cell[3]), 3) + " " +
              short_num(static_cast<double>(p.cell[4]), 3) + " " + short_num(static_cast<double>(p.cell[5]), 3) +
              "\u00b0  \u03bb " + short_num(static_cast<double>(p.wave), 5) + " \u00c5  \u03a8max " +
              (two_openings(p) ? "source " + short_num(static_cast<double>(source_opening(p)), 2) + "\u00b0 detector " +
                                     short_num(static_cast<double>(detector_opening(p)), 2)
                               : short_num(static_cast<double>(p.psimax), 2)) +
              "\u00b0  d_min " + short_num(static_cast<double>(sp.dmin()), 4) + " \u00c5  step " +
              short_num(region_map.step, 2) + "\u00b0";
    // Merged mates are the usual count; a picture of mates apart says so.
    if (!p.friedel_merge) s.title += "  Friedel mates apart";
    return s;
}

}  // namespace

// The hemisphere is computed at the region's own step, so the step in the title holds for both
// maps.
MapScene map_scene(const Engine& engine, const Map& region_map, bool equal_area, unsigned threads,
                   const CancelFlag* cancel) {
    return scene_of(engine, region_map, compute_map(engine, region_map.step, Region::Hemisphere, threads, cancel),
                    equal_area);
}

MapScene hemisphere_scene(const Engine& engine, Map hemisphere, bool equal_area) {
    // The copy is made before the move, since scene_of still reads the region's points for the
    // extremes after the hemisphere has been moved from.
    const Map region = hemisphere;
    return scene_of(engine, region, std::move(hemisphere), equal_area);
}

}  // namespace zen::plan
