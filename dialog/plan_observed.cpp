#include "dialog/plan_observed.hpp"

#include <string_view>

#include "editing/layout.hpp"
#include "editing/line_ends.hpp"
#include "editing/status.hpp"
#include "planning/observed.hpp"
#include "restriction/records.hpp"
#include "run/cif_reflections.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen {

namespace {

// The indices of a CIF's reflections: a _refln_ loop's rows, or the records of its
// embedded SHELX file up to the 0 0 0 (or blank) line, as a SHELX file is read.
bool cif_indices(const std::string& path, std::vector<Miller>& indices, std::string& why) {
    std::string text;
    if (!read_whole(path, text)) {
        why = "cannot read input file " + path;
        return false;
    }
    CifReflectionBlock rb;
    if (!read_cif_reflection_block(text, path, "", rb, why)) {
        why = path + ": " + why;
        return false;
    }
    if (rb.loop) {
        for (const CifLoopRow& r : rb.rows) indices.push_back({r.h, r.k, r.l});
        return true;
    }
    TextFieldSpan span;
    if (!find_text_field(text, rb.block, kShelxHklFile, span)) {
        why = path + ": the text field of " + std::string(kShelxHklFile) + " in data_" + rb.block +
              " was not found whole";
        return false;
    }
    const std::string_view content = std::string_view(text).substr(span.begin, span.end - span.begin);
    ReflectionRecord rec;
    std::int64_t line = 0;
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t e = line_end(content.data(), at, content.size());
        const std::string_view l = content.substr(at, e - at);
        at = past_line_end(content.data(), e, content.size());
        ++line;
        if (trim_right(l).empty()) break;
        if (parse_reflection(l, kTypeFSquared, rec) != kReadOk) {
            why = path + ": reflection " + std::to_string(line) + " of " + kShelxHklFile + " cannot be read";
            return false;
        }
        if (rec.IH == Miller{0, 0, 0}) break;
        indices.push_back(rec.IH);
    }
    return true;
}

}  // namespace

bool observed_in_file(const plan::Sphere& sphere, const std::string& path, std::vector<std::uint8_t>& observed,
                      bool& twin, std::string& why) {
    twin = false;
    std::vector<Miller> indices;
    if (const ForeignFormat f = foreign_format(path); f != ForeignFormat::None) {
        ForeignInput in;
        if (!read_foreign(path, f, in, why)) return false;
        observed = plan::observed_indices(sphere, in.indices);
        return true;
    }
    if (is_cif_input(path)) {
        if (!cif_indices(path, indices, why)) return false;
        observed = plan::observed_indices(sphere, indices);
        return true;
    }
    try {
        observed = plan::read_observed(sphere, path, type_from_name(path), &twin);
    } catch (const plan::PlanError& e) {
        why = e.what();
        return false;
    }
    return true;
}

}  // namespace zen
