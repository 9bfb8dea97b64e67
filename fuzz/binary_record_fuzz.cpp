// Reads arbitrary bytes as a binary sequential file, record after record
// with targets of several sizes, until the first run-time error; then writes
// the input as one record and reads it back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/binary_records.h"
#include "records/channels.h"
#include "records/run_error.h"

namespace {

// A directory of its own under /tmp, removed when the fuzzer exits.
char workDirPath[] = "/tmp/binary-record-fuzz-XXXXXX";

void removeWorkDir() {
  const std::string dir = workDirPath;
  ::unlink((dir + "/IN.BIN").c_str());
  ::unlink((dir + "/OUT.BIN").c_str());
  ::rmdir(dir.c_str());
}

std::string workDir() {
  static const bool made = [] {
    if (::mkdtemp(workDirPath) == nullptr) std::abort();
    std::atexit(removeWorkDir);
    return true;
  }();
  (void)made;
  return workDirPath;
}

void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ductflow;
  static const std::size_t kTargetSizes[] = {0, 4, 8, 28, 127, 128, 129, 256, 300};
  constexpr std::size_t kSizes = sizeof kTargetSizes / sizeof kTargetSizes[0];

  const std::string path = workDir() + "/IN.BIN";
  writeInput(path, data, size);
  openChannel(3, path, RecordKind::Binary);
  Channel& in = channel(3, RecordKind::Binary);
  std::vector<unsigned char> target(300);
  const std::size_t first = size > 0 ? data[0] : 0;
  try {
    // Every record takes at least two bytes, so this ends.
    for (std::size_t k = first;; ++k) {
      BinaryRecordReader r(in);
      r.get(target.data(), kTargetSizes[k % kSizes]);
      r.end();
    }
  } catch (const RunTimeError&) {
  }
  closeAllChannels();

  // Round trip: the input as one record.
  const std::string out = workDir() + "/OUT.BIN";
  ::unlink(out.c_str());
  openChannel(4, out, RecordKind::Binary);
  Channel& ch = channel(4, RecordKind::Binary);
  {
    BinaryRecordWriter w(ch);
    w.put(data, size);
    w.end();
  }
  ch.rewind();
  std::vector<unsigned char> back(size + 1);
  {
    BinaryRecordReader r(ch);
    r.get(back.data(), size);
    r.end();
  }
  for (std::size_t k = 0; k < size; ++k)
    if (back[k] != data[k]) std::abort();
  try {
    BinaryRecordReader next(ch);
    std::abort();  // only one record was written
  } catch (const RunTimeError& e) {
    if (e.number != "F6501") std::abort();
  }
  closeAllChannels();
  return 0;
}
