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
  // Records read so far, for error reports that name the line of the file;
  // -1 when the source does not count them.
  virtual long recordsRead() const { return -1; }
};

// Counts the records read through it from another source, so that the read
// errors of a file name its lines.
class CountingRecordSource final : public RecordSource {
 public:
  explicit CountingRecordSource(RecordSource& in) : in_(in) {}
  bool readRecord(std::string& rec) override {
    if (!in_.readRecord(rec)) return false;
    ++count_;
    return true;
  }
  const std::string& sourceName() const override { return in_.sourceName(); }
  long recordsRead() const override { return count_; }

 private:
  RecordSource& in_;
  long count_ = 0;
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
// before a record starts. A record longer than `limit` calls `tooLong()`,
// which must not return, so that no input can make a record without end.
template <class GetByte, class TooLong>
bool readTextRecordFrom(GetByte&& getByte, std::string& rec, TooLong&& tooLong, std::size_t limit) {
  rec.clear();
  int c = getByte();
  if (c < 0) return false;
  while (c >= 0 && c != '\r' && c != '\n') {
    if (rec.size() == limit) tooLong();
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
    // Held in memory already, a record is as long as the data.
    const bool got = readTextRecordFrom(
        [this]() -> int {
          return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) : -1;
        },
        rec, [] {}, std::string::npos);
    if (got) ++count_;
    return got;
  }
  const std::string& sourceName() const override { return name_; }
  long recordsRead() const override { return count_; }

 private:
  std::string data_;
  std::string name_;
  std::size_t pos_ = 0;
  long count_ = 0;
};

}  // namespace ductflow
