// Purpose: the safeguard of the automatic pseudo time step on residual
// sequences of the kinds runs give: which relaxation it steps down, and at
// which iterations, or that it leaves a converging run alone.
#include "driver/relaxation_safeguard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ductflow {
namespace {

using Residuals = RelaxationSafeguard::Residuals;
using Relaxation = RelaxationSafeguard::Relaxation;
using Change = std::pair<int, SafeguardChange>;  // iteration, change

struct SafeguardCase {
  std::string name;
  std::function<Residuals(int)> residuals;  // scaled, of outer iteration k = 1, 2, ...
  int iterations;
  Relaxation start;
  std::vector<Change> changes;
};

class Sequences : public ::testing::TestWithParam<SafeguardCase> {};

TEST_P(Sequences, StepsDownWhereTheIterationsDoNotConverge) {
  const SafeguardCase& c = GetParam();
  RelaxationSafeguard safeguard;
  safeguard.restart();
  Relaxation relaxation = c.start;
  std::vector<Change> made;
  for (int k = 1; k <= c.iterations; ++k) {
    const SafeguardChange change = safeguard.add(c.residuals(k), 1e-4, relaxation);
    if (change != SafeguardChange::None) made.emplace_back(k, change);
  }
  EXPECT_EQ(made, c.changes);
}

// A wobble of a few per cent, the same on every machine.
double wobble(int k) { return 1.0 + 0.05 * std::sin(0.7 * k); }

Residuals flow(double level) { return {level, 0.5 * level, level, 0.0}; }

constexpr Relaxation kPreset{1.0f, 1.0f};
constexpr auto kP = SafeguardChange::Pressure;
constexpr auto kT = SafeguardChange::Temperature;

INSTANTIATE_TEST_SUITE_P(
    RelaxationSafeguard, Sequences,
    ::testing::Values(
        // A run converging steadily, however long it takes, and one that
        // rises many times over in its first iterations before it falls, as
        // the first iterations from a field at rest do: left alone.
        SafeguardCase{"SteadyFall",
                      [](int k) { return flow(std::pow(0.995, k) * wobble(k)); },
                      3000,
                      kPreset,
                      {}},
        SafeguardCase{
            "EarlyRise",
            [](int k) { return flow(k <= 5 ? 0.01 * std::pow(8.0, k) : std::pow(0.9, k)); },
            300,
            kPreset,
            {}},
        // At the precision floor, close to the tolerance: a stall, which is
        // not the safeguard's.
        SafeguardCase{"FloorStall",
                      [](int k) { return flow(k < 100 ? std::pow(0.9, k) : 3e-4 * wobble(k)); },
                      2000,
                      kPreset,
                      {}},
        // A limit cycle far above the tolerance: the pressure relaxed after
        // two windows, and further two windows after each change, until the
        // ladder ends.
        SafeguardCase{"LimitCycle",
                      [](int k) { return flow(0.37 * wobble(k)); },
                      3000,
                      kPreset,
                      {{400, kP}, {800, kP}, {1200, kP}}},
        // The same with the pressure already relaxed: its next factor at
        // once.
        SafeguardCase{"LimitCycleRelaxed",
                      [](int k) { return flow(0.37 * wobble(k)); },
                      1000,
                      {0.4f, 1.0f},
                      {{400, kP}, {800, kP}}},
        // The energy equation's residual growing tenfold each iteration
        // while the flow's falls: t relaxed; t already relaxed: the
        // pressure.
        SafeguardCase{"TemperatureGrowing",
                      [](int k) {
                        return Residuals{0.9 / k, 0.5 / k, 0.2 / k,
                                         k < 6 ? 0.3 : 0.3 * std::pow(10.0, k - 6)};
                      },
                      9,
                      kPreset,
                      {{9, kT}}},
        SafeguardCase{"TemperatureGrowingRelaxed",
                      [](int k) {
                        return Residuals{0.9 / k, 0.5 / k, 0.2 / k,
                                         k < 6 ? 0.3 : 0.3 * std::pow(10.0, k - 6)};
                      },
                      9,
                      {1.0f, 0.5f},
                      {{9, kP}}},
        // The flow's residuals blowing up after a plateau: the pressure
        // relaxed at the first iteration past a hundred times the lowest.
        SafeguardCase{"FlowDiverging",
                      [](int k) { return flow(k <= 60 ? 0.9 : 0.9 * std::pow(30.0, k - 60)); },
                      62,
                      kPreset,
                      {{62, kP}}}),
    [](const ::testing::TestParamInfo<SafeguardCase>& c) { return c.param.name; });

}  // namespace
}  // namespace ductflow
