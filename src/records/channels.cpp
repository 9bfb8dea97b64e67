#include "records/channels.h"

#include <unistd.h>

#include <cstdio>

namespace ductflow {

Channel::Channel(int unit, std::string name, RecordKind kind, int fd, bool created)
    : unit_(unit), name_(std::move(name)), kind_(kind), fd_(fd), writing_(created) {}
Channel::~Channel() = default;
int Channel::getByte() { return -1; }
std::size_t Channel::getBytes(void*, std::size_t) { return 0; }
void Channel::putBytes(const void*, std::size_t) {}
bool Channel::readRecord(std::string&) { return false; }
void Channel::writeRecord(std::string_view) {}
void Channel::rewind() {}
void Channel::close() {}
void Channel::flushWrites() {}
void Channel::endBinaryFile() {}

void Console::writeRecord(std::string_view rec) { writeRaw(rec); }
void Console::writeRaw(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }
Console& console() {
  static Console c;
  return c;
}

void setCommandLine(int, char**) {}
void openChannel(int, std::string_view, RecordKind) {}
Channel& channel(int unit, RecordKind kind) {
  static Channel dummy(unit, "", kind, -1, false);
  return dummy;
}
void rewindChannel(int) {}
void closeAllChannels() {}
void resetChannelsForTest() {}

}  // namespace ductflow
