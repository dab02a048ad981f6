// Space groups from gemmi's tables: look-up by symbol, Hall symbol or number, the
// rotations that merge reflections, and the systematic absences.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <set>
#include <string_view>

#include "planning/error.hpp"
#include "planning/space_group.hpp"
#include "state/angles.hpp"

namespace zen::plan {

struct SpaceGroup::Impl {
    const gemmi::SpaceGroup* sg = nullptr;
    gemmi::GroupOps ops;
};

namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '_'; }  // gemmi's separators
bool digit(char ch) { return ch >= '0' && ch <= '9'; }

// A Hall symbol's change of basis, "(0 0 1)" (a shift of the origin along a, b, c in
// twelfths) or a triplet "(x-y,x,z+1/4)". The text is what lies between the brackets.
// Triplet terms are x, y, z or a fraction n or n/m (at most two digits each, m
// dividing 24), so that every coefficient stays small; the rotation part must be
// unimodular with entries -1, 0 or 1, so that gemmi's inverse of it, and the group
// carried over with it, stay integral. Returns why it is refused, or "".
std::string change_of_basis_problem(const std::string& t) {
    if (t.find(',') == std::string::npos) {
        // Three integers; gemmi reads them with strtol, which skips only white space.
        std::size_t i = 0;
        for (int n = 0; n < 3; ++n) {
            const std::size_t gap = i;
            while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
            if (n > 0 && i < t.size() && i == gap) return "the origin shift needs blanks between its numbers";
            if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
            const std::size_t from = i;
            while (i < t.size() && digit(t[i]) && i - from < 4) ++i;
            if (i == from || i - from > 3) return "the origin shift must be three whole numbers, e.g. (0 0 1)";
        }
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        if (i != t.size()) return "the origin shift must be three whole numbers, e.g. (0 0 1)";
        return "";
    }
    int rot[3][3] = {};
    int part = 0;
    std::size_t i = 0;
    while (true) {
        bool any = false;
        while (true) {
            while (i < t.size() && blank(t[i])) ++i;
            int sign = 1;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
                sign = t[i] == '-' ? -1 : 1;
                ++i;
                while (i < t.size() && blank(t[i])) ++i;
            } else if (any) {
                break;
            }
            if (i < t.size() && (t[i] == 'x' || t[i] == 'y' || t[i] == 'z')) {
                rot[part][t[i] - 'x'] += sign;
                ++i;
            } else if (i < t.size() && digit(t[i])) {
                const std::size_t from = i;
                while (i < t.size() && digit(t[i])) ++i;
                if (i - from > 2) return "a number of the change of basis has more than two digits";
                if (i < t.size() && t[i] == '/') {
                    const std::size_t d = ++i;
                    while (i < t.size() && digit(t[i])) ++i;
                    if (i == d || i - d > 2)
                        return "a fraction of the change of basis needs a denominator of one or two digits";
                    const int den = std::stoi(t.substr(d, i - d));
                    if (den == 0 || 24 % den != 0) return "a denominator of the change of basis must divide 24";
                }
            } else {
                return "a term of the change of basis must be x, y, z or a fraction such as 1/4";
            }
            any = true;
        }
        while (i < t.size() && blank(t[i])) ++i;
        if (i < t.size() && t[i] != ',') return "unexpected \"" + std::string(1, t[i]) + "\" in the change of basis";
        if (part < 2) {
            if (i >= t.size()) return "the change of basis must be three parts separated by commas";
            ++i;
            ++part;
            continue;
        }
        if (i != t.size()) return "the change of basis must be three parts separated by commas";
        break;
    }
    for (const auto& row : rot)
        for (int v : row)
            if (v < -1 || v > 1) return "the change of basis may take x, y and z only once per part";
    const int det = rot[0][0] * (rot[1][1] * rot[2][2] - rot[1][2] * rot[2][1]) -
                    rot[0][1] * (rot[1][0] * rot[2][2] - rot[1][2] * rot[2][0]) +
                    rot[0][2] * (rot[1][0] * rot[2][1] - rot[1][1] * rot[2][0]);
    if (det != 1 && det != -1) return "the change of basis must keep the cell's volume (determinant 1 or -1)";
    return "";
}

