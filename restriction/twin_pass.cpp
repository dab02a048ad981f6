// RESTRICT_TWIN: a twin file's groups read and its laws fitted in a first reading, then
// each group kept or dropped whole; and whether a SHELX structure states HKLF 5.
#include "restriction/twin_pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "editing/line_ends.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"

namespace zen {

using pass_detail::Message;
using pass_detail::shown;

namespace {

constexpr std::size_t kBatchColumn = 28;  // columns 29-32 of the F-squared record
constexpr std::size_t kBatchWidth = 4;

std::array<double, 3> twin_apply(const Matrix3& m, const Miller& h) {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i * 3] * h[0] + m[i * 3 + 1] * h[1] + m[i * 3 + 2] * h[2];
    return r;
}

// One record of the twin file, as it will be written.
struct TwinRecord {
    Miller IH{};
    float FSQ = 0.0f;
    float SIGFSQ = 0.0f;
    std::string rest;  // the text field from column 29, trimmed on the right
    int batch = 0;
};

// The access test for indices that need not be integers (a reflection of another
// domain brought into domain 1 by a law that is not integral): the same operations
// as for integral indices, on the real vector.
bool accessible_real(const AccessTest& access, const std::array<double, 3>& h) {
    Miller nearest{};
    bool integral = true;
    for (int i = 0; i < 3; ++i) {
        const double r = std::nearbyint(h[i]);
        if (std::fabs(h[i] - r) > 1e-6) integral = false;
        nearest[i] = static_cast<int>(r);
    }
    if (integral) return access.accessible(nearest);
    return access.accessible_real(Vec3{static_cast<float>(h[0]), static_cast<float>(h[1]), static_cast<float>(h[2])});
}

bool is_zero(const Miller& h) { return h[0] == 0 && h[1] == 0 && h[2] == 0; }

// The records of a twin file one group at a time, from the file's first record to
// its end marker, a record that does not read, or a batch number that is no twin
// file's (the fault). `line` counts the records taken.
class GroupReader {
public:
    explicit GroupReader(RecordFile& in) : in_(in) {}

    // The next group into `group` (records in order); false at the end of the data
    // (end_marker, read_error or fault then say why). A last group without a positive
    // batch number after it is handed on, and `open` is set.
    bool next(std::vector<TwinRecord>& group, bool& open) {
        group.clear();
        open = false;
        if (done_) return false;
        for (;;) {
            std::string_view text;
            const int s = in_.next_record(text);
            if (s == kReadEnd) break;
            if (s != kReadOk || parse_reflection(text, kTypeFSquared, rec_) != kReadOk) {
                read_error = true;
                break;
            }
            if (is_zero(rec_.IH)) {
                end_marker = true;
                break;
            }
            TwinRecord r;
            const bool reads = record_batch(text, r.batch);
            if (!reads || r.batch == 0) {
                fault = reads ? "no batch number (columns 29-32) in a twin file"
                              : "the batch number (columns 29-32) does not read";
                fault_line = line + 1;
                done_ = true;
                return false;
            }
            if (group.size() == kMaxTwinGroup) {
                fault = "a group of more than " + std::to_string(kMaxTwinGroup) +
                        " records without a positive batch number: not a twin file (give --hklf 4)";
                fault_line = line + 1;
                done_ = true;
                return false;
            }
            ++line;
            r.IH = rec_.IH;
            r.FSQ = rec_.FSQ;
            r.SIGFSQ = rec_.SIGFSQ;
            r.rest = std::string(trim_right(rec_.RESTLINE));
            const bool closes = r.batch > 0;
            group.push_back(std::move(r));
            if (closes) return true;
        }
        done_ = true;
        open = !group.empty();
        return open;
    }

