/*
 * Tracks the end of the last whole record and the last such end on disk, and cuts the file back to
 * one of them. Failed writes and endAsOnDisk use the disk position, dropPartialRecord the record
 * end. Until cutAt succeeds, endAsOnDisk leaves a file not created by the run untouched.
 */
#include "records/cut_back.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "records/binary_format.h"
#include "records/write_all.h"

namespace ductflow {

void CutBack::reset(bool regularFile, bool created) noexcept {
  cut_ = created ? 1 : 0;
  durableEnd_ = 0;
  durableEndMarked_ = 0;
  regularFile_ = regularFile;
  recordEnd_ = 0;
}

int CutBack::cutAt(int fd, std::int64_t pos) noexcept {
  durableEndMarked_ = 0;
  // Lowered before the cut, so that a signal in between finds no durable end past the new file
  // end.
  if (durableEnd_ > pos) durableEnd_ = pos;
  if (regularFile_ && ::ftruncate(fd, pos) < 0) return errno;
  durableEnd_ = pos;
  cut_ = 1;
  return 0;
}

std::int64_t CutBack::afterFailedWrite(int fd) noexcept {
  if (regularFile_) ::ftruncate(fd, durableEnd_);
  durableEndMarked_ = 0;
  recordEnd_ = durableEnd_;
  return recordEnd_;
}

void CutBack::dropPartialRecord(int fd, std::int64_t& pos, std::int64_t& bufferStart,
                                std::size_t& buffered) noexcept {
  if (pos <= recordEnd_) return;
  if (recordEnd_ >= bufferStart) {
    // Record end 100, buffer start 80, pos 130: 20 bytes stay buffered.
    buffered = static_cast<std::size_t>(recordEnd_ - bufferStart);
  } else {
    if (regularFile_) ::ftruncate(fd, recordEnd_);
    bufferStart = recordEnd_;
    buffered = 0;
  }
  pos = recordEnd_;
}

bool CutBack::endAsOnDisk(int fd, bool binary, bool buffered) noexcept {
  if (fd < 0 || cut_ == 0 || !regularFile_) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  const std::int64_t durable = durableEnd_;
  // ftruncate would pad a shorter file with zeros.
  std::int64_t end = std::min<std::int64_t>(durable, st.st_size);
  if (binary && !(durableEndMarked_ != 0 && end == durable)) {
    const unsigned char marks[2] = {kFileMark, kEndMark};
    const bool fresh = end == 0;
    const std::size_t n = fresh ? 2 : 1;
    // If this fails, end stays put and the cut below drops any part written.
    if (writeAll(fd, fresh ? marks : marks + 1, n, end) == 0) end += static_cast<std::int64_t>(n);
  }
  ::ftruncate(fd, end);
  return recordEnd_ > durable || buffered;
}

}  // namespace ductflow
