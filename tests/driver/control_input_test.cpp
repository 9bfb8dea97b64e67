// Purpose: set-up from the control and grid files: values read, inlet mass
// flux of steady and unsteady runs, initial fields, and where the control
// file is left.
#include "driver/control_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "records/channels.h"
#include "records/free_format_input.h"
#include "records/run_error.h"
#include "support/cases.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

using testing::ControlCase;

class ControlInput : public testing::InWorkingDir {
 protected:
  // Runs the set-up on the given files with the channels the driver opens;
  // the wall file only when `walls` is not empty.
  void setUp(const std::string& control, const std::string& grid, const std::string& walls = {}) {
    dir_.write("DCPIPEC", control);
    dir_.write("GRID.INP", grid);
    if (walls.empty()) {
      std::filesystem::remove("WALLS.INP");
    } else {
      dir_.write("WALLS.INP", walls);
    }
    openChannel(5, "DCPIPEC", RecordKind::Text);
    openChannel(2, "OUTC.TXT", RecordKind::Text);
    openChannel(1, "GRID.INP", RecordKind::Text);
    setUpRun(s);
  }

  SolverState s;
};

TEST_F(ControlInput, SteadyInletTakesInitialValues) {
  ControlCase c;
  c.uInit = "2.0";
  c.tInit = "0.5";
  c.solve = "T T T T";
  setUp(c.text(), testing::uniformGrid(5, 4, 3.0, 1.0));
  EXPECT_FLOAT_EQ(s.inletMassFlux, 2.0f);
  for (int j = 2; j <= s.jEnd; ++j) {
    EXPECT_EQ(s.u[s.node(1, j)], 2.0f);
    EXPECT_EQ(s.t[s.node(1, j)], 0.5f);
    EXPECT_EQ(s.v[s.node(1, j)], 0.0f);
  }
  EXPECT_EQ(s.u[s.node(3, 2)], 2.0f);
  EXPECT_EQ(s.uOld[s.node(3, 2)], 2.0f);
  EXPECT_EQ(s.u[s.node(3, 1)], 0.0f);  // walls and outlet keep 0
  EXPECT_EQ(s.u[s.node(5, 2)], 0.0f);
  EXPECT_EQ(s.invPrandtl, 1.0f);
  EXPECT_EQ(s.invDt, 0.0f);  // formed only in unsteady runs
}

TEST_F(ControlInput, UnsteadyInletIsUnitVelocityAndKeepsZeroTemperature) {
  ControlCase c;
  c.uInit = "2.0";
  c.tInit = "0.5";
  c.unsteady = true;
  c.dt = "0.25";
  setUp(c.text(), testing::uniformGrid(5, 4, 3.0, 1.0));
  EXPECT_FLOAT_EQ(s.inletMassFlux, 1.0f);
  EXPECT_EQ(s.u[s.node(1, 2)], 1.0f);
  EXPECT_EQ(s.t[s.node(1, 2)], 0.0f);
  EXPECT_EQ(s.t[s.node(2, 2)], 0.5f);
  EXPECT_EQ(s.invDt, 4.0f);
  // The control file is left at the line after record 11: the results name.
  std::string name;
  readEditedText(channel(5, RecordKind::Text), 20, name);
  EXPECT_EQ(name, "UNSTEADY.BIN        ");
}

