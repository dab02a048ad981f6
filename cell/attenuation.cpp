// The materials' attenuation from xraylib at the wavelength's energy, and the usual
// densities of the cell's materials.
#include "cell/attenuation.hpp"

#include <xraylib.h>

#include <cmath>

namespace zen {

namespace {
// hc in keV angstrom (CODATA 2018, exact in SI).
constexpr double kHc = 12.398419843320026;
}  // namespace

std::optional<double> usual_density(const std::string& formula) {
    if (formula == "C") return 3.515;  // diamond
    if (formula == "BN") return 3.48;  // cubic boron nitride
    xrl_error* error = nullptr;
    const int z = SymbolToAtomicNumber(formula.c_str(), &error);
    if (error != nullptr || z <= 0) {
        xrl_error_free(error);
        return std::nullopt;
    }
    const double rho = ElementDensity(z, &error);
    if (error != nullptr || !(rho > 0.0)) {
        xrl_error_free(error);
        return std::nullopt;
    }
    return rho;
}

std::optional<double> linear_attenuation(const std::string& formula, double density, double wave, std::string& why) {
    xrl_error* error = nullptr;
    const double energy = kHc / wave;
    const double per_mass = CS_Total_CP(formula.c_str(), energy, &error);  // cm^2/g
    if (error != nullptr || !std::isfinite(per_mass) || !(per_mass > 0.0)) {
        why = "no X-ray cross-section for \"" + formula + "\" at " + std::to_string(energy) + " keV" +
              (error != nullptr ? std::string(" (") + error->message + ")" : std::string());
        xrl_error_free(error);
        return std::nullopt;
    }
    return per_mass * density / 10.0;  // 1/cm to 1/mm
}

}  // namespace zen
