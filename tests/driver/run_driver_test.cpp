// Purpose: runs of the real program in temporary directories: exit status,
// console bytes, error stream, listing header and the files a run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>

#include "support/cases.h"
#include "support/run_program.h"

namespace ductflow::testing {
namespace {

// A free-format record of a text and one real rendered as `num`.
std::string ff(const std::string& text, const std::string& num) {
  // Right-justifies the number in a field of 15 columns after the text: "9.200000E-01" has 12
  // characters and gets three blanks before it. `num` must not be longer than 15 characters, since
  // the unsigned difference would wrap round to a huge count and the string constructor would
  // throw.
  return " " + text + std::string(15 - num.size(), ' ') + num;
}

// Builds one iteration line: the iteration number, four residuals fixed at zero, then the four
// monitor values. The values go in as given, so the caller passes each one with its leading
// blanks, 12 characters wide like `zero`; a shorter text would shift all columns after it.
std::string residualRecord(int iter, const std::string& u, const std::string& v,
                           const std::string& p, const std::string& t) {
  const std::string zero = "  0.0000E+00";
  // Room for seven characters and the terminator. `%4d` pads small numbers to four columns, so
  // iteration 1 becomes three blanks and the digit.
  char it[8];
  std::snprintf(it, sizeof it, "%4d", iter);
  // The leading blank is the record's control character. The listing keeps it and the console does
  // not show it, so callers use the record whole for the one and `substr(1)` for the other.
  // Wrapping it in std::string also makes the whole chain string concatenation.
  return std::string(" ") + it + "  " + zero + zero + zero + zero + "     " + u + v + p + t;
}

// A run with no equation solved: every residual stays 0, so the bytes of the
// console and the listing are known exactly.
ControlCase quietCase() {
  ControlCase c;
  c.title = "QUIET CHANNEL";
  // Order U, V, P, T. With nothing solved the fields keep their initial values, so the monitor
  // columns are as predictable as the residuals.
  c.solve = "F F F F";
  c.maxOuter = 2;
  c.convergenceLimit = "0.0";  // 0 < 0 is false: both iterations run
  // The node (3, 2) lies inside the 5 x 4 grid that most callers write. A caller with a smaller
  // grid must move it, or the run is refused before it iterates.
  c.monI = 3;
  c.monJ = 2;
  return c;
}

TEST(RunDriver, QuietRunWritesHeaderIterationLinesAndStops) {
  TempDir dir;
  dir.write("DCPIPEC", quietCase().text());
  dir.write("GRID.INP", uniformGrid(5, 4, 3.0, 1.0));
  const RunResult r = runProgram(dir.path(), {});
  // Ending at the iteration limit without convergence still counts as success for the exit status;
  // only the line on standard error tells the two apart.
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Both iterations ran without reaching the limit: the run says so.
  EXPECT_EQ(r.err,
            "ductflow: not converged: 2 outer iterations, largest residual 0.0E+00 above the "
            "limit 0.0E+00\n");

  // U stays at 1 because no equation changes the field; the two lines differ in the iteration
  // number alone.
  const std::string line1 =
      residualRecord(1, "  1.0000E+00", "  0.0000E+00", "  0.0000E+00", "  0.0000E+00");
  const std::string line2 =
      residualRecord(2, "  1.0000E+00", "  0.0000E+00", "  0.0000E+00", "  0.0000E+00");
  // The first console record appears where the cursor stands; its control
  // character (the blank of 1X) is not shown.
  EXPECT_EQ(r.out,
            line1.substr(1) + "\r\n" + line2.substr(1) + "\r\nStop - Program terminated.\r\n\r\n");

  // The title is expected blank-padded to its full 80 characters: 13 for the text and 67 blanks.
  // Trailing blanks count in the comparison below.
  const std::string title = "QUIET CHANNEL" + std::string(80 - 13, ' ');
  const std::vector<std::string> expected = {
      "1",
      "",
      std::string(10, ' ') + title,
      std::string(10, ' ') + std::string(50, '*'),
      "           FLUID DENSITY    :  1.0000E+00",
      "           DYNAMIC VISCOSITY:  1.0000E-02",
      "   ",
      ff("          ALFA  PARAMETER  :  ", "9.200000E-01"),
      "   ",
      "           UNDERRELAXATION  FACTORS",
      "           ========================",
      ff("          U-VELOCITY  :  ", "8.000000E-01"),
      ff("          V-VELOCITY  :  ", "8.000000E-01"),
      ff("          PRESSURE    :  ", "2.000000E-01"),
      ff("          TEMPERATURE :  ", "1.000000"),
      "   ",
      "           SPATIAL BLENDING FACTORS (CDS-UDS)",
      "           ==================================",
      ff("          U-VELOCITY  :  ", "1.000000"),
      ff("          V-VELOCITY  :  ", "1.000000"),
      ff("          TEMPERATURE :  ", "1.000000"),
      "   ",
      "   ",
      "   ",
      ff("     TIME = ", "1.000000"),
      "      *****************************",
      "   ",
      " ITER.   I---------ABSOLUTE RESIDUAL SOURCE SUMS--------I   I----FIELD VALUES AT "
      "MONITORING LOCATION (  3,  2)----I",
      "  NO.         U           V         MASS          T                U           V       "
      "    P           T",
      "",
      line1,
      line2,
  };
  // Only the leading records are compared; whatever the run lists after its second iteration line
  // is left open. The size check has to be fatal, because the loop indexes the listing up to the
  // length of `expected`.
  const std::vector<std::string> listing = splitRecords(dir.read("OUTC.TXT"));
  ASSERT_GE(listing.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(listing[k], expected[k]) << "listing record " << k + 1;
  }
}

TEST(RunDriver, HeaderListsTemperatureLidAndUnsteadyValues) {
  TempDir dir;
  ControlCase c = quietCase();
  // Solving the temperature is what brings the gravity, wall temperature and Prandtl lines into
  // the header, while the other three equations stay off to keep the run short.
  c.solve = "F F F T";
  c.prandtl = "0.7";
  c.gravityY = "-9.81";
  c.hotWallTemp = "1.0";
  c.lidVelocity = "2.0";
  // An unsteady run is refused when its time step is 0, so `dt` is set along with this flag.
  c.unsteady = true;
  c.dt = "0.01";
  c.timeBlend = "1.0";
  c.period = "0.5";
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(5, 4, 3.0, 1.0));
  const RunResult r = runProgram(dir.path(), {});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> listing = splitRecords(dir.read("OUTC.TXT"));
  // The expected texts show both number forms of free format: magnitudes from 1 up stand as plain
  // decimals (2.0 gives 2.000000), while smaller ones and zero take an exponent (0.7 gives
  // 7.000000E-01). Gravity in x was not set by this test and is listed as zero.
  const std::vector<std::string> expected = {
      ff("          MAX. LID VELOCITY:  ", "2.000000"),
      ff("          GRAVITY IN X-DIR.:  ", "0.000000E+00"),
      ff("          GRAVITY IN Y-DIR.:  ", "-9.810000"),
      ff("          HOT  WALL TEMPER.:  ", "1.000000"),
      ff("          COLD WALL TEMPER.:  ", "0.000000E+00"),
      ff("          PRANDTL NUMBER   :  ", "7.000000E-01"),
  };
  ASSERT_GT(listing.size(), 12u);
  // The extra lines start at index 6, straight after the six fixed records: the "1", the empty
  // record, the title, the stars, the density and the viscosity. The sixth of them is therefore at
  // index 11, inside the size checked above.
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(listing[6 + k], expected[k]);
  // The unsteady block follows the blending factors.
  const auto at = std::find(listing.begin(), listing.end(), "           UNSTEADY FLOW SIMULATION");
  // Fatal, because the following checks step on from this iterator and must not start at the end
  // of the listing.
  ASSERT_NE(at, listing.end());
  EXPECT_EQ(*(at + 1), "           =================================");
  EXPECT_EQ(*(at + 2), ff("          TIME STEP SIZE       : ", "1.000000E-02"));
  EXPECT_EQ(*(at + 3), ff("          BLEND. FACTOR (3L-IE): ", "1.000000"));
  EXPECT_EQ(*(at + 4), ff("          OSCILLATION PERIOD   : ", "5.000000E-01"));
  // The prompt is shown, the name is taken from the control file.
  EXPECT_EQ(r.out.rfind(" ENTER NAME OF UNSTEADY RESULTS FILE:  ", 0), 0u) << r.out;
  EXPECT_TRUE(dir.exists("UNSTEADY.BIN"));
}

// Started in a folder that is no case folder, the run is refused before it
// creates any file.
TEST(RunDriver, MissingControlFileIsRefusedBeforeAnyFileIsCreated) {
  TempDir dir;
  const RunResult r = runProgram(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "ductflow: DCPIPEC: no such file in this folder (run ductflow in a case folder; "
            "ductflow --help)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RunDriver, ZeroTimeStepsWritesNoPlotFileAndStoresFirstStep) {
  TempDir dir;
  ControlCase c = quietCase();
  // Zero steps means that no outer iteration runs, so the console holds the closing message alone,
  // without the residual lines or the blank line that other runs show.
  c.numTimeSteps = 0;
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(5, 4, 3.0, 1.0));
  const RunResult r = runProgram(dir.path(), {});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "Stop - Program terminated.\r\n");
  EXPECT_FALSE(dir.exists("OUTPUTC.PLT"));
  const std::string restart = dir.read("OUTRESC.TXT");
  // The reads below need the first byte, the segment byte and four bytes of the counter, six in
  // all, and the closing byte comes on top of them.
  ASSERT_GT(restart.size(), 6u);
  EXPECT_EQ(restart[0], 'K');
  EXPECT_EQ(static_cast<unsigned char>(restart[1]), 129);  // first full segment
  // The counter is the first item of the record, at offset 2 behind the two leading bytes. It is
  // copied out because that offset is not aligned for a 32-bit integer.
  std::int32_t timeStep = 0;
  std::memcpy(&timeStep, restart.data() + 2, 4);
  // The stored counter is one past the last step done, so a run of no steps stores 1, just as a
  // run of five stores 6.
  EXPECT_EQ(timeStep, 1);
  EXPECT_EQ(static_cast<unsigned char>(restart.back()), 130);
}