// The message line of a read error names the record, the line of the file,
// the value's position in the record and the value read. The wall file's
// records are counted as they stand, stations included.
TEST_F(ControlInput, ReadErrorsNameRecordLineValueAndName) {
  ControlCase flagTypo;
  flagTypo.solve = "T T X F";
  ControlCase spread;  // record 4 over two lines, its last value a word
  spread.coldWallTemp = "0.0\n";
  spread.refTemperature = "cold";
  ControlCase oneMissing;  // eight values and a comment: the comment is read
  oneMissing.refTemperature = "   density, viscosity, ...";
  const ControlCase plain;
  const struct {
    std::string text;
    const char* number;
    const char* message;
    std::string walls = {};
  } cases[] = {
      {"TITLE\nX F F F F F F\n", "F6507",
       "flag value does not start with T or F: record 2 (line 2), value 1, readRestart"},
      {flagTypo.text(), "F6507",
       "flag value does not start with T or F: record 7 (line 7), value 3, solve(P)"},
      {oneMissing.text(), "F6103",
       "invalid character in real value: record 4 (line 4), value 9, refTemperature; a word "
       "where a number belongs: too few values before a comment?"},
      {spread.text(), "F6103",
       "invalid character in real value: record 4 (line 5; the record starts on line 4), value "
       "9, refTemperature; a word where a number belongs: too few values before a comment?"},
      {"TITLE\nF F F F F F F\n1000 3 3 2 2 1.0E-5\n", "F6501",
       "end of file encountered: record 3 (the file ends after line 3), value 7, divergenceLimit"},
      {"", "F6501", "end of file encountered: record 1 (the file is empty), title"},
      {plain.text(), "F6101",
       "invalid character in integer value: record 1 (line 1), value 1, south kind",
       "1.0 0 0 3 0\n3 0 0 0 0\n"},
      {plain.text(), "F6103",
       "invalid character in real value: record 2 (line 3; the record starts on line 2), value "
       "3, north xStart; a word where a number belongs: too few values before a comment?",
       "3 0 0 0 0\n1 0.5\nnorth wall\n"},
      {plain.text(), "F6103",
       "invalid character in real value: record 3 (line 3), value 2, south station value(2)",
       "1 0 0 3 2\n0 1\n1 2x\n3 0 0 0 0\n"},
      {plain.text(), "F6501",
       "end of file encountered: record 4 (the file ends after line 3), value 1, north kind",
       "1 0 0 3 2\n0 1\n1 2\n"},
      {plain.text(), "F6104",
       "real value above the single-precision range: record 2 (line 2), value 2, north value",
       "0 0 0 0 0\n1 1e39 0 3 0\n"},
      {plain.text(), "F6104",
       "real value above the single-precision range: record 4 (line 4), value 2, north stretch 2 "
       "value",
       "3 0 0 0 0\n4 0 0 0 2\n3 0 0 1 0\n2 1e39 1 3 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + c.walls);
    try {
      setUp(c.text, testing::uniformGrid(5, 4, 3.0, 1.0), c.walls);
      ADD_FAILURE() << "accepted";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number, c.number);
      EXPECT_EQ(e.fileName, c.walls.empty() ? "DCPIPEC" : "WALLS.INP");
      EXPECT_EQ(e.message, c.message);
    }
    closeAllChannels();
    resetChannelsForTest();
  }
}

TEST_F(ControlInput, RecordsSpreadOverLinesReadTheSameAsCompactOnes) {
  const std::string spread =
      "SPREAD\nT F\nF F F F F   extra values here are ignored\n"
      "20 3 3\n2 2 1.0E-4\n1.0E5 0.5\n"
      "1.0, 0.01, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
      "1.0 0.0 0.0\n0.0 0.0 0.0\n1 1\n1.0 0.0\nT T T F\n0.8 0.8 0.2 1.0\n0.2 0.2 0.2 0.2\n"
      "5 5 20 5\n1.0 1.0 1.0 1.0\n";
  setUp(spread, testing::uniformGrid(5, 4, 3.0, 1.0));
  EXPECT_TRUE(s.readRestart);
  EXPECT_FALSE(s.writeUnsteady);
  EXPECT_FALSE(s.unsteady);
  EXPECT_EQ(s.maxOuter, 20);
  EXPECT_EQ(s.refJ, 2);
  EXPECT_EQ(s.convergenceLimit, 1.0E-4f);
  EXPECT_EQ(s.sipAlpha, 0.5f);
  EXPECT_EQ(s.viscosity, 0.01f);
  EXPECT_EQ(s.innerSweeps[P], 20);
  EXPECT_EQ(s.title, "SPREAD" + std::string(74, ' '));
}

}  // namespace
}  // namespace ductflow
