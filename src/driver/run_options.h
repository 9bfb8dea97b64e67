// The run's options, formed in one place from the case folder's settings
// file (ductflow.toml), the environment and the defaults, and passed to the
// run as one value. No other part of the program reads the environment (the
// test hook of interrupts.h aside).
//
// Precedence: an environment variable that is set and not empty overrides
// the file's key, which overrides the default. At the defaults every run
// gives the same bytes as before the options existed.
#pragma once

#include <optional>
#include <string>

#include "driver/settings_file.h"
#include "driver/verdict.h"
#include "records/record_io.h"
#include "state/solver_state.h"

namespace ductflow {

enum class SettingSource { Default, File, Environment };

template <typename T>
struct Setting {
  T value{};
  SettingSource source = SettingSource::Default;
  int line = 0;                 // the file's line, when it came from the file
  std::optional<T> overridden;  // the file's value an environment variable replaced
  bool isDefault() const { return value == T{}; }
};

struct RunOptions {
  Setting<bool> multigrid;        // the pressure correction's solver: false sip, true multigrid
  Setting<bool> simplec;          // its coupling: false simple, true simplec
  Setting<float> pseudoTimeStep;  // u and v relaxed by this pseudo time step; 0 off
  Setting<int> threads;           // the solver's threads; 0 "auto": the CPUs given
  Setting<bool> appendResults;    // a restart run appends to the unsteady results file
  Setting<StopRule> stop;         // the stopping rule of the outer iterations
  Setting<double> tolerance;      // the scaled rule's tolerance; 0: its default
  Setting<StallAction> onStall;   // Ignore: as the rule says (stop when scaled, else off)
  Setting<bool> developedInlet;   // the inflow's profile: false uniform, true developed
  int cpusGiven = 1;              // the CPUs the run is given (cpus_given.h)

  // The threads asked of the solver: the count set, or for "auto" the CPUs
  // given where they are at least kLeastAutoThreads, else one. Two or three
  // threads cost the solver's hand-overs about what they gain on the grids
  // measured (docs/performance.md), so a run given so few CPUs takes one
  // thread unless a count is set.
  int threadCount() const {
    if (threads.value != 0) return threads.value;
    return cpusGiven >= kLeastAutoThreads ? cpusGiven : 1;
  }
  static constexpr int kLeastAutoThreads = 4;

  // The stopping rule in effect, each part given or the rule's default.
  StoppingRule stoppingRule() const;
};

// The scaled rule's tolerance where the file gives none.
inline constexpr double kDefaultTolerance = 1e-4;

// Looks up an environment variable (nullptr when unset).
using EnvironmentLookup = const char* (*)(const char* name);

// The options from `file` (if any), the variables `lookup` gives and the
// defaults. A variable's bad value is refused naming the variable; a
// tolerance without the scaled rule is refused naming the file's line.
RunOptions formRunOptions(const std::optional<SettingsFile>& file, EnvironmentLookup lookup,
                          int cpusGiven);

// The run's options: the case folder's settings file, the process's
// environment, the CPUs the process is given.
RunOptions formRunOptions();

// The listing's lines for the settings whose effective value differs from
// the default, or whose file value a variable overrode, each with where it
// came from; nothing when there are none. Threads are never listed: they
// change no result.
void writeSettingsLines(RecordSink& listing, const RunOptions& o);

// The settings as the run summary's JSON object.
std::string settingsJson(const RunOptions& o);

// A pseudo time step for which the relaxation of some cell vanishes in
// single precision is refused, once the grid and the control file are in
// `s` (see docs/input.md for the bound).
void refuseVanishingRelaxation(const RunOptions& o, const SolverState& s);

// The bound: the smallest relaxation factor a pseudo time step may give a
// cell, 2^-12.
inline constexpr double kLeastRelaxation = 1.0 / 4096.0;

}  // namespace ductflow