TEST(RunDriver, ChannelNeverOpenedTakesCommandLineArgument) {
  TempDir dir;
  ControlCase c = quietCase();
  c.writeUnsteady = true;  // while unsteady is false: channel 4 is never opened
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(5, 4, 3.0, 1.0));
  // The channel has no name when the run first needs it, so it takes the command-line argument.
  // The check for the missing prompt shows that the console was not asked, and the file's first
  // and last bytes show that it was opened and properly closed.
  const RunResult r = runProgram(dir.path(), {"RESULTS.BIN"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out.find("File name missing"), std::string::npos);
  const std::string results = dir.read("RESULTS.BIN");
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results.front(), 'K');
  EXPECT_EQ(static_cast<unsigned char>(results.back()), 130);
}

TEST(RunDriver, ChannelNeverOpenedAsksOnTheConsoleUntilInputEnds) {
  TempDir dir;
  ControlCase c = quietCase();
  c.writeUnsteady = true;
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(5, 4, 3.0, 1.0));
  // An empty answer is asked again; the end of standard input ends the run.
  const RunResult r = runProgram(dir.path(), {}, "\n");
  EXPECT_EQ(r.exitStatus, 1);
  // The expected prompt starts on a fresh line and names the unit, 4, whose file name is wanted.
  const std::string prompt = "\r\nFile name missing or blank - please enter file name\r\nUNIT 4? ";
  const std::size_t first = r.out.find(prompt);
  ASSERT_NE(first, std::string::npos) << r.out;
  // Searching from behind the first prompt makes this a proof of a second question: the empty line
  // was read as no answer, and the end of input came only after that.
  EXPECT_NE(r.out.find("File name missing", first + prompt.size()), std::string::npos);
  EXPECT_EQ(r.err.rfind("ductflow: ", 0), 0u) << r.err;
}

