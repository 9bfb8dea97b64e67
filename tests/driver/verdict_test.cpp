// Purpose: the stall detector and the scaled rule's run below the tolerance
// on residual and monitor sequences of the kinds runs give, and the lines a
// run's time steps leave on standard error.
#include "driver/verdict.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace ductflow {
namespace {

// Round-off-like noise in [-1, 1], the same on every machine.
double noise(int k) {
  const double x = std::sin(12.9898 * k + 78.233) * 43758.5453;
  return 2.0 * (x - std::floor(x)) - 1.0;
}

using Monitors = StallDetector::Monitors;

// The round-off level of the sequences' residuals, the size of their floors.
constexpr double kFloorLevel = 1e-4;

struct SequenceCase {
  std::string name;
  std::function<double(int)> residual;    // of outer iteration k = 1, 2, ...
  std::function<Monitors(int)> monitors;  // of outer iteration k
  Monitors scales;
  int iterations;
  // The first iteration judged stalled: none (0), or within [first, last].
  int stallFirst, stallLast;
  // Of the scaled rule at the tolerance 1e-4: the iteration that completes
  // the run below it, 0 for none.
  int converged;
};

class Sequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequences, StallAndConvergence) {
  const SequenceCase& c = GetParam();
  StallDetector detector(c.scales);
  detector.setFloorLevel(kFloorLevel);
  ToleranceRun below;
  int stalledAt = 0, convergedAt = 0;
  for (int k = 1; k <= c.iterations; ++k) {
    const double r = c.residual(k);
    if (detector.add(r, c.monitors(k)) && stalledAt == 0) stalledAt = k;
    if (below.add(r, 1e-4)) {
      convergedAt = k;  // the step ends here
      break;
    }
  }
  if (c.stallFirst == 0) {
    EXPECT_EQ(stalledAt, 0);
  } else {
    EXPECT_GE(stalledAt, c.stallFirst);
    EXPECT_LE(stalledAt, c.stallLast);
  }
  EXPECT_EQ(convergedAt, c.converged);
}

// A converged field's monitors: round-off of about an ulp about fixed values.
Monitors steady(int k) {
  return {static_cast<float>(1.4989 + 2e-7 * noise(k)), static_cast<float>(1e-6 * noise(k + 7)),
          static_cast<float>(-1.9752 + 2e-6 * noise(k + 3)), 0.7999f};
}

// Monitors settling at the rate the residual falls, from 10 % off.
std::function<Monitors(int)> settling(double rate) {
  return [rate](int k) {
    const double left = 0.1 * std::pow(rate, k);
    return Monitors{static_cast<float>(1.4989 * (1.0 + left)), 0.0f,
                    static_cast<float>(-1.9752 * (1.0 - left)), 0.8f};
  };
}

// The steady monitors with v at zero and round-off of the size of u's.
Monitors monitorAtZero(int k) {
  Monitors m = steady(k);
  m[1] = static_cast<float>(1e-7 * noise(k + 11));
  return m;
}

const Monitors kScales = {1.0f, 1.0f, 1.0f, 1.0f};

