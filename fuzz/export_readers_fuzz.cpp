// ductflow-export's readers on arbitrary bytes: the plot file reader when
// the bytes start like a plot file, the binary record reader otherwise, and
// the record listing that decodes each whole record on its own. Every input
// is either read or refused with the place where it breaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "result_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ductflow::exporter;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const ResultFile rf = readResultBytes("FUZZ", bytes);
    for (const Snapshot& s : rf.records) {
      const auto n = static_cast<std::size_t>(s.ni) * static_cast<std::size_t>(s.nj);
      if (s.x.size() != n || s.u.size() != n || s.t.size() != n) std::abort();
    }
  } catch (const Refused&) {
  }
  // The listing reads the records one by one, also those before a fault.
  std::vector<RawRecord> raw;
  try {
    splitRecords("FUZZ", bytes, raw);
  } catch (const Refused&) {
  }
  for (std::size_t k = 0; k < raw.size(); ++k) {
    FileKind kind = FileKind::Results;
    try {
      decodeRecord("FUZZ", static_cast<int>(k) + 1, raw[k], kind);
    } catch (const Refused&) {
    }
  }
  return 0;
}