TEST(RunDriver, ChannelNeverOpenedTakesTheAnswerFromTheConsole) {
  TempDir dir;
  ControlCase c = quietCase();
  c.writeUnsteady = true;
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(5, 4, 3.0, 1.0));
  // The first answer consists of blanks and is treated like an empty one; the second has blanks on
  // both sides, which must not become part of the file name.
  const RunResult r = runProgram(dir.path(), {}, "   \n  ANSWER.BIN  \n");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(dir.exists("ANSWER.BIN"));
}

TEST(RunDriver, DivergenceStopsWithStatus2WithoutResults) {
  TempDir dir;
  ControlCase c = quietCase();
  // The flow has to be solved here: with the quiet case's equations switched off every residual
  // would be 0, which is not above even this tiny limit.
  c.solve = "T T T F";
  c.maxOuter = 5;
  c.divergenceLimit = "1.0E-30";  // the first residual exceeds it
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(6, 5, 3.0, 1.0));
  const RunResult r = runProgram(dir.path(), {});
  // Status 2 belongs to divergence and sets it apart from the status 1 of refusals and run-time
  // errors.
  ASSERT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_EQ(
      r.err.rfind("ductflow: diverged at time step 1, outer iteration 1: largest residual ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find(" above the limit 1.0E-30\n"), std::string::npos) << r.err;
  const std::string tail =
      "\r\n  *** TERMINATED - OUTER ITERATIONS DIVERGING ***"
      "\r\nStop - Program terminated.\r\n\r\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap, and
  // `substr` would throw instead of giving a readable failure.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_FALSE(dir.exists("OUTPUTC.PLT"));
  // Two bytes, the opening 'K' and the closing 130 (hex 82): the restart file was created and
  // closed, but no record was written to it.
  EXPECT_EQ(dir.read("OUTRESC.TXT"), "K\x82");
}

TEST(RunDriver, OverflowEndsWithTheMathReportAndKeepsTheListing) {
  TempDir dir;
  ControlCase c = quietCase();
  overRelaxedPressure(c);
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(42, 22, 10.0, 1.0));
  const RunResult r = runProgram(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n");
  // Every record written before the trap is in its file, and the console
  // line is closed.
  const std::vector<std::string> listing = splitRecords(dir.read("OUTC.TXT"));
  // Keeps `back()` below from being called on an empty vector.
  ASSERT_FALSE(listing.empty());
  // The last record must be an iteration line that goes on past its first residual: blanks, the
  // iteration number, then a value such as 1.2345E+00 with more text behind it. A listing cut off
  // at the header would not match.
  EXPECT_TRUE(std::regex_match(listing.back(), std::regex(R"( +\d+ +\d\.\d{4}E[-+]\d\d .*)")))
      << listing.back();
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
  EXPECT_EQ(dir.read("OUTRESC.TXT"), "K\x82");
}

TEST(RunDriver, PrintedFieldsAndPostProcessingFollowTheirSteps) {
  TempDir dir;
  ControlCase c = quietCase();
  c.solve = "T T T T";
  c.maxOuter = 3;
  c.printInitial = true;
  c.printFinal = true;
  c.tInit = "1.0";
  dir.write("DCPIPEC", c.text());
  dir.write("GRID.INP", uniformGrid(14, 5, 3.0, 1.0));  // two blocks of columns
  const RunResult r = runProgram(dir.path(), {});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> listing = splitRecords(dir.read("OUTC.TXT"));

  std::string stars, dashes;
  // 26 pairs make 52 characters on either side of the field title, the right-hand side mirroring
  // the left.
  for (int k = 0; k < 26; ++k) stars += "*-", dashes += "-*";
  std::vector<std::size_t> banners;
  const char* titles[] = {"U VEL.", "V VEL.", "PRESS.", "TEMPER"};
  for (std::size_t k = 0; k < listing.size(); ++k) {
    // A banner is recognised by its left half alone, so a wrong title or right half is still
    // counted here and then reported by the full comparison in the loop.
    if (listing[k].rfind("  " + stars + "     ", 0) == 0) banners.push_back(k);
  }
  ASSERT_EQ(banners.size(), 8u);  // four fields before and four after the iterations
  // A row is its J number in the first columns and 12 values with two decimals. The repeat count
  // is exact, so a row with a value missing or too many fails.
  const std::regex row(R"( {1,3}\d( +-?\d\.\d\dE[-+]\d\d){12})");
  // The second block of a 14-column grid holds the remaining two columns, 13 and 14.
  const std::regex lastRow(R"( {1,3}\d( +-?\d\.\d\dE[-+]\d\d){2})");
  for (std::size_t b = 0; b < banners.size(); ++b) {
    const std::size_t k = banners[b];
    EXPECT_EQ(listing[k], "  " + stars + "     " + titles[b % 4] + "     " + dashes);
    EXPECT_EQ(listing[k + 1],
              "   I =   1         2         3         4         5         6"
              "         7         8         9        10        11        12");
    EXPECT_EQ(listing[k + 2], "  J");
    // Rows are listed from the top of the grid down, so j = 5 is at k + 3 and j = 1 at k + 7.
    for (int j = 5; j >= 1; --j) {
      const std::string& rec = listing[k + 3 + static_cast<std::size_t>(5 - j)];
      EXPECT_EQ(std::stoi(rec.substr(1, 3)), j);
      EXPECT_TRUE(std::regex_match(rec, row)) << rec;
    }
    EXPECT_EQ(listing[k + 8], "   I =  13        14");
    EXPECT_EQ(listing[k + 9], "  J");
    // Of the second block only the first row, j = 5, is checked.
    EXPECT_TRUE(std::regex_match(listing[k + 10], lastRow)) << listing[k + 10];
  }
  // The initial fields come before the iteration header, the final ones
  // after the last iteration line, and the post-processing after them.
  EXPECT_EQ(listing[banners[3] + 15].rfind(" ITER.", 0), 0u);
  // banners[7] is the last of the final fields, and 15 records further on its table has ended.
  const std::size_t post = banners[7] + 15;
  // Exactly six records may remain, which also shows that nothing is listed after the
  // streamfunction values.
  ASSERT_EQ(listing.size(), post + 6);
  EXPECT_EQ(listing[post], "   ");
  EXPECT_EQ(listing[post + 1].rfind("   HEAT FLUX THROUGH WEST WALL: ", 0), 0u);
  EXPECT_EQ(listing[post + 2].rfind("   HEAT FLUX THROUGH EAST WALL: ", 0), 0u);
  EXPECT_EQ(listing[post + 3], "   ");
  EXPECT_EQ(listing[post + 4], "   MAXIMUM STREAMFUNCTION VALUE:         1.000000");
  EXPECT_EQ(listing[post + 5], "   MINIMUM STREAMFUNCTION VALUE:     0.000000E+00");
}

// Runs a small heated case in `a` with the wall file `wallsA` (none when
// empty) and in `b` with `wallsB`, and expects the same console, standard
// error, plot file and restart record of both.
void expectTheSameRunWithWallFiles(TempDir& a, const std::string& wallsA, TempDir& b,
                                   const std::string& wallsB) {
  // Starts from the plain defaults rather than the quiet case, because the walls can only affect
  // the results if the temperature is solved. Both folders get identical control and grid files,
  // leaving the wall file as the only difference.
  ControlCase c;
  c.solve = "T T T T";
  c.tInit = "1.0";
  c.maxOuter = 40;
  c.printFinal = true;
  const std::string grid = uniformGrid(12, 7, 6.0, 1.0);
  for (const TempDir* d : {&a, &b}) {
    d->write("DCPIPEC", c.text());
    d->write("GRID.INP", grid);
  }
  // An empty `wallsA` must leave the file out altogether; writing an empty one would be a
  // different input. `b` gets its file in either case.
  if (!wallsA.empty()) a.write("WALLS.INP", wallsA);
  b.write("WALLS.INP", wallsB);
  const RunResult ra = runProgram(a.path(), {});
  const RunResult rb = runProgram(b.path(), {});
  // A fatal check leaves only this helper, not the test that called it, so the caller's own
  // listing checks still run after a failure here.
  ASSERT_EQ(ra.exitStatus, 0) << ra.err;
  ASSERT_EQ(rb.exitStatus, 0) << rb.err;
  // The listing is not compared here, since a wall file adds lines to it; each caller checks those
  // differences itself from the folders, which is why they are passed in.
  EXPECT_EQ(rb.out, ra.out);
  EXPECT_EQ(rb.err, ra.err);
  for (const char* file : {"OUTPUTC.PLT", "OUTRESC.TXT"})
    EXPECT_EQ(b.read(file), a.read(file)) << file;
}

// A wall file that states the walls as they are without it (south kind 0,
// north kind 3) leaves every byte of a heated run as it is, apart from the
// listing lines the file adds: its two header lines and the heat flows of
// the two walls.
TEST(RunDriver, WallFileOfTheDefaultWallsAddsOnlyItsListingLines) {
  TempDir plain, walled;
  expectTheSameRunWithWallFiles(plain, "", walled, "0 0 0 0 0\n3 0 0 0 0\n");

  // These are beginnings of records, in the order in which they must appear. The south wall's heat
  // flow is left without its value, which depends on the solution, while an adiabatic wall's must
  // be zero.
  const std::vector<std::string> added = {
      "           SOUTH WALL       :  ISOTHERMAL AT ITS BOUNDARY NODE TEMPERATURES",
      "           NORTH WALL       :  ADIABATIC",
      "   HEAT FLUX THROUGH SOUTH WALL:", "   HEAT FLUX THROUGH NORTH WALL:   0.000000E+00"};
  std::vector<std::string> kept;
  std::size_t found = 0;
  for (const std::string& rec : splitRecords(walled.read("OUTC.TXT"))) {
    // Only the next expected line is looked for, so each is taken out once and in order; the index
    // check comes first so that nothing is read past the end once all are found. An added line
    // that is out of place lands in `kept` and fails the last comparison.
    if (found < added.size() && rec.rfind(added[found], 0) == 0) {
      ++found;
    } else {
      kept.push_back(rec);
    }
  }
  EXPECT_EQ(found, added.size());
  EXPECT_EQ(kept, splitRecords(plain.read("OUTC.TXT")));
}

// A wall of stretches acts on each cell as one record of the cell's kind
// would: an insulated stretch and a heated one give the run of the record
// heated over the same range, and only the listing header differs, naming
// the stretches.
TEST(RunDriver, WallOfStretchesRunsAsTheRecordOfTheSameCells) {
  // The record file heats the north wall with flux 0.5 from x = 2 to 4. The other file splits that
  // wall in two: insulated from 0 to 2, then heated from 2 to 4 with a single station of value 0.5
  // at x = 3, which amounts to the same constant flux.
  TempDir record, stretches;
  expectTheSameRunWithWallFiles(record, "3 0 0 0 0\n2 0.5 2 4 0\n", stretches,
                                "3 0 0 0 0\n4 0 0 0 2\n3 0 0 2 0\n2 0.5 2 4 1\n3 0.5\n");

  const std::vector<std::string> header = {
      "           NORTH WALL       :  IN STRETCHES          2",
      "           STRETCH 1        :  ADIABATIC",
      "                              FOR X FROM   0.000000E+00 TO       2.000000",
      "           STRETCH 2        :  HEAT FLUX AT STATIONS",
      "                              FOR X FROM       2.000000 TO       4.000000",
      "                              X =       3.000000 VALUE =   5.000000E-01"};
  // The helper leaves the files in both folders, so the listing can be read after the runs.
  const std::vector<std::string> listing = splitRecords(stretches.read("OUTC.TXT"));
  const auto first = std::find(listing.begin(), listing.end(), header.front());
  ASSERT_NE(first, listing.end());
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(header.size())),
            header);
}

