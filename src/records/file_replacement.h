// The replacement of a whole file (a channel's FileUse::ReplacedWhole): its
// new contents go to a hidden new file beside it, ".NAME.XXXXXX" in the
// folder of the real file (links followed, so that the rename stays within
// one file system and a link keeps pointing at the file), which is renamed
// over the file once complete; until then the file stays as it was. Should
// the run end before, the new file is removed. So at every instant the file
// holds either its old or its new contents, whole.
//
// The new file is locked (flock) from its creation on. Opening a file
// replaced whole in the case folder removes the new files that earlier runs
// left beside it (runs that were killed): only files of its own name
// pattern that no running program holds.
//
// The calls marked noexcept allocate nothing, so that the signal handlers
// can use them; endAtOnce() may interrupt any other call.
#pragma once

#include <csignal>
#include <string>

namespace ductflow {

class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Forgets the file: no replacement (a channel opened anew).
  void reset() noexcept;
  // Sets up the replacement of the regular file `name`, open on `fd`. The
  // new contents are flushed to disk before the rename, and the folder
  // after it, where `flushFirst` asks for it, from the first replacement on
  // where `flushLater` does. Where the file's real path cannot be had, no
  // replacement is set up.
  void bind(const std::string& name, int fd, bool flushFirst, bool flushLater);
  // Removes the new files that killed runs left beside the file (see
  // above): only in the case folder or a folder inside it.
  void removeStale() const;

  // A replacement is set up for the file.
  bool active() const { return !target_.empty(); }
  // A new file is being written.
  bool inProgress() const { return inProgress_; }

  // What begin() returns where the folder takes no new file (one that is
  // write-protected): the file is then rewritten in place, as any other.
  static constexpr int kRewriteInPlace = -1;
  // Makes the new file and puts its descriptor in `fd`, whose old one is
  // kept until commit() or discard(). Returns 0, kRewriteInPlace, or the
  // errno of another failure (a full disk), the file left as it was.
  int begin(int& fd) noexcept;
  // Puts the new file written on `fd` in place of the old one, whose
  // descriptor is closed. Returns 0 or the errno of the failure, after
  // which the replacement is still in progress (discard() follows).
  int commit(int fd) noexcept;
  // The new file on `fd` goes; `fd` gets the old file's descriptor back.
  void discard(int& fd) noexcept;
  // Removes the file itself, while its name still leads to the file open on
  // `fd` (or to the old file while a new one is written). True when it went.
  bool removeFile(int fd) const noexcept;

  // The end at once from the signal handler, which trusts nothing else:
  // the new file goes. NotReplaced when it had not been put in place yet,
  // which leaves the old file; Nothing when no new file was under way.
  enum class AtOnce { Nothing, Completed, NotReplaced };
  AtOnce endAtOnce() noexcept;

 private:
  // The real file (links followed), its folder, the new file's name
  // pattern and name, the old file's descriptor while the new one is
  // written, and the old file's permission bits, which the new one takes.
  std::string target_, folder_, tempPattern_, tempPath_;
  int oldFd_ = -1;
  unsigned mode_ = 0644;
  bool inProgress_ = false;
  bool flush_ = false, flushLater_ = false;
  // Where the replacement stands, for an end at once: a new file may exist
  // under tempPath_ (kTemp), or it has been renamed into place (kRenamed).
  enum : int { kNoTemp = 0, kTemp = 1, kRenamed = 2 };
  volatile std::sig_atomic_t phase_ = kNoTemp;
};

}  // namespace ductflow
