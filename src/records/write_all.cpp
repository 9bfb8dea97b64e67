/*
 * Loops over the unwritten rest of a buffer; the text form measures its string and enters the same
 * loop without an offset.
 */
#include "records/write_all.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ductflow {

int writeAll(int fd, const void* data, std::size_t n, std::int64_t offset) noexcept {
  const auto* at = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t put = offset < 0 ? ::write(fd, at, n) : ::pwrite(fd, at, n, offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    at += put;
    n -= static_cast<std::size_t>(put);
    // A negative offset must stay unchanged, since its sign picks write or pwrite again on each
    // pass.
    if (offset >= 0) offset += put;
  }
  return 0;
}

int writeAll(int fd, const char* text) noexcept { return writeAll(fd, text, std::strlen(text)); }

}  // namespace ductflow
