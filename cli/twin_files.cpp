#include "twin_files.hpp"

#include <cmath>
#include <cstdio>

#include "formats/cell_file.hpp"
#include "planning/error.hpp"
#include "planning/space_group.hpp"

namespace zen::cli {

void add_twin_options(CLI::App& cmd, TwinCliOptions& o) {
    cmd.add_option("--hklf", o.hklf,
                   "4: plain F-squared records; 5: a twin file, whose groups of records (negative batch numbers "
                   "up to the next positive one) are kept or dropped whole; default: the HKLF instruction of "
                   "--cell-from, else 5 when the batch numbers (columns 29-32) have a twin file's structure "
                   "(every record's an integer, some negative, no domain twice in a group)")
        ->check(CLI::IsMember({4, 5}));
    cmd.add_option("--twin-law", o.twin_law,
                   "Twin law r11 r12 r13 r21 r22 r23 r31 r32 r33 giving domain 2's indices from domain 1's "
                   "(new h = r11 h + r12 k + r13 l), applied m-1 times for domain m; fitted from the file when absent")
        ->expected(9);
    cmd.add_option("--sg", o.sg,
                   "Space group (symbol or number) of a twin file, whose Laue group's equivalent indices the fit "
                   "of the twin law allows; default that of --cell-from or of a CIF input, else Friedel mates only")
        ->type_name("SG");
}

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

bool records_options(const TwinCliOptions& o, const StatedSymmetry& stated, RecordsOptions& out, std::string& why) {
    out.hklf = o.hklf != 0 ? o.hklf : stated.hklf;
    if (o.hklf != 0)
        out.hklf_given = "--hklf " + std::to_string(o.hklf);
    else if (stated.hklf != 0)
        out.hklf_given = "HKLF " + std::to_string(stated.hklf) + " in " + stated.source;
    if (!o.twin_law.empty()) {
        Matrix3 m{};
        for (std::size_t i = 0; i < 9; ++i) {
            if (!std::isfinite(o.twin_law[i])) {
                why = "--twin-law: value " + std::to_string(i + 1) + " is not a finite number";
                return false;
            }
            m[i] = o.twin_law[i];
        }
        out.twin.law = m;
    }
    const std::string& sg = o.sg.empty() ? stated.space_group : o.sg;
    if (!sg.empty()) {
        try {
            out.twin.laue = plan::SpaceGroup(sg).hkl_rotations(true);
        } catch (const plan::PlanError& e) {
            why = (o.sg.empty() ? "the space group of " + stated.source : std::string("--sg")) + ": " + e.what();
            return false;
        }
    }
    return true;
}

void report_reading(const RecordsRun& r, const std::string& input, bool completed) {
    if (const std::string note = reading_note(r); !note.empty())
        std::fprintf(stderr, "zenvoral-cli: %s %s\n", input.c_str(), note.c_str());
    if (r.reading != Reading::Twin) return;
    const TwinPassResult& t = r.twin;
    for (const FittedLaw& f : t.fitted) {
        if (!f.fit.found) continue;
        std::fprintf(stderr, "zenvoral-cli: twin law of domain %d:", f.domain);
        for (const double x : f.fit.M) std::fprintf(stderr, " %.6g", std::fabs(x) < 5e-7 ? 0.0 : x);
        std::fprintf(stderr,
                     " (determinant %.4f; fitted to %lld of %lld pairs of domain 1 and %d, the angle between image and "
                     "reflection median %.3g, largest %.3g degrees)\n",
                     f.fit.determinant, static_cast<long long>(f.fit.inliers), static_cast<long long>(f.fit.pairs),
                     f.domain, f.fit.median_angle, f.fit.largest_angle);
    }
    if (t.open_lines > 0)
        std::fprintf(stderr,
                     "zenvoral-cli: warning: the last %lld records have no positive batch number after them; "
                     "they were taken as one group\n",
                     static_cast<long long>(t.open_lines));
    if (completed)
        std::fprintf(stderr, "zenvoral-cli: twin file: %lld groups kept, %lld dropped (each whole)\n",
                     static_cast<long long>(t.groups_kept), static_cast<long long>(t.groups_dropped));
}

}  // namespace zen::cli
