// The cell and wavelength of an input file taken into a job, and the defaults' note.
#include "run/job_cell.hpp"

#include <charconv>

namespace zen {

// The cell is settled before the wavelength, so a refusal returns with `st` and `given` untouched;
// `why` is written only then.
bool take_file_cell(const FileCell& f, bool quiet, GivenParameters& given, RunState& st, JobSink& sink,
                    std::string& why) {
    if (!given.cell) {
        // A file without a cell is refused only here, where the front end gave none either.
        if (!f.has_cell) {
            why = f.no_cell;
            return false;
        }
        st.CELL.CELL = f.cell;
        given.cell_default = false;
    }
    // A missing wavelength is no refusal: `st` keeps the value it has, and `wavelength_default`
    // stays as it was.
    const bool wave_taken = !given.wavelength && f.has_wavelength;
    if (wave_taken) {
        st.PARAMS.WAVE = f.wavelength;
        given.wavelength_default = false;
    }
    // Here `!given.cell` means the file's cell was taken, since its absence has already returned.
    // With the cell given and the wavelength taken, the note begins "wavelength from"; with both
    // taken, "cell and wavelength from".
    if (!quiet && (!given.cell || wave_taken))
        sink.note(std::string(given.cell ? "" : "cell") +
                  (wave_taken ? (given.cell ? "wavelength" : " and wavelength") : "") + " from " + f.source);
    return true;
}

void say_default_values(const RunState& st, const GivenParameters& given, JobSink& sink) {
    // Call this after take_file_cell, which clears these flags; earlier, a value the file is about
    // to replace would be reported as a default.
    if (!given.cell_default && !given.wavelength_default) return;
    // Without a precision, to_chars writes the shortest text that reads back as the same float, so
    // 0.71073f shows as 0.71073. It adds no terminating null, hence the string is bounded by
    // `res.ptr`.
    const auto shown = [](float v) {
        char buf[32];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    };
    std::string cell;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0) cell += ' ';
        cell += shown(st.CELL.CELL[i]);
    }
    const std::string wave = shown(st.PARAMS.WAVE) + " A";
    // A cell file that gives no wavelength stops the input file's too (take_file_cell).
    const std::string give_wave = given.cell_file_without_wavelength.empty()
                                      ? std::string("give --wave or --cell-from")
                                      : given.cell_file_without_wavelength + " gives none; give --wave";
    // The early return leaves at least one default, so the last branch is the wavelength alone,
    // the only case that uses `give_wave`.
    if (given.cell_default && given.wavelength_default)
        sink.note("the cell and the wavelength are the defaults " + cell + " and " + wave +
                  " (give --cell and --wave, or --cell-from)");
    else if (given.cell_default)
        sink.note("the cell is the default " + cell + " (give --cell or --cell-from)");
    else
        sink.note("the wavelength is the default " + wave + " (" + give_wave + ")");
}

}  // namespace zen
