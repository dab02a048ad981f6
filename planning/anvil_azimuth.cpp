// The anvils' azimuths from the shortfalls of dipped records against their
// equivalents: the records' dip intervals in azimuth in closed form, binned over the
// culet's period, the contrast's peak refined.
#include "planning/anvil_azimuth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <numbers>
#include <utility>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "planning/error.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/records.hpp"

namespace zen::plan {

namespace {

// Finds the azimuth at which each of two diamond anvils is set by looking for records that are
// weaker than their symmetry equivalents. Intensities become shortfalls, every usable record adds
// its shortfall to the azimuth bins at which it would be dipped, and the bin whose dipped records
// stand out most from the rest is refined into a fit. The source side uses beam s0 and the
// detector side s1; the two are fitted alternately, each time leaving out the records the other's
// latest fit dips. Per-record vectors run parallel to the record list, so its order must not
// change during a search.
constexpr double kRad = std::numbers::pi / 180.0;
constexpr std::size_t kMinGroup = 3;           // equivalents that make a median
constexpr std::int64_t kMinEquivalents = 100;  // records in such groups to search at all
constexpr std::int64_t kMinSide = 5;           // records on each side of a contrast
constexpr double kMinSignificance = 6.0;       // a contrast of fewer standard errors is none
constexpr double kRivalShare = 0.9;            // another peak this high is as good

// A zero vector divides by zero and gives NaN components, so callers must pass a vector of nonzero
// length.
Vec3r unit(const Vec3r& x) {
    const double n = std::sqrt(dot(x, x));
    return {x[0] / n, x[1] / n, x[2] / n};
}
Vec3r cross(const Vec3r& x, const Vec3r& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}

// Each record's shortfall against the median of its equivalents (Laue class), or NaN
// when its group is smaller than kMinGroup or its median not above 0; clamped to
// [-1, 1] so that one outlier weighs no more than a record wholly lost.
std::vector<double> shortfalls(const std::vector<DipRecord>& recs, const SpaceGroup& group, std::int64_t& used) {
    const auto rotations = group.hkl_rotations(true);
    std::map<Miller, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        Miller key{};
        bool first = true;
        for (const auto& r : rotations) {
            const Miller& h = recs[i].h;
            const Miller e{r[0] * h[0] + r[1] * h[1] + r[2] * h[2], r[3] * h[0] + r[4] * h[1] + r[5] * h[2],
                           r[6] * h[0] + r[7] * h[1] + r[8] * h[2]};
            // The largest image under the rotations names the group, so all equivalents reach the
            // same map key. The `first` flag makes the first image replace the zero-initialised
            // key even when it compares lower than zero.
            if (first || e > key) key = e;
            first = false;
        }
        groups[key].push_back(i);
    }
    std::vector<double> s(recs.size(), std::numeric_limits<double>::quiet_NaN());
    used = 0;
    std::vector<double> values;
    for (const auto& [key, members] : groups) {
        if (members.size() < kMinGroup) continue;
        values.clear();
        for (const std::size_t i : members) values.push_back(recs[i].intensity);
        const std::size_t mid = values.size() / 2;
        // Only a partial sort is needed: the upper middle value lands at `mid` and nothing before
        // it is larger, so for an even count the other middle value is the maximum of the front
        // part. For 10, 1, 4, 2 the value at `mid` is 4, the front maximum is 2 and the median is
        // 3.
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
        double median = values[mid];
        if (values.size() % 2 == 0) {
            const double below = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
            median = (median + below) / 2.0;
        }
        // Written as a negation so that a NaN median is refused too. The members then keep their
        // NaN shortfall and are not counted in `used`.
        if (!(median > 0.0)) continue;
        // Positive means weaker than the equivalents: with a median of 200, an intensity of 50
        // gives 0.75, while 500 gives -1.5 and is held at -1.
        for (const std::size_t i : members) s[i] = std::clamp((median - recs[i].intensity) / median, -1.0, 1.0);
        used += static_cast<std::int64_t>(members.size());
    }
    return s;
}

// An anvil's reflections at azimuth 0: g^ split along n and normal to it, and the
// bounds of -b.g^ for a dip (as AnvilDips holds them).
struct Reflection {
    double along = 0.0;  // g^ . n
    Vec3r p{}, q{};      // the part of g^ normal to n, and n x that part
    double lo = 0.0, hi = 0.0;
};

// Prepares what does not depend on the beam or the azimuth, so the scan can reuse it for each
// record. `n` must be of unit length, or the split into parts along and normal to it is wrong.
std::vector<Reflection> reflections_at_zero(const std::array<int, 3>& culet, const BeamFrame& frame, const Vec3r& n,
                                            double wave, const AzimuthSettings& set) {
    const Mat3r r = anvil_rotation({culet, 0.0}, frame, n);
    const double w = set.width_deg * kRad;
    std::vector<Reflection> out;
    for (const auto& g : diamond_reflections(wave, set.dmin)) {
        const Vec3r gd{static_cast<double>(g[0]), static_cast<double>(g[1]), static_cast<double>(g[2])};
        const Vec3r gh = unit({dot(r[0], gd), dot(r[1], gd), dot(r[2], gd)});
        // Bragg's law, sin(theta) = wave / (2d) with 1/d = |g| / kDiamondEdge. The cap at 1 keeps
        // rounding at the limit from making asin return NaN.
        const double theta = std::asin(std::min(1.0, wave * std::sqrt(dot(gd, gd)) / kDiamondEdge / 2.0));
        Reflection x;
        x.along = dot(gh, n);
        x.p = {gh[0] - x.along * n[0], gh[1] - x.along * n[1], gh[2] - x.along * n[2]};
        // `q` is `p` turned a quarter turn about `n` and has the same length, so the direction at
        // azimuth RHO is along * n + p cos RHO + q sin RHO.
        x.q = cross(n, x.p);
        x.lo = std::sin(theta - w);
        // Past 90 degrees the sine would fall again and cut off valid angles. The value 2 is out
        // of reach for the product of two unit vectors, so the upper bound then never applies.
        x.hi = theta + w < std::numbers::pi / 2 ? std::sin(theta + w) : 2.0;
        out.push_back(x);
    }
    return out;
}

// The azimuths (degrees, within [0, period)) at which beam b is dipped, as merged
// intervals.
void dip_intervals(const std::vector<Reflection>& refl, const Vec3r& b, const Vec3r& n, double period,
                   std::vector<std::pair<double, double>>& out) {
    out.clear();
    // Folds an interval into [0, period), which is valid because the culet's symmetry repeats the
    // dips after one period. With a period of 90, the interval -5 to 3 becomes 85 to 93 and is
    // stored as 85 to 90 and 0 to 3.
    const auto add = [&](double x, double y) {
        if (y - x >= period) {
            out.emplace_back(0.0, period);
            return;
        }
        const double len = y - x;
        x = std::fmod(x, period);
        // fmod keeps the sign of its argument, so a negative start needs one period added.
        if (x < 0.0) x += period;
        y = x + len;
        if (y > period) {
            out.emplace_back(x, period);
            out.emplace_back(0.0, y - period);
        } else {
            out.emplace_back(x, y);
        }
    };
    const double bn = dot(b, n);
    for (const Reflection& g : refl) {
        // -b.g^(RHO) = -(A + bp cos RHO + bq sin RHO) = -(A + B cos(RHO - phi)).
        const double a = bn * g.along, bp = dot(b, g.p), bq = dot(b, g.q);
        const double big_b = std::hypot(bp, bq);
        const double low = -g.hi - a, high = -g.lo - a;  // B cos(u) must lie between these
        // B cos(u) covers -B to B; if the permitted range misses that span, this reflection dips
        // the beam at no azimuth.
        if (!(low < big_b) || !(high > -big_b)) continue;
        // With B near zero the turn does not change the angle to the beam. The test above has
        // already shown that the constant value is permitted, so the whole period is dipped, and
        // the divisions below are avoided.
        if (!(big_b > 1e-12)) {
            out.emplace_back(0.0, period);
            continue;
        }
        const double phi = std::atan2(bq, bp) / kRad;
        // acos falls as its argument grows, so the upper bound gives the smaller angle. Bounds
        // beyond -B or B are cut to the ends of acos's domain. With high / B = 0.5 and low / B = 0
        // the angles are 60 and 90, which gives phi + 60 to phi + 90 and its mirror image phi - 90
        // to phi - 60.
        const double a1 = std::acos(std::min(high / big_b, 1.0)) / kRad;
        const double a2 = std::acos(std::max(low / big_b, -1.0)) / kRad;
        add(phi + a1, phi + a2);
        add(phi - a2, phi - a1);
    }
    // Overlapping intervals must be merged, or a record dipped by two reflections at one azimuth
    // would count twice in the same bin. The sort lets one pass do it in place, `k` being the
    // number of merged intervals so far: 1-3, 2-5, 7-8 becomes 1-5, 7-8.
    std::sort(out.begin(), out.end());
    std::size_t k = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (k > 0 && out[i].first <= out[k - 1].second)
            out[k - 1].second = std::max(out[k - 1].second, out[i].second);
        else
            out[k++] = out[i];
    }
    out.resize(k);
}

