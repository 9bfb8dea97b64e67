#include "records/channels.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "records/interrupts.h"
#include "records/progress.h"
#include "records/run_error.h"
#include "records/write_all.h"

namespace ductflow {

namespace {

constexpr int kMaxOpenChannels = 61;
constexpr std::size_t kMaxAnswerLength = 260;

// The channel table. A slot keeps its Channel object once made, also after
// the channel is closed, so that the trap handler never frees memory and
// references handed out stay valid.
struct Slot {
  int unit = 0;
  std::unique_ptr<Channel> ch;
};
Slot slots[kMaxOpenChannels];

std::vector<std::string> commandLineNames;
std::size_t nextCommandLineName = 0;

std::string_view trimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// The slot of the open channel `unit`, or null.
Slot* openSlot(int unit) {
  for (Slot& s : slots)
    if (s.ch && s.ch->isOpen() && s.unit == unit) return &s;
  return nullptr;
}

// Depth of ChannelWork scopes.
volatile std::sig_atomic_t workDepth = 0;

// The name checks of the units that have one.
constexpr int kMaxNameChecks = 8;
struct NameCheckSlot {
  int unit = 0;
  NameCheck check = nullptr;
};
NameCheckSlot nameChecks[kMaxNameChecks];

// The system's text for an errno value, without allocating.
const char* reason(int err) noexcept {
  const char* text = ::strerrordesc_np(err);
  return text != nullptr ? text : "unknown error";
}

// The OPEN error of an errno value: its number and message line.
RunTimeError openError(int err, const std::string& name) {
  auto error = [&](const char* number, std::string message) {
    return RunTimeError(number, Statement::Open, name, std::move(message));
  };
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
      return error("F6414", std::string("access to the file is refused (") + reason(err) + ")");
    case EEXIST:
      return error("F6415", "the file exists although it was to be created");
    case ENOENT:
    case ENOTDIR:
      return error("F6416", "the path of the file does not exist");
    case EMFILE:
    case ENFILE:
      return error("F6417", "too many files are open");
    default:
      return error("F6412",
                   std::string("the open request is invalid (") + std::strerror(err) + ")");
  }
}

[[noreturn]] void raiseWriteError(int err, Statement stmt, const std::string& name) {
  if (err == ENOSPC) throw RunTimeError("F6422", stmt, name, "no space left on the device");
  throw RunTimeError("F6421", stmt, name,
                     std::string("the system refuses the write (") + reason(err) + ")");
}

bool written(FileUse use) { return use != FileUse::Any && use != FileUse::Read; }

int openOnce(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool isRegularFile(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens an existing file for reading and writing, else reading only, else
// writing only; creates a missing one empty. Returns the descriptor. A file
// the run writes must open for writing, and must not be a directory (which
// would open for reading and fail only at the first write). An input that
// is no regular file opens for reading only: a pipe opened for writing too
// would never reach its end, the program itself being one of its writers.
int openFile(const std::string& name, FileUse use, bool& created) {
  created = false;
  struct stat st;
  if (use == FileUse::Read && ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    int fd;
    {
      // Opening a pipe waits for its writer.
      WaitingOnFile waiting(name.c_str(), true);
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd >= 0) return fd;
    throw openError(errno, name);
  }
  int fd = openOnce(name, O_RDWR);
  int err = fd < 0 ? errno : 0;
  if (fd < 0 && err == ENOENT) {
    refuseDanglingLink(name);
    fd = openOnce(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    err = errno;
  } else if (fd < 0 && written(use)) {
    // EISDIR, EACCES, EROFS...: the reason the system gives is the report.
  } else if (fd < 0 && err != EMFILE && err != ENFILE) {
    fd = openOnce(name, O_RDONLY);
    if (fd >= 0) return fd;
    fd = openOnce(name, O_WRONLY);
    if (fd >= 0) return fd;
    err = errno;
  }
  if (fd >= 0) return fd;
  throw openError(err, name);
}

// Reads one line of the console answer: at most kMaxAnswerLength characters
// are kept, the line terminator is dropped. False at end of standard input
// before any character.
bool readAnswerLine(std::string& line) {
  line.clear();
  int c = std::getchar();
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    if (c != '\r' && line.size() < kMaxAnswerLength) line.push_back(static_cast<char>(c));
    c = std::getchar();
  }
  return true;
}

// The name for a channel used without a name: the next unused command-line
// argument, else asked for on the console until the answer is not blank.
std::string askFileName(int unit, NameSource& source) {
  source = NameSource::CommandLine;
  if (nextCommandLineName < commandLineNames.size()) return commandLineNames[nextCommandLineName++];
  source = NameSource::Console;
  if (console().writing()) console().writeRaw("\r\n");
  const std::string prompt =
      "File name missing or blank - please enter file name\r\nUNIT " + std::to_string(unit) + "? ";
  std::string line;
  for (;;) {
    console().writeRaw(prompt);
    bool answered;
    {
      WaitingForAnswer waiting;
      answered = readAnswerLine(line);
    }
    if (!answered)
      throw Refusal("UNIT " + std::to_string(unit) +
                    ": no file name given and standard input has ended");
    const auto name = trimBlanks(line);
    if (!name.empty()) return std::string(name);
  }
}

}  // namespace

// ---- Channel ---------------------------------------------------------------

ChannelWork::ChannelWork() noexcept { workDepth = workDepth + 1; }

ChannelWork::~ChannelWork() { workDepth = workDepth - 1; }

bool ChannelWork::active() noexcept { return workDepth > 0; }

Channel::Channel(int unit, std::string name, RecordKind kind, FileUse use, int fd, bool created)
    : unit_(unit), kind_(kind), fd_(-1), writing_(false) {
  readBuf_.resize(kBufferSize);
  writeBuf_.resize(kBufferSize);
  bind(unit, std::move(name), kind, use, fd, created);
}

Channel::~Channel() {
  if (fd_ >= 0) ::close(fd_);
}

void Channel::bind(int unit, std::string name, RecordKind kind, FileUse use, int fd, bool created) {
  // An end at once from the signal handler looks at a channel only once its
  // descriptor is set, so that is done last.
  fd_ = -1;
  outcome_ = Outcome::Complete;
  replacement_.reset();
  regularFile_ = isRegularFile(fd);
  cutBack_.reset(regularFile_, created);
  unit_ = unit;
  name_ = std::move(name);
  kind_ = kind;
  use_ = use;
  writing_ = created;
  created_ = created;
  pos_ = 0;
  readAt_ = readEnd_ = 0;
  writeLen_ = 0;
  writeBufStart_ = 0;
  recordsRead_ = 0;
  failure_ = 0;
  fileMarkPending = kind == RecordKind::Binary;
  // A file this run created holds nothing earlier, worth no flush before
  // its first replacement.
  if ((use == FileUse::ReplacedWhole || use == FileUse::ReplacedWholeOften) && regularFile_)
    replacement_.bind(name_, fd, use == FileUse::ReplacedWhole && !created,
                      use == FileUse::ReplacedWhole);
  fd_ = fd;
  replacement_.removeStale();
}

// A read ends writing: what is buffered goes out first, and the next write
// cuts the file off at the position then reached.
void Channel::stopWriting() {
  flushWrites();
  writing_ = false;
  readAt_ = readEnd_ = 0;
}

bool Channel::refill() {
  ChannelWork work;
  if (writing_) stopWriting();
  if (::lseek(fd_, pos_, SEEK_SET) < 0 && errno != ESPIPE)
    throw RunTimeError("F6500", Statement::Read, name_,
                       std::string("the system reports a read failure (") + reason(errno) + ")");
  ssize_t got;
  {
    // A pipe or device may keep the program waiting for ever.
    std::optional<WaitingOnFile> waiting;
    if (!regularFile_) waiting.emplace(name_.c_str(), true);
    do {
      got = ::read(fd_, readBuf_.data(), readBuf_.size());
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0)
    throw RunTimeError("F6500", Statement::Read, name_,
                       std::string("the system reports a read failure (") + reason(errno) + ")");
  readAt_ = 0;
  readEnd_ = static_cast<std::size_t>(got);
  return got > 0;
}

int Channel::getByte() {
  if (writing_ || readAt_ == readEnd_) {
    if (!refill()) return -1;
  }
  ++pos_;
  return readBuf_[readAt_++];
}

int Channel::peekByte() {
  if (writing_ || readAt_ == readEnd_) {
    if (!refill()) return -1;
  }
  return readBuf_[readAt_];
}

std::size_t Channel::getBytes(void* data, std::size_t n) {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    if (writing_ || readAt_ == readEnd_) {
      if (!refill()) break;
    }
    const std::size_t k = std::min(n - done, readEnd_ - readAt_);
    std::memcpy(out + done, readBuf_.data() + readAt_, k);
    readAt_ += k;
    done += k;
    pos_ += static_cast<std::int64_t>(k);
  }
  return done;
}

int Channel::fail(int err) noexcept {
  if (failure_ == 0) failure_ = err;
  return err;
}

int Channel::startWritingQuietly() noexcept {
  readAt_ = readEnd_ = 0;
  writeLen_ = 0;
  writeBufStart_ = pos_;
  cutBack_.markRecordEnd(pos_);
  writing_ = true;
  // A file replaced whole keeps its contents until the new ones are complete.
  if (pos_ == 0 && replacement_.active()) return 0;
  // Everything from the position to the end of the file is discarded.
  if (int err = cutBack_.cutAt(fd_, pos_)) return fail(err);
  return 0;
}

// The new contents of a file replaced whole go to a new file beside it. Where
// none can be made (a folder that takes no new files), the file is rewritten
// in place as any other; any other failure (a full disk) leaves the old file
// as it is.
int Channel::beginReplacementQuietly() noexcept {
  const int err = replacement_.begin(fd_);
  if (err == 0) return 0;
  if (err != FileReplacement::kRewriteInPlace) {
    outcome_ = Outcome::NotReplaced;
    return fail(err);
  }
  if (int e = cutBack_.cutAt(fd_, 0)) return fail(e);
  return 0;
}

void Channel::discardReplacementQuietly() noexcept {
  replacement_.discard(fd_);
  writeLen_ = 0;
  outcome_ = Outcome::NotReplaced;
}

int Channel::appendQuietly(const void* data, std::size_t n) noexcept {
  if (pos_ == 0 && n > 0 && replacement_.active() && !replacement_.inProgress()) {
    if (int err = beginReplacementQuietly()) return err;
  }
  const auto* in = static_cast<const unsigned char*>(data);
  while (n > 0) {
    if (writeLen_ == writeBuf_.size()) {
      if (int err = flushQuietly()) return err;
    }
    const std::size_t k = std::min(n, writeBuf_.size() - writeLen_);
    std::memcpy(writeBuf_.data() + writeLen_, in, k);
    writeLen_ += k;
    in += k;
    n -= k;
    pos_ += static_cast<std::int64_t>(k);
  }
  return 0;
}

int Channel::flushQuietly() noexcept {
  if (writeLen_ == 0 || fd_ < 0) return 0;
  int err = 0;
  if (::lseek(fd_, writeBufStart_, SEEK_SET) < 0 && errno != ESPIPE) err = errno;
  if (err == 0) {
    // A pipe whose reader reads nothing more keeps the program waiting.
    std::optional<WaitingOnFile> waiting;
    if (!regularFile_) waiting.emplace(name_.c_str(), false);
    err = writeAll(fd_, writeBuf_.data(), writeLen_);
  }
  if (err != 0) {
    // What could not be written is dropped, and the file is cut back to its
    // last whole record on disk: the run ends with the error.
    writeBufStart_ = pos_ = cutBack_.afterFailedWrite(fd_);
    writeLen_ = 0;
    return fail(err);
  }
  writeBufStart_ += static_cast<std::int64_t>(writeLen_);
  writeLen_ = 0;
  cutBack_.writtenUpTo(writeBufStart_);
  return 0;
}

void Channel::putBytes(const void* data, std::size_t n) {
  ChannelWork work;
  if (!writing_) {
    if (int err = startWritingQuietly()) raiseWriteError(err, Statement::Write, name_);
  }
  if (int err = appendQuietly(data, n)) raiseWriteError(err, Statement::Write, name_);
}

void Channel::flushWrites() {
  if (int err = flushQuietly()) raiseWriteError(err, Statement::Write, name_);
}

void Channel::writeOut() {
  ChannelWork work;
  flushWrites();
}

int Channel::endBinaryFileQuietly() noexcept {
  int err = 0;
  if (fileMarkPending) {
    err = appendQuietly(&kFileMark, 1);
    fileMarkPending = false;
  }
  if (int e = appendQuietly(&kEndMark, 1); err == 0) err = e;
  if (err == 0) markRecordEnd();
  return err;
}

bool Channel::readRecord(std::string& rec) {
  const bool got = readTextRecordFrom(
      [this] { return getByte(); }, rec,
      [this] {
        throw Refusal(name_ + ": line " + std::to_string(recordsRead_ + 1) + " has more than " +
                      std::to_string(kMaxRecordLength) + " characters, the most one line may have");
      },
      kMaxRecordLength);
  if (got) ++recordsRead_;
  return got;
}

void Channel::writeRecord(std::string_view rec) {
  ChannelWork work;
  putBytes(rec.data(), rec.size());
  putBytes("\r\n", 2);
  markRecordEnd();
}

// Ends the file as at the stop and goes to its start; a file replaced whole
// takes its new contents.
int Channel::endFileQuietly() noexcept {
  int err = 0;
  const bool marking = writing_ && kind_ == RecordKind::Binary;
  if (marking) err = endBinaryFileQuietly();
  if (int e = flushQuietly(); err == 0) err = e;
  if (marking && err == 0) cutBack_.endMarkWrittenAt(pos_);
  if (replacement_.inProgress() && err == 0) {
    err = replacement_.commit(fd_);
    if (err != 0) {
      fail(err);
    } else if (cutBack_.recordEnd() > (kind_ == RecordKind::Binary ? 2 : 0)) {
      // Records of this run in place (more than the bare marks of a rewound
      // binary file) are from now on the previous file that a failed
      // replacement keeps.
      created_ = false;
    }
  }
  if (replacement_.inProgress()) discardReplacementQuietly();
  pos_ = 0;
  recordsRead_ = 0;
  writing_ = false;
  readAt_ = readEnd_ = 0;
  fileMarkPending = kind_ == RecordKind::Binary;
  return err;
}

void Channel::endFile(int statement) {
  ChannelWork work;
  if (int err = endFileQuietly()) raiseWriteError(err, static_cast<Statement>(statement), name_);
}

void Channel::rewind() { endFile(static_cast<int>(Statement::Rewind)); }

void Channel::complete() { endFile(static_cast<int>(Statement::Write)); }

// At the stop every writer of a file replaced whole has completed it; new
// contents still pending belong to a run that ended before, and go.
int Channel::closeQuietly() noexcept {
  if (fd_ < 0) return 0;
  int err = 0;
  if (replacement_.inProgress()) {
    discardReplacementQuietly();
  } else {
    if (writing_ && kind_ == RecordKind::Binary) {
      // Bytes of a binary record that was not finished are not part of the
      // file.
      cutBack_.dropPartialRecord(fd_, pos_, writeBufStart_, writeLen_);
      err = endBinaryFileQuietly();
    }
    if (int e = flushQuietly(); err == 0) err = e;
    // A failure reported before is not reported again, but the file stays
    // short of what the run wrote.
    if ((err != 0 || failure_ != 0) && outcome_ == Outcome::Complete)
      outcome_ = Outcome::Incomplete;
  }
  if (outcome_ == Outcome::NotReplaced && created_) removeCreatedQuietly();
  ::close(fd_);
  fd_ = -1;
  writing_ = false;
  return err;
}

// A file that did not exist before the run, whose new contents could not
// be put in place, holds nothing of use (nothing, or the bare marks of a
// rewound binary file): it goes, so that a folder that had no such file is
// left without one. Only while the name still leads to the run's own file.
void Channel::removeCreatedQuietly() noexcept {
  if (replacement_.removeFile(fd_)) outcome_ = Outcome::NotWritten;
}

// See closeAllChannelsAsOnDisk.
void Channel::closeAsOnDiskQuietly() noexcept {
  switch (replacement_.endAtOnce()) {
    case FileReplacement::AtOnce::NotReplaced:
      outcome_ = Outcome::NotReplaced;
      if (created_) removeCreatedQuietly();
      return;
    case FileReplacement::AtOnce::Completed:
      return;
    case FileReplacement::AtOnce::Nothing:
      break;
  }
  if (cutBack_.endAsOnDisk(fd_, kind_ == RecordKind::Binary, writeLen_ > 0))
    outcome_ = Outcome::Incomplete;
}

void Channel::neverWaitQuietly() noexcept {
  if (fd_ < 0 || regularFile_) return;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void Channel::close() {
  ChannelWork work;
  if (int err = closeQuietly()) raiseWriteError(err, Statement::Write, name_);
}

// ---- Console ---------------------------------------------------------------

void Console::writeRecord(std::string_view rec) {
  const char control = rec.empty() ? ' ' : rec[0];
  if (!rec.empty()) rec.remove_prefix(1);
  std::string_view before;
  if (control == '0')
    before = writing_ ? "\r\n\r\n" : "\r\n";
  else if (control == '+')
    before = "\r";
  else
    before = writing_ ? "\r\n" : "";
  writing_ = true;
  if (closed_) return;
  progressBeforeConsole();
  std::fwrite(before.data(), 1, before.size(), stdout);
  put(rec);
  progressAfterConsoleRecord(rec.size());
}

void Console::writeRaw(std::string_view bytes) {
  if (closed_) return;
  progressBeforeConsole();
  put(bytes);
}

void Console::put(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (std::fflush(stdout) != 0 && errno == EPIPE) {
    // The reader has gone (SIGPIPE asks the run to stop); what stdio still
    // holds can never be delivered.
    closed_ = true;
    __fpurge(stdout);
    std::clearerr(stdout);
  }
}

Console& console() {
  static Console c;
  return c;
}

// ---- channel table ---------------------------------------------------------

void checkNamesOf(int unit, NameCheck check) {
  for (NameCheckSlot& c : nameChecks)
    if (c.check == nullptr || c.unit == unit) {
      c = {unit, check};
      return;
    }
}

void refuseDanglingLink(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(name.c_str(), &st) == 0)
    return;
  std::error_code ec;
  const std::string to = std::filesystem::read_symlink(name, ec).string();
  throw Refusal(name + ": is a link to " + to +
                ", which does not exist (a dangling link: remove it, or create the file it "
                "leads to)");
}

void setCommandLine(int argc, char** argv) {
  commandLineNames.clear();
  nextCommandLineName = 0;
  for (int i = 1; i < argc; ++i) commandLineNames.emplace_back(trimBlanks(argv[i]));
}

void openChannel(int unit, std::string_view name, RecordKind kind, FileUse use) {
  ChannelWork work;
  std::string fileName(trimBlanks(name));
  Slot* slot = openSlot(unit);
  if (slot && !fileName.empty() && slot->ch->name() == fileName) return;
  if (slot) {
    // Open on another file: that one is closed first, as at the stop.
    slot->ch->close();
  }
  NameSource source = NameSource::Given;
  if (fileName.empty()) fileName = askFileName(unit, source);
  for (const NameCheckSlot& c : nameChecks)
    if (c.check != nullptr && c.unit == unit) c.check(fileName, source);
  if (!slot) {
    for (Slot& s : slots)
      if (!s.ch || !s.ch->isOpen()) {
        slot = &s;
        break;
      }
    if (!slot)
      throw RunTimeError("F6418", Statement::Open, fileName,
                         "more than 61 channels are open at once");
  }
  bool created = false;
  const int fd = openFile(fileName, use, created);
  if (written(use)) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw openError(EISDIR, fileName);
    }
  }
  slot->unit = unit;
  if (slot->ch)
    slot->ch->bind(unit, std::move(fileName), kind, use, fd, created);
  else
    slot->ch = std::make_unique<Channel>(unit, std::move(fileName), kind, use, fd, created);
}

