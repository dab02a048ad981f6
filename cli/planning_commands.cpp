// The planning commands of zenvoral-cli: how complete the data can be for a load
// axis (complete), over all load-axis directions (map), for the low-index faces and
// directions (faces), and for several loadings together (combine).
#include "planning_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "editing/record_file.hpp"
#include "outputs.hpp"
#include "pictures.hpp"
#include "planning/completeness.hpp"
#include "planning/map.hpp"
#include "planning/observed.hpp"
#include "planning/ranking.hpp"
#include "planning/report.hpp"
#include "planning/request.hpp"
#include "planning/scene.hpp"
#include "planning/setup.hpp"
#include "planning/sphere.hpp"
#include "reflection_formats.hpp"
#include "run/run.hpp"
#include "state/run_state.hpp"

namespace zen::cli {

namespace {

using namespace zen::plan;

// Number options (number_option, dmin_option, ...) are read by the planning core, so
// that the fuzz target checks them as the commands do.

void add_common(CLI::App& cmd, PlanningOptions& o) {
    add_cell_options(cmd, o.params);
    add_settings_option(cmd, o.params);
    cmd.add_option("--sg", o.sg,
                   "Space group: Hermann-Mauguin symbol (\"P21/c\", \"P 1 21/c 1\", \"R-3c:H\"), "
                   "Hall symbol or number (default P1)");
    auto* dmin = cmd.add_option("--dmin", o.dmin,
                                "Resolution limit d_min (default the cell's own limit, "
                                "lambda / (2 sin Psi max))")
                     ->type_name("D");
    auto* stol = cmd.add_option("--stol", o.stol, "Resolution limit as sin(theta)/lambda")->type_name("S");
    // The parser refuses --dmin together with --stol, so request_from finds at most one of the two
    // texts filled and the order in which it reads them does not matter.
    dmin->excludes(stol);
    cmd.add_option("--friedel", o.friedel, "merge: Friedel mates together (default); separate: apart")
        ->check(CLI::IsMember({"merge", "separate"}));
    cmd.add_flag("--no-metric-check", o.no_metric_check,
                 "Plan in the space group even when the cell's edges and angles do not have its symmetry "
                 "(by default a cell off by more than 0.1 % on an edge or 0.1 degrees on an angle is refused)");
}

void add_format(CLI::App& cmd, PlanningOptions& o) {
    cmd.add_option("--format", o.format, "Output: text (aligned, default), tsv or json")
        ->check(CLI::IsMember({"text", "tsv", "json"}));
}

// Whatever is neither "json" nor "tsv" gives aligned text, which is also how an empty --format
// value comes out as the default.
Format format_of(const std::string& f) {
    return f == "json" ? Format::Json : (f == "tsv" ? Format::Tsv : Format::Text);
}

// The planner's set-up from the shared parameters and this command's options; with
// `crystal` (a reflection file's), its cell and wavelength where no option or cell
// file gave them, and its space group unless --sg is given, each said on standard
// error. A file that states no cell leaves the cell as the options make it.
PlanRequest request_from(CLI::App& cmd, PlanningOptions& o, RunState& st, const FileCrystal* crystal = nullptr) {
    std::string why;
    // The order sets the precedence: the options and their files go into `st` first, the
    // reflection file's cell then fills only what they left open, and the set-up is copied from
    // `st` after both.
    if (!take_parameters(cmd, o.params, false, st, why, &o.reads)) throw PlanError(why);
    if (crystal != nullptr && crystal->cell.has_cell && !take_file_cell(cmd, o.params, false, crystal->cell, st, why))
        throw PlanError(why);
    PlanRequest q;
    PlanSetup& s = q.setup;
    s.cell = st.CELL.CELL;
    s.wave = st.PARAMS.WAVE;
    s.psimax = st.PARAMS.PSIMAX;
    s.psimax_source = st.SIDES.PSIMAX_SOURCE;
    s.psimax_detector = st.SIDES.PSIMAX_DETECTOR;
    s.space_group = o.sg;
    // The test is whether --sg was given, not whether its text is empty, so an explicit --sg wins
    // over the file. get_option throws for an unknown name, so `cmd` must have been through
    // add_common.
    if (crystal != nullptr && !crystal->space_group.empty() && cmd.get_option("--sg")->count() == 0) {
        s.space_group = crystal->space_group;
        std::fprintf(stderr, "zenvoral-cli: space group %s from %s\n", crystal->space_group.c_str(),
                     crystal->cell.source.c_str());
    }
    // Only the word "separate" keeps the mates apart; an option left empty merges them.
    s.friedel_merge = o.friedel != "separate";
    s.shells = o.shells;
    if (!o.dmin.empty()) s.dmin = dmin_option(o.dmin);
    if (!o.stol.empty()) s.dmin = stol_option(o.stol);
    // A d_min beyond every spacing of the cell would leave an empty sphere.
    if (!o.dmin.empty()) {
        // The option's name and its text as typed are kept beside the number already parsed into
        // s.dmin. Both stay empty when the limit is the cell's own, and the check below then gets
        // a null name.
        q.dmin_name = "--dmin";
        q.dmin_text = o.dmin;
    } else if (!o.stol.empty()) {
        q.dmin_name = "--stol";
        q.dmin_text = o.stol;
    }
    check_dmin_reaches(s, q.dmin_name.empty() ? nullptr : q.dmin_name.c_str(), q.dmin_text);
    q.check_metric = !o.no_metric_check;
    // This must follow take_file_cell: earlier, a cell or wavelength about to be taken from the
    // reflection file would still be announced as the program's default.
    say_default_values(st);
    return q;
}

// The request's one check, after the command's own options: a refusal ends the
// command before any work.
void check(const PlanRequest& q) {
    // The check sees only what is already in `q`, so complete stores its axis there, and map and
    // combine their step, before calling this. The whole Status goes into the exception because
    // run_planning needs its code and, for a singular cell, the determinant.
    if (const Status st = check_request(q); !st.ok()) throw PlanError(st);
}

// A fault of the axis itself; one of the cell, wavelength or Psi max is the sphere's
// to refuse, in the same words for every command.
bool is_axis_fault(const ParameterFault& fault) {
    return fault.which == Parameter::Axis || fault.which == Parameter::AxisU || fault.which == Parameter::AxisV ||
           fault.which == Parameter::AxisW;
}

// The load axis of --uvw/--hkl (or the settings), checked as restrict checks it: an
// axis whose length in this cell's metric overflows or vanishes has no direction.
Axis parameter_axis(CLI::App& cmd, const PlanningOptions& o, const RunState& st) {
    Axis a;
    // PARAMS.UVW holds the three numbers for either kind of axis; IHKL alone tells whether they
    // are reciprocal (--hkl) or direct (--uvw).
    a.reciprocal = st.FLAGS.IHKL != 0;
    a.v = st.PARAMS.UVW;
    // The zero axis is caught before the shared check so that it gets this plain message. The
    // comparison is exact: a very short axis such as 0 0 0.001 passes here and is left to
    // check_parameters.
    if (a.v[0] == 0.0f && a.v[1] == 0.0f && a.v[2] == 0.0f) throw PlanError("the axis 0 0 0 has no direction");
    if (const ParameterFault fault = check_parameters(st); is_axis_fault(fault))
        throw PlanError(parameter_message(cmd, o.params, st, fault));
    return a;
}

// An axis of --axis, checked the same way in the cell of `st`.
Axis checked_axis(const std::string& text, const RunState& st) {
    const Axis a = parse_axis(text);
    // The axis is tried in a copy, so `st` keeps its own axis, while the cell and wavelength in
    // the check stay those of the run. The message quotes the --axis text, since parameter_message
    // describes the shared options instead.
    RunState trial = st;
    trial.FLAGS.IHKL = a.reciprocal ? 1 : 0;
    trial.PARAMS.UVW = a.v;
    if (const ParameterFault fault = check_parameters(trial); is_axis_fault(fault))
        throw PlanError("invalid axis \"" + text + "\": " + fault.why);
    return a;
}

// A table's text as its file holds it: lines end in CR LF.
std::string crlf_lines(const std::string& text) {
    std::string bytes;
    // One sixteenth extra is only a guess at the number of line ends; a table of shorter lines
    // makes the string grow. The input must use bare LF: a line already ending in CR LF would come
    // out with two CRs.
    bytes.reserve(text.size() + text.size() / 16);
    for (char ch : text) {
        if (ch == '\n') bytes += '\r';
        bytes += ch;
    }
    return bytes;
}

// Takes a picture's bytes from the picture module into output `index`.
extern "C" int take_picture(void* context, int index, const char* data, std::size_t size) {
    auto& outputs = *static_cast<std::vector<std::unique_ptr<CommandOutput>>*>(context);
    // `context` is the vector of outputs run_map passed in, where the pictures come first, so a
    // picture's index is also its output's index. A nonzero result reports failure to the module,
    // either for an index out of range or from write_bytes.
    if (index < 0 || static_cast<std::size_t>(index) >= outputs.size()) return 1;
    return write_bytes(*outputs[static_cast<std::size_t>(index)], std::string_view(data, size));
}

// Counts the reflections one load axis can reach and, with INPUT, those the file holds. The sphere
// depends on the cell, which the file itself may state, so the steps run from file to request to
// sphere to observed flags.
int run_complete(PlanningOptions& o) {
    // An MTZ, XDS_ASCII or CIF file by its content (read first: it may state the
    // cell, the wavelength and the space group); otherwise a fixed layout.
    bool other_format = false;
    std::vector<Miller> indices;
    FileCrystal crystal;
    if (!o.input.empty()) {
        std::string why;
        // A false return is a read failure, not "some other layout"; the layout is told by
        // other_format. When that stays false, `indices` and `crystal` are not used, and
        // read_observed reads INPUT once the sphere exists.
        if (!reflection_indices(o.input, other_format, indices, why, &crystal)) throw PlanError(why);
    }
    RunState st;
    PlanRequest q = request_from(*o.complete, o, st, other_format ? &crystal : nullptr);
    const Axis axis = parameter_axis(*o.complete, o, st);
    q.has_axis = true;
    q.axis = axis;
    check(q);
    const Sphere sp(q.setup);
    const Engine e(sp);
    std::vector<std::uint8_t> observed;
    if (!o.input.empty()) {
        // The layout matters only to read_observed. --in-type overrides the file name, so a list
        // named data.hkl is read as the abs layout with --in-type abs.
        const int type =
            o.in_type.empty() ? type_from_name(o.input) : (o.in_type == "hkl" ? kTypeFSquared : kTypeFList);
        bool twin = false;
        observed = other_format ? observed_indices(sp, indices) : read_observed(sp, o.input, type, &twin);
        if (twin)
            std::fprintf(stderr,
                         "zenvoral-cli: %s read as a twin file (HKLF 5): only its domain-1 records (batch 1 or -1) "
                         "count as observed\n",
                         o.input.c_str());
    }
    std::vector<std::unique_ptr<CommandOutput>> outputs;
    if (!o.missing.empty()) {
        // take_parameters knows nothing of INPUT, so it is added here to the files that may not be
        // replaced; without this, --missing could name the reflection file itself and overwrite
        // it.
        if (const auto id = file_id(o.input); id && !o.input.empty())
            o.reads.push_back({*id, "the same file as INPUT"});
        outputs.push_back(std::make_unique<CommandOutput>());
        std::string why;
        if (!open_output("", o.missing, o.reads, *outputs.back(), why)) throw PlanError(why);
        std::vector<std::uint8_t> accessible;
        e.flags(axis, accessible);
        // A failed write skips the commit, so the table is put in place only when it was written
        // whole. write_bytes returns no reason, so one is appended only if there is a text for it.
        if (write_bytes(*outputs.back(), crlf_lines(format_missing_tsv(sp, accessible, observed))) != 0 ||
            commit_outputs(outputs, why) != 0)
            throw PlanError("error writing output file " + o.missing + (why.empty() ? "" : ": " + why), kExitRunError);
    }
    // Printed after the --missing table is committed, so a run that fails on the table leaves no
    // report on standard output. Without INPUT, `observed` is still empty here.
    const std::string text = format_complete(sp, axis, completeness(e, axis, observed), format_of(o.format));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

// Checks names, opens the picture module and the outputs, computes the map, writes the table and
// then the pictures, and commits them together. The cheap refusals come first, so a mistyped name
// costs no map computation.
int run_map(PlanningOptions& o) {
    RunState st;
    PlanRequest q = request_from(*o.map, o, st);
    const double step = number_option(o.step, "--step");
    check_step(step);
    q.step = step;
    // Names are checked before any work, and no output may replace another.
    std::vector<std::string> names = o.out;
    std::vector<std::string> formats;
    for (const std::string& out : o.out) {
        // Only the text after the last dot counts, in lower case: "map.PNG" gives "png", while
        // "map" has no suffix and is refused. The cast to unsigned char is needed because tolower
        // is undefined for negative values.
        const std::size_t dot = out.find_last_of('.');
        std::string suffix = dot == std::string::npos ? "" : out.substr(dot + 1);
        for (char& ch : suffix) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (suffix != "png" && suffix != "svg") throw PlanError("picture name must end in .png or .svg: " + out);
#ifndef ZEN_HAVE_PICTURES
        throw PlanError("this build has no pictures (it was made without Qt): use --tsv");
#endif
        formats.push_back(suffix);
    }
    // The table's name goes after all the pictures. Two later steps rely on this: take_picture
    // uses a picture's index as its output's index, and the table is written to outputs.back().
    if (!o.tsv.empty()) names.push_back(o.tsv);
    // Comparing normalized absolute paths catches spellings such as "map.tsv" and "./map.tsv" even
    // before either file exists. Text cannot reveal two names linked to one file, so same_file is
    // asked as well.
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (std::filesystem::absolute(names[i]).lexically_normal() ==
                    std::filesystem::absolute(names[j]).lexically_normal() ||
                same_file(names[i], names[j]))
                throw PlanError(names[i] + " is named twice as an output");
    // The picture module (and with it Qt) is opened before any work, and only for pictures.
    ZenRenderMapPictures render_pictures = nullptr;
    if (!o.out.empty()) {
        std::string why;
        render_pictures = load_picture_module(why);
        if (render_pictures == nullptr) throw PlanError(why);
    }
    // Every output is opened before the work as restrict opens OUTPUT (a pipe waits
    // for its reader, a device is a stream, a file the command reads is refused), and
    // all are replaced together at the end; until then a failure leaves none behind.
    std::vector<std::unique_ptr<CommandOutput>> outputs;
    for (const std::string& name : names) {
        outputs.push_back(std::make_unique<CommandOutput>());
        std::string why;
        if (!open_output("", name, o.reads, *outputs.back(), why)) throw PlanError(why);
    }
    // If an output is itself standard output, the summary line moves to standard error, where it
    // cannot mix with the table or picture bytes.
    const bool summary_to_stderr =
        std::any_of(outputs.begin(), outputs.end(), [](const auto& out) { return out->to_stdout; });

    check(q);
    const Sphere sp(q.setup);
    const Engine e(sp);
    // hardware_concurrency may return 0 when the number is unknown, so at least one thread is
    // asked for.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const Map map = compute_map(e, step, o.region == "sphere" ? Region::Sphere : Region::Unique, threads);
    const MapStats stats = map.stats();
    if (!o.tsv.empty() && write_bytes(*outputs.back(), crlf_lines(format_map_tsv(map))) != 0)
        throw PlanError("error writing output file " + o.tsv, kExitRunError);
    if (render_pictures != nullptr) {
        const MapScene scene = map_scene(e, map, o.projection == "equal-area", threads);
        // These pointers lead into the strings of `formats`, which must not change until the
        // module returns. Likewise `scene` is declared before `data`, which points into it, and so
        // outlives it.
        std::vector<const char*> format_names;
        for (const std::string& f : formats) format_names.push_back(f.c_str());
        char why[1024] = "";
        const PictureData data(scene);
        if (render_pictures(kPictureModuleVersion, data.get(), format_names.data(),
                            static_cast<int>(format_names.size()), take_picture, &outputs, why, sizeof why) != 0)
            throw PlanError(std::string(why) + " (no output file was replaced)", kExitRunError);
    }
    std::string why;
    if (commit_outputs(outputs, why) != 0) throw PlanError(why + " (no output file was replaced)", kExitRunError);
    // Printed only after the commit succeeded, so the line also means the outputs are in place.
    // stats.best and stats.worst are indices into map.points, from which the two directions are
    // read.
    std::fprintf(summary_to_stderr ? stderr : stdout,
                 "%zu directions, sphere %zu unique reflections: completeness max %.2f %% (theta %g, phi %g), "
                 "min %.2f %% (theta %g, phi %g), mean %.2f %%, quartiles %.2f %.2f %.2f %%\n",
                 map.points.size(), sp.unique(), stats.max, map.points[stats.best].theta, map.points[stats.best].phi,
                 stats.min, map.points[stats.worst].theta, map.points[stats.worst].phi, stats.mean, stats.q1,
                 stats.median, stats.q3);
    return kExitOk;
}

// Ranks faces and directions separately with the same engine and tilt. The request carries neither
// axis nor step, since the candidate axes are generated from the sphere.
int run_faces(PlanningOptions& o) {
    RunState st;
    const PlanRequest q = request_from(*o.faces, o, st);
    // A tilt of 0 stands for "no cone asked for"; the formatter is told by tilt > 0.0 whether to
    // show the cone's results.
    const double tilt = o.tilt.empty() ? 0.0 : tilt_option(o.tilt);
    // The parser puts no range on --max-index or --top, so both are refused here, before the
    // sphere is built.
    if (o.max_index < 1 || o.max_index > 12)
        throw PlanError("invalid value for --max-index: " + std::to_string(o.max_index) + " (1 to 12)");
    if (o.top < 1) throw PlanError("invalid value for --top: " + std::to_string(o.top) + " (at least 1)");
    check(q);
    const Sphere sp(q.setup);
    const Engine e(sp);
    auto faces = rank_axes(e, low_index_axes(sp, o.max_index, true), tilt);
    auto dirs = rank_axes(e, low_index_axes(sp, o.max_index, false), tilt);
    // The lists are cut after ranking, so --top shortens the output but saves no work. The size
    // test matters because resize on a shorter list would pad it with blank entries.
    if (faces.size() > static_cast<std::size_t>(o.top)) faces.resize(static_cast<std::size_t>(o.top));
    if (dirs.size() > static_cast<std::size_t>(o.top)) dirs.resize(static_cast<std::size_t>(o.top));
    const std::string text = format_ranking(sp, faces, dirs, tilt > 0.0, format_of(o.format));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

// Counts what several loadings reach together. Every axis is taken and checked before the sphere
// is built, so one bad --axis among several stops the command early.
int run_combine(PlanningOptions& o) {
    RunState st;
    PlanRequest q = request_from(*o.combine, o, st);
    std::vector<Axis> axes;
    for (const std::string& a : o.axes) axes.push_back(checked_axis(a, st));
    // The --uvw/--hkl axis is only a fallback: once a single --axis is given, it is not added to
    // the list.
    if (axes.empty()) axes.push_back(parameter_axis(*o.combine, o, st));
    // The step is read and checked even without --suggest, so an invalid --step is refused
    // although only the search would use it.
    const double step = number_option(o.step, "--step");
    check_step(step);
    q.step = step;
    check(q);
    const Sphere sp(q.setup);
    const Engine e(sp);
    const std::int64_t n = union_count(e, axes);
    // A null pointer tells format_combine that no search was made, which keeps "not asked" apart
    // from any result the search could give.
    std::unique_ptr<Suggestion> sg;
    if (o.suggest) sg = std::make_unique<Suggestion>(suggest(e, axes, step));
    const std::string text = format_combine(sp, axes, n, sg.get(), format_of(o.format));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

}  // namespace

// The parser writes straight into the fields of `o`, so `o` must outlive the parse. The
// subcommands share these fields: --step of map and of combine both fill o.step. The subcommand
// pointers stored here are what planning_parsed and run_planning compare later.
void add_planning_commands(CLI::App& app, PlanningOptions& o) {
    o.complete = app.add_subcommand("complete",
                                    "Completeness per resolution shell for the load axis, with the "
                                    "crystal's symmetry; with INPUT also what a reflection file holds");
    o.complete->add_option("INPUT", o.input,
                           "Reflection file whose unique reflections are counted: .hkl or .abs, or by its content "
                           "an MTZ, XDS_ASCII or CIF (with reflections) file, whose cell and wavelength count unless "
                           "given, and whose space group counts unless --sg is given");
    o.complete->add_option("--missing", o.missing,
                           "Table (tab-separated: h k l d class) of the unique reflections the axis leaves "
                           "unmeasured: \"unobserved\" accessible ones INPUT lacks, and every \"inaccessible\" one");
    o.complete->add_option("--in-type", o.in_type, "Input layout: abs or hkl; default from INPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_common(*o.complete, o);
    o.complete->add_option("--shells", o.shells, "Resolution shells of equal reciprocal volume (default 10)")
        ->check(CLI::Range(1, 100));
    add_format(*o.complete, o);

    o.map = app.add_subcommand("map", "Completeness for every load-axis direction on a grid, as a table and a picture");
    add_common(*o.map, o);
    o.map->add_option("--step", o.step, "Grid step in degrees (default 2, finest 0.25)")->type_name("DEG");
    // Repeated options are collected in the order given: --out a.png --out a.svg leaves two
    // entries in o.out, and that order becomes the order of the outputs.
    o.map->add_option("--out", o.out, "Picture: a name ending in .png or .svg (give --out twice for both)")->take_all();
    o.map->add_option("--tsv", o.tsv, "Table: theta, phi, completeness, accessible; statistics as # lines");
    o.map->add_option("--projection", o.projection, "stereographic (default) or equal-area")
        ->check(CLI::IsMember({"stereographic", "equal-area"}));
    o.map
        ->add_option("--region", o.region,
                     "unique: directions distinct under the Laue class (default); "
                     "sphere: every grid point")
        ->check(CLI::IsMember({"unique", "sphere"}));

    o.faces = app.add_subcommand("faces", "Rank the faces (hkl) and directions [uvw] for the load axis");
    add_common(*o.faces, o);
    o.faces->add_option("--max-index", o.max_index, "Largest index (default 3)");
    o.faces->add_option("--top", o.top, "How many of each to list (default 10)");
    o.faces
        ->add_option("--tilt", o.tilt,
                     "Also the worst and mean completeness within this misalignment cone, "
                     "degrees")
        ->type_name("DEG");
    add_format(*o.faces, o);

    o.combine = app.add_subcommand("combine", "Completeness of the union of several loadings");
    add_common(*o.combine, o);
    o.combine
        ->add_option("--axis", o.axes,
                     "A load axis, uvw:U,V,W or hkl:H,K,L (repeat for each loading; "
                     "default the --uvw/--hkl axis)")
        ->take_all();
    o.combine->add_flag("--suggest", o.suggest, "Find the axis that best complements the given ones");
    o.combine->add_option("--step", o.step, "Grid step of the --suggest search in degrees (default 2)")
        ->type_name("DEG");
    add_format(*o.combine, o);
}

bool planning_parsed(PlanningOptions& o) {
    // Null entries are skipped, so this can be asked even if the subcommands were not added. Were
    // several parsed, the last in this list would be the one that runs.
    for (CLI::App* c : {o.complete, o.map, o.faces, o.combine})
        if (c != nullptr && c->parsed()) o.parsed = c;
    return o.parsed != nullptr;
}

// Call this only after planning_parsed returned true, because combine is the fall-through and runs
// for whatever is not one of the other three. The commands report refusals by throwing, and here
// the exceptions become messages and exit codes.
int run_planning(PlanningOptions& o) {
    try {
        if (o.parsed == o.complete) return run_complete(o);
        if (o.parsed == o.map) return run_map(o);
        if (o.parsed == o.faces) return run_faces(o);
        return run_combine(o);
    } catch (const PlanError& e) {
        // A singular cell has its own wording and exit code, shared with the restriction run; for
        // other refusals the status in the exception is itself the exit code.
        if (e.status() == plan::kPlanSingular) return singular_cell_error(e.determinant());
        std::fprintf(stderr, "zenvoral-cli: %s\n", e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        // Running out of memory counts as a usage error because the user can cure it: a larger
        // d_min means fewer reflections in the sphere.
        std::fprintf(stderr, "zenvoral-cli: not enough memory for this sphere; raise d_min\n");
        return kExitUsage;
    }
}

}  // namespace zen::cli