struct SideScan {
    std::vector<double> z;         // significance per bin (NaN: too few records on a side)
    std::vector<double> contrast;  // per bin
    std::vector<std::int64_t> dipped;
};

// The contrast and its significance over the period, for the records with a
// shortfall that `skip` does not set aside.
SideScan scan_side(const std::vector<DipRecord>& recs, const std::vector<double>& s, const std::vector<char>& skip,
                   bool source, const std::vector<Reflection>& refl, const Vec3r& n, double period, double bin) {
    const std::size_t bins = static_cast<std::size_t>(std::ceil(period / bin));
    // These hold differences, not totals: an interval adds at its first bin and subtracts just
    // after its last, and a running sum later restores the value per bin. The cost per interval is
    // thus independent of its length. The extra slot takes the subtraction for an interval that
    // ends in the last bin.
    std::vector<double> dsum(bins + 1, 0.0);
    std::vector<std::int64_t> dcount(bins + 1, 0);
    double total = 0.0, total2 = 0.0;
    std::int64_t count = 0;
    std::vector<std::pair<double, double>> iv;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (std::isnan(s[i]) || skip[i] != 0) continue;
        total += s[i];
        total2 += s[i] * s[i];
        ++count;
        dip_intervals(refl, unit(source ? recs[i].beams.s0 : recs[i].beams.s1), n, period, iv);
        for (const auto& [x, y] : iv) {
            // The bins whose centres lie within the interval.
            const double from = std::ceil(x / bin - 0.5), to = std::floor(y / bin - 0.5);
            if (to < from) continue;
            const auto k0 = static_cast<std::size_t>(std::max(0.0, from));
            const auto k1 = std::min(bins - 1, static_cast<std::size_t>(std::max(0.0, to)));
            dsum[k0] += s[i];
            dsum[k1 + 1] -= s[i];
            ++dcount[k0];
            --dcount[k1 + 1];
        }
    }
    SideScan out;
    out.z.assign(bins, std::numeric_limits<double>::quiet_NaN());
    out.contrast.assign(bins, 0.0);
    out.dipped.assign(bins, 0);
    const double mean = count > 0 ? total / static_cast<double>(count) : 0.0;
    // The spread of all the records used, dipped or not. The difference of two nearly equal
    // numbers can round below zero, hence the floor before the root.
    const double sd = count > 1 ? std::sqrt(std::max(0.0, total2 / static_cast<double>(count) - mean * mean)) : 0.0;
    double sum = 0.0;
    std::int64_t c = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        sum += dsum[k];
        c += dcount[k];
        out.dipped[k] = c;
        // Bins with too few records on either side, or a scan whose shortfalls do not vary, keep a
        // NaN significance and a contrast of 0; `dipped` is filled in regardless.
        if (c < kMinSide || count - c < kMinSide || !(sd > 0.0)) continue;
        const double in = sum / static_cast<double>(c);
        const double rest = (total - sum) / static_cast<double>(count - c);
        out.contrast[k] = in - rest;
        // The standard error of a difference of two means with a common spread. With sd 0.2, 100
        // records dipped and 400 not, it is 0.2 * sqrt(0.0125) = 0.0224, so a contrast of 0.2 is
        // about 8.9 standard errors.
        out.z[k] = (in - rest) / (sd * std::sqrt(1.0 / static_cast<double>(c) + 1.0 / static_cast<double>(count - c)));
    }
    return out;
}

