// The optional settings file of a case folder, ductflow.toml: its
// [numerics] and [inlet] tables read and checked, each value with the line
// it stands on.
// What the values mean, and how the environment overrides them, is
// run_options.h's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/verdict.h"

namespace ductflow {

inline constexpr std::string_view kSettingsFileName = "ductflow.toml";

// The pseudo time step "auto": each cell's own (equations/pseudo_time_step.h).
inline constexpr float kAutoPseudoStep = -1.0f;

// The tolerance "auto": derived by the run from its residuals' round-off
// (StoppingRule::derived).
inline constexpr double kAutoTolerance = -1.0;

// A value of the file and the line it stands on.
template <typename T>
struct FileValue {
  T value{};
  int line = 0;
};

// The keys the file gave; a key left out stays empty.
struct SettingsFile {
  std::optional<FileValue<bool>> multigrid;      // pressure_solver
  std::optional<FileValue<bool>> simplec;        // pressure_coupling
  std::optional<FileValue<float>> pseudoStep;    // pseudo_time_step, 0 = off, kAutoPseudoStep
  std::optional<FileValue<int>> threads;         // 0 = "auto"
  std::optional<FileValue<bool>> appendResults;  // append_results
  std::optional<FileValue<StopRule>> stop;       // stop
  std::optional<FileValue<double>> tolerance;    // tolerance, of the scaled rule, or kAutoTolerance
  std::optional<FileValue<StallAction>> onStall;  // on_stall: Continue or Stop
  std::optional<FileValue<bool>> developedInlet;  // inlet.profile: "developed"
};

// Reads `text` as the settings file `name`. Unknown tables and keys, wrong
// types and values out of range are refused in one line naming the file,
// the line and the key.
SettingsFile parseSettingsFile(std::string_view name, std::string_view text);

// The case folder's settings file, empty when there is none. One that is a
// folder, a dangling link, not a regular file or too large is refused.
std::optional<SettingsFile> readSettingsFile();

}  // namespace ductflow