// Hall symbols (Hall 1981; ITfC vol. B 1.4) as gemmi's generators_from_hall reads them,
// checked first, since gemmi's reader trusts its input: a numeric subscript with no
// principal axis ("P 1 21 1", "P 3 21") indexes a translation with the axis letter '\0'.
// Accepted: ['-']L, L one of P A B C I R S T F H, then one to four matrix symbols
// ['-']N[s][x|y|z][' or " (N = 2) or * (N = 3, no axis)][a b c n u v w d, each once],
// N in 1 2 3 4 6, the screw subscript s from 1 to N - 1. A plain 1 stands alone ("P 1");
// gemmi skips it without counting it as the previous symbol, so that "P 1 21 1" or
// "P 21 1 1" would be read as something other than what they look like. Implicit axes as
// gemmi fills them in: the first symbol about z; the second, a 2, about x after a 2 or 4,
// about the diagonal ' after a 3 or 6; the third, a 3, about the body diagonal *. A
// subscript needs a principal axis (given or implied) and no diagonal one. Then an
// optional change of basis in brackets and nothing after it. Returns why it is refused,
// or "".
std::string hall_problem(const std::string& s) {
    std::size_t i = 0;
    if (s[i] == '-') ++i;
    if (i >= s.size() || std::string_view("PABCIRSTFH").find(s[i]) == std::string_view::npos)
        return "a Hall symbol starts with a lattice letter P, A, B, C, I, R, S, T, F or H, after an optional -";
    ++i;
    int count = 0, prev = 0;
    bool plain_one = false;
    while (true) {
        const std::size_t gap = i;
        while (i < s.size() && blank(s[i])) ++i;
        if (i < s.size() && s[i] == '(' && (i > gap || count == 0)) break;
        if (i >= s.size()) break;
        if (i == gap) return "the symbols of a Hall symbol are separated by blanks";
        if (plain_one) return "a plain 1 in a Hall symbol stands alone (\"P 1\")";
        std::size_t end = i;
        while (end < s.size() && !blank(s[end]) && s[end] != '(') ++end;
        const std::string m = s.substr(i, end - i);
        i = end;
        if (++count > 4) return "a Hall symbol has at most four matrix symbols";
        std::size_t p = 0;
        const bool neg = m[p] == '-';
        if (neg) ++p;
        if (p >= m.size() || std::string_view("12346").find(m[p]) == std::string_view::npos)
            return "a matrix symbol \"" + m + "\" must start with its order 1, 2, 3, 4 or 6";
        const int n = m[p++] - '0';
        int sub = 0;
        char axis = 0, diag = 0;
        if (p < m.size() && digit(m[p])) {
            sub = m[p++] - '0';
            if (sub < 1 || sub >= n)
                return "the screw subscript of \"" + m + "\" must lie between 1 and its order less 1";
        }
        if (p < m.size() && (m[p] == 'x' || m[p] == 'y' || m[p] == 'z')) axis = m[p++];
        if (p < m.size() && (m[p] == '\'' || m[p] == '"' || m[p] == '*')) {
            diag = m[p++];
            if (n != (diag == '*' ? 3 : 2) || (diag == '*' && axis != 0))
                return "the diagonal axis of \"" + m + "\" belongs to a 2 (' or \") or a 3 without axis (*)";
        }
        std::string shifts;
        for (; p < m.size(); ++p) {
            if (std::string_view("abcnuvwd").find(m[p]) == std::string_view::npos)
                return "unexpected \"" + std::string(1, m[p]) + "\" in the matrix symbol \"" + m + "\"";
            if (shifts.find(m[p]) != std::string::npos)
                return "the translation " + std::string(1, m[p]) + " is repeated in \"" + m + "\"";
            shifts += m[p];
        }
        if (n == 1 && !neg) {
            if (m != "1") return "a 1 takes no translation: \"" + m + "\"";
            if (count > 1) return "a plain 1 in a Hall symbol stands alone (\"P 1\")";
            plain_one = true;
        }
        // The axis gemmi fills in.
        if (axis == 0 && diag == 0) {
            if (count == 1)
                axis = 'z';
            else if (count == 2 && n == 2 && (prev == 2 || prev == 4))
                axis = 'x';
            else if (count == 2 && n == 2 && (prev == 3 || prev == 6))
                diag = '\'';
            else if (count == 3 && n == 3)
                diag = '*';
            else if (n != 1)
                return "the matrix symbol \"" + m + "\" needs an axis (x, y, z or a diagonal)";
        }
        if (sub != 0 && (axis == 0 || diag != 0))
            return "the screw subscript of \"" + m + "\" has no principal axis to translate along";
        prev = n;
    }
    if (count == 0) return "a Hall symbol needs at least one matrix symbol";
    if (i < s.size()) {
        const std::size_t close = s.find(')', i);
        if (close == std::string::npos) return "the change of basis lacks its ')'";
        for (std::size_t j = close + 1; j < s.size(); ++j)
            if (!blank(s[j])) return "nothing may follow the change of basis";
        std::string why = change_of_basis_problem(s.substr(i + 1, close - i - 1));
        if (!why.empty()) return why;
    }
    return "";
}

