// Record-level interfaces between the record formats and what carries them:
// a text file channel, the console, or a test's memory buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ductflow {

// Source of text input records. A record is the bytes up to the first CR or
// LF; everything from that byte up to and including the next LF is its
// terminator. A last line without terminator is still a record.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Next record into `rec` (without terminator); false at end of file.
  virtual bool readRecord(std::string& rec) = 0;
  // File name for error reports.
  virtual const std::string& sourceName() const = 0;
};

// Sink of text output records: a file appends CR LF, the console treats the
// first character as control character.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void writeRecord(std::string_view rec) = 0;
};

// Splits one text record off a byte source: `getByte()` returns the next
// byte or -1 at end of file. Returns false when the source is exhausted
// before a record starts.
template <class GetByte>
bool readTextRecordFrom(GetByte&& getByte, std::string& rec) {
  rec.clear();
  int c = getByte();
  if (c < 0) return false;
  while (c >= 0 && c != '\r' && c != '\n') {
    rec.push_back(static_cast<char>(c));
    c = getByte();
  }
  // The terminator runs from the CR or LF up to and including the next LF.
  while (c >= 0 && c != '\n') c = getByte();
  return true;
}

// Text records held in memory (tests, tools, fuzzing).
class MemoryRecordSource final : public RecordSource {
 public:
  explicit MemoryRecordSource(std::string data, std::string name = "MEMORY")
      : data_(std::move(data)), name_(std::move(name)) {}
  bool readRecord(std::string& rec) override {
    return readTextRecordFrom(
        [this]() -> int {
          return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) : -1;
        },
        rec);
  }
  const std::string& sourceName() const override { return name_; }

 private:
  std::string data_;
  std::string name_;
  std::size_t pos_ = 0;
};

}  // namespace ductflow
