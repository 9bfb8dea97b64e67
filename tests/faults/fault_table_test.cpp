// Purpose: the real program under faults, one case per row of one table:
// full devices, a file system that fills, directories and read-only files
// where the run's files belong, signals at points the test chooses, a
// console whose reader goes away, closed standard descriptors, too little
// memory, and the names and control values the run refuses.
//
// Every case runs in a folder of its own that already holds the results of
// an earlier run (its restart record and plot file). It checks the exit
// status, the lines on standard error, and that every file the run leaves is
// whole (a listing of whole lines, a plot file of whole blocks, binary files
// that read back to their end mark) or, where the case says so, the earlier
// one untouched; no half-written replacement may be left behind.
//
// Signals are sent at known points through the program's test hook
// DUCTFLOW_TEST_STOP_AT: the program stops itself (SIGSTOP) at the points
// named; the test waits for the stop, sends the case's signals, and lets it
// continue (SIGCONT), so the signals are delivered exactly there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/binary_file.h"
#include "support/cases.h"
#include "support/run_program.h"

namespace ductflow::testing {
namespace {

namespace fs = std::filesystem;

// ---- the small fixture ------------------------------------------------------

// A steady channel that converges in about 60 outer iterations, and an
// unsteady start-up of six steps with results at steps 3 and 6 (three of its
// steps end at the iteration limit).
ControlCase steadyCase() {
  ControlCase c;
  c.title = "FAULT CASE STEADY";
  c.printFinal = true;
  return c;
}

ControlCase unsteadyCase() {
  ControlCase c;
  c.title = "FAULT CASE UNSTEADY";
  c.unsteady = c.writeUnsteady = true;
  c.uInit = "0.0";
  c.numTimeSteps = 6;
  c.outputEvery = 3;
  c.dt = "0.5";
  c.timeBlend = "1.0";
  c.maxOuter = 30;
  c.convergenceLimit = "1.0E-4";
  c.unsteadyFileName = "STEP.RES";
  return c;
}

constexpr int kNi = 14, kNj = 9;
const std::string& grid() {
  static const std::string g = uniformGrid(kNi, kNj, 10.0, 1.0);
  return g;
}

// The files an uninterrupted run of `c` leaves: the earlier results placed
// in every case's folder, and the answer a continued run must reach.
const std::map<std::string, std::string>& referenceRun(bool unsteady) {
  static std::map<std::string, std::string> runs[2];
  std::map<std::string, std::string>& r = runs[unsteady ? 1 : 0];
  if (r.empty()) {
    TempDir dir;
    dir.write("DCPIPEC", (unsteady ? unsteadyCase() : steadyCase()).text());
    dir.write("GRID.INP", grid());
    runProgram(dir.path(), {});
    for (const char* name : {"OUTRESC.TXT", "OUTPUTC.PLT", "OUTC.TXT", "STEP.RES"})
      if (dir.exists(name)) r[name] = dir.read(name);
  }
  return r;
}

// ---- the table ------------------------------------------------------------------

enum class Launch {
  Plain,              // standard streams to files
  Signals,            // stop points of the test hook, signals sent at each
  ConsoleReaderGone,  // console a pipe, closed by its reader at the first stop point
  DescriptorsClosed,  // 0, 1 and 2 closed when the program starts
  Unprivileged,       // as an unprivileged user (the tests may run as root)
  SmallFileSystem,    // in a tmpfs with one page left free
  MemoryLimit,        // address space limited to 300 MB
  PipedInput,         // the file `pipe` a FIFO fed by the test (see FaultCase)
  PipedOutput,        // the file `pipe` a FIFO of one page that the test never reads
};

struct FaultCase {
  std::string name;
  bool unsteady = false;
  // Changes the control case, then the folder (after inputs and earlier
  // results are in place).
  std::function<void(ControlCase&)> control = [](ControlCase&) {};
  std::function<void(const fs::path&)> prepare = [](const fs::path&) {};
  Launch launch = Launch::Plain;
  std::string stopAt;                     // DUCTFLOW_TEST_STOP_AT
  std::vector<std::vector<int>> signals;  // sent at each stop, in order
  // Looks at the folder while the program stands at its first stop.
  std::function<void(const fs::path&)> atStop = [](const fs::path&) {};
  int status = 0;
  std::string err;                  // the whole of standard error, if not empty
  std::vector<std::string> errHas;  // else: parts it must contain
  std::vector<std::string> kept;    // files that must hold the earlier results
  bool continues = false;           // a run continued from the restart ends as the reference
  int continueSteps = 0;            // its number of time steps (unsteady)
  std::vector<std::string> args;    // command-line arguments
  std::string input;                // standard input (the console's answers)
  std::vector<std::string> absent;  // files that must not be there afterwards
  std::vector<std::string> hidden;  // hidden files that must still be there afterwards
  // PipedInput: the FIFO `pipe` is fed these bytes; with `pipeCloses` its
  // writer then closes it, else the test sends `signals[0]` once the program
  // has read them, and the rest 0.5 s later. PipedOutput: the signals are
  // sent once the pipe is full.
  std::string pipe, pipeBytes;
  bool pipeCloses = false;
};

// A test name may not hold dots: those of file names become '_'.
FaultCase named(std::string name, bool unsteady = false) {
  FaultCase c;
  std::replace(name.begin(), name.end(), '.', '_');
  c.name = std::move(name);
  c.unsteady = unsteady;
  return c;
}

std::string fileLine(const std::string& name, const std::string& what) {
  return "ductflow: " + name + ": " + what + "\n";
}

std::string report(const std::string& number, const std::string& statement, const std::string& file,
                   const std::string& message) {
  return "\r\nrun-time error " + number + ": " + statement + "(" + file + ")\r\n- " + message +
         "\r\n";
}

void link(const fs::path& dir, const std::string& name, const std::string& to) {
  fs::remove(dir / name);
  fs::create_symlink(to, dir / name);
}

void fifo(const fs::path& dir, const std::string& name) {
  fs::remove(dir / name);
  ASSERT_EQ(::mkfifo((dir / name).c_str(), 0666), 0);
}

// A case whose file `file` is a FIFO that the test feeds with `bytes` or
// blocks.
FaultCase piped(std::string name, Launch launch, const std::string& file, std::string bytes = "") {
  FaultCase c = named(std::move(name));
  c.launch = launch;
  c.prepare = [file](const fs::path& d) { fifo(d, file); };
  c.pipe = file;
  c.pipeBytes = std::move(bytes);
  return c;
}

void directory(const fs::path& dir, const std::string& name) {
  fs::remove(dir / name);
  fs::create_directory(dir / name);
}

// A restart record whose step number is `step`.
void restartAtStep(const fs::path& dir, int step) {
  std::string rec = referenceRun(false).at("OUTRESC.TXT");
  // File mark, length byte of the first segment, then the step number.
  for (int k = 0; k < 4; ++k)
    rec[static_cast<std::size_t>(2 + k)] =
        static_cast<char>((static_cast<unsigned>(step) >> (8 * k)) & 0xFF);
  writeFile(dir / "OUTRESC.TXT", rec);
}

const std::string kFull = "No space left on device";
// The end of the interrupt line when the results file holds records.
const std::string kKeepResults =
    "; to keep the records in STEP.RES, give the continued run another results file name (the "
    "control file's last line)\n";

std::vector<FaultCase> faultCases() {
  std::vector<FaultCase> cases;
  auto add = [&](FaultCase c) { cases.push_back(std::move(c)); };

  // ---- full devices and directories -------------------------------------------
  {
    FaultCase c = named("ListingLinkedToDevFull");
    c.prepare = [](const fs::path& d) { link(d, "OUTC.TXT", "/dev/full"); };
    c.status = 1;
    c.errHas = {report("F6422", "WRITE", "OUTC.TXT", "no space left on the device"),
                fileLine("OUTC.TXT", "could not be completed (" + kFull + ")")};
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  {
    FaultCase c = named("RestartLinkedToDevFull");
    c.prepare = [](const fs::path& d) { link(d, "OUTRESC.TXT", "/dev/full"); };
    c.status = 1;
    c.err = report("F6422", "WRITE", "OUTRESC.TXT", "no space left on the device") +
            fileLine("OUTRESC.TXT", "could not be completed (" + kFull + ")");
    add(c);
  }
  {
    FaultCase c = named("PlotLinkedToDevFull", true);
    c.prepare = [](const fs::path& d) { link(d, "OUTPUTC.PLT", "/dev/full"); };
    c.status = 1;
    c.err = report("F6422", "WRITE", "OUTPUTC.PLT", "no space left on the device") +
            fileLine("OUTPUTC.PLT", "could not be completed (" + kFull + ")");
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  {
    FaultCase c = named("ResultsLinkedToDevFull", true);
    c.prepare = [](const fs::path& d) { link(d, "STEP.RES", "/dev/full"); };
    c.status = 1;
    c.errHas = {"run-time error F6422: ",
                fileLine("STEP.RES", "could not be completed (" + kFull + ")")};
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  for (const char* name : {"OUTC.TXT", "OUTRESC.TXT", "OUTPUTC.PLT"}) {
    FaultCase c = named(std::string("DirectoryInPlaceOf_") + name);
    const std::string file = name;
    c.prepare = [file](const fs::path& d) { directory(d, file); };
    c.status = 1;
    c.err = report("F6414", "OPEN", file, "access to the file is refused (Is a directory)");
    if (file != "OUTRESC.TXT") c.kept = {"OUTRESC.TXT"};
    if (file != "OUTPUTC.PLT") c.kept.push_back("OUTPUTC.PLT");
    add(c);
  }
  {
    FaultCase c = named("SmallFileSystemFills");
    c.launch = Launch::SmallFileSystem;
    c.status = 1;
    c.errHas = {"\r\nrun-time error F6422: WRITE(",
                fileLine("OUTC.TXT", "could not be completed (" + kFull + ")"),
                fileLine("OUTPUTC.PLT", "not replaced, the previous file is kept (" + kFull + ")")};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  for (const char* name : {"OUTC.TXT", "OUTRESC.TXT"}) {
    FaultCase c = named(std::string("ReadOnlyOfAnotherUser_") + name);
    const std::string file = name;
    c.launch = Launch::Unprivileged;
    c.prepare = [file](const fs::path& d) {
      if (!fs::exists(d / file)) writeFile(d / file, "EARLIER LISTING\r\n");
      ::chmod((d / file).c_str(), 0444);
    };
    c.status = 1;
    c.err = report("F6414", "OPEN", file, "access to the file is refused (Permission denied)");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }

  // ---- signals ----------------------------------------------------------------------
  // One signal at a stop point; the run is then continued with the steps
  // that remain (unsteady) and must end as the uninterrupted run.
  const struct {
    const char* caseName;
    bool unsteady;
    const char* stopAt;
    int signal;
    std::string err;
    int continueSteps;
    const char* listingTo = nullptr;  // the listing a link to this device
  } interrupted[] = {
      {"SigintInASteadyRun", false, "1:10", SIGINT,
       "ductflow: interrupted by SIGINT at time step 1, outer iteration 10; restart record "
       "written\n",
       0},
      // Written out to a device after the signal, the listing keeps the run
      // from no part of its stop: only a wait on a device ends it at once.
      {"SigintWithTheListingOnTheNullDevice", false, "1:10", SIGINT,
       "ductflow: interrupted by SIGINT at time step 1, outer iteration 10; restart record "
       "written\n",
       0, "/dev/null"},
      // Steps 3 to 6 again; no results record was written yet.
      {"SigtermInAnUnsteadyStep", true, "3:4", SIGTERM,
       "ductflow: interrupted by SIGTERM at time step 3, outer iteration 4; restart record "
       "written\n",
       4},
      {"SighupBetweenTimeSteps", true, "5:0", SIGHUP,
       "ductflow: interrupted by SIGHUP before time step 5; restart record written" + kKeepResults,
       2},
      // Within a step after an output step: the results file holds a record.
      {"SigtermInAStepAfterAnOutputStep", true, "4:2", SIGTERM,
       "ductflow: interrupted by SIGTERM at time step 4, outer iteration 2; restart record "
       "written" +
           kKeepResults,
       3},
  };
  for (const auto& i : interrupted) {
    FaultCase c = named(i.caseName, i.unsteady);
    c.launch = Launch::Signals;
    c.stopAt = i.stopAt;
    c.signals = {{i.signal}};
    c.status = 128 + i.signal;
    c.err = i.err;
    // A steady run interrupted in its only step writes no plot block.
    if (!i.unsteady) c.kept = {"OUTPUTC.PLT"};
    c.continues = true;
    c.continueSteps = i.continueSteps;
    if (i.listingTo != nullptr) {
      const std::string device = i.listingTo;
      c.prepare = [device](const fs::path& d) { link(d, "OUTC.TXT", device); };
    }
    add(c);
  }
  {
    FaultCase c = named("SecondSignalEndsAtOnce", true);
    c.launch = Launch::Signals;
    c.stopAt = "4:2";
    c.signals = {{SIGINT, SIGTERM}};  // delivered in this order, the lower number first
    c.status = 128 + SIGTERM;
    c.err =
        "ductflow: interrupted by SIGINT at time step 4, outer iteration 2, ended at once by "
        "SIGTERM; restart record not written\n";
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  {
    FaultCase c = named("SecondSignalWhileTheRestartIsWritten", true);
    c.launch = Launch::Signals;
    c.stopAt = "2:3,restart";
    c.signals = {{SIGTERM}, {SIGINT}};
    c.status = 128 + SIGINT;
    c.err =
        "ductflow: interrupted by SIGTERM at time step 2, outer iteration 3, ended at once by "
        "SIGINT; restart record not written\n" +
        fileLine("OUTRESC.TXT", "not replaced, the previous file is kept");
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  {
    FaultCase c = named("ConsoleReaderGone");
    c.launch = Launch::ConsoleReaderGone;
    c.stopAt = "1:5";
    c.status = 128 + SIGPIPE;
    c.err =
        "ductflow: interrupted by SIGPIPE at time step 1, outer iteration 5; restart record "
        "written\n";
    c.continues = true;
    add(c);
  }
  {
    // The listing can be followed while the run goes on: at the start of
    // step 3 the file holds steps 1 and 2, ending with a whole line.
    FaultCase c = named("ListingReachesItsFileAtEveryStepEnd", true);
    c.launch = Launch::Signals;
    c.stopAt = "3:0";
    c.atStop = [](const fs::path& d) {
      const std::string listing = readFile(d / "OUTC.TXT");
      int steps = 0;
      for (const std::string& rec : splitRecords(listing))
        if (rec.find(" TIME = ") != std::string::npos) ++steps;
      EXPECT_EQ(steps, 2) << listing;
      ASSERT_GE(listing.size(), 2u);
      EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n");
    };
    c.err =
        "ductflow: not converged: 3 of 6 time steps ended at the limit of 30 outer "
        "iterations\n";
    add(c);
  }
  {
    // Inputs are read to their end, also from a pipe.
    FaultCase c = piped("GridFromAPipe", Launch::PipedInput, "GRID.INP", grid());
    c.pipeCloses = true;
    add(c);
  }
  {
    // A pipe that sends part of the grid and closes: its end is seen.
    FaultCase c =
        piped("GridFromAPipeThatEndsEarly", Launch::PipedInput, "GRID.INP", grid().substr(0, 100));
    c.pipeCloses = true;
    c.status = 1;
    c.errHas = {"\r\nrun-time error F6501: READ(GRID.INP)\r\n- end of file encountered"};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    // A pipe that sends part of the grid and then nothing: the run waits
    // on it, and a signal ends the run at once.
    FaultCase c =
        piped("GridFromAPipeThatNeverEnds", Launch::PipedInput, "GRID.INP", grid().substr(0, 100));
    c.signals = {{SIGTERM}, {SIGTERM}};
    c.status = 128 + SIGTERM;
    c.err =
        "ductflow: interrupted by SIGTERM during set-up while waiting on GRID.INP, ended at once; "
        "restart record not written\n";
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    // The listing a pipe whose reader reads nothing: the run waits in the
    // middle of writing it out, and the signals end it there.
    FaultCase c = piped("ListingToAPipeNobodyReads", Launch::PipedOutput, "OUTC.TXT");
    c.signals = {{SIGTERM}, {SIGINT}};
    c.status = 128 + SIGTERM;
    c.errHas = {"ductflow: interrupted by SIGTERM at time step 1",
                " while waiting on OUTC.TXT, ended at once; restart record not written\n"};
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  {
    FaultCase c = named("StandardDescriptorsClosed");
    c.launch = Launch::DescriptorsClosed;
    c.status = 0;
    add(c);
  }
  {
    FaultCase c = named("TooLittleMemoryForTheGrid");
    c.launch = Launch::MemoryLimit;
    c.prepare = [](const fs::path& d) { writeFile(d / "GRID.INP", "1\n1\n2000\n2000\n1\n"); };
    c.status = 1;
    c.errHas = {"ductflow: GRID.INP: not enough memory for the 2000 x 2000 grid: its arrays need "};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }

  // ---- bounded reading ----------------------------------------------------------------
  {
    FaultCase c = named("WallFileLinkedToDevZero");
    c.launch = Launch::MemoryLimit;
    c.prepare = [](const fs::path& d) { link(d, "WALLS.INP", "/dev/zero"); };
    c.status = 1;
    c.err = fileLine("WALLS.INP",
                     "line 1 has more than 1048576 characters, the most one line may have");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("GridLineTooLong");
    c.prepare = [](const fs::path& d) {
      const std::string& g = grid();
      writeFile(d / "GRID.INP", "1" + std::string(std::size_t{1} << 21, ' ') + g.substr(1));
    };
    c.status = 1;
    c.err =
        fileLine("GRID.INP", "line 1 has more than 1048576 characters, the most one line may have");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("ValueOfTooManyDigits");
    c.control = [](ControlCase& k) { k.convergenceLimit = "1" + std::string(5000, '0') + "E-40"; };
    c.status = 1;
    c.errHas = {"ductflow: DCPIPEC: record ",
                ": the value has more than 4096 characters, the most one value may have\n"};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }

  // ---- names and folders -----------------------------------------------------------------
  for (const char* input : {"DCPIPEC", "GRID.INP"}) {
    // Run outside a case folder, nothing is created.
    FaultCase c = named(std::string("No_") + input);
    const std::string file = input;
    c.prepare = [file](const fs::path& d) { fs::remove(d / file); };
    c.status = 1;
    c.err = fileLine(
        file, "no such file in this folder (run ductflow in a case folder; ductflow --help)");
    c.absent = {file, "OUTC.TXT"};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("EmptyControlFile");
    c.prepare = [](const fs::path& d) { writeFile(d / "DCPIPEC", ""); };
    c.status = 1;
    c.errHas = {"\r\nrun-time error F6501: READ(DCPIPEC)\r\n"};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  const struct {
    const char* caseName;
    const char* file;
    bool unsteady;
  } dangling[] = {{"ListingADanglingLink", "OUTC.TXT", false},
                  {"ResultsADanglingLink", "STEP.RES", true},
                  {"GridADanglingLink", "GRID.INP", false}};
  for (const auto& g : dangling) {
    const std::string file = g.file;
    FaultCase c = named(g.caseName, g.unsteady);
    c.prepare = [file](const fs::path& d) { link(d, file, "MISSING"); };
    c.status = 1;
    c.err = fileLine(file,
                     "is a link to MISSING, which does not exist (a dangling link: remove it, or "
                     "create the file it leads to)");
    // An input's link is refused before any file is created.
    c.absent = {"MISSING"};
    if (file == "GRID.INP") c.absent.emplace_back("OUTC.TXT");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    // New files of replacements that killed runs left: those of the run's
    // own files that no one holds go; the rest stay.
    FaultCase c = named("StaleReplacementFilesRemoved");
    c.prepare = [](const fs::path& d) {
      for (const char* name : {".OUTPUTC.PLT.abc123", ".OUTRESC.TXT.Zz9Zz9", ".OUTPUTC.PLT.held01",
                               ".OTHER.TXT.abc123", ".OUTPUTC.PLT.abc12"})
        writeFile(d / name, "LEFT BEHIND");
      // Held by a running program: this test, until its end.
      const int held = ::open((d / ".OUTPUTC.PLT.held01").c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(held, LOCK_EX), 0);
    };
    c.absent = {".OUTPUTC.PLT.abc123", ".OUTRESC.TXT.Zz9Zz9"};
    c.hidden = {".OUTPUTC.PLT.held01", ".OTHER.TXT.abc123", ".OUTPUTC.PLT.abc12"};
    add(c);
  }
  {
    // A fresh case: no plot file before, none after.
    FaultCase c = named("SmallFileSystemFillsInAFreshCase");
    c.launch = Launch::SmallFileSystem;
    c.prepare = [](const fs::path& d) { fs::remove(d / "OUTPUTC.PLT"); };
    c.status = 1;
    c.errHas = {
        "\r\nrun-time error F6422: WRITE(",
        fileLine("OUTPUTC.PLT", "not written, and no file is left in its place (" + kFull + ")")};
    c.absent = {"OUTPUTC.PLT"};
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }

  // ---- how runs end ------------------------------------------------------------------
  {
    FaultCase c = named("Diverges");
    c.control = [](ControlCase& k) { k.divergenceLimit = "1.0E-30"; };
    c.status = 2;
    c.errHas = {"ductflow: diverged at time step 1, outer iteration 1: largest residual ",
                " above the limit 1.0E-30\n"};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("SteadyRunAtItsIterationLimit");
    c.control = [](ControlCase& k) { k.maxOuter = 20; };
    c.errHas = {"ductflow: not converged: 20 outer iterations, largest residual ",
                " above the limit 1.0E-05\n"};
    add(c);
  }
  {
    FaultCase c = named("UnsteadyStepsAtTheirIterationLimit", true);
    c.err =
        "ductflow: not converged: 3 of 6 time steps ended at the limit of 30 outer "
        "iterations\n";
    add(c);
  }

  // ---- refused names and control values --------------------------------------------------
  const struct {
    const char* caseName;
    const char* resultsName;
    const char* runFile;
    bool noPlotYet;
  } ownFiles[] = {
      {"ResultsNamedAsTheControlFile", "DCPIPEC", "DCPIPEC", false},
      {"ResultsNamedAsTheListing", "OUTC.TXT", "OUTC.TXT", false},
      {"ResultsNamedAsTheGrid", "./GRID.INP", "GRID.INP", false},
      {"ResultsNamedAsTheRestart", "OUTRESC.TXT", "OUTRESC.TXT", false},
      {"ResultsNamedAsThePlot", "OUTPUTC.PLT", "OUTPUTC.PLT", false},
      {"ResultsLinkedToTheGrid", "LINK.RES", "GRID.INP", false},
      {"ResultsLinkedToAPlotNotYetWritten", "LINK.RES", "OUTPUTC.PLT", true},
  };
  {
    // The results name from the command line or the console gets the same
    // check as the name from the control file.
    FaultCase c = named("ResultsNamedOnTheCommandLineAsTheGrid", true);
    c.control = [](ControlCase& k) { k.unsteadyFileName = ""; };
    c.args = {"GRID.INP"};
    c.status = 1;
    c.err = fileLine("GRID.INP",
                     "the unsteady results file named on the command line is the run's own file "
                     "GRID.INP");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("ResultsNamedOnTheConsoleAsTheControlFile", true);
    c.control = [](ControlCase& k) { k.unsteadyFileName = ""; };
    c.input = "DCPIPEC\n";
    c.status = 1;
    c.err = fileLine(
        "DCPIPEC", "the unsteady results file named on the console is the run's own file DCPIPEC");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    // A steady run that writes results asks for their name at its first
    // output step.
    FaultCase c = named("SteadyResultsNamedOnTheConsoleAsALinkToTheListing");
    c.control = [](ControlCase& k) { k.writeUnsteady = true; };
    c.prepare = [](const fs::path& d) { link(d, "LINK.RES", "OUTC.TXT"); };
    c.input = "LINK.RES\n";
    c.status = 1;
    c.err =
        fileLine("LINK.RES",
                 "the unsteady results file named on the console is the run's own file OUTC.TXT");
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  // A results name that leads out of the case folder, from each source of
  // the name and through a link: refused, and nothing is made outside.
  const struct {
    const char* caseName;
    const char* fromControl;
    const char* argument;
    const char* console;
    const char* outside;
    const char* err;
  } outsideNames[] = {
      {"ResultsNamedOutsideTheFolder", "../OUT1.RES", "", "", "../OUT1.RES",
       "DCPIPEC: the unsteady results file ../OUT1.RES lies outside the case folder"},
      {"ResultsNamedOnTheCommandLineOutsideTheFolder", "", "../OUT2.RES", "", "../OUT2.RES",
       "../OUT2.RES: the unsteady results file named on the command line lies outside the case "
       "folder"},
      {"ResultsNamedOnTheConsoleOutsideTheFolder", "", "", "../OUT3.RES\n", "../OUT3.RES",
       "../OUT3.RES: the unsteady results file named on the console lies outside the case "
       "folder"},
      {"ResultsALinkOutOfTheFolder", "OUT.RES", "", "", "../OUT4.RES",
       "DCPIPEC: the unsteady results file OUT.RES lies outside the case folder"},
  };
  for (const auto& o : outsideNames) {
    FaultCase c = named(o.caseName, true);
    const std::string fromControl = o.fromControl;
    c.control = [fromControl](ControlCase& k) { k.unsteadyFileName = fromControl; };
    if (*o.argument != '\0') c.args = {o.argument};
    c.input = o.console;
    if (std::string(o.caseName) == "ResultsALinkOutOfTheFolder")
      c.prepare = [](const fs::path& d) { link(d, "OUT.RES", "../OUT4.RES"); };
    c.status = 1;
    c.err = std::string("ductflow: ") + o.err + "\n";
    c.absent = {o.outside};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  for (const auto& o : ownFiles) {
    FaultCase c = named(o.caseName, true);
    const std::string name = o.resultsName, target = o.runFile;
    const bool noPlotYet = o.noPlotYet;
    c.control = [name](ControlCase& k) { k.unsteadyFileName = name; };
    c.prepare = [target, noPlotYet](const fs::path& d) {
      link(d, "LINK.RES", target);
      if (noPlotYet) fs::remove(d / "OUTPUTC.PLT");
    };
    c.status = 1;
    c.err = fileLine("DCPIPEC",
                     "the unsteady results file " + name + " is the run's own file " + o.runFile);
    c.kept = {"OUTRESC.TXT"};
    add(c);
  }
  // Values the equations cannot run with: refused before anything is
  // replaced, in the control file or, where a wall file is given, in it.
  const auto solveT = [](ControlCase& k) { k.solve = "T T T T"; };
  // The duct runs from x = 0 to 10 in 12 cells.
  const std::string noCell =
      " holds no cell centre (the duct runs from x = 0 to 10, its cell centres from x = 0.4166667 "
      "to 9.583334)";
  const struct {
    const char* caseName;
    bool unsteady;
    std::function<void(ControlCase&)> control;
    std::string walls;  // the wall file, if any: the refusal names it
    std::string line;
  } refusedValues[] = {
      {"NoSweepForU", false, [](ControlCase& k) { k.innerSweeps = "0 5 20 5"; }, "",
       "the solver needs at least one sweep for U when it is solved (got 0)"},
      {"NegativeSweepsForP", false, [](ControlCase& k) { k.innerSweeps = "5 5 -1 5"; }, "",
       "the solver needs at least one sweep for P when it is solved (got -1)"},
      {"NegativeTimeStep", true, [](ControlCase& k) { k.dt = "-0.5"; }, "",
       "an unsteady run needs a positive time step size (got -0.5)"},
      {"NegativeViscosity", false, [](ControlCase& k) { k.viscosity = "-0.01"; }, "",
       "the viscosity (record 4) must be above 0 (got -0.01)"},
      {"ZeroDensity", false, [](ControlCase& k) { k.density = "0.0"; }, "",
       "the density (record 4) must be above 0 (got 0)"},
      {"NegativePrandtlNumber", false,
       [&](ControlCase& k) {
         solveT(k);
         k.prandtl = "-0.7";
       },
       "", "the Prandtl number (record 4) must not be negative (got -0.7)"},
      {"InitialVelocityTooLarge", false, [](ControlCase& k) { k.uInit = "1.0E30"; }, "",
       "uInit (record 5) must not exceed 1e+20 in size (got 1e+30)"},
      {"NegativeRelaxationOfU", false, [](ControlCase& k) { k.relax = "-0.5 0.8 0.2 1.0"; }, "",
       "the under-relaxation factor of U (record 8) must be above 0 when it is solved (got -0.5)"},
      {"ZeroRelaxationOfP", false, [](ControlCase& k) { k.relax = "0.8 0.8 0.0 1.0"; }, "",
       "the under-relaxation factor of P (record 8) must be above 0 when it is solved (got 0)"},
      {"WeightBeyondCentralDifferencing", false,
       [&](ControlCase& k) {
         solveT(k);
         k.blend = "1.0 1.0 1.0 1.5";
       },
       "",
       "the central-differencing weight of T (record 11) must lie from 0 to 1 when it is solved "
       "(got 1.5)"},
      {"NegativeTimeBlending", true, [](ControlCase& k) { k.timeBlend = "-0.5"; }, "",
       "the time blending (record 6) must lie from 0 to 1 in an unsteady run (got -0.5)"},
      {"SolverAlphaOfOne", false, [](ControlCase& k) { k.sipAlpha = "1.0"; }, "",
       "the solver parameter alpha (record 3) must lie below 1 (got 1)"},
      {"WallRangeBeyondTheOutlet", false, solveT, "1 1 20 30 0\n3 0 0 0 0\n",
       "south wall: the range from x = 20 to 30" + noCell},
      {"WallRangeBeforeTheInlet", false, solveT, "0 0 0 0 0\n2 1 -5 -1 0\n",
       "north wall: the range from x = -5 to -1" + noCell},
      {"WallRangeBetweenTwoCellCentres", false, solveT, "1 1 3 3 0\n3 0 0 0 0\n",
       "south wall: the range from x = 3 to 3" + noCell},
      {"WallTemperatureTooLarge", false, solveT, "1 1e38 0 1e6 0\n3 0 0 0 0\n",
       "south wall (line 1): the temperature must not exceed 1e+20 in size (got 1e+38)"},
      {"WallStationHeatFluxTooLarge", false, solveT, "3 0 0 0 0\n2 0 0 1e6 2\n1 5\n2 -1e25\n",
       "north wall (line 4): the heat flux of station 2 must not exceed 1e+20 in size (got "
       "-1e+25)"},
      {"WallStretchHoldsNoCellCentre", false, solveT,
       "4 0 0 0 2\n3 0 0 5 0\n1 1 20 30 0\n3 0 0 0 0\n",
       "south wall, stretch 2 (line 3): the range from x = 20 to 30" + noCell},
      {"WallStretchHeatFluxTooLarge", false, solveT,
       "3 0 0 0 0\n4 0 0 0 2\n3 0 0 5 0\n2 0 5 1e6 1\n6 1e30\n",
       "north wall, stretch 2 (line 5): the heat flux of station 1 must not exceed 1e+20 in size "
       "(got 1e+30)"},
  };
  for (const auto& v : refusedValues) {
    FaultCase c = named(v.caseName, v.unsteady);
    c.control = v.control;
    const std::string walls = v.walls;
    c.prepare = [walls](const fs::path& d) {
      if (!walls.empty()) writeFile(d / "WALLS.INP", walls);
    };
    c.status = 1;
    c.err = fileLine(walls.empty() ? "DCPIPEC" : "WALLS.INP", v.line);
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("AxisymmetricGridBelowTheAxis");
    c.control = [](ControlCase& k) { k.axisymmetric = true; };
    c.prepare = [](const fs::path& d) {
      writeFile(d / "GRID.INP", uniformGrid(kNi, kNj, 10.0, 0.5, 0.0, -0.5));
    };
    c.status = 1;
    c.err = fileLine("GRID.INP",
                     "y(1) = -0.5 lies below the axis: in an axisymmetric run y is the radius, 0 "
                     "or above");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("RestartAtTheLastStepNumber");
    c.control = [](ControlCase& k) { k.readRestart = true; };
    c.prepare = [](const fs::path& d) { restartAtStep(d, INT_MAX); };
    c.status = 1;
    c.err = fileLine("OUTRESC.TXT",
                     "restart record at time step 2147483647 cannot be continued: no later step "
                     "number exists");
    add(c);
  }
  {
    FaultCase c = named("StepsBeyondTheLastStepNumber");
    c.control = [](ControlCase& k) {
      k.readRestart = true;
      k.numTimeSteps = 10;
    };
    c.prepare = [](const fs::path& d) { restartAtStep(d, INT_MAX - 5); };
    c.status = 1;
    c.err = fileLine("DCPIPEC",
                     "10 time steps from step 2147483643 go past the largest step number "
                     "2147483647");
    add(c);
  }

  // ---- the settings file ---------------------------------------------------
  {
    // A pseudo time step so small that the relaxed central coefficients no
    // longer hold the equations: every residual would read 0 and the run end
    // "converged" with nothing solved.
    FaultCase c = named("PseudoTimeStepThatFreezesTheFields");
    c.prepare = [](const fs::path& d) {
      writeFile(d / "ductflow.toml", "[numerics]\npseudo_time_step = 1e-10\n");
    };
    c.status = 1;
    c.errHas = {
        "ductflow: ductflow.toml: line 2: numerics.pseudo_time_step: the pseudo time "
        "step 1.0E-10 relaxes the velocities of cell (",
        "by less than 2^-12, which single precision cannot carry; on this grid at this "
        "viscosity and density it must be at least "};
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  {
    FaultCase c = named("UnknownSettingRefusedBeforeAnyFileIsTouched");
    c.prepare = [](const fs::path& d) {
      writeFile(d / "ductflow.toml", "[numerics]\npressure_solver = \"multigrid\"\nthread = 2\n");
    };
    c.status = 1;
    c.err = fileLine("ductflow.toml",
                     "line 3: unknown key numerics.thread (pressure_solver, pressure_coupling, "
                     "pseudo_time_step, threads, append_results, stop, tolerance, on_stall)");
    c.kept = {"OUTRESC.TXT", "OUTPUTC.PLT"};
    add(c);
  }
  return cases;
}

// ---- running a case ---------------------------------------------------------------------

struct Outcome {
  int status = -1;  // exit status, -1 if the program did not exit
  std::string out, err;
  std::string skip;  // why the case could not be run here
};

[[noreturn]] void execProgram(const fs::path& dir, const fs::path& capture,
                              const std::vector<std::string>& args = {},
                              const char* exe = DUCTFLOW_EXE) {
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  const int out = ::open((capture / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int err = ::open((capture / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int in = ::open((capture / "stdin").c_str(), O_RDONLY);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  for (int fd : {in, out, err})
    if (fd > 2) ::close(fd);
  std::vector<char*> argv{const_cast<char*>(exe)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(exe, argv.data());
  ::_exit(127);
}

// The program as the unprivileged user can start it: the build tree may
// lie in a folder only its owner may enter (a clone in a home folder or
// under mktemp -d), so the program is copied into a folder of its own that
// everyone may enter.
class ReachableProgram {
 public:
  ReachableProgram() {
    ::chmod(dir_.path().c_str(), 0755);
    std::error_code ec;
    fs::copy_file(DUCTFLOW_EXE, path_, ec);
    ::chmod(path_.c_str(), 0755);
  }
  const char* path() const { return path_.c_str(); }

 private:
  TempDir dir_;
  std::string path_ = (dir_.path() / "ductflow").string();
};

// Why the unprivileged user (already become) cannot run the case here, or
// nothing: the temporary folders themselves may lie where it cannot enter.
std::string unreachable(const fs::path& dir, const fs::path& capture, const char* exe) {
  for (const fs::path& p : {dir, capture})
    if (::access(p.c_str(), W_OK | X_OK) != 0)
      return "the unprivileged user cannot enter " + p.string() + " (TMPDIR a private folder?)";
  if (::access(exe, X_OK) != 0) return std::string("the unprivileged user cannot start ") + exe;
  return "";
}

int statusOf(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// A case that hangs is a failure, not a hung test: the program is killed
// after a minute.
constexpr int kDeadlineTenths = 600;

// waitpid, given up at the deadline (the program is then killed).
bool waitOrKill(pid_t pid, int& wstatus, int options, int& tenthsLeft) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &wstatus, options | WNOHANG);
    if (got == pid) return true;
    if (got < 0) return false;
    if (--tenthsLeft < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      return false;
    }
    ::usleep(100000);
  }
}

int bytesIn(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The read end of the case's output FIFO, opened and made one page small
// before the program starts, so that the program finds it so.
int openOutputPipe(const FaultCase& c, const fs::path& dir) {
  if (c.launch != Launch::PipedOutput) return -1;
  const int fd = ::open((dir / c.pipe).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ::fcntl(fd, F_SETPIPE_SZ, 4096) < 0) ADD_FAILURE() << "no pipe of one page";
  return fd;
}

// Feeds or blocks the case's FIFO while the program runs (`outputFd` from
// openOutputPipe): returns the exit status, -1 if it had to be killed.
int runThroughPipe(pid_t pid, const FaultCase& c, const fs::path& dir, int outputFd) {
  int tenths = kDeadlineTenths;
  int wstatus = 0;
  const bool input = c.launch == Launch::PipedInput;
  // Opening a FIFO for writing waits for the other end: the program's
  // opening.
  const int fd = input ? ::open((dir / c.pipe).c_str(), O_WRONLY | O_CLOEXEC) : outputFd;
  if (fd < 0) return waitOrKill(pid, wstatus, 0, tenths) ? statusOf(wstatus) : -1;
  bool ready = false;
  if (input) {
    if (::write(fd, c.pipeBytes.data(), c.pipeBytes.size()) !=
        static_cast<ssize_t>(c.pipeBytes.size()))
      ADD_FAILURE() << "the pipe took less";
    if (c.pipeCloses) ::close(fd);
  }
  std::size_t sent = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) break;
    if (got < 0 || --tenths < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      wstatus = -1;
      break;
    }
    // Ready once the program has read all that was sent, or filled the pipe.
    if (!ready && !(input && c.pipeCloses)) {
      const int n = bytesIn(fd);
      ready = input ? n == 0 : n >= 4096;
    }
    if (ready && sent < c.signals.size()) {
      for (int sig : c.signals[sent]) ::kill(pid, sig);
      ++sent;
      ::usleep(400000);
    }
    ::usleep(100000);
  }
  if (!(input && c.pipeCloses)) ::close(fd);
  return wstatus == -1 ? -1 : statusOf(wstatus);
}

// Waits for each stop of the test hook, sends that stop's signals and lets
// the program go on; at the first stop the case looks at the folder, and
// with `console` the console pipe's reader closes.
int waitThroughStops(pid_t pid, const FaultCase& c, const fs::path& dir, int* console) {
  const std::vector<std::vector<int>>& signals = c.signals;
  std::size_t stop = 0;
  int tenths = kDeadlineTenths;
  for (;;) {
    int wstatus = 0;
    if (!waitOrKill(pid, wstatus, WUNTRACED, tenths)) return -1;
    if (!WIFSTOPPED(wstatus)) return statusOf(wstatus);
    if (stop == 0) c.atStop(dir);
    if (console != nullptr && *console >= 0) {
      ::close(*console);
      *console = -1;
    }
    if (stop < signals.size())
      for (int sig : signals[stop]) ::kill(pid, sig);
    ++stop;
    ::kill(pid, SIGCONT);
  }
}

void copyFolder(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from)) {
    std::error_code ec;
    fs::remove_all(to / e.path().filename(), ec);
    fs::copy(e.path(), to / e.path().filename(),
             fs::copy_options::copy_symlinks | fs::copy_options::recursive, ec);
  }
}

// In a mount name space of its own, a tmpfs with one page left free: the
// folder's files are copied in, the program runs there, and what it leaves
// is copied back.
Outcome runInSmallFileSystem(const fs::path& dir, const fs::path& capture) {
  Outcome o;
  const fs::path disk = capture / "disk";
  fs::create_directory(disk);
  int report[2];
  if (::pipe(report) != 0) return {-1, "", "", "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    auto fail = [&](const char* why) {
      const std::string text = std::string(why) + ": " + std::strerror(errno);
      if (::write(report[1], text.data(), text.size()) < 0) ::_exit(3);
      ::_exit(3);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the privilege, a user name space of its own may still mount.
      const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("cannot make a mount name space");
      writeFile("/proc/self/setgroups", "deny");
      writeFile("/proc/self/uid_map", "0 " + uid + " 1");
      writeFile("/proc/self/gid_map", "0 " + gid + " 1");
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      fail("cannot make the mounts private");
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) fail("cannot mount a tmpfs");
    copyFolder(dir, disk);
    struct statvfs vfs;
    if (::statvfs(disk.c_str(), &vfs) != 0) fail("statvfs");
    const long long free =
        static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_bsize);
    if (free > 4096) {
      std::string filler(static_cast<std::size_t>(free - 4096), 'F');
      writeFile(disk / "FILLER", filler);
    }
    const pid_t run = ::fork();
    if (run == 0) execProgram(disk, capture);
    int wstatus = 0;
    ::waitpid(run, &wstatus, 0);
    fs::remove(disk / "FILLER");
    copyFolder(disk, dir);
    writeFile(capture / "status", std::to_string(statusOf(wstatus)));
    ::_exit(0);
  }
  ::close(report[1]);
  char why[256];
  const ssize_t got = ::read(report[0], why, sizeof why);
  ::close(report[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (got > 0) {
    o.skip = "no small file system here (" + std::string(why, static_cast<std::size_t>(got)) + ")";
    return o;
  }
  o.status = std::atoi(readFile(capture / "status").c_str());
  return o;
}

Outcome launch(const FaultCase& c, const fs::path& dir) {
  TempDir captureDir;
  const fs::path& capture = captureDir.path();
  ::chmod(capture.c_str(), 0777);
  writeFile(capture / "stdin", c.input);
  Outcome o;
  if (c.launch == Launch::SmallFileSystem) {
    o = runInSmallFileSystem(dir, capture);
  } else {
    int consolePipe[2] = {-1, -1};
    if (c.launch == Launch::ConsoleReaderGone && ::pipe(consolePipe) != 0) return o;
    int report[2];
    if (::pipe(report) != 0) return o;
    std::optional<ReachableProgram> program;
    if (c.launch == Launch::Unprivileged) program.emplace();
    const int outputPipe = openOutputPipe(c, dir);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
      if (!c.stopAt.empty()) ::setenv("DUCTFLOW_TEST_STOP_AT", c.stopAt.c_str(), 1);
      if (c.launch == Launch::Unprivileged && ::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
          const char text[] = "cannot become an unprivileged user";
          if (::write(report[1], text, sizeof text - 1) < 0) ::_exit(3);
          ::_exit(3);
        }
        const std::string why = unreachable(dir, capture, program->path());
        if (!why.empty()) {
          if (::write(report[1], why.data(), why.size()) < 0) ::_exit(3);
          ::_exit(3);
        }
        execProgram(dir, capture, c.args, program->path());
      }
      if (c.launch == Launch::MemoryLimit) {
        const rlimit limit{300u << 20, 300u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      if (c.launch == Launch::DescriptorsClosed) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        ::execl(DUCTFLOW_EXE, DUCTFLOW_EXE, static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (c.launch == Launch::ConsoleReaderGone) {
        ::close(consolePipe[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int err = ::open((capture / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(consolePipe[1], 1);
        ::dup2(err, 2);
        ::execl(DUCTFLOW_EXE, DUCTFLOW_EXE, static_cast<char*>(nullptr));
        ::_exit(127);
      }
      execProgram(dir, capture, c.args);
    }
    ::close(report[1]);
    if (consolePipe[1] >= 0) ::close(consolePipe[1]);
    if (c.launch == Launch::PipedInput || c.launch == Launch::PipedOutput)
      o.status = runThroughPipe(pid, c, dir, outputPipe);
    else
      o.status = waitThroughStops(
          pid, c, dir, c.launch == Launch::ConsoleReaderGone ? &consolePipe[0] : nullptr);
    char why[512];
    const ssize_t got = ::read(report[0], why, sizeof why);
    ::close(report[0]);
    if (got > 0) o.skip = std::string(why, static_cast<std::size_t>(got));
  }
  o.out = readFile(capture / "stdout");
  o.err = readFile(capture / "stderr");
  return o;
}

// ---- what a case leaves -------------------------------------------------------------------

bool isRegular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// A plot file of one whole block: its two header records and two records
// per node.
void expectWholePlot(const std::string& text) {
  const std::vector<std::string> recs = splitRecords(text);
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[0], " VARIABLES=X,Y,U,V,P,T");
  EXPECT_EQ(recs.size(), 2u + 2u * kNi * kNj);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

void expectWholeFiles(const fs::path& dir, const std::vector<std::string>& hidden) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) continue;
    EXPECT_NE(name[0], '.') << "a new file was left behind: " << name;
  }
  if (isRegular(dir / "OUTC.TXT")) {
    const std::string listing = readFile(dir / "OUTC.TXT");
    if (!listing.empty()) {
      EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n");
    }
  }
  if (isRegular(dir / "OUTPUTC.PLT")) {
    SCOPED_TRACE("OUTPUTC.PLT");
    expectWholePlot(readFile(dir / "OUTPUTC.PLT"));
  }
  for (const char* name : {"OUTRESC.TXT", "STEP.RES"}) {
    if (!isRegular(dir / name)) continue;
    SCOPED_TRACE(name);
    const std::string bytes = readFile(dir / name);
    // Read back record by record to the end mark.
    recordsOf(bytes);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(static_cast<unsigned char>(bytes.back()), kEndMark);
  }
}

// The node values of a plot file (its block after the header).
std::vector<std::string> plotValues(const std::string& text) {
  std::vector<std::string> recs = splitRecords(text);
  if (recs.size() > 2) recs.erase(recs.begin(), recs.begin() + 2);
  return recs;
}

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, EndsAsPromised) {
  const FaultCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.launch == Launch::MemoryLimit)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  const auto& earlier = referenceRun(c.unsteady);

  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  ControlCase control = c.unsteady ? unsteadyCase() : steadyCase();
  c.control(control);
  dir.write("DCPIPEC", control.text());
  dir.write("GRID.INP", grid());
  for (const char* name : {"OUTRESC.TXT", "OUTPUTC.PLT"}) dir.write(name, earlier.at(name));
  for (const char* name : {"DCPIPEC", "GRID.INP", "OUTRESC.TXT", "OUTPUTC.PLT"})
    ::chmod((dir / name).c_str(), 0666);
  c.prepare(dir.path());
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (isRegular(e.path())) before[e.path().filename().string()] = readFile(e.path());

  const Outcome o = launch(c, dir.path());
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;

  EXPECT_EQ(o.status, c.status) << o.err;
  if (!c.err.empty() || c.errHas.empty()) {
    EXPECT_EQ(o.err, c.err);
  }
  for (const std::string& part : c.errHas)
    EXPECT_NE(o.err.find(part), std::string::npos) << "missing: " << part << "\nin: " << o.err;
  // Only a run that stopped normally says so.
  const bool stopMessage = o.out.find("Stop - Program terminated.") != std::string::npos;
  if (c.launch != Launch::DescriptorsClosed && c.launch != Launch::ConsoleReaderGone) {
    EXPECT_EQ(stopMessage, c.status == 0 || c.status == 2) << o.out;
  }

  expectWholeFiles(dir.path(), c.hidden);
  expectWholeFiles(dir.path(), c.hidden);
  for (const std::string& name : c.hidden) EXPECT_TRUE(dir.exists(name)) << name << " was removed";
  for (const std::string& name : c.absent) {
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name, ec))) << name << " is there";
  }
  // Every end in a case folder leaves the run's summary, whole, of this
  // run; on a full file system it may be missing, never part of one.
  if (isRegular(dir / "DCPIPEC") &&
      (c.launch != Launch::SmallFileSystem || isRegular(dir / "ductflow-run.json"))) {
    const std::string summary = readFile(dir / "ductflow-run.json");
    EXPECT_TRUE(summary.size() > 2 && summary.substr(summary.size() - 2) == "}\n") << summary;
    EXPECT_NE(summary.find("\"exit_status\": " + std::to_string(o.status) + ",\n"),
              std::string::npos)
        << summary;
  }
  for (const std::string& name : c.kept)
    EXPECT_TRUE(readFile(dir / name) == before.at(name)) << name << " was changed";
  for (const char* input : {"DCPIPEC", "GRID.INP"})
    if (before.count(input)) {
      EXPECT_TRUE(readFile(dir / input) == before.at(input)) << input;
    }

  if (c.launch == Launch::DescriptorsClosed) {
    // The console went to the null device, not into a file of the run.
    EXPECT_TRUE(readFile(dir / "OUTC.TXT") == earlier.at("OUTC.TXT"));
    EXPECT_TRUE(readFile(dir / "OUTRESC.TXT") == earlier.at("OUTRESC.TXT"));
  }

  if (c.continues) {
    // Continued from its restart record, the run goes on as the run without
    // the interruption: it ends with its fields and its restart record and,
    // under another results name as the interrupt line advises, writes the
    // remaining records at the same steps and times, bit for bit.
    control.readRestart = true;
    // The folder as the interruption left it, for the continuation that
    // appends to the results file.
    TempDir appending;
    if (c.unsteady) copyFolder(dir.path(), appending.path());
    const std::string interruptedRestart = readFile(dir / "OUTRESC.TXT");
    if (c.unsteady) {
      control.numTimeSteps = c.continueSteps;
      control.unsteadyFileName = "MORE.RES";
    }
    dir.write("DCPIPEC", control.text());
    const RunResult more = runProgram(dir.path(), {});
    EXPECT_EQ(more.exitStatus, 0) << more.err;
    EXPECT_TRUE(plotValues(dir.read("OUTPUTC.PLT")) == plotValues(earlier.at("OUTPUTC.PLT")))
        << "the continued run ends elsewhere";
    EXPECT_TRUE(dir.read("OUTRESC.TXT") == earlier.at("OUTRESC.TXT"))
        << "the continued run's restart record differs from the uninterrupted run's";
    if (c.unsteady) {
      auto records = recordsOf(dir.read("STEP.RES"));
      for (auto& r : recordsOf(dir.read("MORE.RES"))) records.push_back(std::move(r));
      EXPECT_TRUE(records == recordsOf(earlier.at("STEP.RES")))
          << "the records before and after the interruption are not those of the uninterrupted "
             "run";

      // Continued with the settings file's append_results under the same
      // results name, the run appends to the records written before the
      // interruption: the file is the uninterrupted run's, byte for byte.
      control.unsteadyFileName = "STEP.RES";
      appending.write("DCPIPEC", control.text());
      appending.write("ductflow.toml", "[numerics]\nappend_results = true\n");
      const RunResult appended = runProgram(appending.path(), {});
      EXPECT_EQ(appended.exitStatus, 0) << appended.err;
      EXPECT_TRUE(appending.read("STEP.RES") == earlier.at("STEP.RES"))
          << "the appended results file differs from the uninterrupted run's";
      // Continued once more from the interrupted run's restart record, it
      // would write its records again: refused, the file kept.
      appending.write("OUTRESC.TXT", interruptedRestart);
      const RunResult again = runProgram(appending.path(), {});
      EXPECT_EQ(again.exitStatus, 1);
      EXPECT_NE(again.err.find("ductflow: STEP.RES: holds a record of time step "),
                std::string::npos)
          << again.err;
      EXPECT_TRUE(appending.read("STEP.RES") == earlier.at("STEP.RES"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTable, ::testing::ValuesIn(faultCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ductflow::testing
