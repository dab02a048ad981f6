/*
 * Prints on standard error what a finished pass has to add to its status message and turns its
 * counts into the exit status.
 */
#include "outputs.hpp"

#include <cstdio>

#include "parameters.hpp"

namespace zen::cli {

int report_counts(const PassCounts& c, const std::string& output) {
    if (c.IREFIN > 99999)
        std::fprintf(stderr, "zenvoral-cli: %lld reflections input, %lld output, %lld too large to write\n",
                     static_cast<long long>(c.IREFIN), static_cast<long long>(c.IREFOUT),
                     static_cast<long long>(c.too_large));
    // A replaced uncertainty still leaves the reflection in the output, so this warning alone does
    // not change the exit status.
    if (c.sigma_replaced > 0)
        std::fprintf(stderr,
                     "zenvoral-cli: %lld written reflection%s had an uncertainty too large for its columns, written as "
                     "999999 (sigma(F^2)) or 9999 (sigma(F)) instead\n",
                     static_cast<long long>(c.sigma_replaced), c.sigma_replaced == 1 ? "" : "s");
    // Only reflections left out of the output turn the status into kExitNotAllWritten. The hint
    // about --scale-to-fit is added only when the pass found a scale to suggest.
    if (c.too_large > 0) {
        std::fprintf(stderr,
                     "zenvoral-cli: %lld accessible reflections were too large for their columns and are not in %s%s\n",
                     static_cast<long long>(c.too_large), output.c_str(),
                     c.scale_needed > 0 ? "; --scale-to-fit divides every F^2 and sigma by one power of ten so that "
                                          "they fit"
                                        : "");
        return kExitNotAllWritten;
    }
    return kExitOk;
}

}  // namespace zen::cli
