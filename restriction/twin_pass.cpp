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

bool is_end_marker(std::string_view line) {
    // A blank line, or indices 0 0 0 in their usual columns (a scan for negative
    // batches stops there; the pass itself reads the indices free-form).
    return trim_right(line).empty() || line.substr(0, 12) == "   0   0   0";
}

std::optional<Matrix3> inverse(const Matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::fabs(det) < 1e-12) return std::nullopt;
    return Matrix3{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                   (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                   (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

Matrix3 product(const Matrix3& x, const Matrix3& y) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += x[i * 3 + k] * y[k * 3 + j];
    return r;
}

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

}  // namespace

bool record_batch(std::string_view line, int& batch) {
    batch = 0;
    if (line.size() <= kBatchColumn) return true;
    const std::string_view field = line.substr(kBatchColumn, kBatchWidth);
    if (trim_right(field).empty()) return true;
    return read_int_field(field, batch) == kReadOk;
}

namespace {

// What one line tells the scan: the end of the data, a negative batch, or neither.
// Most lines hold no '-' in the batch columns and are passed over at once.
enum class ScanLine { Next, End, Negative };
inline ScanLine scan_line(std::string_view line) {
    if (line.find_first_not_of(' ') == std::string_view::npos || is_end_marker(line)) return ScanLine::End;
    if (line.size() <= kBatchColumn) return ScanLine::Next;
    const std::string_view field = line.substr(kBatchColumn, kBatchWidth);
    if (field.find('-') == std::string_view::npos) return ScanLine::Next;
    int batch = 0;
    return record_batch(line, batch) && batch < 0 ? ScanLine::Negative : ScanLine::Next;
}

}  // namespace

bool has_negative_batch(RecordFile& in) {
    // Whole lines a block at a time (a plain file is read through once more before
    // its pass, so this is kept to a search for line ends), the rest by record.
    std::string block;
    for (;;) {
        block.clear();
        if (in.read_lines(block, std::size_t{1} << 20) != kReadOk) return false;
        if (block.empty()) break;
        const char* p = block.data();
        const std::size_t size = block.size();
        for (std::size_t at = 0; at < size;) {
            const std::size_t end = line_end(p, at, size);
            switch (scan_line(std::string_view(p + at, end - at))) {
            case ScanLine::End: return false;
            case ScanLine::Negative: return true;
            case ScanLine::Next: break;
            }
            at = past_line_end(p, end, size);
        }
    }
    std::string_view line;
    while (in.next_record(line) == kReadOk) {
        switch (scan_line(line)) {
        case ScanLine::End: return false;
        case ScanLine::Negative: return true;
        case ScanLine::Next: break;
        }
    }
    return false;
}

std::optional<FittedLaw> fit_twin_law(const std::vector<std::array<Miller, 2>>& pairs) {
    // Normal equations: M A = B with A = sum h1 h1^T, B = sum hm h1^T.
    Matrix3 A{}, B{};
    for (const auto& [h1, hm] : pairs)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                A[i * 3 + j] += static_cast<double>(h1[i]) * h1[j];
                B[i * 3 + j] += static_cast<double>(hm[i]) * h1[j];
            }
    const auto Ainv = inverse(A);
    if (!Ainv) return std::nullopt;
    FittedLaw law;
    law.M = product(B, *Ainv);
    // Integral laws come out integral but for rounding: keep them exact.
    for (double& x : law.M)
        if (std::fabs(x - std::nearbyint(x)) < 1e-9) x = std::nearbyint(x);
    law.pairs = static_cast<std::int64_t>(pairs.size());
    double sum = 0.0;
    for (const auto& [h1, hm] : pairs) {
        const auto p = twin_apply(law.M, h1);
        for (int i = 0; i < 3; ++i) {
            const double r = p[i] - hm[i];
            sum += r * r;
            law.largest = std::max(law.largest, std::fabs(r));
        }
    }
    law.rms = std::sqrt(sum / (3.0 * static_cast<double>(pairs.size())));
    return law;
}

