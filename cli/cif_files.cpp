// The --block option of the commands that read reflections from a CIF.
#include "cif_files.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

#include "cell/beams.hpp"
#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "formats/cif_reflections.hpp"
#include "job_sink.hpp"
#include "outputs.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "restriction/twin_pass.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen::cli {

// Shared by the commands of this program that accept a CIF. `block` is bound by reference and must
// outlive the parse; when the option is not given it keeps the caller's value, and any name
// passes, since no check is attached here.
void add_cif_options(CLI::App& cmd, std::string& block) {
    cmd.add_option("--block", block,
                   "CIF input: the data block whose reflections (_shelx_hkl_file) are read; default: the one that "
                   "holds them");
}

}  // namespace zen::cli