struct RefusalCase {
  const char* name;
  ControlCase control;
  std::string grid;
  std::string line;        // the expected standard error
  // Last and with a default, so that the cases about the control or grid file can leave it out of
  // their braces.
  std::string walls = {};  // the wall file, none when empty
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of a
// dump of the structure.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Every case starts from the quiet case and spoils one input, so that the expected line can only
// come from that. The names become test names and must be unique and made of letters, digits or
// underscores.
std::vector<RefusalCase> refusalCases() {
  std::vector<RefusalCase> cases;
  const std::string grid = uniformGrid(5, 4, 3.0, 1.0);
  {
    ControlCase c = quietCase();
    // Two equal neighbours are enough for a refusal: the lines must increase strictly, and x(3) =
    // x(2) = 0.5 does not.
    cases.push_back({"GridLinesNotIncreasing", c, "1\n1\n5\n4\n1\n0 0.5 0.5 1 1\n0 0.5 1 1\n",
                     "ductflow: GRID.INP: grid lines in x must increase (x(3) = 0.5 after x(2) = "
                     "0.5)\n"});
  }
  {
    ControlCase c = quietCase();
    // The quiet case's monitoring node (3, 2) is outside this 2 x 4 grid too, yet the grid's own
    // refusal is expected: the grid is checked before the control values are held against it.
    cases.push_back({"TooFewNodes", c, "1\n1\n2\n4\n1\n0 1\n0 0.5 1 1\n",
                     "ductflow: GRID.INP: the grid needs at least 3 nodes in each direction (ni = "
                     "2, nj = 4)\n"});
  }
  {
    ControlCase c = quietCase();
    c.monI = 6;
    cases.push_back({"MonitorOutside", c, grid,
                     "ductflow: DCPIPEC: monitoring node (6, 2) lies outside the 5 x 4 grid\n"});
  }
  {
    ControlCase c = quietCase();
    // Nodes are counted from 1, so 0 is just outside the grid.
    c.refJ = 0;
    cases.push_back(
        {"ReferenceOutside", c, grid,
         "ductflow: DCPIPEC: pressure reference node (2, 0) lies outside the 5 x 4 grid\n"});
  }
  {
    ControlCase c = quietCase();
    // The output interval is only demanded of unsteady runs, so this flag is part of the case; the
    // same goes for the zero time step below.
    c.unsteady = true;
    c.outputEvery = 0;
    cases.push_back({"OutputEveryZero", c, grid,
                     "ductflow: DCPIPEC: an unsteady run needs an output interval of at least 1 "
                     "(got 0)\n"});
  }
  {
    ControlCase c = quietCase();
    c.unsteady = true;
    c.dt = "0.0";
    cases.push_back({"ZeroTimeStep", c, grid,
                     "ductflow: DCPIPEC: an unsteady run needs a time step size other than 0\n"});
  }
  {
    ControlCase c = quietCase();
    // A zero Prandtl number matters only when the temperature is solved, which the quiet case does
    // not do.
    c.solve = "F F F T";
    c.prandtl = "0.0";
    cases.push_back(
        {"ZeroPrandtl", c, grid,
         "ductflow: DCPIPEC: the temperature equation needs a Prandtl number other than 0\n"});
  }
  {
    ControlCase c = quietCase();
    c.solve = "F F T F";
    cases.push_back({"PressureWithoutMomentum", c, grid,
                     "ductflow: DCPIPEC: the pressure correction needs the momentum equations (P "
                     "is solved, U is not)\n"});
  }
  {
    ControlCase c = quietCase();
    c.solve = "T T T F";
    // Order U, V, P, T: the second factor, that of V, is zero, and V is among the equations
    // solved.
    c.relax = "0.8 0.0 0.2 1.0";
    cases.push_back({"ZeroRelaxationOfV", c, grid,
                     "ductflow: DCPIPEC: the under-relaxation factor of V must not be 0 when it "
                     "is solved\n"});
  }
  // The wall file, read after the grid (the axis is known from it).
  const struct {
    const char* name;
    bool axisymmetric;
    // The south wall comes first, then the north. A wall's line is its kind, value, start and end
    // in x, and number of stations: "1 0.5 2 1.5 0" asks for kind 1 with value 0.5 from x = 2 to
    // 1.5 without stations. With kind 4 the last number counts the stretches, which follow one to
    // a line, each with its own stations behind it.
    const char* walls;
    // Without the program and file name in front and the line end behind, which the loop below
    // adds to every row.
    const char* line;
  } wallRows[] = {
      {"WallKindUnknown", false, "5 0 0 1 0\n3 0 0 0 0\n",
       "south wall: unknown kind 5 (0 as without the file, 1 temperature, 2 heat flux, 3 "
       "adiabatic, 4 stretches)"},
      {"NorthWallKindUnknown", false, "0 0 0 0 0\n-1 0 0 0 0\n",
       "north wall: unknown kind -1 (0 as without the file, 1 temperature, 2 heat flux, 3 "
       "adiabatic, 4 stretches)"},
      // A wall of stretches: kind 4 and their number, a stretch to a line.
      {"WallOfNoStretches", false, "4 0 0 0 0\n3 0 0 0 0\n",
       "south wall: the number of stretches must lie between 1 and 100000 (got 0)"},
      {"WallStretchOfStretches", false, "3 0 0 0 0\n4 0 0 0 1\n4 0 0 0 1\n",
       "north wall, stretch 1 (line 3): unknown kind 4 for a stretch (0 as without the file, 1 "
       "temperature, 2 heat flux, 3 adiabatic)"},
      {"WallStretchRangeReversed", false, "4 0 0 0 1\n2 1 2 1 0\n3 0 0 0 0\n",
       "south wall, stretch 1 (line 2): the heated range starts at x = 2 beyond its end x = 1"},
      {"WallStretchesOverlap", false, "4 0 0 0 2\n1 1 0 2 0\n2 1 1.5 3 0\n3 0 0 0 0\n",
       "south wall, stretch 2 (line 3): stretch 2 from x = 1.5 to 3 overlaps stretch 1 from x = 0 "
       "to 2 (line 2)"},
      {"WallStretchesOutOfOrder", false, "3 0 0 0 0\n4 0 0 0 2\n1 1 2 3 1\n2.5 1\n2 1 0 1 0\n",
       "north wall, stretch 2 (line 5): stretch 2 from x = 0 to 1 lies before stretch 1 from x = 2 "
       "to 3 (line 3); the stretches follow one another along x"},
      {"WallStretchesShareACellCentre", false, "4 0 0 0 2\n1 1 0 1.5 0\n2 1 1.5 3 0\n3 0 0 0 0\n",
       "south wall, stretch 2 (line 3): the cell centre at x = 1.5 lies in stretch 1 as well, "
       "where "
       "the two meet"},
      {"WallStretchHeatFluxOnTheAxis", true, "4 0 0 0 2\n3 0 0 1 0\n2 1 1 3 0\n1 0 0 3 0\n",
       "south wall, stretch 2 (line 3): the south boundary is the axis (r = 0) and takes kind 0 or "
       "3 only (got 2)"},
      {"WallRangeReversed", false, "1 0.5 2 1.5 0\n3 0 0 0 0\n",
       "south wall: the heated range starts at x = 2 beyond its end x = 1.5"},
      {"WallStationsNegative", false, "0 0 0 0 0\n2 1 0 3 -1\n",
       "north wall: the number of stations must lie between 0 and 100000 (got -1)"},
      {"WallStationsAbsurd", false, "2 1 0 3 2000000000\n3 0 0 0 0\n",
       "south wall: the number of stations must lie between 0 and 100000 (got 2000000000)"},
      {"WallStationsNotIncreasing", false, "1 0 0 3 3\n0 1\n2 0\n2 1\n3 0 0 0 0\n",
       "south wall: station x must increase (station 3 at x = 2 after x = 2)"},
      {"WallTemperatureOnTheAxis", true, "1 0 0 3 0\n1 0 0 3 0\n",
       "south wall: the south boundary is the axis (r = 0) and takes kind 0 or 3 only (got 1)"},
      {"WallHeatFluxOnTheAxis", true, "2 1 0 3 0\n1 0 0 3 0\n",
       "south wall: the south boundary is the axis (r = 0) and takes kind 0 or 3 only (got 2)"},
  };
  for (const auto& row : wallRows) {
    // The quiet case does not solve the temperature, so these rows also show that a wall file is
    // checked even when its values would not be used.
    ControlCase c = quietCase();
    c.axisymmetric = row.axisymmetric;
    cases.push_back(
        {row.name, c, grid, std::string("ductflow: WALLS.INP: ") + row.line + "\n", row.walls});
  }
  return cases;
}

class RunDriverRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RunDriverRefusal, RefusesWithOneLineAndStatus1) {
  const RefusalCase& rc = GetParam();
  TempDir dir;
  dir.write("DCPIPEC", rc.control.text());
  dir.write("GRID.INP", rc.grid);
  // Control and grid cases run without a wall file at all.
  if (!rc.walls.empty()) dir.write("WALLS.INP", rc.walls);
  const RunResult r = runProgram(dir.path(), {});
  EXPECT_EQ(r.exitStatus, 1);
  // The whole of standard error is compared, so a second message or a missing line end fails as
  // well.
  EXPECT_EQ(r.err, rc.line);
  // Every channel was closed as at an error stop: the new restart file ends.
  EXPECT_EQ(dir.read("OUTRESC.TXT"), "K\x82");
}

// Names each test after its case instead of its position in the list, so that adding a case does
// not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, RunDriverRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ductflow::testing
