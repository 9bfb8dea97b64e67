// Purpose: the one write loop of the records layer writes every byte in
// order although signals interrupt it and the reader takes little at a time,
// and reports the system's refusal.
#include "records/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "support/run_program.h"

namespace ductflow {
namespace {

std::atomic<int> interruptions{0};

void onInterrupt(int) { interruptions.fetch_add(1); }

// A pipe of one page, read a page at a time by a reader that interrupts the
// writer before each read: the write blocks, and every signal ends the
// write(2) in progress early (a short write) or before it took a byte
// (EINTR), since the handler is installed without SA_RESTART.
TEST(WriteAll, InterruptedAndShortWritesStillWriteEveryByteInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  struct sigaction action {
  }, before{};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  std::string sent(64 * 1024, '\0');
  for (std::size_t k = 0; k < sent.size(); ++k) sent[k] = static_cast<char>('a' + k % 23);
  std::string received;
  const pthread_t writer = ::pthread_self();
  std::thread reader([&] {
    char page[4096];
    for (;;) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const ssize_t got = ::read(fds[0], page, sizeof page);
      if (got <= 0) break;
      received.append(page, static_cast<std::size_t>(got));
    }
  });
  const int err = writeAll(fds[1], sent.data(), sent.size());
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &before, nullptr);

  EXPECT_EQ(err, 0) << std::strerror(err);
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

// Positional writes leave the descriptor's position; a refused write
// returns the system's reason.
TEST(WriteAll, AtAnOffsetAndRefused) {
  testing::TempDir dir;
  dir.write("FILE", "0123456789");
  const int fd = ::open((dir / "FILE").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  EXPECT_EQ(writeAll(fd, "AB", 2, 6), 0);
  EXPECT_EQ(writeAll(fd, "cd"), 0);
  ::close(fd);
  EXPECT_EQ(dir.read("FILE"), "01cd45AB89");

  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(writeAll(full, "LINE\n"), ENOSPC);
  ::close(full);
  EXPECT_EQ(writeAll(-1, "LINE\n"), EBADF);
}

}  // namespace
}  // namespace ductflow
