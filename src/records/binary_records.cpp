#include "records/binary_records.h"

#include <algorithm>
#include <cstring>

#include "records/binary_format.h"
#include "records/run_error.h"

namespace ductflow {

// ---- writing ---------------------------------------------------------------

BinaryRecordWriter::BinaryRecordWriter(Channel& ch) : ch_(ch) {
  // The first write after opening or rewinding starts the file anew; the
  // channel cuts the file off at its position before the first byte.
  if (ch_.fileMarkPending) {
    ch_.putBytes(&kFileMark, 1);
    ch_.fileMarkPending = false;
    ch_.markRecordEnd();
  }
}

void BinaryRecordWriter::putSegment(unsigned char length) {
  ch_.putBytes(&length, 1);
  ch_.putBytes(seg_, segLen_);
  ch_.putBytes(&length, 1);
  segLen_ = 0;
}

void BinaryRecordWriter::put(const void* data, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // A full segment is closed as continued only once more data follows,
    // so a record never ends with an empty segment.
    if (segLen_ == kSegmentBytes) putSegment(kContinuedSegment);
    const std::size_t k = std::min(n, kSegmentBytes - segLen_);
    std::memcpy(seg_ + segLen_, in, k);
    segLen_ += k;
    in += k;
    n -= k;
  }
}

void BinaryRecordWriter::end() {
  putSegment(static_cast<unsigned char>(segLen_));
  ch_.markRecordEnd();
}

// ---- reading ---------------------------------------------------------------

bool atEndOfRecords(Channel& ch) {
  if (ch.fileMarkPending) {
    if (ch.peekByte() < 0) return true;
    if (ch.getByte() != kFileMark) {
      throw RunTimeError("F6419", Statement::Read, ch.name(),
                         "the binary file is damaged: no file mark");
    }
    ch.fileMarkPending = false;
  }
  const int next = ch.peekByte();
  return next < 0 || next == kEndMark;
}

void BinaryRecordReader::fail(const char* number, const char* message) const {
  throw RunTimeError(number, Statement::Read, ch_.name(), message);
}

BinaryRecordReader::BinaryRecordReader(Channel& ch) : ch_(ch) {
  if (ch_.fileMarkPending) {
    const int mark = ch_.getByte();
    if (mark < 0) fail("F6501", "end of file");
    if (mark != kFileMark) fail("F6419", "the binary file is damaged: no file mark");
    ch_.fileMarkPending = false;
  }
  nextSegment();
}

// Reads the leading length byte of the next segment.
void BinaryRecordReader::nextSegment() {
  const int length = ch_.getByte();
  if (length < 0 || length == kEndMark) fail("F6501", "end of file");
  if (length > kEndMark) fail("F6419", "the binary file is damaged: bad length byte");
  length_ = length;
  left_ = length == kContinuedSegment ? kSegmentBytes : static_cast<std::size_t>(length);
  last_ = length != kContinuedSegment;
}

// Checks the trailing length byte of a segment whose data has been read.
void BinaryRecordReader::finishSegment() {
  const int trailing = ch_.getByte();
  if (trailing < 0) fail("F6501", "end of file");
  if (trailing != length_) fail("F6419", "the binary file is damaged: length bytes do not match");
}

void BinaryRecordReader::get(void* data, std::size_t n) {
  auto* out = static_cast<unsigned char*>(data);
  while (n > 0) {
    if (left_ == 0) {
      finishSegment();
      if (last_) fail("F6508", "the record is shorter than the read statement needs");
      nextSegment();
      continue;
    }
    const std::size_t k = std::min(n, left_);
    if (ch_.getBytes(out, k) < k) fail("F6501", "end of file");
    out += k;
    n -= k;
    left_ -= k;
  }
}

void BinaryRecordReader::end() {
  if (ended_) return;
  unsigned char dropped[kSegmentBytes];
  for (;;) {
    if (left_ > 0 && ch_.getBytes(dropped, left_) < left_) fail("F6501", "end of file");
    left_ = 0;
    finishSegment();
    if (last_) break;
    nextSegment();
  }
  ended_ = true;
}

}  // namespace ductflow
