// Writing a whole buffer to a descriptor with nothing but write(2), so that
// the ends in signal handlers may use it: an interrupted write goes on, a
// failed one gives up (there is nowhere left to say so).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace ductflow {

inline void writeAll(int fd, const char* data, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
}

inline void writeAll(int fd, const char* text) noexcept { writeAll(fd, text, std::strlen(text)); }

}  // namespace ductflow