    std::int64_t line = 0;
    bool read_error = false;
    bool end_marker = false;
    std::string fault;
    std::int64_t fault_line = 0;

private:
    RecordFile& in_;
    ReflectionRecord rec_;
    bool done_ = false;
};

const TwinRecord* domain_one(const std::vector<TwinRecord>& group) {
    for (const TwinRecord& r : group)
        if (std::abs(r.batch) == 1) return &r;
    return nullptr;
}

// A sample of a fixed size drawn evenly from a sequence of unknown length (reservoir
// sampling, Vitter's algorithm R), with a fixed seed: the same file gives the same
// sample every run.
class PairSample {
public:
    explicit PairSample(std::size_t size) : size_(size) {}
    void add(const Miller& h1, const Miller& hm) {
        ++seen_;
        if (pairs.size() < size_) {
            pairs.push_back({h1, hm});
            return;
        }
        const std::uint64_t j = next() % seen_;
        if (j < size_) pairs[static_cast<std::size_t>(j)] = {h1, hm};
    }
    std::int64_t seen() const { return static_cast<std::int64_t>(seen_); }
    std::vector<std::array<Miller, 2>> pairs;

private:
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t size_;
    std::uint64_t seen_ = 0;
    std::uint64_t state_ = 0x5a656e766f72616cULL;
};

Matrix3 reciprocal_metric(const RunState& st) {
    Matrix3 g{};
    for (std::size_t i = 0; i < 9; ++i) g[i] = static_cast<double>(st.CELL.GSTAR[i]);
    return g;
}

std::vector<std::array<int, 9>> friedel_only() {
    return {std::array<int, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}, std::array<int, 9>{-1, 0, 0, 0, -1, 0, 0, 0, -1}};
}

std::string law_text(const Matrix3& m) {
    std::string t;
    char buf[32];
    for (const double x : m) {
        std::snprintf(buf, sizeof buf, "%s%.6g", t.empty() ? "" : " ", std::fabs(x) < 5e-7 ? 0.0 : x);
        t += buf;
    }
    return t;
}

}  // namespace

bool record_batch(std::string_view line, int& batch) {
    batch = 0;
    if (line.size() <= kBatchColumn) return true;
    const std::string_view field = line.substr(kBatchColumn, kBatchWidth);
    if (trim_right(field).empty()) return true;
    return read_int_field(field, batch) == kReadOk;
}

int spool_fsquared(RecordFile& in) {
    bool ended = false;
    ReflectionRecord rec;
    return in.spool([&](std::string_view record) {
        if (ended) return false;
        if (parse_reflection(record, kTypeFSquared, rec) != kReadOk) return true;
        ended = is_zero(rec.IH);
        return false;
    });
}

ShelxStructure read_shelx_structure(RecordFile& in) {
    ShelxStructure s;
    in.rewind();
    unsigned domains = 0;  // the domains of the group being read, one bit each
    bool structured = true;
    ReflectionRecord rec;
    auto rule_out = [&](std::string why) {
        if (!structured) return;
        structured = false;
        s.ruled_out_line = s.records;
        s.ruled_out = std::move(why);
    };
    std::string_view line;
    while (in.next_record(line) == kReadOk) {
        if (parse_reflection(line, kTypeFSquared, rec) != kReadOk || is_zero(rec.IH)) break;
        ++s.records;
        int batch = 0;
        if (!record_batch(line, batch)) {
            rule_out("columns 29-32 hold no integer");
            continue;
        }
        if (batch < 0) ++s.negatives;
        if (!structured) continue;
        const int m = std::abs(batch);
        if (batch == 0) {
            rule_out("no batch number in columns 29-32");
        } else if (m > kMaxTwinDomain) {
            rule_out("batch " + std::to_string(batch) + " names no domain of a twin file (1 to " +
                     std::to_string(kMaxTwinDomain) + ")");
        } else if ((domains & (1u << m)) != 0) {
            rule_out("domain " + std::to_string(m) +
                     " comes twice in one group (a domain contributes once to an observed intensity)");
        } else {
            domains = batch > 0 ? 0u : domains | (1u << m);
        }
    }
    in.rewind();
    s.twin = structured && s.negatives > 0;
    if (s.negatives == 0) {
        s.ruled_out_line = 0;
        s.ruled_out.clear();
    }
    return s;
}

