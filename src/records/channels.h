// File channels: small integers bound to open files, opened under the
// solver's rules, and the console.
//
// Opening: a file that does not exist is created empty; it is opened for
// reading and writing, else reading only, else writing only, and stands at
// its start. An input that is no regular file (a pipe, a device) is opened
// for reading only, so that the end of a pipe is seen when its writer
// closes it. A link that leads nowhere is refused rather than taken for a
// file that exists. A created file counts as writing from the start; an existing
// file keeps its contents until the first write, which cuts it off at the
// current position. A second opening of a channel with the same name changes
// nothing. Channels stay open to the end of the run; closing (at the normal
// stop and at an error stop alike) writes out what is buffered and ends
// binary files that are writing with their end mark.
//
// A file that the run replaces whole (FileUse::ReplacedWhole) is written from
// its start into a new file beside it, which is flushed to disk and renamed
// over the old one when the writer completes it; until then the old file
// stays as it was (records/file_replacement.h). When a write fails, the file
// is cut back to the end of its last record that reached the disk, so that
// it still ends with a whole record (records/cut_back.h); the closing names
// every file that could not be completed. A file that the run created for
// new contents it could not write is removed again.
//
// Reading is bounded: a line may hold at most kMaxRecordLength characters.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/binary_format.h"
#include "records/cut_back.h"
#include "records/file_replacement.h"
#include "records/record_io.h"

namespace ductflow {

enum class RecordKind { Text, Binary };

// What the run does with a channel's file, fixed when it is opened.
enum class FileUse {
  Any,                 // read, or read and written: the opening rules alone apply
  Read,                // an input: as Any, but a pipe or device is opened for
                       // reading only, so that its end is seen
  Written,             // written: a directory or a file that cannot be opened for
                       // writing is refused when it is opened
  ReplacedWhole,       // as Written, and every writing from its start replaces the
                       // file whole once complete()d, flushed to disk before the
                       // rename
  ReplacedWholeOften,  // as ReplacedWhole, renamed without waiting for the
                       // disk: a file rewritten at every time step, where a
                       // flush each time would cost more than the step
};

// The longest text line a channel reads; a longer one is refused with the
// file, the line and this limit, so that no input can fill the memory.
inline constexpr std::size_t kMaxRecordLength = std::size_t{1} << 20;

class Channel final : public RecordSource, public RecordSink {
 public:
  Channel(int unit, std::string name, RecordKind kind, FileUse use, int fd, bool created);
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
  // The next byte without taking it, or -1 at end of file.
  int peekByte();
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
  // The record layer calls this after the file mark and after each whole
  // record: a file whose writing fails, or that is closed in the middle of a
  // record, is cut back to the last such point.
  void markRecordEnd() { cutBack_.markRecordEnd(pos_); }

  // ---- text records --------------------------------------------------------
  bool readRecord(std::string& rec) override;
  const std::string& sourceName() const override { return name_; }
  void writeRecord(std::string_view rec) override;  // rec + CR LF

  // Ends a binary file that is writing, writes out the buffer and goes to
  // the start of the file; the next write cuts the file there. A file
  // replaced whole takes its new contents here.
  void rewind();
  // The writer of a file replaced whole has written all of it: as rewind,
  // with failures reported for the WRITE statement.
  void complete();
  // Writes out what is buffered (the listing, so that it can be followed
  // while the run goes on).
  void writeOut();
  // As at the stop: write out, end a writing binary file, close.
  void close();

  // How the closing left the file (error ends name the files not Complete).
  enum class Outcome { Complete, Incomplete, NotReplaced, NotWritten };
  Outcome outcome() const { return outcome_; }
  // The errno of the first failed write, else 0.
  int failure() const { return failure_; }

  // ---- the ends, through the functions of the channel table below ----------
  // These allocate nothing, so that the error ends and the signal handlers
  // can use them. As close(): returns 0 or the errno of the failure.
  int closeQuietly() noexcept;
  // See closeAllChannelsAsOnDisk.
  void closeAsOnDiskQuietly() noexcept;
  // See neverWaitOnChannelsQuietly.
  void neverWaitQuietly() noexcept;

 private:
  friend void openChannel(int unit, std::string_view name, RecordKind kind, FileUse use);

  // Binds the object to a newly opened file (a channel object is reused when
  // its unit is opened again, so references to it stay valid).
  void bind(int unit, std::string name, RecordKind kind, FileUse use, int fd, bool created);
  // The quiet forms return 0 or the errno of the failure and allocate
  // nothing, so that the signal handlers can use them.
  int startWritingQuietly() noexcept;
  int appendQuietly(const void* data, std::size_t n) noexcept;
  int flushQuietly() noexcept;
  int endBinaryFileQuietly() noexcept;
  int endFileQuietly() noexcept;
  int beginReplacementQuietly() noexcept;
  void discardReplacementQuietly() noexcept;
  void removeCreatedQuietly() noexcept;
  int fail(int err) noexcept;
  void endFile(int statement);
  void stopWriting();
  bool refill();
  void flushWrites();

