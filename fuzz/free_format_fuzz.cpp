// Free-format and edited reads on arbitrary text. The first byte chooses the
// target lists of a few statements; the rest is the file. Every read either
// fills its targets or ends with a run-time error, and no real stored is
// ever infinite or NaN. The reads run with the program's floating-point
// traps on, so a conversion that raises one crashes the target.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/free_format_input.h"
#include "records/record_io.h"
#include "records/run_error.h"

namespace {

using ductflow::InTarget;

// Target lists by kind: i integer, r real, f flag, e an edited read (A20).
constexpr const char* kLists[] = {"i",   "r",   "f",        "iii", "rrrr",
                                  "irf", "fri", "rrrrrrrr", "e",   "iiiiiiii"};
constexpr std::size_t kListCount = sizeof kLists / sizeof kLists[0];

void checkReals(const std::vector<float>& reals) {
  for (float r : reals) {
    if (!std::isfinite(r)) std::abort();
  }
}

void runStatements(const std::uint8_t* data, std::size_t size) {
  const unsigned control = data[0];
  ductflow::MemoryRecordSource in(std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                  "FUZZ");

  std::vector<int> ints(8, 0);
  std::vector<float> reals(8, 0.0f);
  bool flags[8] = {};
  std::string text;
  // Up to four statements; the control byte picks each one's list.
  unsigned choice = control;
  for (int statement = 0; statement < 4; ++statement) {
    const char* kinds = kLists[choice % kListCount];
    choice = static_cast<unsigned>(choice / kListCount) + static_cast<unsigned>(statement) * 3u;
    try {
      if (kinds[0] == 'e') {
        ductflow::readEditedText(in, 20, text);
        if (text.size() != 20) std::abort();
        continue;
      }
      std::vector<InTarget> targets;
      for (std::size_t k = 0; kinds[k] != '\0'; ++k) {
        if (kinds[k] == 'i') targets.push_back(ductflow::target(ints[k]));
        if (kinds[k] == 'r') targets.push_back(ductflow::target(reals[k]));
        if (kinds[k] == 'f') targets.push_back(ductflow::target(flags[k]));
      }
      ductflow::readFreeFormat(in, targets);
    } catch (const ductflow::RunTimeError& e) {
      if (e.number.size() != 5 || e.number[0] != 'F') std::abort();
      checkReals(reals);
      return;
    }
    checkReals(reals);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  runStatements(data, size);
  fedisableexcept(FE_ALL_EXCEPT);
  return 0;
}
