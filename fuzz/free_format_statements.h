// The read statements that the free-format fuzz target makes of an input:
// its first byte picks the target list of each of up to four statements,
// the rest is the file. Shared with the test that reads the stored inputs
// with the Python reader too.
#pragma once

#include <array>
#include <cstddef>

namespace ductflow::fuzzing {

// Target lists by kind: i integer, r real, f flag, e an edited read (A20).
inline constexpr const char* kStatementLists[] = {"i",   "r",   "f",        "iii", "rrrr",
                                                  "irf", "fri", "rrrrrrrr", "e",   "iiiiiiii"};
inline constexpr std::size_t kStatementListCount =
    sizeof kStatementLists / sizeof kStatementLists[0];
inline constexpr int kStatements = 4;

// The list of each statement in turn for the control byte `control`.
inline std::array<const char*, kStatements> statementLists(unsigned control) {
  std::array<const char*, kStatements> lists{};
  unsigned choice = control;
  for (int statement = 0; statement < kStatements; ++statement) {
    lists[static_cast<std::size_t>(statement)] = kStatementLists[choice % kStatementListCount];
    choice =
        static_cast<unsigned>(choice / kStatementListCount) + static_cast<unsigned>(statement) * 3u;
  }
  return lists;
}

}  // namespace ductflow::fuzzing
