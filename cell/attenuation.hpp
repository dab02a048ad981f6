// Linear attenuation coefficients of the cell's materials, from the X-ray
// cross-sections of xraylib: mu = (mu/rho)(E) rho, with (mu/rho) the total
// cross-section (coherent and incoherent scattering and photoabsorption) of the
// compound by its formula, E = hc / lambda (hc = 12.398419843320026 keV A).
#pragma once

#include <optional>
#include <string>

namespace zen {

// The density a material has unless the description gives one, g/cm^3: diamond for
// "C" (3.515), cubic boron nitride for "BN" (3.48), otherwise an element's own as
// xraylib tabulates it; none for a compound it does not know.
std::optional<double> usual_density(const std::string& formula);

// The linear attenuation coefficient in 1/mm of `formula` at density `density`
// (g/cm^3) for wavelength `wave` (angstrom); none, with the reason in `why`, when
// xraylib does not know the formula or the energy.
std::optional<double> linear_attenuation(const std::string& formula, double density, double wave, std::string& why);

}  // namespace zen