// The floor of a noisy residual: falls by 0.8 per iteration to it by
// iteration 40, then wanders 10 % about `level`.
std::function<double(int)> toFloor(double level) {
  return [level](int k) {
    const double fall = std::pow(0.8, k);
    return std::max(fall, level * (1.0 + 0.1 * noise(k)));
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sequences,
    ::testing::Values(
        // Falling by a tenth each iteration, the monitors with it: never
        // stalled, converged once it has been below 1e-4 (from iteration 88)
        // for a tenth of the iterations made.
        SequenceCase{"Falling", [](int k) { return std::pow(0.9, k); }, settling(0.9), kScales, 300,
                     0, 0, 96},
        // The same fall, back above 1e-4 for ten iterations after four below
        // it: the span below is then a fifth of the iterations made, not a
        // tenth (which would end the step at 112).
        SequenceCase{"BackAboveAfterADip",
                     [](int k) {
                       if (k >= 92 && k <= 101) return 2e-4;
                       return k > 101 ? 0.5e-4 : std::pow(0.9, k);
                     },
                     settling(0.9), kScales, 300, 0, 0, 126},
        // A slow fall into a band that oscillates about 1e-4 with a period of
        // 100 iterations, each trough below it for 35: never converged (three
        // in a row would end the step in the first trough), stalled once the
        // window sees no fall.
        SequenceCase{"SlowOscillationAboutTheTolerance",
                     [](int k) {
                       const double band = 1.1e-4 * (1.0 + 0.2 * std::sin(0.0628318530718 * k));
                       return std::max(std::pow(0.99, k), band);
                     },
                     settling(0.99), kScales, 2000, 1200, 1300, 0},
        // Wandering 10 % about 1.2e-4 with one passing dip to 0.9e-4: not
        // converged, stalled once the iterations before the window of 20
        // reach within the factor of the floor.
        SequenceCase{"NoisyFloorWithAPassingDip",
                     [](int k) { return k == 150 ? 0.9e-4 : toFloor(1.2e-4)(k); }, steady, kScales,
                     400, 55, 65, 0},
        // Two dips in a row are still passing ones.
        SequenceCase{"NoisyFloorWithTwoDips",
                     [](int k) { return k == 150 || k == 151 ? 0.9e-4 : toFloor(1.2e-4)(k); },
                     steady, kScales, 400, 55, 65, 0},
        // A floor below the tolerance: converged before a stall could be
        // recognised.
        SequenceCase{"FloorBelowTheTolerance", toFloor(0.5e-4), steady, kScales, 400, 0, 0, 45},
        // Falling half a percent an iteration, the monitors with it: the
        // window of a quarter of the iterations always sees it fall by more
        // than the factor.
        SequenceCase{"SlowlyFalling", [](int k) { return std::pow(0.995, k); }, settling(0.995),
                     kScales, 3000, 0, 0, 2041},
        // The residual flat, a monitor drifting by 4 units in its last
        // place each iteration: not a stall.
        SequenceCase{"MonitorDrifting", [](int) { return 2e-4; },
                     [](int k) {
                       Monitors m = steady(k);
                       m[2] = static_cast<float>(-1.9752 + 4.0 * 1.1920929e-7 * k);
                       return m;
                     },
                     kScales, 400, 0, 0, 0},
        // A monitor value at zero with round-off of the size of its field's
        // values: stalled when its scale is that of the field ...
        SequenceCase{"MonitorAtZeroWithItsScale", toFloor(2e-4), monitorAtZero, kScales, 400, 55,
                     65, 0},
        // ... and never, were it judged in its own units in the last place.
        SequenceCase{"MonitorAtZeroWithoutAScale", toFloor(2e-4), monitorAtZero,
                     Monitors{1.0f, 0.0f, 1.0f, 1.0f}, 400, 0, 0, 0},
        // A limit cycle far above the round-off level, the monitor values
        // barely moving: no fall, yet no floor either, so never a stall.
        SequenceCase{"LimitCycleFarAboveTheFloor",
                     [](int k) { return std::max(std::pow(0.8, k), 0.5 + 0.05 * noise(k)); },
                     steady, kScales, 2000, 0, 0, 0},
        // The same band within the reach of its level: the floor.
        SequenceCase{"BandWithinReachOfTheLevel",
                     [](int k) {
                       return std::max(std::pow(0.8, k),
                                       0.9 * StallDetector::kFloorReach * kFloorLevel);
                     },
                     steady, kScales, 400, 40, 60, 0}),
    [](const ::testing::TestParamInfo<SequenceCase>& p) { return p.param.name; });

// A new time step starts the detector afresh: stalled again only once a
// new window is full.
TEST(StallDetector, RestartForgetsTheStepBefore) {
  StallDetector detector(kScales);
  detector.setFloorLevel(1e-3);
  int k = 1;
  while (!detector.add(toFloor(1e-3)(k), steady(k))) ++k;
  detector.restart();
  EXPECT_FALSE(detector.stalled());
  for (int n = 1; n < 2 * StallDetector::kMinWindow; ++n) {
    EXPECT_FALSE(detector.add(1e-3, steady(n))) << n;
  }
  EXPECT_TRUE(detector.add(1e-3, steady(0)));
  EXPECT_EQ(detector.window(), StallDetector::kMinWindow);
  EXPECT_EQ(detector.windowLow(), 1e-3);
  EXPECT_EQ(detector.windowHigh(), 1e-3);
}

struct NoteCase {
  std::string name;
  StoppingRule rule;
  bool unsteady;
  std::vector<StepTally::Step> steps;
  std::string note;
  StepEnd verdict;
};

class Notes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Notes, LineOnStandardError) {
  const NoteCase& c = GetParam();
  StepTally tally;
  for (const StepTally::Step& s : c.steps) tally.endOfStep(s);
  const double limit = c.rule.rule == StopRule::Scaled ? c.rule.tolerance : 3e-5;
  EXPECT_EQ(tally.note(c.rule, c.unsteady, 3000, limit), c.note);
  EXPECT_EQ(tally.verdict(c.unsteady), c.verdict);
}

