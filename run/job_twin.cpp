// The twin mode of a job's SHELX input and the notes on how its records were read.
#include "run/job_twin.hpp"

#include <cmath>
#include <cstdio>

#include "formats/cell_file.hpp"
#include "planning/error.hpp"
#include "planning/space_group.hpp"

namespace zen {

// An empty path and a file that cannot be read both give the empty result, and the reason for a
// failed read stays here, so a caller cannot tell the two apart. `source` is filled after any
// successful read, even when the file states neither a space group nor an HKLF instruction.
StatedSymmetry stated_symmetry(const std::string& cell_from) {
    StatedSymmetry s;
    if (cell_from.empty()) return s;
    CellFromFile file;
    std::string why;
    if (!read_cell_file(cell_from, file, why)) return s;
    s.space_group = file.space_group;
    s.hklf = file.hklf;
    s.source = cell_from;
    return s;
}

bool twin_records_options(const TwinRequest& twin, const StatedSymmetry& stated, RecordsOptions& out,
                          std::string& why) {
    // Zero means not given on both sides: a request of 5 wins over a file's 4, and a request of 0
    // takes the 4. When both are 0, `hklf_given` keeps what the caller had in it.
    out.hklf = twin.hklf != 0 ? twin.hklf : stated.hklf;
    if (twin.hklf != 0)
        out.hklf_given = "--hklf " + std::to_string(twin.hklf);
    else if (stated.hklf != 0)
        out.hklf_given = "HKLF " + std::to_string(stated.hklf) + " in " + stated.source;
    if (!twin.law.empty()) {
        if (twin.law.size() != 9) {
            why = "--twin-law: nine numbers are needed, " + std::to_string(twin.law.size()) + " were given";
            return false;
        }
        // Filled apart from `out` and copied over only after all nine values pass, so a refused
        // law leaves `out.twin.law` as it was. The message counts values from 1.
        Matrix3 m{};
        for (std::size_t i = 0; i < 9; ++i) {
            if (!std::isfinite(twin.law[i])) {
                why = "--twin-law: value " + std::to_string(i + 1) + " is not a finite number";
                return false;
            }
            m[i] = twin.law[i];
        }
        out.twin.law = m;
    }
    const std::string& sg = twin.sg.empty() ? stated.space_group : twin.sg;
    if (!sg.empty()) {
        // An unusable space group name arrives as a PlanError. It is turned into a refusal here,
        // prefixed with whichever of the option or the stating file supplied the name.
        try {
            out.twin.laue = plan::SpaceGroup(sg).hkl_rotations(true);
        } catch (const plan::PlanError& e) {
            why = (twin.sg.empty() ? "the space group of " + stated.source : std::string("--sg")) + ": " + e.what();
            return false;
        }
    }
    return true;
}

namespace {

std::string fitted_law_note(const FittedLaw& f) {
    std::string s = "twin law of domain " + std::to_string(f.domain) + ":";
    char buf[160];
    for (const double x : f.fit.M) {
        // Rounding leftovers would print as noise: -3e-9 would come out as "-3e-09", and here
        // becomes "0".
        std::snprintf(buf, sizeof buf, " %.6g", std::fabs(x) < 5e-7 ? 0.0 : x);
        s += buf;
    }
    std::snprintf(buf, sizeof buf,
                  " (determinant %.4f; fitted to %lld of %lld pairs of domain 1 and %d, the angle between image and "
                  "reflection median %.3g, largest %.3g degrees)",
                  f.fit.determinant, static_cast<long long>(f.fit.inliers), static_cast<long long>(f.fit.pairs),
                  f.domain, f.fit.median_angle, f.fit.largest_angle);
    return s + buf;
}

}  // namespace

void reading_notes(const RecordsRun& r, const std::string& input, bool completed, JobSink& sink) {
    if (const std::string note = reading_note(r); !note.empty()) sink.note(input + " " + note);
    if (r.reading != Reading::Twin) return;
    const TwinPassResult& t = r.twin;
    for (const FittedLaw& f : t.fitted)
        if (f.fit.found) sink.note(fitted_law_note(f));
    if (t.open_lines > 0)
        sink.note("warning: the last " + std::to_string(t.open_lines) +
                  " records have no positive batch number after them; they were taken as one group");
    // Group counts are final only after a completed pass; the notes above are said for a failed
    // one too.
    if (completed)
        sink.note("twin file: " + std::to_string(t.groups_kept) + " groups kept, " + std::to_string(t.groups_dropped) +
                  " dropped (each whole)");
}

}  // namespace zen
