#include "records/channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "records/run_error.h"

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
      return error("F6414", "access to the file is refused");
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
                     std::string("the system refuses the write (") + std::strerror(err) + ")");
}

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
// writing only; creates a missing one empty. Returns the descriptor.
int openFile(const std::string& name, bool& created) {
  created = false;
  int fd = openOnce(name, O_RDWR);
  if (fd >= 0) return fd;
  int err = errno;
  if (err == ENOENT) {
    fd = openOnce(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    err = errno;
  } else if (err != EMFILE && err != ENFILE) {
    fd = openOnce(name, O_RDONLY);
    if (fd >= 0) return fd;
    fd = openOnce(name, O_WRONLY);
    if (fd >= 0) return fd;
    err = errno;
  }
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
std::string askFileName(int unit) {
  if (nextCommandLineName < commandLineNames.size()) return commandLineNames[nextCommandLineName++];
  if (console().writing()) console().writeRaw("\r\n");
  const std::string prompt =
      "File name missing or blank - please enter file name\r\nUNIT " + std::to_string(unit) + "? ";
  std::string line;
  for (;;) {
    console().writeRaw(prompt);
    if (!readAnswerLine(line))
      throw Refusal("UNIT " + std::to_string(unit) +
                    ": no file name given and standard input has ended");
    const auto name = trimBlanks(line);
    if (!name.empty()) return std::string(name);
  }
}

}  // namespace

// ---- Channel ---------------------------------------------------------------

Channel::Channel(int unit, std::string name, RecordKind kind, int fd, bool created)
    : unit_(unit),
      name_(std::move(name)),
      kind_(kind),
      fd_(fd),
      writing_(created),
      regularFile_(isRegularFile(fd)) {
  readBuf_.resize(kBufferSize);
  writeBuf_.resize(kBufferSize);
  fileMarkPending = kind == RecordKind::Binary;
}

Channel::~Channel() {
  if (fd_ >= 0) ::close(fd_);
}

void Channel::bind(int unit, std::string name, RecordKind kind, int fd, bool created) {
  unit_ = unit;
  name_ = std::move(name);
  kind_ = kind;
  fd_ = fd;
  writing_ = created;
  regularFile_ = isRegularFile(fd);
  pos_ = 0;
  readAt_ = readEnd_ = 0;
  writeLen_ = 0;
  writeBufStart_ = 0;
  fileMarkPending = kind == RecordKind::Binary;
}

// A read ends writing: what is buffered goes out first, and the next write
// cuts the file off at the position then reached.
void Channel::stopWriting() {
  flushWrites();
  writing_ = false;
  readAt_ = readEnd_ = 0;
}

bool Channel::refill() {
  if (writing_) stopWriting();
  if (::lseek(fd_, pos_, SEEK_SET) < 0 && errno != ESPIPE)
    throw RunTimeError(
        "F6500", Statement::Read, name_,
        std::string("the system reports a read failure (") + std::strerror(errno) + ")");
  ssize_t got;
  do {
    got = ::read(fd_, readBuf_.data(), readBuf_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0)
    throw RunTimeError(
        "F6500", Statement::Read, name_,
        std::string("the system reports a read failure (") + std::strerror(errno) + ")");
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

int Channel::startWritingQuietly() noexcept {
  readAt_ = readEnd_ = 0;
  writeLen_ = 0;
  writeBufStart_ = pos_;
  writing_ = true;
  // Everything from the position to the end of the file is discarded.
  if (regularFile_ && ::ftruncate(fd_, pos_) < 0) return errno;
  return 0;
}

int Channel::appendQuietly(const void* data, std::size_t n) noexcept {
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
  std::size_t done = 0;
  while (err == 0 && done < writeLen_) {
    const ssize_t put = ::write(fd_, writeBuf_.data() + done, writeLen_ - done);
    if (put < 0) {
      if (errno != EINTR) err = errno;
    } else {
      done += static_cast<std::size_t>(put);
    }
  }
  // What could not be written is dropped: the run ends with the error.
  writeBufStart_ += static_cast<std::int64_t>(writeLen_);
  writeLen_ = 0;
  return err;
}

void Channel::putBytes(const void* data, std::size_t n) {
  if (!writing_) {
    if (int err = startWritingQuietly()) raiseWriteError(err, Statement::Write, name_);
  }
  if (int err = appendQuietly(data, n)) raiseWriteError(err, Statement::Write, name_);
}

void Channel::flushWrites() {
  if (int err = flushQuietly()) raiseWriteError(err, Statement::Write, name_);
}

int Channel::endBinaryFileQuietly() noexcept {
  int err = 0;
  if (fileMarkPending) {
    err = appendQuietly(&kFileMark, 1);
    fileMarkPending = false;
  }
  if (int e = appendQuietly(&kEndMark, 1); err == 0) err = e;
  return err;
}

bool Channel::readRecord(std::string& rec) {
  return readTextRecordFrom([this] { return getByte(); }, rec);
}

void Channel::writeRecord(std::string_view rec) {
  putBytes(rec.data(), rec.size());
  putBytes("\r\n", 2);
}

void Channel::rewind() {
  int err = 0;
  if (writing_ && kind_ == RecordKind::Binary) err = endBinaryFileQuietly();
  if (int e = flushQuietly(); err == 0) err = e;
  pos_ = 0;
  writing_ = false;
  readAt_ = readEnd_ = 0;
  fileMarkPending = kind_ == RecordKind::Binary;
  if (err) raiseWriteError(err, Statement::Rewind, name_);
}

int Channel::closeQuietly() noexcept {
  if (fd_ < 0) return 0;
  int err = 0;
  if (writing_ && kind_ == RecordKind::Binary) err = endBinaryFileQuietly();
  if (int e = flushQuietly(); err == 0) err = e;
  ::close(fd_);
  fd_ = -1;
  writing_ = false;
  return err;
}

void Channel::close() {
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
  std::fwrite(before.data(), 1, before.size(), stdout);
  std::fwrite(rec.data(), 1, rec.size(), stdout);
  std::fflush(stdout);
}

void Console::writeRaw(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

Console& console() {
  static Console c;
  return c;
}

// ---- channel table ---------------------------------------------------------

void setCommandLine(int argc, char** argv) {
  commandLineNames.clear();
  nextCommandLineName = 0;
  for (int i = 1; i < argc; ++i) commandLineNames.emplace_back(trimBlanks(argv[i]));
}

void openChannel(int unit, std::string_view name, RecordKind kind) {
  std::string fileName(trimBlanks(name));
  Slot* slot = openSlot(unit);
  if (slot && !fileName.empty() && slot->ch->name() == fileName) return;
  if (slot) {
    // Open on another file: that one is closed first, as at the stop.
    slot->ch->close();
  }
  if (fileName.empty()) fileName = askFileName(unit);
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
  const int fd = openFile(fileName, created);
  slot->unit = unit;
  if (slot->ch)
    slot->ch->bind(unit, std::move(fileName), kind, fd, created);
  else
    slot->ch = std::make_unique<Channel>(unit, std::move(fileName), kind, fd, created);
}

Channel& channel(int unit, RecordKind kind) {
  Slot* slot = openSlot(unit);
  if (!slot) {
    openChannel(unit, "", kind);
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
  int firstErr = 0;
  std::string firstName;
  for (Slot& s : slots) {
    if (!s.ch || !s.ch->isOpen()) continue;
    if (int err = s.ch->closeQuietly(); err && !firstErr) {
      firstErr = err;
      firstName = s.ch->name();
    }
  }
  if (firstErr) raiseWriteError(firstErr, Statement::Write, firstName);
}

bool closeAllChannelsQuietly() noexcept {
  bool ok = true;
  for (Slot& s : slots)
    if (s.ch && s.ch->isOpen() && s.ch->closeQuietly()) ok = false;
  return ok;
}

void resetChannelsForTest() {
  for (Slot& s : slots) {
    s.ch.reset();
    s.unit = 0;
  }
  commandLineNames.clear();
  nextCommandLineName = 0;
}

}  // namespace ductflow
