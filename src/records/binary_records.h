// Binary sequential records: file mark, records cut into segments of at most
// 128 data bytes framed by length bytes, end mark.
//
// A record is written item by item between a writer's construction and
// end(); a record is read target by target between a reader's construction
// and end(), which drops what the targets did not take. Items are 4-byte
// little-endian integers and IEEE single reals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/channels.h"

namespace ductflow {

class BinaryRecordWriter {
 public:
  explicit BinaryRecordWriter(Channel& ch);
  void put(const void* data, std::size_t n);
  void putInt(std::int32_t v) { put(&v, 4); }
  void putReal(float v) { put(&v, 4); }
  // Elements first..last of a 1-based array, in order.
  void putReals(const float* data, std::size_t count) { put(data, 4 * count); }
  // Closes the last segment; the record is complete in the channel.
  void end();

 private:
  void putSegment(unsigned char length);
  Channel& ch_;
  unsigned char seg_[128];
  std::size_t segLen_ = 0;
};

// Whether a binary file being read has no record left: it stands at its end
// mark or at the end of the file. Reads the file mark if pending (F6419 if
// it is not one); a file without a byte keeps it pending, for the first
// record written to write it.
bool atEndOfRecords(Channel& ch);

class BinaryRecordReader {
 public:
  // Checks the file mark if pending and reads the first length byte:
  // F6419 (no file mark), F6501 (end mark or end of file).
  explicit BinaryRecordReader(Channel& ch);
  // F6508 when the record ends first, F6419 when length bytes disagree.
  void get(void* data, std::size_t n);
  std::int32_t getInt() {
    std::int32_t v;
    get(&v, 4);
    return v;
  }
  float getReal() {
    float v;
    get(&v, 4);
    return v;
  }
  void getReals(float* data, std::size_t count) { get(data, 4 * count); }
  // Reads and drops the rest of the record; the channel then stands at the
  // byte after it.
  void end();

 private:
  void nextSegment();
  void finishSegment();
  [[noreturn]] void fail(const char* number, const char* message) const;
  Channel& ch_;
  int length_ = 0;        // length byte of the current segment
  std::size_t left_ = 0;  // data bytes left in the current segment
  bool last_ = false;     // current segment is the record's last
  bool ended_ = false;    // end() has read the whole record
};

}  // namespace ductflow
