/*
 * Judges outer iterations one at a time and lowers a relaxation factor in the caller's struct when
 * they stop falling or grow. add keeps running lows between calls, leaves the choice of factor to
 * stepDown and clears the lows through restart after a change, so it must be called once per
 * iteration, in order.
 */
#include "driver/relaxation_safeguard.h"

#include <algorithm>
#include <cstddef>

namespace ductflow {

namespace {
constexpr std::size_t kTemperature = 3;  // t's place in the residuals
}  // namespace

void RelaxationSafeguard::restart() {
  count_ = 0;
  lowest_ = {};
  windowLow_ = previousLow_ = 0.0;
}

SafeguardChange RelaxationSafeguard::add(const Residuals& scaled, double tolerance,
                                         Relaxation& relaxation) {
  const double level = *std::max_element(scaled.begin(), scaled.end());
  ++count_;
  windowLow_ = count_ == 1 ? level : std::min(windowLow_, level);
  if (count_ <= kSettling) {
    lowest_ = scaled;
    return SafeguardChange::None;
  }
  const bool farAbove = level > kFarAbove * tolerance;
  bool engage = false;
  bool temperatureGrowing = false;
  for (std::size_t k = 0; k < scaled.size(); ++k) {
    lowest_[k] = std::min(lowest_[k], scaled[k]);
    if (farAbove && lowest_[k] > 0.0 && scaled[k] > kGrowth * lowest_[k]) {
      engage = true;
      if (k == kTemperature) temperatureGrowing = true;
    }
  }
  if (count_ % kWindow == 0) {
    // A first window has no predecessor and is not judged. After a low of 1.0, the next window
    // engages if its low is above 0.5.
    if (previousLow_ > 0.0 && farAbove && windowLow_ > previousLow_ / kReduction) engage = true;
    previousLow_ = windowLow_;
    windowLow_ = level;
  }
  if (!engage) return SafeguardChange::None;
  const SafeguardChange change = stepDown(temperatureGrowing, relaxation);
  if (change != SafeguardChange::None) restart();
  return change;
}

SafeguardChange RelaxationSafeguard::stepDown(bool temperatureGrowing, Relaxation& relaxation) {
  if (temperatureGrowing && relaxation.temperature > kTemperatureRelaxation) {
    relaxation.temperature = kTemperatureRelaxation;
    return SafeguardChange::Temperature;
  }
  // Picks the first rung below the present factor: 1.0 goes to 0.5, 0.4 to 0.3, and 0.15 stays.
  for (const float factor : kPressureLadder) {
    if (relaxation.pressure > factor) {
      relaxation.pressure = factor;
      return SafeguardChange::Pressure;
    }
  }
  return SafeguardChange::None;
}

}  // namespace ductflow
