#include "records/binary_records.h"

namespace ductflow {

BinaryRecordWriter::BinaryRecordWriter(Channel& ch) : ch_(ch) {}
void BinaryRecordWriter::put(const void* data, std::size_t n) {
  (void)data;
  (void)n;
}
void BinaryRecordWriter::end() {}

BinaryRecordReader::BinaryRecordReader(Channel& ch) : ch_(ch) {}
void BinaryRecordReader::get(void* data, std::size_t n) {
  (void)data;
  (void)n;
}
void BinaryRecordReader::end() {}
void BinaryRecordReader::nextSegment() {}

}  // namespace ductflow
