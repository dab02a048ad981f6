// Which unique reflections of the sphere a reflection file holds.
#include <charconv>
#include <string>

#include "editing/record_file.hpp"
#include "planning/error.hpp"
#include "planning/observed.hpp"
#include "restriction/records.hpp"
#include "restriction/twin_pass.hpp"

namespace zen::plan {

std::vector<std::uint8_t> read_observed(const Sphere& sphere, const std::string& path, int type, bool* twin) {
    RecordFile f;
    if (f.open(path, OpenMode::Existing) != 0) throw PlanError("cannot open input file " + path);
    bool domains = false;
    // Only the F-squared layout is spooled and examined for twin domains; for other types domains
    // stays false and no record is filtered by batch. The spooling has to succeed before the
    // structure is read.
    if (type == kTypeFSquared) {
        if (spool_fsquared(f) != kReadOk) throw PlanError("cannot copy input stream " + path + " to a temporary file");
        domains = read_shelx_structure(f).twin;
    }
    // Set before the record loop, so the caller's flag is already written if a later record
    // throws.
    if (twin != nullptr) *twin = domains;
    std::vector<std::uint8_t> seen(sphere.unique(), 0);
    ReflectionRecord rec;
    for (long long line = 1;; ++line) {
        std::string_view text;
        const int status = f.next_record(text);
        // A negative status ends the data normally, while a positive one is reported as a read
        // error with the record's number, counted from 1.
        if (status < 0) break;
        if (status > 0 || parse_reflection(text, type, rec) != kReadOk)
            throw PlanError("error reading " + path + " at line " + std::to_string(line), 1);
        // Tested before the batch filter, so a 0 0 0 record ends the reading whatever batch number
        // it carries.
        if (rec.IH[0] == 0 && rec.IH[1] == 0 && rec.IH[2] == 0) break;
        int batch = 0;
        // In a twin file batch 2 or -2 is skipped. A record for which record_batch finds no batch
        // is kept.
        if (domains && record_batch(text, batch) && batch != 1 && batch != -1) continue;
        const std::int64_t orbit = sphere.find(rec.IH);
        // Repeated measurements and equivalent reflections set the same flag, so each orbit counts
        // once however often it occurs.
        if (orbit >= 0) seen[static_cast<std::size_t>(orbit)] = 1;
    }
    return seen;
}

// Empty indices still give a vector of unique() zeros, not an empty vector.
std::vector<std::uint8_t> observed_indices(const Sphere& sphere, const std::vector<Miller>& indices) {
    std::vector<std::uint8_t> seen(sphere.unique(), 0);
    for (const Miller& h : indices)
        if (const std::int64_t orbit = sphere.find(h); orbit >= 0) seen[static_cast<std::size_t>(orbit)] = 1;
    return seen;
}

// accessible needs one entry per orbit of the sphere, and observed needs the same unless it is
// empty. Rows come in the sphere's orbit order.
std::string format_missing_tsv(const Sphere& sphere, const std::vector<std::uint8_t>& accessible,
                               const std::vector<std::uint8_t>& observed) {
    std::string out = "h\tk\tl\td\tclass\n";
    char buf[24];
    for (std::size_t i = 0; i < sphere.unique(); ++i) {
        // Only an orbit that is both accessible and observed is left out. With observed empty,
        // every orbit gets a row.
        if (accessible[i] != 0 && !observed.empty() && observed[i] != 0) continue;
        const std::uint32_t m = sphere.first()[i];
        const Miller& h = sphere.members()[m];
        for (const int v : h) {
            // to_chars writes no terminating zero, so the length comes from the returned pointer.
            // An int needs at most 11 characters, which fits in buf.
            out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
            out += '\t';
        }
        out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, sphere.member_d()[m]).ptr - buf));
        out += accessible[i] != 0 ? "\tunobserved\n" : "\tinaccessible\n";
    }
    return out;
}

}  // namespace zen::plan
