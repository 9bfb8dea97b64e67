/*
 * Checks the text layout of a printed field, record by record. A grid is filled with values that
 * encode their node numbers, printField writes it into a sink that keeps the records in memory,
 * and the tests compare these with literal text. One test compares a whole small printout, the
 * other samples fixed positions in a three-block one.
 */
#include "output/field_printout.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ductflow {
namespace {

struct LinesSink final : RecordSink {
  std::vector<std::string> lines;
  // Copies the characters, so the kept lines do not depend on the life of the buffer behind the
  // view.
  void writeRecord(std::string_view rec) override { lines.emplace_back(rec); }
};

// Field value 10*i + j, negative on the bottom row, so that every printed
// number names its own node.
SolverState stateWithNodeNumbers(int ni, int nj) {
  SolverState s;
  s.allocate(ni, nj);
  // Values name their nodes only while nj is below 10 (i = 1, j = 12 would equal i = 2, j = 2) and
  // below 1000, since three digits are printed.
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j)
      s.t[static_cast<std::size_t>(s.node(i, j))] =
          static_cast<float>((j == 1 ? -1 : 1) * (10 * i + j));
  return s;
}

std::string banner(const std::string& title) {
  std::string b = "  ";
  for (int k = 0; k < 26; ++k) b += "*-";
  b += "     " + title + "     ";
  for (int k = 0; k < 26; ++k) b += "-*";
  return b;
}

TEST(FieldPrintout, ThirteenColumnsGiveAFullBlockAndAOneColumnBlock) {
  const SolverState s = stateWithNodeNumbers(13, 3);
  LinesSink out;
  printField(out, s, s.t, "TEMPER");

  // The negative bottom row shows that a minus sign takes the blank before the number, so the
  // columns keep their width of 10.
  const std::vector<std::string> expected = {
      banner("TEMPER"),
      "   I =   1         2         3         4         5         6         7         8         9"
      "        10        11        12",
      "  J",
      "   3  1.30E+01  2.30E+01  3.30E+01  4.30E+01  5.30E+01  6.30E+01  7.30E+01  8.30E+01"
      "  9.30E+01  1.03E+02  1.13E+02  1.23E+02",
      "   2  1.20E+01  2.20E+01  3.20E+01  4.20E+01  5.20E+01  6.20E+01  7.20E+01  8.20E+01"
      "  9.20E+01  1.02E+02  1.12E+02  1.22E+02",
      "   1 -1.10E+01 -2.10E+01 -3.10E+01 -4.10E+01 -5.10E+01 -6.10E+01 -7.10E+01 -8.10E+01"
      " -9.10E+01 -1.01E+02 -1.11E+02 -1.21E+02",
      "   I =  13",
      "  J",
      "   3  1.33E+02",
      "   2  1.32E+02",
      "   1 -1.31E+02",
  };
  EXPECT_EQ(out.lines, expected);
  // 2 blanks, 52 pattern characters, 5 blanks, the 6-letter title, 5 blanks and 52 more make 122.
  EXPECT_EQ(out.lines[0].size(), 122u);
}

TEST(FieldPrintout, EveryBlockRepeatsTheJLineAndAllRowsTopFirst) {
  const SolverState s = stateWithNodeNumbers(25, 4);
  LinesSink out;
  printField(out, s, s.t, "U VEL.");

  // Banner, then three blocks (1..12, 13..24, 25) of header, J line, 4 rows.
  ASSERT_EQ(out.lines.size(), 1u + 3u * 6u);
  // The size assertion above ends the test on a mismatch, so the fixed indexes from here on stay
  // in range.
  EXPECT_EQ(out.lines[0], banner("U VEL."));
  EXPECT_EQ(out.lines[1],
            "   I =   1         2         3         4         5         6         7         8"
            "         9        10        11        12");
  EXPECT_EQ(out.lines[7],
            "   I =  13        14        15        16        17        18        19        20"
            "        21        22        23        24");
  EXPECT_EQ(out.lines[13], "   I =  25");
  for (std::size_t b = 0; b < 3; ++b) {
    const std::size_t first = 1 + 6 * b;
    EXPECT_EQ(out.lines[first + 1], "  J") << "block " << b + 1;
    EXPECT_EQ(out.lines[first + 2].substr(0, 4), "   4") << "block " << b + 1;
    EXPECT_EQ(out.lines[first + 5].substr(0, 4), "   1") << "block " << b + 1;
    // 12 values in full blocks, one in the last.
    EXPECT_EQ(out.lines[first + 2].size(), b < 2 ? 124u : 14u) << "block " << b + 1;
  }
  EXPECT_EQ(out.lines[9].substr(4, 20), "  1.34E+02  1.44E+02");  // i = 13, 14 at j = 4
  EXPECT_EQ(out.lines[15], "   4  2.54E+02");
  EXPECT_EQ(out.lines[16], "   3  2.53E+02");
  EXPECT_EQ(out.lines[17], "   2  2.52E+02");
  EXPECT_EQ(out.lines[18], "   1 -2.51E+02");
}

}  // namespace
}  // namespace ductflow
