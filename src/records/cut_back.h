// Cutting a written file back to its last whole record. A channel notes the
// end of every whole record it writes and every write that reached the
// disk; when a write fails, or the run ends in the middle of a record, the
// file is cut back to the end of the last whole record on disk, so that a
// listing ends with a whole line and a binary file with a whole record, its
// end mark after it where there is room.
//
// An end at once from the signal handler may interrupt any channel code:
// the file from its start to the durable end noted here always holds whole
// records, and the calls marked noexcept allocate nothing, so that the
// handler can use them. Devices and pipes are never cut.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace ductflow {

class CutBack {
 public:
  // A file newly opened, regular or not; a created one holds nothing from
  // before this run, so an end at once may cut it from the start.
  void reset(bool regularFile, bool created) noexcept;

  // The position after the last whole record.
  std::int64_t recordEnd() const { return recordEnd_; }
  void markRecordEnd(std::int64_t pos) noexcept { recordEnd_ = pos; }

  // The writing starts at `pos`: the file is cut off there, and holds this
  // run's contents from now on. Returns 0 or the errno of the failure.
  int cutAt(int fd, std::int64_t pos) noexcept;
  // The file's bytes up to `end` have been written out.
  void writtenUpTo(std::int64_t end) noexcept {
    if (recordEnd_ <= end) durableEnd_ = recordEnd_;
  }
  // A binary file's end mark was written out, ending at `pos`.
  void endMarkWrittenAt(std::int64_t pos) noexcept {
    if (durableEnd_ == pos) durableEndMarked_ = 1;
  }
  // A write failed: the file is cut back to its last whole record on disk,
  // where the writing goes on. Returns that position.
  std::int64_t afterFailedWrite(int fd) noexcept;
  // Closing in the middle of a binary record: the bytes after the last whole
  // record are not part of the file. The write buffer of `buffered` bytes
  // from file offset `bufferStart` is shortened, or the file cut, and the
  // position `pos` goes back to the record's end.
  void dropPartialRecord(int fd, std::int64_t& pos, std::int64_t& bufferStart,
                         std::size_t& buffered) noexcept;
  // The end at once, which trusts nothing in memory: the file is cut back to
  // the whole records known to be on disk, a binary one (`binary`) ending
  // with its end mark there. True when the file lost records on the way,
  // also those still in the write buffer (`buffered`).
  bool endAsOnDisk(int fd, bool binary, bool buffered) noexcept;

 private:
  bool regularFile_ = true;
  std::int64_t recordEnd_ = 0;
  // The last record end known to be on disk, and whether the end mark of a
  // binary file follows there.
  volatile std::int64_t durableEnd_ = 0;
  volatile std::sig_atomic_t durableEndMarked_ = 0;
  // The file holds this run's contents (it was created, or cut off by the
  // first write), so an end at once may cut it back; else it is untouched.
  volatile std::sig_atomic_t cut_ = 0;
};

}  // namespace ductflow
