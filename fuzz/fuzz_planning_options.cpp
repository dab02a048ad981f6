// The planning commands' own inputs: space-group symbols and the d_min, stol and tilt
// texts, read through the same look-up and checks as zenvoral-cli's complete, map,
// faces and combine.
//
// The input is up to five lines: a space-group symbol, a --dmin text, a --stol text,
// a --tilt text and a cell (six numbers). Properties: no crash or sanitizer report (gemmi's Hall reader is
// reached only with a symbol that passed the check); a refusal is a PlanError with
// status 2 and the message of its option; an accepted group is an entry of gemmi's
// table under its own name; an accepted d_min is a positive normal float, and one that
// check_dmin_reaches lets through leaves a reflection in the sphere; an accepted tilt
// gives finite cone statistics and JSON without NaN or infinity; the request's one
// check answers every cell with a status (a refusal has words), and a sphere it lets
// through holds no more than its estimate said.
#include <gemmi/symmetry.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "planning/axis.hpp"
#include "planning/map.hpp"
#include "planning/ranking.hpp"
#include "planning/report.hpp"
#include "planning/request.hpp"
#include "planning/setup.hpp"
#include "planning/space_group.hpp"
#include "planning/sphere.hpp"

namespace {

using namespace zen::plan;

void expect_refusal(const PlanError& e, std::string_view start) {
    if (e.status() != 2) zen::fuzz::fail("a refusal without status 2", e.what());
    if (std::string_view(e.what()).substr(0, start.size()) != start)
        zen::fuzz::fail("a refusal naming something else", e.what());
}

// A small monoclinic sphere for the tilt cone, made once.
const Engine& small_engine() {
    static const PlanSetup setup = [] {
        PlanSetup s;
        s.cell = {5.1f, 6.2f, 7.3f, 90.0f, 97.0f, 90.0f};
        s.space_group = "P21/c";
        s.dmin = 1.2f;
        return s;
    }();
    static const Sphere sphere(setup);
    static const Engine engine(sphere);
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> field;
    for (std::size_t from = 0; field.size() < 5;) {
        const std::size_t nl = in.find('\n', from);
        field.emplace_back(in.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    field.resize(5);

    std::string group_name;
    if (!field[0].empty()) {
        try {
            const SpaceGroup g(field[0]);
            group_name = g.name();
            const gemmi::SpaceGroup* entry = gemmi::find_spacegroup_by_name(group_name);
            if (entry == nullptr || entry->xhm() != group_name || entry->laue_str() != g.laue())
                zen::fuzz::fail("an accepted group that is no entry of gemmi's table", group_name);
            const std::size_t order = g.hkl_rotations(false).size();
            if (order == 0 || 48 % order != 0) zen::fuzz::fail("a point group of impossible order", group_name);
        } catch (const PlanError& e) {
            expect_refusal(e, "unknown space group \"");
        }
    }

    float given_dmin = 0.0f;
    for (int which = 1; which <= 2; ++which) {
        const std::string& text = field[static_cast<std::size_t>(which)];
        if (text.empty()) continue;
        const char* option = which == 1 ? "--dmin" : "--stol";
        float dmin = 0.0f;
        try {
            dmin = which == 1 ? dmin_option(text) : stol_option(text);
        } catch (const PlanError& e) {
            expect_refusal(e, std::string("invalid value for ") + option + ": \"");
            continue;
        }
        if (!(std::isnormal(dmin) && dmin > 0.0f))
            zen::fuzz::fail("an accepted d_min that is no positive normal float", text);
        given_dmin = dmin;
        // With the group (P 1 when none was accepted), on a small cell: a d_min that
        // passes the check leaves a reflection. Small ones are left to the tests.
        PlanSetup s;
        s.cell = {5.1f, 6.2f, 7.3f, 90.0f, 97.0f, 90.0f};
        s.space_group = group_name.empty() ? "P1" : group_name;
        s.dmin = dmin;
        try {
            check_dmin_reaches(s, option, text);
        } catch (const PlanError& e) {
            expect_refusal(e, std::string("invalid value for ") + option + ": \"");
            continue;
        }
        if (dmin >= 0.6f && Sphere(s).unique() == 0)
            zen::fuzz::fail("a d_min that passed leaves an empty sphere", text);
    }

    if (!field[4].empty()) {
        // Six numbers; what does not read stays at the worked cell's value.
        PlanRequest q;
        q.setup.cell = {5.1f, 6.2f, 7.3f, 90.0f, 97.0f, 90.0f};
        const char* p = field[4].data();
        const char* end = p + field[4].size();
        for (float& v : q.setup.cell) {
            while (p < end && *p == ' ') ++p;
            const auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc()) break;
            p = r.ptr;
        }
        q.setup.space_group = group_name.empty() ? "P1" : group_name;
        q.setup.dmin = given_dmin;
        q.memory_limit = 2e6;
        const Status st = check_request(q);
        if (!st.ok() && ((st.code != kPlanRefused && st.code != kPlanSingular) || st.message.empty()))
            zen::fuzz::fail("a refusal without its status or words", field[4] + ": " + st.message);
        if (st.ok()) {
            const SphereEstimate e = estimate_sphere(q.setup);
            const Sphere sp(q.setup);
            if (static_cast<double>(sp.members().size()) > 1.05 * e.members + 1000.0)
                zen::fuzz::fail("a sphere larger than its estimate", field[4]);
        }
    }

    if (!field[3].empty()) {
        double tilt = 0.0;
        try {
            tilt = tilt_option(field[3]);
        } catch (const PlanError& e) {
            expect_refusal(e, "invalid value for --tilt: \"");
            return 0;
        }
        const Engine& e = small_engine();
        const std::vector<Ranked> r = rank_axes(e, {Axis{false, {0.0f, 1.0f, 0.0f}}}, tilt);
        if (!std::isfinite(r[0].tilt_mean) || !std::isfinite(r[0].tilt_worst))
            zen::fuzz::fail("cone statistics not finite", field[3]);
        const std::string json = format_ranking(e.sphere(), r, r, true, Format::Json);
        if (json.find("nan") != std::string::npos || json.find("inf") != std::string::npos)
            zen::fuzz::fail("JSON with a number that is not finite", json);
    }
    return 0;
}
