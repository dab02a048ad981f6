// Where records end in a buffer of file text: the record rules of RecordFile (a line
// ends at LF or CR; a run of CRs with an optional LF is one line end; the buffer's
// end ends its last line), in the one splitter every reader of whole blocks uses.
#pragma once

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zen {

// The first LF or CR in [from, size) of p, or size: one byte at a time. LF (10) and
// CR (13) are both at most 13, which few characters of a record are, so one compare
// passes over most bytes.
inline std::size_t line_end_scalar(const char* p, std::size_t from, std::size_t size) {
    std::size_t i = from;
    while (i < size && (static_cast<unsigned char>(p[i]) > '\r' || (p[i] != '\n' && p[i] != '\r'))) ++i;
    return i;
}

// The same, sixteen bytes at a time where SSE2 is there (every x86-64), the rest by
// line_end_scalar.
inline std::size_t line_end(const char* p, std::size_t from, std::size_t size) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits));
    }
#endif
    return line_end_scalar(p, i, size);
}

// Past the line end at `at` (LF, or a run of CRs with an optional LF); `size` when
// at is the buffer's end.
inline std::size_t past_line_end(const char* p, std::size_t at, std::size_t size) {
    if (at >= size) return size;
    if (p[at] == '\n') return at + 1;
    while (at < size && p[at] == '\r') ++at;
    if (at < size && p[at] == '\n') ++at;
    return at;
}

}  // namespace zen
