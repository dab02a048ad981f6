// Result tables: aligned text for people, TSV and JSON for scripts. Numbers are
// written from their exact binary value: shortest round-trip digits (std::to_chars)
// in TSV and JSON, fixed decimals in the aligned text. Lines end in LF here; a file
// written from them gets CR LF.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "planning/report.hpp"

namespace zen::plan {

namespace {

// Shortest digits that read back to the same double. These need at most 24 characters, so the
// buffer has room to spare.
std::string num(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string num(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
// A number in JSON: JSON has no NaN or infinity, so a value that is not finite is
// written null. The commands refuse the inputs that could give one (a tilt cone too
// narrow to weigh, a d_min that rounds to 0); this keeps the document valid regardless.
template <class T>
std::string json_num(T v) {
    // T keeps its own type, so a float reaches the float overload of num and keeps its short form.
    return std::isfinite(v) ? num(v) : "null";
}
// Rounds to the given number of decimals and keeps trailing zeros, so 12.3456 with 2 decimals
// becomes 12.35 and 5 becomes 5.00. That keeps the decimal points of a column in line.
std::string fixed(double v, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}
// Right-aligns by adding spaces on the left. A string already w or longer is returned whole, so a
// wide value pushes its row out of line but loses no digits.
std::string pad(const std::string& s, std::size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string padr(const std::string& s, std::size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

// Puts a backslash before each quote or backslash and copies every other byte as it is. It is used
// here for space-group, Laue-class and reflection-class names.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// Returns a key and its array without enclosing braces, which the caller adds. The key itself
// tells a face normal from a direction, and the components are written as real numbers because a
// suggested axis need not have whole indices.
std::string json_axis(const Axis& a) {
    return std::string(a.reciprocal ? "\"hkl\": [" : "\"uvw\": [") + json_num(a.v[0]) + ", " + json_num(a.v[1]) + ", " +
           json_num(a.v[2]) + "]";
}

// Whole indices as JSON integers: [1, 0, -2].
std::string json_indices(const Axis& a) {
    std::string out = "[";  // appends: GCC 12 warns (-Wrestrict) on "[" + std::to_string(...)
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) out += ", ";
        // The cast drops any fraction, so this suits only axes with whole components, such as
        // those find() returns. An axis from a grid direction must go through json_axis.
        out += std::to_string(static_cast<long>(a.v[i]));
    }
    return out + "]";
}

// The counts come in as sphere, then accessible, but percent takes the part first. For 200 and 150
// the completeness is 75; an empty sphere gives 0 instead of a division by zero.
std::string counts_json(std::int64_t sphere, std::int64_t accessible) {
    return "\"sphere\": " + std::to_string(sphere) + ", \"accessible\": " + std::to_string(accessible) +
           ", \"completeness\": " + json_num(percent(accessible, sphere));
}

// The observed unique reflections split by the axis: those it makes accessible (at
// most all the accessible ones) and those outside the accessible set.
std::string observed_split_json(const ShellRow& r) {
    // Starts with a comma, so it must follow another field. The two percentages have different
    // bases: with 80 accessible, 50 observed, 40 of them accessible and 10 outside, they are 40 /
    // 80 = 50 and 10 / 50 = 20.
    return ", \"observed_accessible\": " + std::to_string(r.observed_accessible) +
           ", \"observed_accessible_of_accessible\": " + json_num(percent(r.observed_accessible, r.accessible)) +
           ", \"observed_outside\": " + std::to_string(r.observed_outside) +
           ", \"observed_outside_of_observed\": " + json_num(percent(r.observed_outside, r.observed));
}

// Returns bare fields without braces, so that the complete, ranking and combine documents can each
// open their object with the same setup keys.
std::string setup_json(const Sphere& sp) {
    const PlanSetup& s = sp.setup();
    std::string out = "\"space_group\": " + json_string(sp.group().name()) +
                      ", \"laue_class\": " + json_string(sp.group().laue()) +
                      ", \"friedel\": " + (s.friedel_merge ? "\"merge\"" : "\"separate\"") + ", \"cell\": [";
    for (std::size_t i = 0; i < 6; ++i) out += (i ? ", " : "") + json_num(s.cell[i]);
    out += "], \"wavelength\": " + json_num(s.wave) + ", \"psimax\": " + json_num(s.psimax);
    // psimax is written in either case; the two side values are added only when two_openings
    // holds, so a script must treat them as optional.
    if (two_openings(s))
        out += ", \"psimax_source\": " + json_num(source_opening(s)) +
               ", \"psimax_detector\": " + json_num(detector_opening(s));
    // Taken from the sphere and not from the setup, where a d_min of 0 stands for the cell's own
    // limit.
    out += ", \"d_min\": " + json_num(sp.dmin());
    return out;
}

// The text counterpart of setup_json. It ends without a line feed, which each caller adds.
std::string setup_line(const Sphere& sp) {
    const PlanSetup& s = sp.setup();
    std::string out = "Space group " + sp.group().name() + " (Laue class " + sp.group().laue() + ", Friedel mates " +
                      (s.friedel_merge ? "merged" : "separate") + "), cell";
    for (std::size_t i = 0; i < 6; ++i) {
        out += ' ';  // two appends: GCC 12 warns (-Wrestrict) on " " + num(...) here
        out += num(s.cell[i]);
    }
    // Here the two side openings replace the single Psi max, whereas the JSON lists them beside
    // it.
    if (two_openings(s))
        out += ", lambda " + num(s.wave) + ", Psi max source side " + num(source_opening(s)) + ", detector side " +
               num(detector_opening(s)) + ", d_min " + num(sp.dmin());
    else
        out += ", lambda " + num(s.wave) + ", Psi max " + num(s.psimax) + ", d_min " + num(sp.dmin());
    return out;
}

// The JSON document of `complete`: the setup, the axis, the totals, the shells and
// the classes (the observed counts when a file was given).
std::string complete_json(const Sphere& sp, const Axis& axis, const Completeness& c, bool obs) {
    std::string out = "{" + setup_json(sp) + ", \"axis\": {" + json_axis(axis) + "}, " +
                      counts_json(c.total.sphere, c.total.accessible);
    // Without a reflection file the observed keys are left out altogether, here and in each shell,
    // instead of being written as null or -1.
    if (obs)
        out += ", \"observed\": " + std::to_string(c.total.observed) +
               ", \"observed_of_sphere\": " + json_num(percent(c.total.observed, c.total.sphere)) +
               ", \"observed_of_accessible\": " + json_num(percent(c.total.observed, c.total.accessible)) +
               observed_split_json(c.total);
    out += ", \"shells\": [";
    for (std::size_t i = 0; i < c.shells.size(); ++i) {
        const ShellRow& r = c.shells[i];
        // The std::string around the separator is needed: both operands would otherwise be
        // character pointers, which cannot be added. The separator is empty for the first element,
        // so no comma leads the array.
        out += std::string(i ? ", " : "") + "{\"d_max\": " + json_num(r.d_max) + ", \"d_min\": " + json_num(r.d_min) +
               ", " + counts_json(r.sphere, r.accessible);
        if (obs)
            out += ", \"observed\": " + std::to_string(r.observed) +
                   ", \"observed_of_sphere\": " + json_num(percent(r.observed, r.sphere)) +
                   ", \"observed_of_accessible\": " + json_num(percent(r.observed, r.accessible)) +
                   observed_split_json(r);
        out += "}";
    }
    // Class objects carry only sphere, accessible and completeness, with or without a reflection
    // file, because ClassRow holds no observed count.
    out += "], \"classes\": [";
    for (std::size_t i = 0; i < c.classes.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"class\": " + json_string(c.classes[i].name) + ", " +
               counts_json(c.classes[i].sphere, c.classes[i].accessible) + "}";
    out += "]}\n";
    return out;
}

// The TSV table of `complete`: a row per shell, the total, a row per class.
std::string complete_tsv(const Completeness& c, bool obs) {
    // Six columns without a reflection file and thirteen with one. The order here must match the
    // row lambda and the class rows below.
    std::string out = "row\td_max\td_min\tsphere\taccessible\tcompleteness";
    if (obs)
        out +=
            "\tobserved\tobserved_of_sphere\tobserved_of_accessible\tobserved_accessible"
            "\tobserved_accessible_of_accessible\tobserved_outside\tobserved_outside_of_observed";
    out += "\n";
    // Shared by the shells and the total, so both have the same columns. The lambda appends to out
    // by reference, and the order of the calls is the order of the rows.
    const auto row = [&](const std::string& name, const ShellRow& r) {
        out += name + "\t" + num(r.d_max) + "\t" + num(r.d_min) + "\t" + std::to_string(r.sphere) + "\t" +
               std::to_string(r.accessible) + "\t" + num(percent(r.accessible, r.sphere));
        if (obs)
            out += "\t" + std::to_string(r.observed) + "\t" + num(percent(r.observed, r.sphere)) + "\t" +
                   num(percent(r.observed, r.accessible)) + "\t" + std::to_string(r.observed_accessible) + "\t" +
                   num(percent(r.observed_accessible, r.accessible)) + "\t" + std::to_string(r.observed_outside) +
                   "\t" + num(percent(r.observed_outside, r.observed));
        out += "\n";
    };
    // Shells are numbered from 1 in the table, although they are indexed from 0 in the code.
    for (std::size_t i = 0; i < c.shells.size(); ++i) row(std::to_string(i + 1), c.shells[i]);
    row("total", c.total);
    // A class has no spacing range, so three tabs after the name leave d_max and d_min empty. With
    // observed columns, seven more tabs leave those fields empty and keep all rows at thirteen
    // columns.
    for (const ClassRow& r : c.classes)
        out += r.name + "\t\t\t" + std::to_string(r.sphere) + "\t" + std::to_string(r.accessible) + "\t" +
               num(percent(r.accessible, r.sphere)) + (obs ? "\t\t\t\t\t\t\t\n" : "\n");
    return out;
}

// The aligned text of `complete`, for people: the setup and axis, the shell table, the
// warning on observed reflections outside the accessible set, the classes.
std::string complete_text(const Sphere& sp, const Axis& axis, const Completeness& c, bool obs) {
    std::string out = setup_line(sp) + "\nLoad axis " + axis_text(axis) + "\n\n";
    // The first five headings are spaced for right-aligned fields of 7, 7, 9, 11 and 11 characters
    // with one space between them. A width changed in the row lambda needs the same change here.
    out += "  d max   d min    sphere  accessible  complete %";
    if (obs)
        out +=
            "  observed  obs/sphere %  obs/accessible %  obs accessible  of accessible %  obs outside  of observed %";
    out += "\n";
    const auto row = [&](const std::string& dmax, const ShellRow& r) {
        out += pad(dmax, 7) + " " + pad(fixed(r.d_min, 3), 7) + " " + pad(std::to_string(r.sphere), 9) + " " +
               pad(std::to_string(r.accessible), 11) + " " + pad(fixed(percent(r.accessible, r.sphere), 2), 11);
        if (obs)
            out += " " + pad(std::to_string(r.observed), 9) + " " + pad(fixed(percent(r.observed, r.sphere), 2), 12) +
                   " " + pad(fixed(percent(r.observed, r.accessible), 2), 17) + " " +
                   pad(std::to_string(r.observed_accessible), 15) + " " +
                   pad(fixed(percent(r.observed_accessible, r.accessible), 2), 16) + " " +
                   pad(std::to_string(r.observed_outside), 12) + " " +
                   pad(fixed(percent(r.observed_outside, r.observed), 2), 14);
        out += "\n";
    };
    for (const ShellRow& r : c.shells) row(fixed(r.d_max, 3), r);
    // The label has a line of its own because the first column of the row below holds the total's
    // largest d.
    out += "  total\n";
    row(fixed(c.total.d_max, 3), c.total);
    // Only the text form spells this out; JSON and TSV carry the same fact as the observed_outside
    // count.
    if (obs && c.total.observed_outside > 0)
        out += "Warning: " + std::to_string(c.total.observed_outside) + " of the " + std::to_string(c.total.observed) +
               " observed unique reflections lie outside the accessible set for this axis: they were measured "
               "through the cell body, or with another load axis.\n";
    // Class counts include forbidden reflections, which the sphere leaves out, so they are not
    // parts of the total above and need not add up to it. The whole block is dropped when the
    // group has no such class.
    if (!c.classes.empty()) {
        out += "\nClasses with an absence condition (forbidden reflections included):\n";
        out += "  class    sphere  accessible  complete %\n";
        for (const ClassRow& r : c.classes)
            out += "  " + padr(r.name, 5) + " " + pad(std::to_string(r.sphere), 8) + " " +
                   pad(std::to_string(r.accessible), 11) + " " + pad(fixed(percent(r.accessible, r.sphere), 2), 11) +
                   "\n";
    }
    return out;
}

}  // namespace

// An observed total of -1, the default of ShellRow, means that no reflection file was given. A
// total of 0 means a file that holds nothing of the sphere, and the observed columns are then
// still shown. The decision is taken once from the total and applied to every shell.
std::string format_complete(const Sphere& sp, const Axis& axis, const Completeness& c, Format f) {
    const bool obs = c.total.observed >= 0;
    if (f == Format::Json) return complete_json(sp, axis, c, obs);
    if (f == Format::Tsv) return complete_tsv(c, obs);
    return complete_text(sp, axis, c, obs);
}

// Writes the two lists one after the other in the order given; it neither sorts nor merges them,
// so the "best first" headings rely on lists already ranked.
std::string format_ranking(const Sphere& sp, const std::vector<Ranked>& faces, const std::vector<Ranked>& dirs,
                           bool tilt, Format f) {
    const auto sphere = static_cast<std::int64_t>(sp.unique());
    std::string out;
    if (f == Format::Json) {
        out = "{" + setup_json(sp) + ", \"sphere\": " + std::to_string(sphere);
        for (int part = 0; part < 2; ++part) {
            const auto& list = part == 0 ? faces : dirs;
            // The prefix of the second pass also closes the faces array, and the bracket that
            // closes directions is added after the loop. Both arrays are therefore present even
            // when a list is empty.
            out += part == 0 ? ", \"faces\": [" : "], \"directions\": [";
            for (std::size_t i = 0; i < list.size(); ++i) {
                out += std::string(i ? ", " : "") + "{" + json_axis(list[i].axis) + ", " +
                       counts_json(sphere, list[i].accessible);
                // The flag decides, not the values: without a tilt cone the fields may hold their
                // default of -1, which must not be shown as a percentage.
                if (tilt)
                    out += ", \"tilt_worst\": " + json_num(list[i].tilt_worst) +
                           ", \"tilt_mean\": " + json_num(list[i].tilt_mean);
                out += "}";
            }
        }
        return out + "]}\n";
    }
    if (f == Format::Tsv) {
        // The h, k and l columns also hold u, v and w in direction rows, so the kind column is
        // needed to read them.
        out = std::string("kind\th\tk\tl\tsphere\taccessible\tcompleteness") + (tilt ? "\ttilt_worst\ttilt_mean" : "") +
              "\n";
        for (int part = 0; part < 2; ++part)
            for (const Ranked& r : part == 0 ? faces : dirs) {
                out += std::string(part == 0 ? "face" : "direction") + "\t" + num(r.axis.v[0]) + "\t" +
                       num(r.axis.v[1]) + "\t" + num(r.axis.v[2]) + "\t" + std::to_string(sphere) + "\t" +
                       std::to_string(r.accessible) + "\t" + num(percent(r.accessible, sphere));
                if (tilt) out += "\t" + num(r.tilt_worst) + "\t" + num(r.tilt_mean);
                out += "\n";
            }
        return out;
    }
    out = setup_line(sp) + "\nSphere: " + std::to_string(sphere) + " unique reflections\n";
    for (int part = 0; part < 2; ++part) {
        out += part == 0 ? "\nFaces (hkl) on the load axis, best first:\n"
                         : "\nDirections [uvw] along the load axis, best first:\n";
        // Each heading is as wide as its padded field plus the space before it, the two cone
        // columns included, so headings and widths have to change together.
        out += std::string("  axis          accessible  complete %") +
               (tilt ? "  worst in cone %  mean in cone %" : "") + "\n";
        for (const Ranked& r : part == 0 ? faces : dirs) {
            out += "  " + padr(axis_text(r.axis), 12) + " " + pad(std::to_string(r.accessible), 11) + " " +
                   pad(fixed(percent(r.accessible, sphere), 2), 11);
            if (tilt) out += " " + pad(fixed(r.tilt_worst, 2), 16) + " " + pad(fixed(r.tilt_mean, 2), 15);
            out += "\n";
        }
    }
    return out;
}

// accessible is the union already counted for the given axes; nothing is recounted here. A null s
// means that no suggestion was asked for, and all its fields and lines are then left out.
std::string format_combine(const Sphere& sp, const std::vector<Axis>& axes, std::int64_t accessible,
                           const Suggestion* s, Format f) {
    const auto sphere = static_cast<std::int64_t>(sp.unique());
    std::string out;
    if (f == Format::Json) {
        out = "{" + setup_json(sp) + ", \"axes\": [";
        for (std::size_t i = 0; i < axes.size(); ++i)
            out += std::string(i ? ", " : "") + "{" + json_axis(axes[i]) + "}";
        out += "], " + counts_json(sphere, accessible);
        if (s != nullptr) {
            // The suggested axis itself is written with real components and the two nearest ones
            // as integers. Each of the three has its own union count, since moving to a
            // small-index axis changes what is accessible.
            out += ", \"suggest\": {" + json_axis(s->axis) + ", " + counts_json(sphere, s->union_accessible);
            out += ", \"uvw_nearest\": " + json_indices(s->uvw_nearest.axis) +
                   ", \"hkl_nearest\": " + json_indices(s->hkl_nearest.axis) +
                   ", \"uvw_deviation_deg\": " + json_num(s->uvw_nearest.angle) +
                   ", \"hkl_deviation_deg\": " + json_num(s->hkl_nearest.angle) +
                   ", \"accessible_uvw_nearest\": " + std::to_string(s->union_uvw_nearest) +
                   ", \"completeness_uvw_nearest\": " + json_num(percent(s->union_uvw_nearest, sphere)) +
                   ", \"accessible_hkl_nearest\": " + std::to_string(s->union_hkl_nearest) +
                   ", \"completeness_hkl_nearest\": " + json_num(percent(s->union_hkl_nearest, sphere)) + "}";
        }
        return out + "}\n";
    }
    if (f == Format::Tsv) {
        out = "axes\tsphere\taccessible\tcompleteness\n";
        std::string names;
        // All axes share one field, separated by spaces: [0 1 0] and (1 1 0) give "[0 1 0] (1 1
        // 0)". The brackets keep the axes apart, since the components are separated by spaces too.
        for (std::size_t i = 0; i < axes.size(); ++i) names += (i ? " " : "") + axis_text(axes[i]);
        out += names + "\t" + std::to_string(sphere) + "\t" + std::to_string(accessible) + "\t" +
               num(percent(accessible, sphere)) + "\n";
        // The second row repeats the given axes and appends the suggested one, so its counts are
        // for the whole union. The nearest small-index axes appear only in JSON and text.
        if (s != nullptr)
            out += names + " " + axis_text(s->axis) + "\t" + std::to_string(sphere) + "\t" +
                   std::to_string(s->union_accessible) + "\t" + num(percent(s->union_accessible, sphere)) + "\n";
        return out;
    }
    out = setup_line(sp) + "\n";
    for (const Axis& a : axes) out += "  axis " + axis_text(a) + "\n";
    out += "Union: " + std::to_string(accessible) + " of " + std::to_string(sphere) + " unique reflections, " +
           fixed(percent(accessible, sphere), 2) + " %\n";
    if (s != nullptr)
        out += "Suggested next axis " + axis_text(s->axis) + ": union " + std::to_string(s->union_accessible) + " of " +
               std::to_string(sphere) + ", " + fixed(percent(s->union_accessible, sphere), 2) + " %\n";
    if (s != nullptr) {
        // Captures sphere by reference so that both nearest axes are described alike. The angle
        // shown is the deviation from the suggested axis, and the count is the union with the
        // given axes.
        const auto near = [&](const Nearest& n, std::int64_t count) {
            return axis_text(n.axis) + " (" + fixed(n.angle, 2) + " deg off): union " + std::to_string(count) + " of " +
                   std::to_string(sphere) + ", " + fixed(percent(count, sphere), 2) + " %";
        };
        out += "Nearest small-index axes: " + near(s->uvw_nearest, s->union_uvw_nearest) + "; " +
               near(s->hkl_nearest, s->union_hkl_nearest) + "\n";
    }
    return out;
}

// points and accessible are read in step, so they must have equal length. The map needs at least
// one point, because the summary lines look up the best and worst points by index.
std::string format_map_tsv(const Map& map) {
    std::string out = "theta\tphi\tcompleteness\taccessible\n";
    for (std::size_t i = 0; i < map.points.size(); ++i)
        out += num(map.points[i].theta) + "\t" + num(map.points[i].phi) + "\t" + num(map.completeness(i)) + "\t" +
               std::to_string(map.accessible[i]) + "\n";
    const MapStats s = map.stats();
    // best and worst are indices into points, so the directions printed here are grid points that
    // also appear as rows above. The leading # lets a reader of the table skip the summary, whose
    // fields do not follow the header's columns.
    out += "# max\t" + num(s.max) + "\ttheta " + num(map.points[s.best].theta) + "\tphi " +
           num(map.points[s.best].phi) + "\n";
    out += "# min\t" + num(s.min) + "\ttheta " + num(map.points[s.worst].theta) + "\tphi " +
           num(map.points[s.worst].phi) + "\n";
    out += "# mean\t" + num(s.mean) + "\n# q1\t" + num(s.q1) + "\n# median\t" + num(s.median) + "\n# q3\t" + num(s.q3) +
           "\n";
    return out;
}

}  // namespace zen::plan
