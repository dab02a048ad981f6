#include "restriction/records.hpp"

#include <cmath>

#include "editing/fields.hpp"
#include "editing/layout.hpp"

namespace zen {
namespace {

// F list, columns: h 1-3, k 4-6, l 7-9, F 10-19, sigma(F) 20-25, BETA 26-35,
// ILT 36-40, the rest from 41.
const Layout kFListIn("(3I3,F10.0,F6.0,F10.5,I5,A)");
// Written with a blank in column 10 and 20, so the same columns read it back.
const Layout kFListOut("(3I3,1X,F9.*,1X,F5.*,F10.5,I5,A)");
// F-squared list (SHELX), columns: h 1-4, k 5-8, l 9-12, F^2 13-20,
// sigma(F^2) 21-28, the rest from 29.
const Layout kFSquaredIn("(3I4,F8.0,F8.0,A)");
const Layout kFSquaredOut("(3I4,1X,F7.*,1X,F7.*,A)");

// Whether Iw can show v: w digits, or a minus sign and w-1 digits.
bool fits_int(int v, int w) {
    int hi = 1;
    for (int i = 0; i < w; ++i) hi *= 10;
    return v < hi && v > -(hi / 10);
}

// The decimals a value field keeps: DYNAMIC_FT's choice, lowered while the rounded
// text would carry into one more digit than the field holds. `field` gets the
// edited text. False when even no decimals fit.
bool fit_decimals(float value, int width, int& decimals, std::string& field) {
    for (;;) {
        field.clear();
        if (!write_real(field, value, width, decimals)) return true;
        if (decimals == 0) return false;
        --decimals;
    }
}

}  // namespace

int read_reflection(RecordFile& file, int type, ReflectionRecord& rec) {
    std::string_view line;
    const int status = file.next_record(line);
    if (status != kReadOk) return status;
    return parse_reflection(line, type, rec);
}

int parse_reflection(std::string_view line, int type, ReflectionRecord& rec) {
    if (type == kTypeFList) {
        const Variable vars[] = {Variable::integer(rec.IH[0]), Variable::integer(rec.IH[1]),
                                 Variable::integer(rec.IH[2]), Variable::real(rec.FO),
                                 Variable::real(rec.FSIG),      Variable::real(rec.BETA),
                                 Variable::integer(rec.ILT),    Variable::text(rec.RESTLINE, kRestLength)};
        const int s = read_layout(line, kFListIn, vars);
        if (s != kReadOk) return s;
        rec.SIGFSQ = (rec.FO + rec.FO) * rec.FSIG;
        rec.FSQ = rec.FO * rec.FO;
        return kReadOk;
    }
    const Variable vars[] = {Variable::integer(rec.IH[0]), Variable::integer(rec.IH[1]),
                             Variable::integer(rec.IH[2]), Variable::real(rec.FSQ),
                             Variable::real(rec.SIGFSQ),    Variable::text(rec.RESTLINE, kRestLength)};
    const int s = read_layout(line, kFSquaredIn, vars);
    if (s != kReadOk) return s;
    rec.BETA = 0.0f;
    rec.ILT = 0;
    return kReadOk;
}

void set_generated(ReflectionRecord& rec, const Miller& IH) {
    rec.IH = IH;
    rec.FO = rec.FSIG = rec.FSQ = rec.SIGFSQ = rec.BETA = 0.0f;
    rec.ILT = 0;
    rec.RESTLINE.assign(kRestLength, ' ');
}

void DYNAMIC_FT(int width, float value, int& decimals, int& ierr) {
    ierr = 0;
    float y = value + 0.001f;
    bool negative = false;
    float limit;
    // The power of ten is an exact integer converted to single precision; then 1 is
    // subtracted in single precision (10^8 - 1 is 10^8 there).
    auto pow10 = [](int n) {
        long long p = 1;
        for (int i = 0; i < n; ++i) p *= 10;
        return static_cast<float>(p);
    };
    if (y > 0.0f) {
        limit = pow10(width - 1) - 1.0f;
    } else {
        negative = true;
        limit = pow10(width - 2) - 1.0f;
        y = std::fabs(y);
    }
    if (y > limit) {
        ierr = 1;
        return;
    }
    // One column for the point, one per digit before it (at least one), one for a sign.
    int count = 1;
    do {
        y = y / 10.0f;
        ++count;
    } while (y > 1.0f);
    if (negative) ++count;
    decimals = width - count;
    if (decimals < 0) ierr = 1;
}

namespace {

// The value and uncertainty columns of a record, edited with the decimals that
// DYNAMIC_FT chose and that the rounded text leaves room for. An uncertainty that
// does not fit is replaced by `sigma_replacement` with no decimals. False when the
// value itself does not fit: the record is then not written.
bool edit_value_and_sigma(float value, int value_width, float& sigma, int sigma_width, float sigma_replacement,
                          std::array<int, 2>& NDEC, std::string& value_field, std::string& sigma_field) {
    int ierr = 0;
    DYNAMIC_FT(value_width, value, NDEC[0], ierr);
    if (ierr != 0 || !fit_decimals(value, value_width, NDEC[0], value_field)) return false;
    DYNAMIC_FT(sigma_width, sigma, NDEC[1], ierr);
    if (ierr != 0 || !fit_decimals(sigma, sigma_width, NDEC[1], sigma_field)) {
        NDEC[1] = 0;
        sigma = sigma_replacement;
        sigma_field.clear();
        write_real(sigma_field, sigma, sigma_width, 0);
    }
    return true;
}

}  // namespace

bool format_reflection(std::string& out, int type, ReflectionRecord& rec) {
    thread_local std::string value_field;
    thread_local std::string sigma_field;
    const std::string_view rest = trim_right(rec.RESTLINE);
    if (type == kTypeFList) {
        // F is always formed anew from F^2: sigma(F) = sigma(F^2) / (2F).
        if (rec.FSQ > 0.0f || std::isnan(rec.FSQ)) {
            rec.FO = std::sqrt(rec.FSQ);
            rec.FSIG = (rec.SIGFSQ * 0.5f) / rec.FO;
        } else {
            rec.FO = 0.0f;
            rec.FSIG = 1.0f;
        }
        if (!edit_value_and_sigma(rec.FO, 9, rec.FSIG, 5, 9999.0f, rec.NDEC, value_field, sigma_field)) return false;
        for (int h : rec.IH)
            if (!fits_int(h, 3)) return false;
        if (real_overflows(rec.BETA, 10, 5)) return false;
        const Value values[] = {Value::integer(rec.IH[0]),  Value::integer(rec.IH[1]),   Value::integer(rec.IH[2]),
                                Value::edited(value_field), Value::edited(sigma_field), Value::real(rec.BETA),
                                Value::integer(rec.ILT),    Value::text(rest)};
        format_layout(out, kFListOut, values);
        return true;
    }
    if (!edit_value_and_sigma(rec.FSQ, 7, rec.SIGFSQ, 7, 999999.0f, rec.NDEC, value_field, sigma_field)) return false;
    for (int h : rec.IH)
        if (!fits_int(h, 4)) return false;
    const Value values[] = {Value::integer(rec.IH[0]),  Value::integer(rec.IH[1]), Value::integer(rec.IH[2]),
                            Value::edited(value_field), Value::edited(sigma_field), Value::text(rest)};
    format_layout(out, kFSquaredOut, values);
    return true;
}

WriteResult write_reflection(RecordFile& file, int type, ReflectionRecord& rec, std::int64_t tag) {
    thread_local std::string line;
    line.clear();
    if (!format_reflection(line, type, rec)) return WriteResult::TooLarge;
    return file.write_record(line, tag) == kReadOk ? WriteResult::Written : WriteResult::Failed;
}

}  // namespace zen