// The best bin of a scan, refined, with its width, uncertainty and rival.
AzimuthFit best_of(const SideScan& scan, const std::array<int, 3>& culet, double period, double bin, double width) {
    AzimuthFit f;
    f.culet = culet;
    f.period_deg = period;
    const std::size_t bins = scan.z.size();
    std::size_t best = bins;
    for (std::size_t k = 0; k < bins; ++k)
        if (!std::isnan(scan.z[k]) && (best == bins || scan.z[k] > scan.z[best])) best = k;
    // With no usable bin the fit keeps a significance of 0, which the caller reports as no
    // contrast.
    if (best == bins) return f;
    // Reads the scan as a circle, since the period's end meets its start: index -1 is the last
    // bin. The remainder is taken twice because % gives a negative result for a negative index.
    // NaN bins read as 0, which also ends the half-height walk below.
    const auto z_at = [&](std::ptrdiff_t k) {
        const double v = scan.z[static_cast<std::size_t>(
            (k % static_cast<std::ptrdiff_t>(bins) + static_cast<std::ptrdiff_t>(bins)) %
            static_cast<std::ptrdiff_t>(bins))];
        return std::isnan(v) ? 0.0 : v;
    };
    const auto kb = static_cast<std::ptrdiff_t>(best);
    const double zl = z_at(kb - 1), z0 = scan.z[best], zr = z_at(kb + 1);
    const double curve = zl - 2.0 * z0 + zr;
    // The vertex of the parabola through three points, in bins from the centre. Heights 8, 10, 9
    // give a curve of -3 and an offset of 0.17, towards the higher neighbour. A flat top has no
    // vertex and stays at the bin's centre.
    const double offset = curve < 0.0 ? std::clamp(0.5 * (zl - zr) / curve, -0.5, 0.5) : 0.0;
    f.azimuth_deg = std::fmod((static_cast<double>(best) + 0.5 + offset) * bin + period, period);
    f.significance = z0;
    f.contrast = scan.contrast[best];
    f.dipped = scan.dipped[best];
    // The peak's half width at half its height, over the square root of the records
    // it dips: the standard error of a centre that many records place.
    std::ptrdiff_t left = 0, right = 0;
    while (left < static_cast<std::ptrdiff_t>(bins) / 2 && z_at(kb - left - 1) > z0 / 2.0) ++left;
    while (right < static_cast<std::ptrdiff_t>(bins) / 2 && z_at(kb + right + 1) > z0 / 2.0) ++right;
    const double hwhm = (static_cast<double>(left + right) + 1.0) * bin / 2.0;
    // Example: 10 bins to the left and 12 to the right at 0.01 degrees give a half width of 23 *
    // 0.01 / 2 = 0.115, and 400 dipped records bring the uncertainty to about 0.006 degrees.
    f.azimuth_sigma_deg = hwhm / std::sqrt(static_cast<double>(std::max<std::int64_t>(f.dipped, 1)));
    // Another peak as high, away from this one's shoulders.
    const double apart = std::max(3.0 * hwhm, 2.0 * width + 1.0);
    // The bar starts at the share of the best peak and rises with each rival accepted, so the
    // highest one remains at the end.
    double rival_z = kRivalShare * z0;
    for (std::size_t k = 0; k < bins; ++k) {
        const double d = std::abs(static_cast<double>(k) - static_cast<double>(best)) * bin;
        // Distance is measured the shorter way round: with a period of 90, azimuths 0.5 and 89.5
        // are 1 degree apart, not 89.
        if (std::min(d, period - d) <= apart || std::isnan(scan.z[k]) || scan.z[k] < rival_z) continue;
        rival_z = scan.z[k];
        f.rival_deg = (static_cast<double>(k) + 0.5) * bin;
    }
    return f;
}

