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

#include "free_format_statements.h"
#include "records/free_format_input.h"
#include "records/record_io.h"
#include "records/run_error.h"

namespace {

using ductflow::InTarget;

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
  for (const char* kinds : ductflow::fuzzing::statementLists(control)) {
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