// The rotations generated by gemmi's Hall generators must close into a finite group
// of at most 48 matrices (the largest crystallographic point group, m-3m) before
// gemmi's own closure runs, which multiplies without a bound on the entries.
bool finite_point_group(const gemmi::GroupOps& gen) {
    using Rot = std::array<std::array<long long, 3>, 3>;
    constexpr long long den = gemmi::Op::DEN;
    std::vector<Rot> gens, all;
    for (const gemmi::Op& op : gen.sym_ops) {
        Rot r{};
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b) r[a][b] = op.rot[a][b];
        gens.push_back(r);
    }
    all = gens;
    for (std::size_t next = 0; next < all.size(); ++next) {
        for (const Rot& g : gens) {
            Rot p{};
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t b = 0; b < 3; ++b) {
                    long long v = 0;
                    for (std::size_t c = 0; c < 3; ++c) v += all[next][a][c] * g[c][b];
                    if (v % den != 0) return false;
                    p[a][b] = v / den;
                    if (p[a][b] > 64 * den || p[a][b] < -64 * den) return false;
                }
            if (std::find(all.begin(), all.end(), p) == all.end()) {
                all.push_back(p);
                if (all.size() > 48) return false;
            }
        }
    }
    return true;
}

// What users type: "P21/c", "P 1 21/c 1", "14", "Fd-3m", "R-3c:H", or a Hall symbol.
// Throws PlanError, saying why where that helps.
const gemmi::SpaceGroup* look_up(const std::string& symbol) {
    const auto refuse = [&](const std::string& why) {
        // The symbol as typed, control characters and bytes beyond ASCII written \xNN.
        std::string shown;
        for (char ch : symbol) {
            const auto u = static_cast<unsigned char>(ch);
            if (u >= 0x20 && u < 0x7f) {
                shown += ch;
            } else {
                const char hex[] = "0123456789abcdef";
                shown += std::string("\\x") + hex[u >> 4] + hex[u & 15];
            }
        }
        return PlanError("unknown space group \"" + shown + "\"" + (why.empty() ? "" : " (" + why + ")"));
    };
    std::string s = symbol;
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && blank(s[b])) ++b;
    s.erase(0, b);
    if (s.empty()) throw refuse("");
    // gemmi reads its names as C strings: a NUL or a control character would cut or bend them.
    for (char ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7f)
            throw refuse("a symbol is printable ASCII");
    if (s.size() > 64) throw refuse("longer than any symbol");
    if (digit(s[0])) {
        // gemmi's number look-up also takes 0 (P 1) and CCP4's numbers of other settings.
        int n = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size() || n < 1 || n > 230)
            throw refuse("space group numbers run from 1 to 230");
        return gemmi::find_spacegroup_by_number(n);
    }
    if (const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(s)) return sg;
    const std::string why = hall_problem(s);
    if (!why.empty()) throw refuse("no symbol of gemmi's table; as a Hall symbol: " + why);
    try {
        gemmi::GroupOps ops = gemmi::generators_from_hall(s.c_str());
        if (!finite_point_group(ops))
            throw refuse("the rotations of this Hall symbol form no crystallographic point group");
        ops.add_missing_elements();
        if (const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_ops(ops)) return sg;
        throw refuse("the group of this Hall symbol is not in gemmi's table of space-group settings");
    } catch (const std::runtime_error& e) {
        if (dynamic_cast<const PlanError*>(&e) != nullptr) throw;
        throw refuse(std::string("as a Hall symbol: ") + e.what());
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
    impl_->ops = impl_->sg->operations();
}
SpaceGroup::~SpaceGroup() = default;
SpaceGroup::SpaceGroup(SpaceGroup&&) noexcept = default;
SpaceGroup& SpaceGroup::operator=(SpaceGroup&&) noexcept = default;

