/*
 * Judges how the outer iterations of a time step end and words the result for the end of the run.
 * StallDetector keeps the latest residuals and monitor values in ring buffers and judges them anew
 * at each add; ToleranceRun counts iterations in a row below the tolerance. Both hold the state of
 * one time step and need a restart before the next. StepTally gathers the ends of the steps, from
 * which verdict and note are formed.
 */
#include "driver/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

namespace ductflow {

namespace {

std::size_t slot(int iteration) {
  return static_cast<std::size_t>(iteration % StallDetector::kMaxWindow);
}

// The distance from |v| to the next larger float: the unit in its last place.
double ulpOf(float v) {
  const float a = std::fabs(v);
  // For 1.0f this is about 1.19e-7; for 0 it is the smallest subnormal float, which is why judge
  // never measures a value below its scale.
  return static_cast<double>(std::nextafter(a, std::numeric_limits<float>::infinity())) - a;
}

}  // namespace

StallDetector::StallDetector(const Monitors& scales) : scales_(scales) { restart(); }

// The arrays need no clearing, as judge reads only slots written since count_ was 0. The floor
// level is kept, so the last one given holds until setFloorLevel replaces it.
void StallDetector::restart() {
  count_ = 0;
  lowestEvicted_ = std::numeric_limits<double>::infinity();
  stalled_ = false;
  window_ = 0;
  windowLow_ = windowHigh_ = 0.0;
}

int StallDetector::windowAt(int count) const {
  // Even, so that the window has two halves of one length.
  return std::clamp(count / 4, kMinWindow, kMaxWindow) & ~1;
}

bool StallDetector::add(double residual, const Monitors& monitors) {
  // Must come before the write: at count_ 200 slot 0 still holds iteration 0, whose residual would
  // otherwise be lost to the comparison in judge.
  if (count_ >= kMaxWindow) lowestEvicted_ = std::min(lowestEvicted_, residual_[slot(count_)]);
  residual_[slot(count_)] = residual;
  monitors_[slot(count_)] = monitors;
  ++count_;
  stalled_ = judge();
  return stalled_;
}

// Iteration k (0-based, the oldest held first) is in slot k % kMaxWindow.
bool StallDetector::judge() {
  const int w = windowAt(count_);
  // The window and at least as many iterations before it.
  if (count_ < 2 * w) return false;
  const int first = count_ - w;
  const int oldestHeld = std::max(0, count_ - kMaxWindow);

  // From 800 iterations on the window fills the whole buffer, the loop below has nothing to visit,
  // and this value alone stands for everything before the window.
  double before = lowestEvicted_;
  for (int k = oldestHeld; k < first; ++k) before = std::min(before, residual_[slot(k)]);
  double low = std::numeric_limits<double>::infinity(), high = 0.0;
  for (int k = first; k < count_; ++k) {
    low = std::min(low, residual_[slot(k)]);
    high = std::max(high, residual_[slot(k)]);
  }
  window_ = w;
  windowLow_ = low;
  windowHigh_ = high;
  // With 1E-4 as the lowest before, a window reaching 4E-5 is still falling, while one reaching
  // only 6E-5 has stopped.
  if (!(low >= before / kReduction)) return false;
  if (!(floorLevel_ > 0.0 && low <= kFloorReach * floorLevel_)) return false;

  const int half = w / 2;
  for (std::size_t m = 0; m < scales_.size(); ++m) {
    double early = 0.0, late = 0.0, largest = std::fabs(scales_[m]);
    for (int k = first; k < first + half; ++k) early += monitors_[slot(k)][m];
    for (int k = first + half; k < count_; ++k) late += monitors_[slot(k)][m];
    for (int k = first; k < count_; ++k) {
      largest = std::max(largest, static_cast<double>(std::fabs(monitors_[slot(k)][m])));
    }
    // The sums differ by `half` times the difference of the means, hence the division.
    const double change = std::fabs(late - early) / half;
    // One monitor value still moving is enough to deny the stall. A NaN among them makes the
    // comparison false and denies it too. At a magnitude of 1 the bound is about 1.9E-6.
    if (!(change <= kMonitorUlps * ulpOf(static_cast<float>(largest)))) return false;
  }
  return true;
}

bool ToleranceRun::add(double largestScaled, double tolerance) {
  ++iterations_;
  // A residual equal to the tolerance does not count as below, and neither does NaN.
  if (largestScaled < tolerance) {
    ++below_;
    wasBelow_ = true;
  } else {
    below_ = 0;
    // wasBelow_ is cleared only by restart, so once returned_ is set it stays set for the rest of
    // the step.
    returned_ = wasBelow_;
  }
  return below_ >= span();
}

int ToleranceRun::span() const {
  const int share = returned_ ? kBelowToleranceShareAfterReturn : kBelowToleranceShare;
  // At iteration 100 this asks for 10 in a row, or 20 after a return. The span grows far slower
  // than the count, so a residual that stays below always completes it.
  return std::max(kIterationsBelowTolerance, iterations_ / share);
}

double derivedTolerance(double least, const std::array<double, 5>& scaledRoundOff) {
  const double level =
      std::max({scaledRoundOff[1], scaledRoundOff[2], scaledRoundOff[3], scaledRoundOff[4]});
  // With a least tolerance of 1E-4, a level of 3E-4 gives 3E-4 and a level of 2E-5 gives 1E-4.
  return std::max(least, kRoundOffMultiple * level);
}

std::string scientific(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1E", v);
  return buf;
}

void StepTally::endOfStep(const Step& step) {
  ++steps_;
  if (step.end == StepEnd::AtLimit) ++atLimit_;
  if (step.end == StepEnd::Stalled) {
    ++stalled_;
    highestStall_ = std::max(highestStall_, step.high);
  }
  last_ = step;
}

StepEnd StepTally::verdict(bool unsteady) const {
  // A steady run is judged by its last step alone, and one without steps counts as converged.
  if (!unsteady) return steps_ == 0 ? StepEnd::Converged : last_.end;
  // A single step at the limit outweighs any number of stalled ones.
  if (atLimit_ > 0) return StepEnd::AtLimit;
  return stalled_ > 0 ? StepEnd::Stalled : StepEnd::Converged;
}

std::string StepTally::note(const StoppingRule& rule, bool unsteady, int maxOuter,
                            double limit) const {
  const bool scaled = rule.rule == StopRule::Scaled;
  const std::string largest = scaled ? "largest scaled residual " : "largest residual ";
  const char* boundName = !scaled        ? "the limit "
                          : rule.derived ? "the derived tolerance "
                                         : "the tolerance ";
  const std::string bound = boundName + scientific(limit);
  const std::string head = "ductflow: ";
  if (unsteady) {
    std::string line;
    if (atLimit_ > 0) {
      line = head + "not converged: " + std::to_string(atLimit_) + " of " + std::to_string(steps_) +
             " time steps ended at the limit of " + std::to_string(maxOuter) + " outer iterations";
    }
    if (stalled_ > 0) {
      // The prefix is written only if the clause on the limit has not already begun the line.
      line += line.empty() ? head : "; ";
      line += "stalled at the precision floor: " + std::to_string(stalled_) + " of " +
              std::to_string(steps_) + " time steps, the " + largest + "up to " +
              scientific(highestStall_) + " (" + bound + ")";
    }
    return line;
  }
  if (steps_ == 0) return "";
  switch (last_.end) {
    case StepEnd::Converged:
      return "";
    case StepEnd::AtLimit:
      return head + "not converged: " + std::to_string(maxOuter) + " outer iterations, " + largest +
             scientific(last_.level) + " above " + bound;
    case StepEnd::Stalled:
      break;
  }
  const std::string span = "the " + largest + "between " + scientific(last_.low) + " and " +
                           scientific(last_.high) + " over the last " +
                           std::to_string(last_.window) + " iterations (" + bound +
                           ") and the monitor values no longer changing";
  // Under Stop the step ended where the stall was recognised; otherwise it went on to maxOuter, so
  // the line below gives both numbers.
  if (rule.onStall == StallAction::Stop) {
    return head + "stalled at the precision floor at outer iteration " +
           std::to_string(last_.iteration) + ": " + span;
  }
  return head + "stalled at the precision floor: " + std::to_string(maxOuter) +
         " outer iterations, " + span + "; first recognised at outer iteration " +
         std::to_string(last_.iteration);
}

}  // namespace ductflow