// An empty `culet` leaves the face to be chosen by the fit; `source` selects beam s0 when true and
// s1 when false.
struct Side {
    std::optional<std::array<int, 3>> culet;
    bool source = true;
};

// The records dipped by an anvil at a fitted azimuth, set aside for the other side.
std::vector<char> dipped_by(const std::vector<DipRecord>& recs, const AzimuthFit& f, bool source,
                            const BeamFrame& frame, const Vec3r& n, double wave, const AzimuthSettings& set) {
    // The fitted azimuth is used whatever its significance, so a weak fit sets records aside as
    // well.
    const AnvilDips anvil({f.culet, f.azimuth_deg}, frame, n, wave, set.dmin, set.width_deg);
    std::vector<char> out(recs.size(), 0);
    for (std::size_t i = 0; i < recs.size(); ++i)
        out[i] = anvil.dips(source ? recs[i].beams.s0 : recs[i].beams.s1) ? 1 : 0;
    return out;
}

// One side's fit with the records `skip` sets aside: its culet, or the best of
// [100], [110], [111].
AzimuthFit fit_side(const std::vector<DipRecord>& recs, const std::vector<double>& s, const std::vector<char>& skip,
                    const Side& side, const BeamFrame& frame, const Vec3r& n, double wave, const AzimuthSettings& set) {
    std::vector<std::array<int, 3>> culets;
    if (side.culet)
        culets = {*side.culet};
    else
        culets = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
    std::optional<AzimuthFit> best;
    for (const auto& c : culets) {
        const double period = azimuth_period(c);
        const SideScan scan =
            scan_side(recs, s, skip, side.source, reflections_at_zero(c, frame, n, wave, set), n, period, set.bin_deg);
        AzimuthFit f = best_of(scan, c, period, set.bin_deg, set.width_deg);
        // Candidates are compared by significance, and a tie keeps the earlier culet. The list is
        // never empty, so `best` holds a fit at the return.
        if (!best || f.significance > best->significance) best = f;
    }
    return *best;
}