std::string SpaceGroup::metric_problem(const std::array<float, 6>& cell, double edge_tolerance,
                                       double angle_tolerance) const {
    // Each operation's rotation W (lattice coordinates) maps the lattice onto itself,
    // so a cell of the group has the metric G = A^T A (A: the basis as columns) equal
    // to each W^T G W. The nearest such metric is their mean over the group; the cell
    // fits when its edges and angles are those of that mean within the tolerances.
    const auto c = [&](std::size_t i) { return static_cast<double>(cell[i]); };
    const gemmi::UnitCell uc(c(0), c(1), c(2), c(3), c(4), c(5));
    double mean[3][3] = {};
    for (const gemmi::Op& op : impl_->ops.sym_ops) {
        const gemmi::Mat33 m = uc.orth.mat.multiply(gemmi::rot_as_mat33(op));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mean[i][j] += m.column_dot(i, j);
    }
    const double n = static_cast<double>(impl_->ops.sym_ops.size());
    static constexpr const char* kEdge[] = {"a", "b", "c"};
    static constexpr const char* kAngle[] = {"alpha", "beta", "gamma"};
    const auto num = [](double v) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
        std::string t(buf, r.ptr);
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
        return t;
    };
    double edge[3];
    for (int i = 0; i < 3; ++i) {
        edge[i] = std::sqrt(mean[i][i] / n);
        const double given = c(static_cast<std::size_t>(i));
        if (std::fabs(edge[i] - given) > edge_tolerance * edge[i])
            return "the nearest cell with its symmetry has " + std::string(kEdge[i]) + " = " + num(edge[i]) +
                   " (this cell: " + num(given) + ")";
    }
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;  // alpha between b and c, ...
        const double angle = std::acos(std::clamp(mean[j][k] / n / (edge[j] * edge[k]), -1.0, 1.0)) / kRadiansPerDegree;
        const double given = c(static_cast<std::size_t>(3 + i));
        if (std::fabs(angle - given) > angle_tolerance)
            return "the nearest cell with its symmetry has " + std::string(kAngle[i]) + " = " + num(angle) +
                   " degrees (this cell: " + num(given) + ")";
    }
    return "";
}

std::string SpaceGroup::name() const { return impl_->sg->xhm(); }
int SpaceGroup::centrings() const { return static_cast<int>(impl_->ops.cen_ops.size()); }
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
