// Record-level interfaces between the record formats and what carries them:
// a text file channel, the console, or a test's memory buffer.
#pragma once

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

}  // namespace ductflow