namespace {

// Whether to stop, asked between groups every kStopCheckRecords records of a reading.
class StopCheck {
public:
    explicit StopCheck(StatusLine& status) : status_(status) {}
    bool now(std::int64_t line) {
        if (line < next_) return false;
        next_ = line + pass_detail::kStopCheckRecords;
        return status_.stop_requested();
    }

private:
    StatusLine& status_;
    std::int64_t next_ = 0;
};

// What the first reading gathers: the domains that groups without a domain-1 record
// need a law for, and the pairs a law is fitted to.
struct FirstReading {
    std::map<int, PairSample> samples;
    std::map<int, bool> needed;
};

// Every batch number checked before anything is written; false with the fault, or
// when the status line asked to stop (`stopped`).
bool read_first(RecordFile& in, const TwinOptions& options, StatusLine& status, FirstReading& first,
                TwinPassResult& result, bool& stopped) {
    std::vector<TwinRecord> group;
    bool open = false;
    in.rewind();
    GroupReader reader(in);
    StopCheck stop(status);
    while (reader.next(group, open)) {
        if (stop.now(reader.line)) {
            stopped = true;
            return false;
        }
        const TwinRecord* one = domain_one(group);
        if (one == nullptr) {
            first.needed[std::abs(group.front().batch)] = true;
            continue;
        }
        if (options.law) continue;
        for (const TwinRecord& r : group) {
            const int m = std::abs(r.batch);
            if (&r == one || m == 1) continue;
            first.samples.try_emplace(m, options.sample).first->second.add(one->IH, r.IH);
        }
    }
    result.fault = reader.fault;
    result.fault_line = reader.fault_line;
    return result.fault.empty();
}

// The law giving domain m's indices from domain 1's: the given one applied m-1
// times, or the one fitted to the file's pairs (kept in `result.fitted`).
std::optional<Matrix3> domain_law(int m, const RunState& st, const TwinOptions& options, const FirstReading& first,
                                  TwinPassResult& result) {
    if (options.law) {
        Matrix3 p{1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int k = 1; k < m; ++k) p = law_product(*options.law, p);
        return p;
    }
    static const std::vector<std::array<Miller, 2>> none;
    const auto found = first.samples.find(m);
    const auto& pairs = found == first.samples.end() ? none : found->second.pairs;
    FittedLaw law;
    law.domain = m;
    law.fit = fit_twin_law(pairs, options.laue.empty() ? friedel_only() : options.laue, reciprocal_metric(st));
    law.fit.pairs = found == first.samples.end() ? 0 : found->second.seen();
    result.fitted.push_back(law);
    if (law.fit.found) return law.fit.M;
    result.fault = "domain " + std::to_string(m) + " has groups without a domain-1 record, and " +
                   (pairs.empty() ? std::string("no group with both a domain-1 and a domain-") + std::to_string(m) +
                                        " record to derive the twin law from"
                                  : "the groups with both follow no single twin law: " + law.fit.why) +
                   "; give --twin-law r11 r12 r13 r21 r22 r23 r31 r32 r33";
    return std::nullopt;
}

// The matrix giving domain 1's indices from domain m's, for each domain a group
// without a domain-1 record needs; false with the fault.
bool laws_to_domain_one(const RunState& st, const TwinOptions& options, const FirstReading& first,
                        std::map<int, Matrix3>& to_domain_one, TwinPassResult& result) {
    for (const auto& [m, need] : first.needed) {
        const std::optional<Matrix3> forward = domain_law(m, st, options, first, result);
        if (!forward) return false;
        const auto back = law_inverse(*forward);
        if (!back) {
            result.fault = "the twin law of domain " + std::to_string(m) + " (" + law_text(*forward) + ") is singular";
            return false;
        }
        to_domain_one[m] = *back;
    }
    return true;
}

// A kept group's records in the output layout, each its text's end in `ends` and
// whether its uncertainty was replaced; false when one does not fit its columns (the
// power of ten that would make the group fit goes to the counts).
bool format_group(const std::vector<TwinRecord>& group, int type, int scale, std::string& text,
                  std::vector<std::size_t>& ends, std::vector<bool>& replaced, PassCounts& c) {
    text.clear();
    ends.clear();
    replaced.clear();
    char buf[kMaxRecordText];
    bool fits = true;
    for (const TwinRecord& r : group) {
        RecordValues v;
        v.IH = r.IH;
        v.FSQ = r.FSQ;
        v.SIGFSQ = r.SIGFSQ;
        v.rest = r.rest;
        bool sigma_replaced = false;
        const std::size_t n = format_values(buf, type, scaled_values(v, scale), &sigma_replaced);
        if (n == 0) fits = false;
        if (!fits) {
            c.scale_needed = std::max(c.scale_needed, scale_to_fit(type, v));
            continue;
        }
        text.append(buf, n);
        ends.push_back(text.size());
        replaced.push_back(sigma_replaced);
    }
    return fits;
}

}  // namespace