const StoppingRule kSpecified{};
const StoppingRule kScaledStop{StopRule::Scaled, 1e-4, StallAction::Stop};
const StoppingRule kScaledContinue{StopRule::Scaled, 1e-4, StallAction::Continue};
using Step = StepTally::Step;
const Step kConverged{StepEnd::Converged, 2e-5};
const Step kAtLimit{StepEnd::AtLimit, static_cast<double>(3.6e-5f)};
const Step kStalled{StepEnd::Stalled, 3.7e-4, 3.4e-4, 3.9e-4, 140, 562};

INSTANTIATE_TEST_SUITE_P(
    Cases, Notes,
    ::testing::Values(
        NoteCase{"Converged", kSpecified, false, {kConverged}, "", StepEnd::Converged},
        // The line of the specified rule as it has always been.
        NoteCase{"SpecifiedAtLimit",
                 kSpecified,
                 false,
                 {kAtLimit},
                 "ductflow: not converged: 3000 outer iterations, largest residual 3.6E-05 above "
                 "the limit 3.0E-05",
                 StepEnd::AtLimit},
        NoteCase{"ScaledAtLimit",
                 kScaledStop,
                 false,
                 {kAtLimit},
                 "ductflow: not converged: 3000 outer iterations, largest scaled residual 3.6E-05 "
                 "above the tolerance 1.0E-04",
                 StepEnd::AtLimit},
        NoteCase{"StalledAndStopped",
                 kScaledStop,
                 false,
                 {kStalled},
                 "ductflow: stalled at the precision floor at outer iteration 562: the largest "
                 "scaled residual between 3.4E-04 and 3.9E-04 over the last 140 iterations (the "
                 "tolerance 1.0E-04) and the monitor values no longer changing",
                 StepEnd::Stalled},
        NoteCase{"StalledAndContinued",
                 kScaledContinue,
                 false,
                 {kStalled},
                 "ductflow: stalled at the precision floor: 3000 outer iterations, the largest "
                 "scaled residual between 3.4E-04 and 3.9E-04 over the last 140 iterations (the "
                 "tolerance 1.0E-04) and the monitor values no longer changing; first recognised "
                 "at outer iteration 562",
                 StepEnd::Stalled},
        NoteCase{"UnsteadyConverged",
                 kSpecified,
                 true,
                 {kConverged, kConverged},
                 "",
                 StepEnd::Converged},
        NoteCase{"UnsteadyAtLimit",
                 kSpecified,
                 true,
                 {kConverged, kAtLimit, kAtLimit},
                 "ductflow: not converged: 2 of 3 time steps ended at the limit of 3000 outer "
                 "iterations",
                 StepEnd::AtLimit},
        NoteCase{"UnsteadyStalled",
                 kScaledStop,
                 true,
                 {kStalled, kConverged},
                 "ductflow: stalled at the precision floor: 1 of 2 time steps, the largest scaled "
                 "residual up to 3.9E-04 (the tolerance 1.0E-04)",
                 StepEnd::Stalled},
        NoteCase{"UnsteadyBoth",
                 kScaledStop,
                 true,
                 {kStalled, kAtLimit},
                 "ductflow: not converged: 1 of 2 time steps ended at the limit of 3000 outer "
                 "iterations; stalled at the precision floor: 1 of 2 time steps, the largest "
                 "scaled residual up to 3.9E-04 (the tolerance 1.0E-04)",
                 StepEnd::AtLimit},
        // A steady run's verdict is its last step's.
        NoteCase{"SteadyLastStepCounts",
                 kSpecified,
                 false,
                 {kAtLimit, kConverged},
                 "",
                 StepEnd::Converged}),
    [](const ::testing::TestParamInfo<NoteCase>& p) { return p.param.name; });

// The tolerance "auto": the least where the round-off lies below it, else
// the largest equation's round-off level times the multiple, whichever
// equation it is.
TEST(DerivedTolerance, TheLargerOfTheLeastAndTheLargestRoundOff) {
  struct Case {
    std::array<double, 5> scaledRoundOff;
    double want;
  };
  const double k = kRoundOffMultiple;
  const Case cases[] = {
      {{0.0, 5.7e-5, 3.7e-7, 9.8e-6, 3.8e-5}, 1e-4},
      {{0.0, 2.6e-3, 1.7e-5, 7.9e-5, 2.0e-3}, k * 2.6e-3},
      {{0.0, 1e-6, 1e-6, 4e-3, 1e-6}, k * 4e-3},
      {{0.0, 1e-6, 1e-6, 1e-6, 5e-4}, k * 5e-4},
      // Slot 0 is no equation's.
      {{1.0, 0.0, 0.0, 0.0, 0.0}, 1e-4},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(derivedTolerance(1e-4, c.scaledRoundOff), c.want);
}

}  // namespace
}  // namespace ductflow
