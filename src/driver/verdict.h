// The verdict on a time step's outer iterations: when they have converged,
// when they have stalled at the precision floor, and what the run says of
// it at its end.
//
// Two stopping rules. The specified one ends the outer iterations when the
// largest residual sum falls below the control file's convergence limit.
// The scaled one compares the largest residual over its reference
// (residual_scales.h) with a tolerance that means the same on every grid,
// and asks it to stay below for a span that grows with the iterations
// made, so that a residual wandering about the tolerance is not judged by
// a passing dip: a trough of a slow oscillation lasts longer the slower the
// run has come to it.
//
// The single-precision floor of a residual sum grows with the node count:
// on a fine grid a tolerance may lie below it and never be met. The stall
// detector recognises that floor: the residual has stopped falling while
// the values at the monitoring node no longer change.
#pragma once

#include <array>
#include <string>

namespace ductflow {

enum class StopRule { Specified, Scaled };

// What a recognised stall does: nothing (the detector is off), it is noted
// and the iterations go on to their limit, or it ends the time step's
// outer iterations.
enum class StallAction { Ignore, Continue, Stop };

struct StoppingRule {
  StopRule rule = StopRule::Specified;
  double tolerance = 1e-4;  // of the scaled rule; with `derived`, its least
  StallAction onStall = StallAction::Ignore;
  bool derived = false;  // the tolerance "auto" (derivedTolerance)
};

// The tolerance "auto" of the scaled rule: the larger of the rule's least tolerance and
// kRoundOffMultiple times the largest of the equations' round-off levels
// (equations/round_off.h), each over its residual's reference. A residual
// sum cannot settle below its round-off level, and that level grows with
// the node count, so a fixed tolerance is out of reach on a fine grid and
// loose on a coarse one; one a few times above the level is met as soon as
// the residuals have come down to the floor, and not before.
// `scaledRoundOff` is indexed by VarId (slot 0 unused).
inline constexpr double kRoundOffMultiple = 1.0;
// The levels are formed in the first outer iteration of each time step and
// in every kRoundOffInterval-th after it; the tolerance derived from them
// holds until the next.
inline constexpr int kRoundOffInterval = 8;
double derivedTolerance(double least, const std::array<double, 5>& scaledRoundOff);

// The scaled rule's span below the tolerance: the residual has to stay below
// for at least kIterationsBelowTolerance iterations in a row and for a
// kBelowToleranceShare-th of the time step's iterations made; once it has gone
// back above the tolerance after being below, for a
// kBelowToleranceShareAfterReturn-th. A residual falling through the
// tolerance stays below and passes after a short span. One in a band that
// straddles the tolerance dips below and comes back; a trough of such a band
// lasts a share of the band's period, which is not short against the
// iterations it took to come there, and the share after a return is larger
// because the band has then shown itself. Such a step is left to the stall
// detector, which ends it at the floor.
inline constexpr int kIterationsBelowTolerance = 3;
inline constexpr int kBelowToleranceShare = 10;
inline constexpr int kBelowToleranceShareAfterReturn = 5;

// Recognises the precision floor from one time step's outer iterations.
//
// The window is the last quarter of the iterations made, at least
// kMinWindow and at most kMaxWindow of them, so that a run converging
// slowly is judged over a span in which it would have fallen. Stalled
// when both hold:
//  - the residual has stopped falling: no value in the window lies below
//    the lowest before it divided by kReduction;
//  - the monitor values no longer change: for each, the mean over the
//    window's second half differs from that over its first half by at most
//    kMonitorUlps units in the last place of the larger of its magnitude
//    and its scale (the round-off of each iteration averages out in the
//    means; a drift does not);
// and the residual has come near its own round-off level: the window's
// lowest value within kFloorReach of the level last given by
// setFloorLevel, so that a run whose residuals have stopped falling far
// above any floor (a limit cycle, an iteration that cannot converge) is
// not taken for one that has reached it.
class StallDetector {
 public:
  static constexpr int kMinWindow = 20;
  static constexpr int kMaxWindow = 200;
  static constexpr double kReduction = 2.0;
  static constexpr int kMonitorUlps = 16;
  static constexpr double kFloorReach = 10.0;

  using Monitors = std::array<float, 4>;  // u, v, p, t at the monitoring node

  // The scales below which a monitor value's units in the last place are
  // taken at the scale: a value passing through zero has round-off of the
  // size of its field's values, not of its own.
  explicit StallDetector(const Monitors& scales);

  // A new time step: the iterations so far are forgotten.
  void restart();

  // The round-off level of the residuals (the largest of the equations'),
  // in the measure add() is given; 0 while it is unknown, when no stall
  // is recognised.
  void setFloorLevel(double level) { floorLevel_ = level; }

  // One outer iteration's largest residual (scaled or not: only ratios
  // count) and monitor values. True when the step has now stalled.
  bool add(double residual, const Monitors& monitors);

  bool stalled() const { return stalled_; }
  int iterations() const { return count_; }
  // The span of the last judgement: its length, the lowest and the
  // largest residual in it.
  int window() const { return window_; }
  double windowLow() const { return windowLow_; }
  double windowHigh() const { return windowHigh_; }

 private:
  int windowAt(int count) const;
  bool judge();

  Monitors scales_;
  std::array<double, kMaxWindow> residual_{};
  std::array<Monitors, kMaxWindow> monitors_{};
  int count_ = 0;
  double lowestEvicted_ = 0.0;  // of the residuals no longer held
  double floorLevel_ = 0.0;
  bool stalled_ = false;
  int window_ = 0;
  double windowLow_ = 0.0, windowHigh_ = 0.0;
};

// The scaled rule's count of iterations in a row below the tolerance.
class ToleranceRun {
 public:
  void restart() { *this = ToleranceRun(); }
  // True when this iteration completes the span below the tolerance.
  bool add(double largestScaled, double tolerance);

 private:
  // The span the run below the tolerance needs at this iteration.
  int span() const;

  int iterations_ = 0, below_ = 0;
  bool wasBelow_ = false;  // below the tolerance at some iteration of the step
  bool returned_ = false;  // back at or above it after that
};

// How a time step's outer iterations ended.
enum class StepEnd { Converged, AtLimit, Stalled };

// The time steps' ends, for the line on standard error at the end of the
// run and the run's outcome.
class StepTally {
 public:
  // `level` is the largest residual of the step's last iteration (scaled
  // under the scaled rule); for a stall, `low` and `high` the span of the
  // detector's window of `window` iterations, and `iteration` the one at
  // which it was recognised.
  struct Step {
    StepEnd end = StepEnd::Converged;
    double level = 0.0, low = 0.0, high = 0.0;
    int window = 0, iteration = 0;
  };
  void endOfStep(const Step& step);

  long long steps() const { return steps_; }
  long long atLimit() const { return atLimit_; }
  long long stalledSteps() const { return stalled_; }
  const Step& last() const { return last_; }

  // The line for standard error at the end of the run, empty if none:
  // steps that ended at the iteration limit, and steps that stalled.
  // `limit` is the convergence limit or the tolerance, as the rule says.
  std::string note(const StoppingRule& rule, bool unsteady, int maxOuter, double limit) const;

  // The run's verdict: not converged when a step ended at the limit (in a
  // steady run: its one step), else stalled when a step stalled, else
  // converged.
  StepEnd verdict(bool unsteady) const;

 private:
  long long steps_ = 0, atLimit_ = 0, stalled_ = 0;
  double highestStall_ = 0.0;
  Step last_;
};

// A value as the lines on standard error give it, "3.6E-05".
std::string scientific(double v);

}  // namespace ductflow