TwinPassResult RESTRICT_TWIN(RunState& st, Units& units, StatusLine& status, const TwinOptions& options) {
    TwinPassResult result;
    RecordFile& in = units[st.FILES.INUNIT];
    RecordFile& out = units[st.FILES.IOUTUNIT];

    // Every record first: a group's decision may need a law fitted to the whole file.
    std::vector<TwinRecord> records;
    bool read_error = false;
    bool end_marker = false;
    ReflectionRecord rec;
    for (;;) {
        std::string_view line;
        const int s = in.next_record(line);
        if (s == kReadEnd) break;
        if (s != kReadOk || parse_reflection(line, kTypeFSquared, rec) != kReadOk) {
            read_error = true;
            break;
        }
        if (rec.IH[0] == 0 && rec.IH[1] == 0 && rec.IH[2] == 0) {
            end_marker = true;
            break;
        }
        TwinRecord r;
        const bool reads = record_batch(line, r.batch);
        if (!reads || r.batch == 0) {
            result.fault = reads ? "no batch number (columns 29-32) in a twin file"
                                 : "the batch number (columns 29-32) does not read";
            result.fault_line = static_cast<std::int64_t>(records.size()) + 1;
            return result;
        }
        r.IH = rec.IH;
        r.FSQ = rec.FSQ;
        r.SIGFSQ = rec.SIGFSQ;
        r.rest = std::string(trim_right(rec.RESTLINE));
        records.push_back(std::move(r));
    }

    // Groups: [begin, end) of records, each ending at a positive batch.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].batch > 0) {
            groups.emplace_back(begin, i + 1);
            begin = i + 1;
        }
    }
    if (begin < records.size()) {
        groups.emplace_back(begin, records.size());
        result.open_lines = static_cast<std::int64_t>(records.size() - begin);
    }

    auto domain_one = [&](std::size_t g) -> const TwinRecord* {
        for (std::size_t i = groups[g].first; i < groups[g].second; ++i)
            if (std::abs(records[i].batch) == 1) return &records[i];
        return nullptr;
    };

    // The matrix giving domain 1's indices from domain m's, for each domain a group
    // without a domain-1 record needs.
    std::map<int, Matrix3> to_domain_one;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (domain_one(g) != nullptr) continue;
        const int m = std::abs(records[groups[g].first].batch);
        if (to_domain_one.count(m) != 0) continue;
        std::optional<Matrix3> forward;
        if (options.law) {
            Matrix3 p{1, 0, 0, 0, 1, 0, 0, 0, 1};
            for (int k = 1; k < m; ++k) p = product(*options.law, p);
            forward = p;
        } else {
            std::vector<std::array<Miller, 2>> pairs;
            for (std::size_t h = 0; h < groups.size(); ++h) {
                const TwinRecord* one = domain_one(h);
                if (one == nullptr) continue;
                for (std::size_t i = groups[h].first; i < groups[h].second; ++i)
                    if (std::abs(records[i].batch) == m) pairs.push_back({one->IH, records[i].IH});
            }
            const auto fitted = fit_twin_law(pairs);
            if (!fitted) {
                result.fault = "domain " + std::to_string(m) +
                               " has groups without a domain-1 record, and too few groups with both to derive the "
                               "twin law (give --twin-law)";
                return result;
            }
            FittedLaw law = *fitted;
            law.domain = m;
            result.fitted.push_back(law);
            // Within rounding of the other domain's indices to integers, one law
            // gives every pair; beyond it the pairs follow no single law.
            if (law.largest > 0.5 + 1e-9) {
                result.fault = "the groups with domain 1 and domain " + std::to_string(m) +
                               " records follow no single twin law (largest index residual " +
                               std::to_string(law.largest) + "); give --twin-law";
                return result;
            }
            forward = law.M;
        }
        const auto back = inverse(*forward);
        if (!back) {
            result.fault = "the twin law of domain " + std::to_string(m) + " is singular";
            return result;
        }
        to_domain_one[m] = *back;
    }

    // The decisions, then the records in order, counted and written as the pass does.
    const AccessTest access(st);
    PassCounts& c = result.counts;
    std::string text;
    char buf[kMaxRecordText];
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const TwinRecord* one = domain_one(g);
        bool keep = false;
        if (one != nullptr) {
            keep = access.accessible(one->IH);
        } else {
            const TwinRecord& first = records[groups[g].first];
            keep = accessible_real(access, twin_apply(to_domain_one.at(std::abs(first.batch)), first.IH));
        }
        (keep ? result.groups_kept : result.groups_dropped) += 1;
        // A kept group is written whole or, when a record does not fit its columns,
        // not at all (every record of it counted as too large).
        text.clear();
        bool fits = true;
        if (keep) {
            for (std::size_t i = groups[g].first; i < groups[g].second && fits; ++i) {
                const TwinRecord& r = records[i];
                RecordValues v;
                v.IH = r.IH;
                v.FSQ = r.FSQ;
                v.SIGFSQ = r.SIGFSQ;
                v.rest = r.rest;
                const std::size_t n = format_values(buf, st.FILES.IOUTTYPE, v);
                if (n == 0) fits = false;
                text.append(buf, n);
                text.push_back('\n');
            }
        }
        std::size_t from = 0;
        for (std::size_t i = groups[g].first; i < groups[g].second; ++i) {
            ++c.IREFIN;
            status.PROCESS_INDICATOR(shown(c.IREFIN));
            if (!keep) continue;
            if (!fits) {
                ++c.too_large;
                continue;
            }
            const std::size_t nl = text.find('\n', from);
            if (out.write_record(std::string_view(text).substr(from, nl - from), c.IREFIN) != kReadOk)
                return (pass_detail::report_write_failed(status, st, c, out.failed_tag()), result);
            from = nl + 1;
            ++c.IREFOUT;
        }
    }
    if (end_marker) ++c.IREFIN;  // counted, as the pass counts it, without a progress call
    if (out.flush() != kReadOk) {
        pass_detail::report_write_failed(status, st, c, out.failed_tag());
        return result;
    }
    Message m;
    if (read_error) {
        status.WLINE(m.text("  ERROR READING FILE AFTER LINE ").count(c.IREFIN).view());
        st.FLAGS.IRUNERR = 1;
        return result;
    }
    status.WLINE(pass_detail::completed(m, c));
    return result;
}

}  // namespace zen
