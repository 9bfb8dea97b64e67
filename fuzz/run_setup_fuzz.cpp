// The whole set-up of a run on arbitrary files: the input is the control
// file, a zero byte, the grid file, a zero byte and the restart record,
// which may be followed by the optional wall and block files, in that
// order, each after a marker of its own ("\0@WALLS.INP\0",
// "\0@BLOCKS.INP\0"): a file without its marker is absent from the run's
// folder. The program's own start (files opened, control, grid, wall and
// block files read, unsteady results file opened, restart record loaded)
// runs on them in a folder of the target's own, then the first outer
// iteration of the first time step. Every end must be one the program
// reports: a run-time error or a refusal (raised here as exceptions), or a
// trapped floating-point operation (the program's M errors, caught here
// with a jump out of the trap). Anything else, a sanitizer finding above
// all, is a crash.
//
// Grids above kMaxFuzzNodes nodes are passed over, so that each input stays
// fast; the node limit itself is the reader's and is tested elsewhere.
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "driver/control_input.h"
#include "driver/run_driver.h"
#include "records/channels.h"
#include "records/free_format_input.h"
#include "records/run_error.h"
#include "records/termination.h"
#include "state/solver_state.h"

namespace {

constexpr long long kMaxFuzzNodes = 4000;

char workDirPath[] = "/tmp/run-setup-fuzz-XXXXXX";

void removeWorkDir() {
  const std::string dir = workDirPath;
  for (const char* name : {"DCPIPEC", "GRID.INP", "OUTRESC.TXT", "OUTC.TXT", "OUTPUTC.PLT",
                           "WALLS.INP", "BLOCKS.INP", "ductflow-run.json"})
    ::unlink((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

// The target works in a folder of its own, with the console and its
// answers on the null device.
void enterWorkDir() {
  static const bool done = [] {
    if (::mkdtemp(workDirPath) == nullptr || ::chdir(workDirPath) != 0) std::abort();
    std::atexit(removeWorkDir);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return true;
  }();
  (void)done;
}

void writeInput(const char* name, const std::string& bytes) {
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// ni and nj as the grid reader would read them; false if it would refuse
// the file before sizing anything.
// Takes the optional file `name` off the end of `rest`: its bytes after
// its marker, if the marker is there.
bool takeOptional(std::string& rest, const char* name, std::string& bytes) {
  const std::string marker = std::string(1, '\0') + "@" + name + std::string(1, '\0');
  const std::size_t at = rest.rfind(marker);
  if (at == std::string::npos) return false;
  bytes = rest.substr(at + marker.size());
  rest.erase(at);
  return true;
}

// Writes the optional file `name` when the input holds it, else removes
// what an earlier input left.
void placeOptional(const char* name, bool present, const std::string& bytes) {
  if (present)
    writeInput(name, bytes);
  else
    ::unlink(name);
}

bool gridSize(const std::string& grid, long long& nodes) {
  ductflow::MemoryRecordSource in(grid, "GRID.INP");
  int v[5] = {};
  try {
    for (int& k : v) ductflow::readFreeFormat(in, {ductflow::target(k)});
  } catch (const ductflow::RunTimeError&) {
    return false;
  }
  nodes = static_cast<long long>(v[2]) * v[3];
  return true;
}

sigjmp_buf trapJump;

void onTrap(int) { siglongjmp(trapJump, 1); }

void armTraps() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onTrap;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGFPE, &action, nullptr);
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
}

void disarmTraps() {
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
}

ductflow::SolverState state;
ductflow::SolverWork work;

// The driver's start and the first outer iteration of its first step.
void runSetUp() {
  using namespace ductflow;
  startRun(state, RunOptions{}, work);
  if (state.numTimeSteps < 1 || state.maxOuter < 1) return;
  state.time = state.time + state.dt;
  if (state.unsteady) {
    shiftTimeLevels(state);
    setInletValues(state);
  }
  state.monIJ = state.rowStart[static_cast<std::size_t>(state.monI)] + state.monJ;
  runOuterIteration(state, work);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::size_t first = in.find('\0');
  const std::size_t second = first == std::string::npos ? first : in.find('\0', first + 1);
  if (second == std::string::npos) return 0;
  const std::string control = in.substr(0, first);
  const std::string grid = in.substr(first + 1, second - first - 1);
  std::string restart = in.substr(second + 1);
  std::string blocks, walls;
  const bool hasBlocks = takeOptional(restart, "BLOCKS.INP", blocks);
  const bool hasWalls = takeOptional(restart, "WALLS.INP", walls);
  long long nodes = 0;
  if (gridSize(grid, nodes) && nodes > kMaxFuzzNodes) return 0;

  enterWorkDir();
  writeInput("DCPIPEC", control);
  writeInput("GRID.INP", grid);
  writeInput("OUTRESC.TXT", restart);
  placeOptional("WALLS.INP", hasWalls, walls);
  placeOptional("BLOCKS.INP", hasBlocks, blocks);
  ::unlink("OUTPUTC.PLT");

  char arg0[] = "ductflow", arg1[] = "UNIT.BIN";
  char* argv[] = {arg0, arg1, nullptr};
  ductflow::setCommandLine(2, argv);
  state = ductflow::SolverState{};
  work = ductflow::SolverWork{};
  if (sigsetjmp(trapJump, 1) == 0) {
    armTraps();
    try {
      runSetUp();
    } catch (const ductflow::RunTimeError&) {
    } catch (const ductflow::Refusal&) {
    } catch (const std::bad_alloc&) {
    }
  }
  disarmTraps();
  ductflow::closeAllChannelsQuietly();
  ductflow::resetChannelsForTest();
  return 0;
}
