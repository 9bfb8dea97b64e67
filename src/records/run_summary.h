// The run summary: a JSON file in the case folder, ductflow-run.json,
// written whole at every end of a run (docs/run-summary.md, the format
// docs/run-summary.schema.json). The parts of the run note what it holds as
// the run goes; the ends of termination.h and interrupts.h write it, the
// signal handlers among them, so writing it allocates nothing and reaches
// only system calls that a signal handler may make.
#pragma once

#include <string>
#include <string_view>

namespace ductflow {

inline constexpr std::string_view kRunSummaryName = "ductflow-run.json";

enum class RunOutcome {
  Converged,
  NotConverged,
  Stalled,
  Diverged,
  Interrupted,
  Refused,
  RunTimeError
};

// The summary's name of an outcome: "converged", "not_converged", ...
const char* outcomeName(RunOutcome o) noexcept;

// A single-precision value as a JSON number with the digits that give it
// back exactly; "null" when it is not finite.
std::string jsonFloat(float v);

// The start of the program: the clocks start, and from here on every end
// writes the summary (where the folder holds the control file).
void startRunSummary(std::string_view version);

// The settings as a JSON object (run_options.h), once they are formed.
void noteSummarySettings(const std::string& json);
void noteSummaryThreads(int used, int cpusGiven);
// Before the first time step: its number, and the steps the run will make
// (storage for their counts is taken here).
void noteSummaryFirstStep(int firstStep, long long steps);
// A completed time step and its outer iterations.
void noteSummaryStep(int outerIterations);
// The residual sums of the outer iteration just made.
void noteSummaryResiduals(float u, float v, float mass, float t);
// The stopping rule, before the first outer iteration: scaled or the
// specified one, its limit (the tolerance or the convergence limit) and the
// references of the scaled residuals.
struct SummaryVerdict {
  bool scaled = false;
  bool derived = false;  // the limit a derived tolerance, the last formed
  float limit = 0.0f;
  float momentum = 0.0f, mass = 0.0f, heat = 0.0f;
};
void noteSummaryVerdict(const SummaryVerdict& v);
// The residuals of the outer iteration just made over their references.
void noteSummaryScaledResiduals(float u, float v, float mass, float t);
// A time step stalled at the precision floor: where it was recognised, and
// the span of the largest residual over the detector's window.
struct SummaryStall {
  int timeStep = 0, outerIteration = 0, window = 0;
  float low = 0.0f, high = 0.0f;
};
void noteSummaryStall(const SummaryStall& s);
// The multigrid pressure solve handed over to the strongly implicit one.
void noteSummaryFallback(int timeStep, int outerIter);
// The safeguard of the automatic pseudo time step: the summary records its
// changes only for a run that uses the automatic step (noted at set-up),
// so that the summaries of other runs stay as they were. `change` is
// "pressure" or "temperature", `value` the relaxation factor it set.
void noteSummarySafeguardInUse();
void noteSummarySafeguard(int timeStep, int outerIter, const char* change, float value);

// The figures the listing prints at an output step.
struct SummaryFigures {
  int timeStep = 0;
  float time = 0.0f;
  bool heatFlows = false;      // t solved: west and east
  bool wallHeatFlows = false;  // a wall file: south and north too
  float west = 0.0f, east = 0.0f, south = 0.0f, north = 0.0f;
  float psiMax = 0.0f, psiMin = 0.0f;
  float inflow = 0.0f, outflow = 0.0f;
};
void noteSummaryFigures(const SummaryFigures& f);

// Writes the summary of the run's end: its outcome, exit status, the line
// it wrote on standard error about its end (may be null) and the stop
// signal (0 for none). Replaces the previous summary whole; where the new
// one cannot be written, the previous one is removed. Does nothing before
// startRunSummary, or in a folder without the control file. Safe in a
// signal handler; outside one, called within a ChannelWork, so that an end
// at once waits for it (and then writes its own).
void writeRunSummary(RunOutcome outcome, int status, const char* message, int signal) noexcept;

}  // namespace ductflow
