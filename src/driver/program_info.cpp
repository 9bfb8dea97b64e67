/*
 * Answers a request for help or the version before any run starts, and refuses mistyped options.
 * answerInformationRequest works in two passes: a loop over the arguments ends the program on an
 * unknown option or on a request that is not alone, and only then is a single argument compared
 * with the known requests. The caller gets an exit status when an answer was printed, and an empty
 * optional when the arguments are names or there are none.
 */
#include "driver/program_info.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "records/run_error.h"
#include "records/termination.h"
#include "version/project_version.h"

namespace ductflow {

namespace {

// The exit statuses listed here repeat values set elsewhere: run_driver.cpp passes kDivergedStatus
// (2) and 128 + the signal number to stopRun. A change there must be made in this text too.
constexpr std::string_view kHelp =
    "usage: ductflow            run the case of the working directory\n"
    "       ductflow NAME...    the same, NAME answering, in turn, each request for\n"
    "                           a file name the run would otherwise ask on the console\n"
    "       ductflow --help | -h | --version\n"
    "A name that begins with '-' is written ./-name; any other argument that\n"
    "begins with '-' is refused as an unknown option.\n"
    "\n"
    "Steady or unsteady laminar, incompressible flow with heat transfer in a\n"
    "channel or a pipe (planar or axisymmetric), by finite volumes.\n"
    "\n"
    "Reads, in the working directory:\n"
    "  DCPIPEC       control file (title, switches, properties, iteration limits)\n"
    "  GRID.INP      grid file (node counts, x and y grid lines)\n"
    "  WALLS.INP     optional: temperature, heat flux or insulated stretches of the walls\n"
    "  BLOCKS.INP    optional: solid blocks on the grid (steps, ribs, orifices, conducting\n"
    "                walls) and a developed inlet profile\n"
    "  ductflow.toml optional: the numerical settings below\n"
    "  OUTRESC.TXT   restart record, when the control file asks for a restart\n"
    "Writes:\n"
    "  OUTC.TXT      listing: header, residuals, field tables, heat flows\n"
    "  OUTPUTC.PLT   plot file of the last time step\n"
    "  OUTRESC.TXT   restart record at the end of every completed run\n"
    "  results file  unsteady runs: one record per output step (named in DCPIPEC)\n"
    "  ductflow-run.json  the run's summary: outcome, settings, iterations, figures\n"
    "\n"
    "Settings, optional, in ductflow.toml beside DCPIPEC (see docs/input.md):\n"
    "  [numerics]\n"
    "  pressure_solver = \"sip\"      or \"multigrid\", a faster pressure solve\n"
    "  pressure_coupling = \"simple\" or \"simplec\", p then unrelaxed (factor 1)\n"
    "  pseudo_time_step = 0         u and v relaxed by this pseudo time step\n"
    "                               instead of the control file's factors,\n"
    "                               or \"auto\": each cell's own step\n"
    "  threads = \"auto\"             the CPUs the run is given, or 1 to 256\n"
    "  append_results = false       true: a restart run appends to the unsteady\n"
    "                               results file\n"
    "  stop = \"specified\"           the control file's convergence limit, or\n"
    "                               \"scaled\": residuals over the case's flows\n"
    "  tolerance = 1e-4             the scaled rule's tolerance\n"
    "  on_stall = \"stop\"            at the precision floor (scaled rule's\n"
    "                               default), or \"continue\"\n"
    "  [inlet]\n"
    "  profile = \"uniform\"          or \"developed\": the developed laminar\n"
    "                               profile with the same mass flow\n"
    "Environment, overriding the file: DUCTFLOW_PRESSURE_SOLVER,\n"
    "DUCTFLOW_PRESSURE_COUPLING, DUCTFLOW_PSEUDO_TIME_STEP, DUCTFLOW_THREADS.\n"
    "Settings other than the defaults are named in the listing's header; the\n"
    "results are the same bits on every thread count.\n"
    "Every run ends by writing its summary, ductflow-run.json.\n"
    "\n"
    "Exit status: 0 after \"Stop - Program terminated.\" (also when the run ended\n"
    "at its outer-iteration limit or stalled at the precision floor, with a note\n"
    "on standard error); 1 after a numbered run-time error report or a refused\n"
    "input (one line on standard error); 2 when the run diverged; 128 + n when\n"
    "signal n interrupted it (SIGINT 130, SIGTERM 143, SIGHUP 129, SIGPIPE 141),\n"
    "with a restart record.\n"
    "See ductflow(1) and docs/input.md.\n";

}  // namespace

std::optional<int> answerInformationRequest(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    // The empty test must come first, as front() on an empty view is undefined. An empty argument
    // therefore counts as a name.
    if (arg.empty() || arg.front() != '-') continue;
    const bool informational = arg == "--help" || arg == "-h" || arg == "--version";
    // The first argument at fault decides the message: "-x --help" is refused for the unknown -x,
    // while "--help -x" is refused because --help takes no other argument. A lone "-" is refused
    // as unknown too.
    if (!informational)
      endWithRefusal(
          Refusal(std::string(arg) + ": unknown option (ductflow --help lists the usage)"));
    if (argc != 2) endWithRefusal(Refusal(std::string(arg) + ": takes no other argument"));
  }
  // Whatever begins with '-' and is still here is a request standing alone, so any other count of
  // arguments means names only, or none.
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help" || arg == "-h") {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
  } else if (arg == "--version") {
    const std::string_view v = projectVersion();
    // A string_view need not end in a null character, so the length is passed as the precision,
    // which printf requires to be an int.
    std::printf("ductflow %.*s\n", static_cast<int>(v.size()), v.data());
  } else {
    return std::nullopt;
  }
  // Output is buffered, so a full disk may show only at the flush; ferror adds failures of the
  // earlier writes. Either one gives status 1, so a script does not take a lost answer for
  // success.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace ductflow