// Appended: GCC 12 warns (-Wrestrict) on "[" + std::string.
std::string culet_words(const std::array<int, 3>& c) {
    std::string out = "[";
    out += std::to_string(c[0]);
    out += ' ';
    out += std::to_string(c[1]);
    out += ' ';
    out += std::to_string(c[2]);
    out += ']';
    return out;
}

}  // namespace

double azimuth_period(const std::array<int, 3>& culet) {
    // The 24 proper rotations of the cube: signed permutations of determinant +1.
    const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    int holding = 0;
    for (int p = 0; p < 6; ++p)
        for (int signs = 0; signs < 8; ++signs) {
            const int sg[3] = {(signs & 1) ? -1 : 1, (signs & 2) ? -1 : 1, (signs & 4) ? -1 : 1};
            // The first three permutations are cyclic and even, the last three swap two axes and
            // are odd. Parity times the signs is the determinant, so half of the 48 combinations
            // pass.
            const int parity = p < 3 ? 1 : -1;
            if (sg[0] * sg[1] * sg[2] * parity != 1) continue;
            bool holds = true;
            for (int i = 0; i < 3; ++i)
                holds =
                    holds && sg[i] * culet[static_cast<std::size_t>(perms[p][i])] == culet[static_cast<std::size_t>(i)];
            holding += holds ? 1 : 0;
        }
    // The identity holds any culet, so the divisor is at least 1. A direction such as [2 1 0] is
    // held by nothing else and has the full 360 degrees.
    return 360.0 / holding;
}

AnvilSearch find_anvil_azimuths(const std::vector<DipRecord>& records, const BeamFrame& frame, const Vec3r& axis,
                                double wave, const SpaceGroup& group, const std::optional<std::array<int, 3>>& source,
                                const std::optional<std::array<int, 3>>& detector, const AzimuthSettings& settings) {
    AnvilSearch out;
    out.records = static_cast<std::int64_t>(records.size());
    const std::vector<double> s = shortfalls(records, group, out.equivalents);
    // This refusal comes before any fit, so both sides stay empty in the result.
    if (out.equivalents < kMinEquivalents) {
        out.why = "too few equivalents: " + std::to_string(out.equivalents) + " records in groups of three or more (" +
                  std::to_string(kMinEquivalents) + " needed)";
        return out;
    }
    const Vec3r n = unit(axis);
    const Side src{source, true}, det{detector, false};
    std::vector<char> none(records.size(), 0);
    // The first source fit has no detector fit to lean on and uses all records with a shortfall.
    // Each later fit takes its skip list from the newest fit of the other side, so the order of
    // these four calls matters.
    AzimuthFit fs = fit_side(records, s, none, src, frame, n, wave, settings);
    AzimuthFit fd =
        fit_side(records, s, dipped_by(records, fs, true, frame, n, wave, settings), det, frame, n, wave, settings);
    fs = fit_side(records, s, dipped_by(records, fd, false, frame, n, wave, settings), src, frame, n, wave, settings);
    fd = fit_side(records, s, dipped_by(records, fs, true, frame, n, wave, settings), det, frame, n, wave, settings);
    out.source = fs;
    out.detector = fd;
    for (const auto& [fit, name] : {std::pair{&fs, "source"}, std::pair{&fd, "detector"}}) {
        // The first reason found is kept, so a failure on the source side hides one on the
        // detector side. Both fits stay in the result even when `why` is set, and a caller has to
        // check it before relying on them.
        if (!out.why.empty()) break;
        char buf[200];
        // The negated comparison also refuses a NaN significance.
        if (!(fit->significance >= kMinSignificance)) {
            std::snprintf(buf, sizeof buf,
                          "no contrast on the %s side: the best azimuth of a %s culet explains the shortfalls at "
                          "%.3g standard errors (%.3g needed)",
                          name, culet_words(fit->culet).c_str(), fit->significance, kMinSignificance);
            out.why = buf;
        } else if (fit->rival_deg) {
            std::snprintf(buf, sizeof buf,
                          "several azimuths equally good on the %s side: %.2f and %.2f degrees (%s culet)", name,
                          fit->azimuth_deg, *fit->rival_deg, culet_words(fit->culet).c_str());
            out.why = buf;
        }
    }
    return out;
}

