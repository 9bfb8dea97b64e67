// File channels: small integers bound to open files, opened under the
// solver's rules, and the console.
//
// Opening: a file that does not exist is created empty; it is opened for
// reading and writing, else reading only, else writing only, and stands at
// its start. A created file counts as writing from the start; an existing
// file keeps its contents until the first write, which cuts it off at the
// current position. A second opening of a channel with the same name changes
// nothing. Channels stay open to the end of the run; closing (at the normal
// stop and at an error stop alike) writes out what is buffered and ends
// binary files that are writing with their end mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_io.h"

namespace ductflow {

enum class RecordKind { Text, Binary };

// Byte bounds of the binary sequential format.
inline constexpr unsigned char kFileMark = 75;  // 'K'
inline constexpr unsigned char kEndMark = 130;

class Channel final : public RecordSource, public RecordSink {
 public:
  Channel(int unit, std::string name, RecordKind kind, int fd, bool created);
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int unit() const { return unit_; }
  const std::string& name() const { return name_; }
  RecordKind kind() const { return kind_; }
  bool writing() const { return writing_; }
  bool isOpen() const { return fd_ >= 0; }

  // ---- byte level, for the record formats ---------------------------------
  // Next byte, or -1 at end of file. Raises F6500 when the system fails.
  int getByte();
  // Up to n bytes; returns how many were read (fewer only at end of file).
  std::size_t getBytes(void* data, std::size_t n);
  // Appends bytes at the current position. The first write after opening an
  // existing file, rewinding or reading cuts the file off at the position.
  // Raises F6421/F6422 when the system refuses.
  void putBytes(const void* data, std::size_t n);

  // Binary files: set when the channel stands at the start of the file
  // (after opening or rewinding); the record layer reads or writes the file
  // mark and clears it.
  bool fileMarkPending = false;

  // ---- text records --------------------------------------------------------
  bool readRecord(std::string& rec) override;
  const std::string& sourceName() const override { return name_; }
  void writeRecord(std::string_view rec) override;  // rec + CR LF

  // Ends a binary file that is writing, writes out the buffer and goes to
  // the start of the file; the next write cuts the file there.
  void rewind();
  // As at the stop: write out, end a writing binary file, close.
  void close();

 private:
  friend void closeAllChannels();
  friend bool closeAllChannelsQuietly() noexcept;
  friend void openChannel(int unit, std::string_view name, RecordKind kind);

  // Binds the object to a newly opened file (a channel object is reused when
  // its unit is opened again, so references to it stay valid).
  void bind(int unit, std::string name, RecordKind kind, int fd, bool created);
  // The quiet forms return 0 or the errno of the failure and allocate
  // nothing, so that the floating-point trap handler can use them.
  int startWritingQuietly() noexcept;
  int appendQuietly(const void* data, std::size_t n) noexcept;
  int flushQuietly() noexcept;
  int endBinaryFileQuietly() noexcept;
  int closeQuietly() noexcept;
  void stopWriting();
  bool refill();
  void flushWrites();

  static constexpr std::size_t kBufferSize = 64 * 1024;

  int unit_;
  std::string name_;
  RecordKind kind_;
  int fd_;
  bool writing_;
  bool regularFile_ = true;  // devices and pipes are never cut off
  std::int64_t pos_ = 0;     // logical position of the next byte read or written
  std::vector<unsigned char> readBuf_;
  std::size_t readAt_ = 0, readEnd_ = 0;
  std::vector<unsigned char> writeBuf_;
  std::size_t writeLen_ = 0;
  std::int64_t writeBufStart_ = 0;  // file offset of writeBuf_[0]
};

// The console: standard output for console records, standard input for the
// answer to the file-name prompt. The first character of a console record
// is its control character (blank: new line; '0': one empty line first;
// '+': overwrite the line) and no terminator is written after it.
class Console final : public RecordSink {
 public:
  void writeRecord(std::string_view rec) override;
  bool writing() const { return writing_; }
  // Raw bytes to standard output, written at once.
  void writeRaw(std::string_view bytes);

 private:
  bool writing_ = false;
};

Console& console();

// Command-line arguments serve only as file names for channels used without
// having been opened, the first use taking the first argument.
void setCommandLine(int argc, char** argv);

// Opens `unit` on `name` (leading and trailing blanks removed). A blank name
// is asked for as for a channel never opened.
void openChannel(int unit, std::string_view name, RecordKind kind);

// The open channel; a channel never opened is opened first, with the next
// unused command-line argument as its name, else the name asked for on the
// console ("File name missing or blank - please enter file name", "UNIT n? ")
// until a non-empty line is given. End of standard input there is a Refusal.
Channel& channel(int unit, RecordKind kind);

// Rewinding a channel that is not open does nothing.
void rewindChannel(int unit);

// Closes every open channel (normal stop and error stop). Safe to call more
// than once; also used from the floating-point trap handler.
void closeAllChannels();

// The same without raising and without allocating (error ends and the
// floating-point trap handler); false when some write failed.
bool closeAllChannelsQuietly() noexcept;

// Forgets every channel and the command-line arguments without closing
// (tests only, after closeAllChannels).
void resetChannelsForTest();

}  // namespace ductflow
