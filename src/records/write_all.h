// The one loop that writes a buffer out to a descriptor, for every writer of
// the records layer: the channels, the run summary, the status line and the
// lines on standard error of every kind of end. It may run inside a signal handler:
// it calls write(2) or pwrite(2) alone and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ductflow {

// Writes the n bytes at `data` to `fd`, going on after a write that a
// signal interrupted (EINTR) and after a short write, until all are written
// or the system refuses. At `offset` 0 or more the bytes go there (a
// positional write, the descriptor's position unchanged); else at the
// descriptor's position. Returns 0, or the errno of the failure (EIO for a
// write that takes nothing, which would otherwise be tried for ever).
int writeAll(int fd, const void* data, std::size_t n, std::int64_t offset = -1) noexcept;

// The same for a zero-terminated text.
int writeAll(int fd, const char* text) noexcept;

}  // namespace ductflow
