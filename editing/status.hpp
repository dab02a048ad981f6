// Statuses of reading and writing, shared by the field readers and the record files.
//
// 0 is success; -1 is the end of a file; a positive value is a failure: a field that
// is not a number of the kind wanted, one out of range, or a file that could not be
// read or written.
#pragma once

namespace zen {

inline constexpr int kReadOk = 0;
inline constexpr int kReadEnd = -1;
inline constexpr int kBadField = 1;
inline constexpr int kOutOfRange = 2;
inline constexpr int kReadFailed = 3;  // the file could not be read or written (I/O error)

}  // namespace zen
