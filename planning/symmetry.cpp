// Space groups from gemmi's tables: look-up by symbol, Hall symbol or number, the
// rotations that merge reflections, and the systematic absences.
#include <gemmi/symmetry.hpp>

#include <algorithm>
#include <set>

#include "planning/plan.hpp"

namespace zen::plan {

struct SpaceGroup::Impl {
    const gemmi::SpaceGroup* sg = nullptr;
    gemmi::GroupOps ops;
};

namespace {

// What users type: "P21/c", "P 1 21/c 1", "14", "Fd-3m", "R-3c:H", or a Hall symbol.
const gemmi::SpaceGroup* look_up(const std::string& symbol) {
    std::string s = symbol;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    s.erase(0, b);
    if (s.empty()) return nullptr;
    if (const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(s)) return sg;
    try {
        return gemmi::find_spacegroup_by_ops(gemmi::symops_from_hall(s.c_str()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::array<int, 9> hkl_matrix(const gemmi::Op::Rot& rot, int sign) {
    // h'_i = sum_j rot[j][i] h_j / DEN (indices transform with the transpose).
    std::array<int, 9> m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[static_cast<std::size_t>(i * 3 + j)] = sign * rot[j][i] / gemmi::Op::DEN;
    return m;
}

std::array<int, 9> direct_matrix(const gemmi::Op::Rot& rot, int sign) {
    std::array<int, 9> m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[static_cast<std::size_t>(i * 3 + j)] = sign * rot[i][j] / gemmi::Op::DEN;
    return m;
}

}  // namespace

SpaceGroup::SpaceGroup(const std::string& symbol) : impl_(std::make_unique<Impl>()) {
    impl_->sg = look_up(symbol);
    if (impl_->sg == nullptr) throw PlanError("unknown space group \"" + symbol + "\"");
    impl_->ops = impl_->sg->operations();
}
SpaceGroup::~SpaceGroup() = default;
SpaceGroup::SpaceGroup(SpaceGroup&&) noexcept = default;
SpaceGroup& SpaceGroup::operator=(SpaceGroup&&) noexcept = default;

std::string SpaceGroup::name() const { return impl_->sg->xhm(); }
std::string SpaceGroup::laue() const { return impl_->sg->laue_str(); }
std::string SpaceGroup::crystal_system() const { return impl_->sg->crystal_system_str(); }

bool SpaceGroup::absent(const Miller& h) const { return impl_->ops.is_systematically_absent(h); }

bool SpaceGroup::absent_by_centring(const Miller& h) const {
    const auto& cen = impl_->ops.cen_ops;
    for (std::size_t i = 1; i < cen.size(); ++i)
        if (gemmi::GroupOps::has_phase_shift(cen[i], h)) return true;
    return false;
}

std::vector<std::array<int, 9>> SpaceGroup::hkl_rotations(bool friedel_merge) const {
    std::set<std::array<int, 9>> set;
    for (const gemmi::Op& op : impl_->ops.sym_ops) {
        set.insert(hkl_matrix(op.rot, 1));
        if (friedel_merge) set.insert(hkl_matrix(op.rot, -1));
    }
    return {set.begin(), set.end()};
}

std::vector<std::array<int, 9>> SpaceGroup::direct_rotations() const {
    std::set<std::array<int, 9>> set;
    for (const gemmi::Op& op : impl_->ops.sym_ops) {
        set.insert(direct_matrix(op.rot, 1));
        set.insert(direct_matrix(op.rot, -1));
    }
    return {set.begin(), set.end()};
}

}  // namespace zen::plan