  static constexpr std::size_t kBufferSize = 64 * 1024;

  int unit_;
  std::string name_;
  RecordKind kind_;
  FileUse use_ = FileUse::Any;
  int fd_;
  bool writing_;
  bool regularFile_ = true;  // devices and pipes are never cut off
  std::int64_t pos_ = 0;     // logical position of the next byte read or written
  std::vector<unsigned char> readBuf_;
  std::size_t readAt_ = 0, readEnd_ = 0;
  std::vector<unsigned char> writeBuf_;
  std::size_t writeLen_ = 0;
  std::int64_t writeBufStart_ = 0;  // file offset of writeBuf_[0]
  bool created_ = false;            // the file holds nothing from before this run
  long recordsRead_ = 0;            // text records read since the start, for messages
  int failure_ = 0;                 // errno of the first failed write, else 0
  Outcome outcome_ = Outcome::Complete;
  CutBack cutBack_;
  FileReplacement replacement_;  // active for a file replaced whole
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
  // Set once a write found the reader of standard output gone: the console
  // takes nothing more.
  bool closedByReader() const { return closed_; }

 private:
  void put(std::string_view bytes);
  bool writing_ = false;
  bool closed_ = false;
};

Console& console();

// Command-line arguments serve only as file names for channels used without
// having been opened, the first use taking the first argument.
void setCommandLine(int argc, char** argv);

// Where the name of a channel's file came from.
enum class NameSource { Given, CommandLine, Console };

// A check that every name `unit` is opened with must pass, whatever its
// source: it refuses a name by throwing. Runs before the file is opened.
using NameCheck = void (*)(std::string_view name, NameSource source);
void checkNamesOf(int unit, NameCheck check);

// Refuses (Refusal) a name that is a symbolic link leading to no file.
void refuseDanglingLink(const std::string& name);

// Opens `unit` on `name` (leading and trailing blanks removed). A blank name
// is asked for as for a channel never opened.
void openChannel(int unit, std::string_view name, RecordKind kind, FileUse use = FileUse::Any);

// The open channel; a channel never opened is opened first, with the next
// unused command-line argument as its name, else the name asked for on the
// console ("File name missing or blank - please enter file name", "UNIT n? ")
// until a non-empty line is given. End of standard input there is a Refusal.
Channel& channel(int unit, RecordKind kind, FileUse use = FileUse::Any);

// True when `a` and `b` name the same file, or, where one does not exist
// yet, would: links are followed, and existing files compare by identity.
bool namesSameFile(std::string_view a, std::string_view b);

// True when `name`, links followed, names a file (existing or to be
// created) outside the working directory and the folders below it. A
// device or a pipe is no folder's file: false.
bool fileOutsideWorkingFolder(std::string_view name);

// A file name without its leading and trailing blanks.
std::string_view trimmedName(std::string_view name);

// Rewinding a channel that is not open does nothing.
void rewindChannel(int unit);

// Closes every open channel (normal stop and error stop). Safe to call more
// than once; also used from the floating-point trap handler.
void closeAllChannels();

// The same without raising and without allocating (error ends and the
// signal handlers); false when some file could not be completed. A file
// replaced whole whose new contents were not completed keeps its old ones.
bool closeAllChannelsQuietly() noexcept;

// The end at once from the signal handler while channel code may be in the
// middle of changing a channel: nothing in memory is trusted. A file being
// replaced keeps its previous contents (the new file goes), a written file
// is cut back to the whole records known to be on disk (a binary one gets
// its end mark there), inputs are left as they are. Allocates nothing.
void closeAllChannelsAsOnDisk() noexcept;

// Channels on pipes and devices stop waiting: a write that would wait fails
// instead (the end at once, which must not hang on a reader that has
// stopped reading).
void neverWaitOnChannelsQuietly() noexcept;

// After the closing: one line "ductflow: NAME: ..." on `fd` for every file
// that could not be completed, with the system's reason. Allocates nothing.
void writeUnfinishedFileLines(int fd) noexcept;

// Channel code that changes buffers or the channel table runs inside a
// ChannelWork. A signal that ends the run at once (see interrupts.h) does
// not wait for it: finding channel code at work, it closes the channels as
// on disk (closeAllChannelsAsOnDisk) instead of writing out their buffers.
class ChannelWork {
 public:
  ChannelWork() noexcept;
  ~ChannelWork();
  ChannelWork(const ChannelWork&) = delete;
  ChannelWork& operator=(const ChannelWork&) = delete;
  static bool active() noexcept;
};

// Forgets every channel and the command-line arguments without closing
// (tests only, after closeAllChannels).
void resetChannelsForTest();

}  // namespace ductflow
