// Statuses of reading and writing, shared by the field readers and the record files.
//
// 0 is success; -1 is the end of a file; a positive value is a failure: a field that
// is not a number of the kind wanted, one out of range, or a file that could not be
// read, opened or written. Callers test for "positive"; the value says which.
#pragma once

namespace zen {

inline constexpr int kReadOk = 0;
inline constexpr int kReadEnd = -1;
inline constexpr int kBadField = 1;
inline constexpr int kOutOfRange = 2;
inline constexpr int kReadFailed = 3;   // the file could not be read (an I/O error, a record beyond the limit)
inline constexpr int kOpenFailed = 4;   // the file could not be opened or created (the handle stays closed)
inline constexpr int kWriteFailed = 5;  // records could not be written, flushed, put on disk or cut back

}  // namespace zen