TwinPassResult RESTRICT_TWIN(RunState& st, Units& units, StatusLine& status, const TwinOptions& options) {
    TwinPassResult result;
    RecordFile& in = units[st.FILES.INUNIT];
    RecordFile& out = units[st.FILES.IOUTUNIT];
    FirstReading first;
    std::map<int, Matrix3> to_domain_one;
    bool stopped = false;
    if (!read_first(in, options, status, first, result, stopped))
        return stopped ? (pass_detail::report_stopped(status, st, result.counts), result) : result;
    if (!laws_to_domain_one(st, options, first, to_domain_one, result)) return result;

    // Second reading: each group decided, then its records counted and written as
    // the pass does. A kept group is written whole or, when a record does not fit
    // its columns, not at all (every record of it counted as too large).
    in.rewind();
    GroupReader reader(in);
    const AccessTest access(st);
    PassCounts& c = result.counts;
    std::vector<TwinRecord> group;
    bool open = false;
    std::string text;
    std::vector<std::size_t> ends;
    std::vector<bool> replaced;
    StopCheck stop(status);
    while (reader.next(group, open)) {
        if (stop.now(c.IREFIN)) return (pass_detail::report_stopped(status, st, c), result);
        if (open) result.open_lines = static_cast<std::int64_t>(group.size());
        const TwinRecord* one = domain_one(group);
        const TwinRecord& first_record = group.front();
        const bool keep =
            one != nullptr
                ? access.accessible(one->IH)
                : accessible_real(access, twin_apply(to_domain_one.at(std::abs(first_record.batch)), first_record.IH));
        (keep ? result.groups_kept : result.groups_dropped) += 1;
        const bool fits =
            keep && format_group(group, st.FILES.IOUTTYPE, options.scale_exponent, text, ends, replaced, c);
        std::size_t from = 0;
        for (std::size_t i = 0; i < group.size(); ++i) {
            ++c.IREFIN;
            status.PROCESS_INDICATOR(shown(c.IREFIN));
            if (!keep) continue;
            if (!fits) {
                ++c.too_large;
                continue;
            }
            if (out.write_record(std::string_view(text).substr(from, ends[i] - from), c.IREFIN) != kReadOk)
                return (pass_detail::report_write_failed(status, st, c, out.failed_tag()), result);
            from = ends[i];
            ++c.IREFOUT;
            if (replaced[i]) ++c.sigma_replaced;
        }
    }
    if (reader.end_marker) ++c.IREFIN;  // counted, as the pass counts it, without a progress call
    if (out.flush() != kReadOk) {
        pass_detail::report_write_failed(status, st, c, out.failed_tag());
        return result;
    }
    Message msg;
    if (reader.read_error) {
        status.WLINE(msg.text("  ERROR READING FILE AFTER LINE ").count(c.IREFIN).view());
        st.FLAGS.IRUNERR = 1;
        return result;
    }
    status.WLINE(pass_detail::completed(msg, c));
    return result;
}

}  // namespace zen