std::vector<DipRecord> read_dip_records(const BeamFrame& frame, const std::string& path, const RecordPlace* place) {
    std::vector<DipRecord> out;
    visit_measured_records(frame, path, place, [&out](const RecordValues& v, const MeasuredBeams& b) {
        out.push_back({v.IH, static_cast<double>(v.FSQ), b});
    });
    return out;
}

namespace {

// `format` must take exactly one double; text beyond 63 characters is cut off.
std::string number(double v, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string indices(const std::array<int, 3>& c, const char* sep) {
    std::string out = std::to_string(c[0]);
    out += sep;
    out += std::to_string(c[1]);
    out += sep;
    out += std::to_string(c[2]);
    return out;
}

}  // namespace

std::string description_lines(const AnvilSearch& s) {
    std::string out;
    for (const auto& [fit, key] :
         {std::pair{&s.source, "diamond_source = "}, std::pair{&s.detector, "diamond_detector = "}}) {
        // Skips a side without a fit. Whether `why` is set is not looked at here, so the lines of
        // a refused search are still written.
        if (!*fit) continue;
        out += key;
        out += indices((*fit)->culet, " ");
        out += ' ';
        out += number((*fit)->azimuth_deg, "%.2f");
        out += '\n';
    }
    return out;
}

std::string format_anvil_search(const AnvilSearch& s, Format f) {
    std::string out;
    const bool json = f == Format::Json;
    if (json) out += "{";
    bool first = true;
    for (const auto& [fit, name] : {std::pair{&s.source, "source"}, std::pair{&s.detector, "detector"}}) {
        if (!*fit) continue;
        const AzimuthFit& a = **fit;
        // Appended piece by piece: GCC 12 warns (-Wrestrict) on "\"" + std::string.
        const auto put = [&out](std::initializer_list<std::string> pieces) {
            for (const std::string& p : pieces) out += p;
        };
        if (json) {
            put({first ? "" : ", ", "\"", name, "\": {\"culet\": [", indices(a.culet, ", "),
                 "], \"azimuth_deg\": ", number(a.azimuth_deg, "%.4f"), ", \"dipped\": ", std::to_string(a.dipped),
                 ", \"contrast\": ", number(a.contrast, "%.4g"),
                 ", \"azimuth_sigma_deg\": ", number(a.azimuth_sigma_deg, "%.3g"), "}"});
        } else {
            put({name, "-side anvil: culet [", indices(a.culet, " "), "], azimuth ", number(a.azimuth_deg, "%.2f"),
                 " +- ", number(a.azimuth_sigma_deg, "%.2g"), " degrees (of ", number(a.period_deg, "%g"), "), ",
                 std::to_string(a.dipped), " records dipped, contrast ", number(a.contrast, "%.3g"), " (",
                 number(a.significance, "%.1f"), " standard errors)\n"});
        }
        first = false;
    }
    // With neither side fitted the JSON is an empty object, still closed and ended by a line feed.
    if (json) return out + "}\n";
    return out + "\n" + description_lines(s);
}

}  // namespace zen::plan
