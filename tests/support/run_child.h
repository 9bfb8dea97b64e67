// The tests' one way to run something in a child process: a function or an
// executable, in a given working directory, with given bytes on standard
// input, capturing standard output, standard error and the exit status.
// runProgram (support/run_program.h) runs the real program through it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ductflow::testing {

struct ChildResult {
  std::string out;      // bytes written to standard output
  std::string err;      // bytes written to standard error
  int exitStatus = -1;  // exit status, or -1 when a signal ended the child
  int signal = 0;       // the signal that ended the child, else 0
};

namespace detail {

// Forks; the child changes to `dir` (if not empty), takes its standard
// streams from pipes and runs `inChild`, which must not return normally
// except through exit. The parent feeds `input`, drains both outputs and
// waits.
inline ChildResult forkAndCapture(const std::string& dir, const std::string& input,
                                  const std::function<void()>& inChild) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    inChild();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A child that ends without reading its input must not kill the parent.
  ::signal(SIGPIPE, SIG_IGN);

  ChildResult r;
  std::size_t fed = 0;
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == inFd) {
        const ssize_t put = ::write(inFd, input.data() + fed, input.size() - fed);
        if (put > 0) fed += static_cast<std::size_t>(put);
        if (put < 0 || fed == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[4096];
      const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      std::string& sink = fds[k].fd == outFd ? r.out : r.err;
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
      } else {
        ::close(fds[k].fd);
        (fds[k].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace detail

// Runs `body` in a forked child. If it returns, the child exits with status
// 0; an exception escaping it gives status 125.
inline ChildResult runInChild(const std::function<void()>& body, const std::string& dir = "",
                              const std::string& input = "") {
  return detail::forkAndCapture(dir, input, [&body] {
    try {
      body();
    } catch (...) {
      std::fflush(nullptr);
      ::_exit(125);
    }
  });
}

// Runs the executable `path` with `args` (argv[1]...) in `dir`.
inline ChildResult runExecutable(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& dir = "", const std::string& input = "") {
  return detail::forkAndCapture(dir, input, [&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  });
}

}  // namespace ductflow::testing
