// The twin options of restrict (--hklf, --twin-law, --sg) added to the command.
#include "twin_files.hpp"

#include <cmath>
#include <cstdio>

#include "formats/cell_file.hpp"
#include "planning/error.hpp"
#include "planning/space_group.hpp"

namespace zen::cli {

// Binds three options of the command to the fields of `o`. CLI11 writes to those fields while
// parsing, so `o` has to outlive the parse. An option not given leaves its field at the default,
// which is how later code can tell that hklf, twin_law or sg was not chosen.
void add_twin_options(CLI::App& cmd, TwinCliOptions& o) {
    cmd.add_option("--hklf", o.hklf,
                   "4: plain F-squared records; 5: a twin file, whose groups of records (negative batch numbers "
                   "up to the next positive one) are kept or dropped whole; default: the HKLF instruction of "
                   "--cell-from, else 5 when the batch numbers (columns 29-32) have a twin file's structure "
                   "(every record's an integer, some negative, no domain twice in a group)")
        ->check(CLI::IsMember({4, 5}));
    // Nine numbers, row by row: -1 0 0 0 -1 0 0 0 1 turns (1 2 3) into (-1 -2 3).
    cmd.add_option("--twin-law", o.twin_law,
                   "Twin law r11 r12 r13 r21 r22 r23 r31 r32 r33 giving domain 2's indices from domain 1's "
                   "(new h = r11 h + r12 k + r13 l), applied m-1 times for domain m; fitted from the file when absent")
        ->expected(9);
    cmd.add_option("--sg", o.sg,
                   "Space group (symbol or number) of a twin file, whose Laue group's equivalent indices the fit "
                   "of the twin law allows; default that of --cell-from or of a CIF input, else Friedel mates only")
        ->type_name("SG");
}

}  // namespace zen::cli
