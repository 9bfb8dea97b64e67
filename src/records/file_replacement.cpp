#include "records/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ductflow {

namespace {

// True when `name` is a new file of a replacement beside the file `base`:
// "." + base + "." and the six letters or digits that mkostemp puts in.
bool isReplacementName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 8 || name[0] != '.' || name.substr(1, base.size()) != base ||
      name[base.size() + 1] != '.')
    return false;
  for (char c : name.substr(base.size() + 2)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// The case folder, resolved: the program's working folder.
std::string caseFolder() {
  char* real = ::realpath(".", nullptr);
  if (real == nullptr) return {};
  std::string folder = real;
  std::free(real);
  return folder;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileReplacement::~FileReplacement() {
  if (oldFd_ >= 0) ::close(oldFd_);
}

void FileReplacement::reset() noexcept {
  phase_ = kNoTemp;
  inProgress_ = false;
  oldFd_ = -1;
  target_.clear();
}

void FileReplacement::bind(const std::string& name, int fd, bool flushFirst, bool flushLater) {
  reset();
  flush_ = flushFirst;
  flushLater_ = flushLater;
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return;
  target_ = real;
  std::free(real);
  folder_ = folderOf(target_);
  tempPattern_ = folder_ + "/." + target_.substr(target_.find_last_of('/') + 1) + ".XXXXXX";
  tempPath_ = tempPattern_;
  struct stat st;
  if (::fstat(fd, &st) == 0) mode_ = st.st_mode & 07777;
}

// A writer holds the lock on its new file from its creation on (begin), so
// a file whose lock can be taken belongs to no one.
void FileReplacement::removeStale() const {
  if (!active()) return;
  const std::string home = caseFolder();
  if (home.empty() || (folder_ != home && folder_.rfind(home + "/", 0) != 0)) return;
  const std::string base = target_.substr(target_.find_last_of('/') + 1);
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!isReplacementName(e->d_name, base)) continue;
    const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlinkat(dirFd, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

int FileReplacement::begin(int& fd) noexcept {
  int made = -1;
  int err = EEXIST;
  for (int attempt = 0; made < 0 && attempt < 8; ++attempt) {
    std::memcpy(tempPath_.data(), tempPattern_.data(), tempPattern_.size());
    phase_ = kTemp;
    made = ::mkostemp(tempPath_.data(), O_CLOEXEC);
    if (made < 0) {
      err = errno;
      break;
    }
    // Held from its creation on, so that no other run takes the new file
    // for one left behind. A file that another run removed between the
    // creation and the lock (it held the lock then) is made anew; where
    // the file system has no locks, no other run removes the file either.
    struct stat st;
    const bool lost = ::flock(made, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (lost || (::fstat(made, &st) == 0 && st.st_nlink == 0)) {
      ::close(made);
      made = -1;
    }
  }
  if (made < 0) {
    phase_ = kNoTemp;
    return err == EACCES || err == EPERM || err == EROFS ? kRewriteInPlace : err;
  }
  ::fchmod(made, static_cast<mode_t>(mode_));
  oldFd_ = fd;
  fd = made;
  inProgress_ = true;
  return 0;
}

int FileReplacement::commit(int fd) noexcept {
  if (flush_ && ::fsync(fd) != 0) return errno;
  // Unflushed, the new file is exchanged with the old one, which then goes:
  // a plain rename over a file makes some file systems (ext4) write the new
  // data out at once, and the next replacement then waits for that write.
  if (!flush_ &&
      ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    phase_ = kRenamed;
    ::unlink(tempPath_.c_str());
  } else if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    return errno;
  }
  phase_ = kNoTemp;
  inProgress_ = false;
  ::close(oldFd_);
  oldFd_ = -1;
  if (flush_) {
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }
  flush_ = flushLater_;
  return 0;
}

void FileReplacement::discard(int& fd) noexcept {
  ::close(fd);
  ::unlink(tempPath_.c_str());
  phase_ = kNoTemp;
  fd = oldFd_;
  oldFd_ = -1;
  inProgress_ = false;
}

bool FileReplacement::removeFile(int fd) const noexcept {
  struct stat held, named;
  const int file = oldFd_ >= 0 ? oldFd_ : fd;
  if (file < 0 || target_.empty() || ::fstat(file, &held) != 0) return false;
  if (::stat(target_.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return false;
  return ::unlink(target_.c_str()) == 0;
}

FileReplacement::AtOnce FileReplacement::endAtOnce() noexcept {
  if (phase_ == kNoTemp) return AtOnce::Nothing;
  // If the new file had been renamed into place already, what remains under
  // its name is the old file, and the file is complete.
  ::unlink(tempPath_.c_str());
  const AtOnce result = phase_ == kTemp ? AtOnce::NotReplaced : AtOnce::Completed;
  phase_ = kNoTemp;
  return result;
}

}  // namespace ductflow