Channel& channel(int unit, RecordKind kind, FileUse use) {
  Slot* slot = openSlot(unit);
  if (!slot) {
    openChannel(unit, "", kind, use);
    slot = openSlot(unit);
  }
  return *slot->ch;
}

void rewindChannel(int unit) {
  if (Slot* slot = openSlot(unit)) slot->ch->rewind();
}

void closeAllChannels() {
  // Every channel is closed even when one fails; the first failure is
  // reported.
  ChannelWork work;
  int firstErr = 0;
  const Channel* first = nullptr;
  for (Slot& s : slots) {
    if (!s.ch || !s.ch->isOpen()) continue;
    if (int err = s.ch->closeQuietly(); err && !firstErr) {
      firstErr = err;
      first = s.ch.get();
    }
  }
  if (firstErr) raiseWriteError(firstErr, Statement::Write, first->name());
}

void closeAllChannelsAsOnDisk() noexcept {
  for (Slot& s : slots)
    if (s.ch) s.ch->closeAsOnDiskQuietly();
}

void neverWaitOnChannelsQuietly() noexcept {
  for (Slot& s : slots)
    if (s.ch) s.ch->neverWaitQuietly();
}

bool closeAllChannelsQuietly() noexcept {
  bool ok = true;
  for (Slot& s : slots)
    if (s.ch && s.ch->isOpen() && s.ch->closeQuietly()) ok = false;
  return ok;
}

