// The observed reflections of the dialog's input file on a planning sphere.
#include "dialog/plan_observed.hpp"

#include "planning/observed.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen {

// Tries the formats recognised by foreign_format first, then CIF, and falls back on the layout the
// name implies. On failure `observed` keeps what it held, so calculate clears it.
bool observed_in_file(const plan::Sphere& sphere, const std::string& path, std::vector<std::uint8_t>& observed,
                      bool& twin, std::string& why) {
    // Only the fixed-layout reader at the end can set this; the earlier returns rely on the reset.
    twin = false;
    std::vector<Miller> indices;
    if (const ForeignFormat f = foreign_format(path); f != ForeignFormat::None) {
        ForeignInput in;
        if (!read_foreign(path, f, in, why)) return false;
        observed = plan::observed_indices(sphere, in.indices);
        return true;
    }
    if (is_cif_input(path)) {
        if (!cif_reflection_indices(path, indices, why)) return false;
        observed = plan::observed_indices(sphere, indices);
        return true;
    }
    try {
        observed = plan::read_observed(sphere, path, type_from_name(path), &twin);
    } catch (const plan::PlanError& e) {
        why = e.what();
        return false;
    }
    return true;
}

}  // namespace zen
