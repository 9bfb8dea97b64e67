#include "driver/run_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "driver/cpus_given.h"
#include "parallel/grid_threads.h"
#include "records/run_error.h"
#include "records/run_summary.h"
#include "records/termination.h"
#include "records/text_output.h"

namespace ductflow {

namespace {

constexpr const char* kSolverVariable = "DUCTFLOW_PRESSURE_SOLVER";
constexpr const char* kCouplingVariable = "DUCTFLOW_PRESSURE_COUPLING";
constexpr const char* kPseudoVariable = "DUCTFLOW_PSEUDO_TIME_STEP";
constexpr const char* kThreadsVariable = "DUCTFLOW_THREADS";

// A variable's text, empty when it is unset or empty.
std::string_view variable(EnvironmentLookup lookup, const char* name) {
  const char* text = lookup(name);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// Whether the variable holds `chosen` (true) or `usual` (false); any other
// value is refused.
bool choice(std::string_view text, const char* name, const char* usual, const char* chosen,
            const char* what) {
  if (text == usual) return false;
  if (text == chosen) return true;
  throw Refusal(std::string(name) + ": unknown " + what + " \"" + std::string(text) + "\" (" +
                usual + " or " + chosen + ")");
}

float pseudoStepFrom(std::string_view text) {
  if (text == "auto") return kAutoPseudoStep;
  const std::string value(text);
  float step = 0.0f;
  bool outOfRange = false;
  char* end = nullptr;
  {
    // Read with the floating-point traps held, so that a value beyond
    // float's range is refused here rather than ending the run as an
    // overflow.
    const FpTrapsHeld held;
    errno = 0;
    step = std::strtof(value.c_str(), &end);
    outOfRange = errno == ERANGE;
  }
  // strtof would skip leading blanks and accept "inf" and "nan"; a step must
  // start with a digit or a point and end with the text.
  const bool numberFirst = (value[0] >= '0' && value[0] <= '9') || value[0] == '.';
  if (!numberFirst || outOfRange || *end != '\0' || !std::isfinite(step) || !(step > 0.0f)) {
    throw Refusal(std::string(kPseudoVariable) + ": must be \"auto\" or a positive number (is \"" +
                  value + "\")");
  }
  return step;
}

int threadsFrom(std::string_view text) {
  const std::string value(text);
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(value.c_str(), &end, 10);
  const bool digitFirst = value[0] >= '0' && value[0] <= '9';
  if (!digitFirst || errno != 0 || *end != '\0' || n < 1 || n > parallel::kMaxThreads) {
    throw Refusal(std::string(kThreadsVariable) + ": must be a whole number from 1 to " +
                  std::to_string(parallel::kMaxThreads) + " (is \"" + value + "\")");
  }
  return static_cast<int>(n);
}

// The setting from the file's value, if any, then from the variable's text,
// if any, read by `parse`.
template <typename T, typename Parse>
Setting<T> formed(const std::optional<FileValue<T>>& fromFile, std::string_view text, Parse parse) {
  Setting<T> s;
  if (fromFile) {
    s.value = fromFile->value;
    s.source = SettingSource::File;
    s.line = fromFile->line;
  }
  if (!text.empty()) {
    if (fromFile) s.overridden = s.value;
    s.value = parse(text);
    s.source = SettingSource::Environment;
  }
  return s;
}

// Where a setting came from, for the listing.
template <typename T>
std::string origin(const Setting<T>& s, const char* variableName) {
  switch (s.source) {
    case SettingSource::Default:
      return "";
    case SettingSource::File:
      return "  FROM " + std::string(kSettingsFileName);
    case SettingSource::Environment:
      return std::string("  FROM ") + variableName;
  }
  return "";
}

// The listing's lines of one setting: its value and origin, and the file's
// value that a variable overrode. `shown` gives the value as the listing's
// items.
template <typename T, typename Shown>
void writeSetting(RecordSink& listing, const char* label, const Setting<T>& s,
                  const char* variableName, Shown shown) {
  writeFreeFormat(listing, {std::string("          ") + label + ":  ", shown(s.value),
                            origin(s, variableName)});
  if (s.overridden) {
    writeFreeFormat(listing, {"                             OVERRIDING ", shown(*s.overridden),
                              "  FROM " + std::string(kSettingsFileName)});
  }
}

template <typename T>
bool listed(const Setting<T>& s) {
  return !s.isDefault() || s.overridden.has_value();
}

const char* sourceName(SettingSource s) {
  switch (s) {
    case SettingSource::Default:
      return "default";
    case SettingSource::File:
      return "file";
    case SettingSource::Environment:
      return "environment";
  }
  return "default";
}

std::string jsonOf(bool v) { return v ? "true" : "false"; }
std::string jsonOf(const char* v) { return std::string("\"") + v + "\""; }
std::string jsonOf(float v) { return jsonFloat(v); }

template <typename T, typename Show>
std::string settingJson(const char* key, const Setting<T>& s, Show show) {
  std::string out = std::string("\"") + key + "\": {\"value\": " + show(s.value) +
                    ", \"source\": \"" + sourceName(s.source) + "\"";
  if (s.overridden) out += ", \"overrides\": " + show(*s.overridden);
  return out + "}";
}

// Where a pseudo time step came from, for its refusal.
std::string pseudoStepOrigin(const Setting<float>& s) {
  if (s.source == SettingSource::Environment) return kPseudoVariable;
  return std::string(kSettingsFileName) + ": line " + std::to_string(s.line) +
         ": numerics.pseudo_time_step";
}

const char* getenvLookup(const char* name) { return std::getenv(name); }

}  // namespace

RunOptions formRunOptions(const std::optional<SettingsFile>& file, EnvironmentLookup lookup,
                          int cpusGiven) {
  const SettingsFile none;
  const SettingsFile& f = file ? *file : none;
  RunOptions o;
  // The threads first: their refusal is the one a run with several bad
  // variables has always given.
  o.threads = formed(f.threads, variable(lookup, kThreadsVariable), threadsFrom);
  o.multigrid = formed(f.multigrid, variable(lookup, kSolverVariable), [](std::string_view t) {
    return choice(t, kSolverVariable, "sip", "multigrid", "solver");
  });
  o.simplec = formed(f.simplec, variable(lookup, kCouplingVariable), [](std::string_view t) {
    return choice(t, kCouplingVariable, "simple", "simplec", "coupling");
  });
  o.pseudoTimeStep = formed(f.pseudoStep, variable(lookup, kPseudoVariable), pseudoStepFrom);
  o.appendResults =
      formed(f.appendResults, std::string_view(), [](std::string_view) { return false; });
  const auto fileOnly = [](std::string_view) -> StopRule { return StopRule::Specified; };
  o.stop = formed(f.stop, std::string_view(), fileOnly);
  o.tolerance = formed(f.tolerance, std::string_view(), [](std::string_view) { return 0.0; });
  o.onStall =
      formed(f.onStall, std::string_view(), [](std::string_view) { return StallAction::Ignore; });
  o.developedInlet =
      formed(f.developedInlet, std::string_view(), [](std::string_view) { return false; });
  // A tolerance the specified rule would not use would be ignored unseen.
  if (f.tolerance && o.stop.value != StopRule::Scaled) {
    throw Refusal(std::string(kSettingsFileName) + ": line " + std::to_string(f.tolerance->line) +
                  ": numerics.tolerance: applies to stop = \"scaled\" only (the specified rule "
                  "takes the control file's convergence limit)");
  }
  o.cpusGiven = cpusGiven;
  return o;
}

StoppingRule RunOptions::stoppingRule() const {
  StoppingRule r;
  r.rule = stop.value;
  r.derived = tolerance.value == kAutoTolerance;
  r.tolerance = tolerance.value > 0.0 ? tolerance.value : kDefaultTolerance;
  r.onStall = onStall.value;
  if (r.onStall == StallAction::Ignore && r.rule == StopRule::Scaled) r.onStall = StallAction::Stop;
  return r;
}

RunOptions formRunOptions() {
  return formRunOptions(readSettingsFile(), getenvLookup, cpusGiven());
}

void writeSettingsLines(RecordSink& listing, const RunOptions& o) {
  if (!listed(o.multigrid) && !listed(o.simplec) && !listed(o.pseudoTimeStep) &&
      !listed(o.appendResults) && !listed(o.stop) && !listed(o.tolerance) && !listed(o.onStall) &&
      !listed(o.developedInlet)) {
    return;
  }
  writeFreeFormat(listing, {"          NUMERICAL SETTINGS"});
  writeFreeFormat(listing, {"          =================="});
  const auto text = [](const char* yes, const char* no) {
    return [yes, no](bool v) { return OutItem(v ? yes : no); };
  };
  if (listed(o.multigrid)) {
    writeSetting(listing, "PRESSURE SOLVER  ", o.multigrid, kSolverVariable,
                 text("MULTIGRID", "SIP"));
  }
  if (listed(o.simplec)) {
    writeSetting(listing, "PRESSURE COUPLING", o.simplec, kCouplingVariable,
                 text("SIMPLEC", "SIMPLE"));
  }
  if (listed(o.pseudoTimeStep)) {
    writeSetting(listing, "PSEUDO TIME STEP ", o.pseudoTimeStep, kPseudoVariable,
                 [](float v) { return v == kAutoPseudoStep ? OutItem("AUTO") : OutItem(v); });
  }
  if (listed(o.appendResults)) {
    writeSetting(listing, "APPEND RESULTS   ", o.appendResults, "", text("YES", "NO"));
  }
  // The stopping rule's lines give the rule in effect: a scaled rule lists
  // its tolerance and what a stall does even where they are the defaults.
  const StoppingRule rule = o.stoppingRule();
  if (listed(o.stop)) {
    writeSetting(listing, "STOPPING RULE    ", o.stop, "", [](StopRule r) {
      return OutItem(r == StopRule::Scaled ? "SCALED RESIDUALS" : "SPECIFIED");
    });
  }
  if (rule.rule == StopRule::Scaled || listed(o.tolerance)) {
    // The items hold the text they are given, which must outlive them.
    const std::string derived = "AUTO, AT LEAST " + scientific(rule.tolerance);
    writeSetting(listing, "TOLERANCE        ", o.tolerance, "", [&](double) {
      return rule.derived ? OutItem(derived) : OutItem(static_cast<float>(rule.tolerance));
    });
  }
  if (rule.onStall != StallAction::Ignore) {
    writeSetting(listing, "ON STALL         ", o.onStall, "", [&](StallAction) {
      return OutItem(rule.onStall == StallAction::Stop ? "STOP" : "CONTINUE");
    });
  }
  if (listed(o.developedInlet)) {
    writeSetting(listing, "INLET PROFILE    ", o.developedInlet, "", text("DEVELOPED", "UNIFORM"));
  }
  writeFreeFormat(listing, {"  "});
}

std::string settingsJson(const RunOptions& o) {
  const auto solver = [](bool v) { return jsonOf(v ? "multigrid" : "sip"); };
  const auto coupling = [](bool v) { return jsonOf(v ? "simplec" : "simple"); };
  const auto step = [](float v) { return v == kAutoPseudoStep ? jsonOf("auto") : jsonOf(v); };
  const auto threads = [](int v) { return v == 0 ? jsonOf("auto") : std::to_string(v); };
  const auto flag = [](bool v) { return jsonOf(v); };
  // Laid out as the summary's other objects, one setting a line.
  std::string json = "{\n    ";
  json += settingJson("pressure_solver", o.multigrid, solver);
  json += ",\n    ";
  json += settingJson("pressure_coupling", o.simplec, coupling);
  json += ",\n    ";
  json += settingJson("pseudo_time_step", o.pseudoTimeStep, step);
  json += ",\n    ";
  json += settingJson("threads", o.threads, threads);
  json += ",\n    ";
  json += settingJson("append_results", o.appendResults, flag);
  // The stopping rule's values as in effect, defaults resolved.
  const StoppingRule rule = o.stoppingRule();
  json += ",\n    ";
  json += settingJson("stop", o.stop, [](StopRule r) {
    return jsonOf(r == StopRule::Scaled ? "scaled" : "specified");
  });
  json += ",\n    ";
  json += settingJson("tolerance", o.tolerance, [&](double) {
    if (rule.rule != StopRule::Scaled) return std::string("null");
    return rule.derived ? jsonOf("auto") : jsonFloat(static_cast<float>(rule.tolerance));
  });
  json += ",\n    ";
  json += settingJson("on_stall", o.onStall, [&](StallAction) {
    switch (rule.onStall) {
      case StallAction::Ignore:
        return jsonOf("off");
      case StallAction::Continue:
        return jsonOf("continue");
      case StallAction::Stop:
        return jsonOf("stop");
    }
    return jsonOf("off");
  });
  json += ",\n    ";
  json += settingJson("inlet_profile", o.developedInlet,
                      [](bool v) { return jsonOf(v ? "developed" : "uniform"); });
  json += "\n  }";
  return json;
}

void refuseVanishingRelaxation(const RunOptions& o, const SolverState& s) {
  const double step = o.pseudoTimeStep.value;
  if (!(step > 0.0) || !(s.viscosity > 0.0f) || !(s.density > 0.0f)) return;
  // Each cell's central coefficient holds at least its diffusive part,
  // viscosity times the sum over its faces of area over the distance across
  // them (the outlet face, of zero gradient, adds nothing); the pseudo time
  // step adds density times the volume over the step. Their ratio bounds
  // the cell's relaxation factor from below whatever the flow.
  const auto at = [](int k) { return static_cast<std::size_t>(k); };
  double least = 0.0;
  int leastI = 2, leastJ = 2;
  for (int i = 2; i <= s.iEnd; ++i) {
    const double dx = double(s.x[at(i)]) - double(s.x[at(i - 1)]);
    double alongX = 1.0 / (double(s.xNode[at(i)]) - double(s.xNode[at(i - 1)]));
    if (i < s.iEnd) alongX += 1.0 / (double(s.xNode[at(i + 1)]) - double(s.xNode[at(i)]));
    alongX /= dx;
    for (int j = 2; j <= s.jEnd; ++j) {
      const double dy = double(s.y[at(j)]) - double(s.y[at(j - 1)]);
      const double rCell = 0.5 * (double(s.r[at(j - 1)]) + double(s.r[at(j)]));
      const double north =
          double(s.r[at(j)]) / (double(s.yNode[at(j + 1)]) - double(s.yNode[at(j)]));
      const double south =
          double(s.r[at(j - 1)]) / (double(s.yNode[at(j)]) - double(s.yNode[at(j - 1)]));
      const double perVolume = alongX + (north + south) / (rCell * dy);
      if (least == 0.0 || perVolume < least) {
        least = perVolume;
        leastI = i;
        leastJ = j;
      }
    }
  }
  const double nu = double(s.viscosity) / double(s.density);
  const double ratio = nu * step * least;
  const double factor = ratio / (1.0 + ratio);
  if (factor >= kLeastRelaxation) return;
  // factor >= bound where ratio >= bound / (1 - bound).
  const double needed = kLeastRelaxation / (1.0 - kLeastRelaxation) / (nu * least);
  throw Refusal(pseudoStepOrigin(o.pseudoTimeStep) + ": the pseudo time step " + scientific(step) +
                " relaxes the velocities of cell (" + std::to_string(leastI) + ", " +
                std::to_string(leastJ) +
                ") by less than 2^-12, which single precision cannot carry; on this grid at "
                "this viscosity and density it must be at least " +
                scientific(needed));
}

}  // namespace ductflow