void writeUnfinishedFileLines(int fd) noexcept {
  auto put = [fd](const char* text) { writeAll(fd, text); };
  for (const Slot& s : slots) {
    if (!s.ch || s.ch->outcome() == Channel::Outcome::Complete) continue;
    put("ductflow: ");
    put(s.ch->name().c_str());
    switch (s.ch->outcome()) {
      case Channel::Outcome::NotReplaced:
        put(": not replaced, the previous file is kept");
        break;
      case Channel::Outcome::NotWritten:
        put(": not written, and no file is left in its place");
        break;
      default:
        put(": could not be completed");
        break;
    }
    if (s.ch->failure() != 0) {
      put(" (");
      put(reason(s.ch->failure()));
      put(")");
    }
    put("\n");
  }
}

std::string_view trimmedName(std::string_view name) { return trimBlanks(name); }

namespace {

// Where a name leads: links followed (also to a file that does not exist),
// then made absolute and normal.
std::filesystem::path resolvedPath(std::filesystem::path p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return full.empty() ? p.lexically_normal() : full;
}

}  // namespace

bool namesSameFile(std::string_view a, std::string_view b) {
  const std::string first(trimBlanks(a)), second(trimBlanks(b));
  if (first.empty() || second.empty()) return false;
  struct stat sa, sb;
  if (::stat(first.c_str(), &sa) == 0 && ::stat(second.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolvedPath(first) == resolvedPath(second);
}

bool fileOutsideWorkingFolder(std::string_view name) {
  const std::string given(trimBlanks(name));
  if (given.empty()) return false;
  struct stat st;
  if (::stat(given.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
    return false;
  const std::filesystem::path folder = resolvedPath("."), file = resolvedPath(given);
  const std::filesystem::path inside = file.lexically_relative(folder);
  return inside.empty() || *inside.begin() == ".." || inside == ".";
}

void resetChannelsForTest() {
  for (Slot& s : slots) {
    s.ch.reset();
    s.unit = 0;
  }
  commandLineNames.clear();
  nextCommandLineName = 0;
  for (NameCheckSlot& c : nameChecks) c = {};
}

}  // namespace ductflow
