// The bytes of a binary sequential file, for the solver's records and for
// every tool that reads them: the marks at either end, the segment framing of
// a record and the layout and limits of the result records.
//
// A file is the file mark, its records one after another and the end mark. A
// record is one or more segments: a length byte, that many data bytes (a full
// segment when the byte says the record goes on) and the same length byte
// again. A record never ends with an empty segment, except the record that
// holds no data at all.
//
// This header holds constants only, so that a tool may read the format
// without linking the solver.
#pragma once

#include <cstddef>

namespace ductflow {

inline constexpr unsigned char kFileMark = 75;  // 'K'
inline constexpr unsigned char kEndMark = 130;

// Length byte of a full segment that the record continues after; every
// other length byte, 0 up to kSegmentBytes, ends the record.
inline constexpr unsigned char kContinuedSegment = 129;
inline constexpr std::size_t kSegmentBytes = 128;

// A restart or unsteady results record: kRecordHeaderItems 4-byte items
// (time step, time, ni, nj, iEnd, jEnd, nodeCount), then arrays of nodeCount
// values each: grid lines and node coordinates, face mass fluxes and the
// fields, and in a restart record also the fields of the old time level.
inline constexpr int kRecordHeaderItems = 7;
inline constexpr int kResultsRecordArrays = 10;
inline constexpr int kRestartRecordArrays = 13;

// Largest grid accepted: keeps every node index and every record length of
// the binary result files well inside 4-byte integers.
inline constexpr int kMaxGridNodes = 4'000'000;

}  // namespace ductflow
