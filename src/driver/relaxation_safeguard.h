// The safeguard of the automatic pseudo time step: it recognises outer
// iterations that are not converging and steps the relaxation down.
//
// The automatic step with SIMPLEC and the pressure unrelaxed is the fastest
// way on most cases, but on some it settles in a limit cycle (a shear layer
// shedding to and fro) or diverges (a cell near the outlet, or an energy
// equation central-differenced at a high Prandtl number). Relaxing from the
// start would slow every run; the safeguard engages only when a time step's
// iterations show it needs to, so a run that converges is never changed.
//
// Engaged when, far above the tolerance (more than kFarAbove times it):
//  - the largest scaled residual has not fallen: the lowest of a window of
//    kWindow iterations is not below the lowest of the window before it
//    divided by kReduction (a limit cycle, or a creep no run can wait for);
//  - or an equation's scaled residual grows: it exceeds kGrowth times its
//    lowest since the last change (the onset of divergence). The lowest is
//    taken from the kSettling-th iteration on: the first iterations from a
//    field at rest, or just after a change, may rise many times over before
//    they fall.
// Each engagement takes the next step down, and starts the judgement anew:
//  - the temperature relaxed by kTemperatureRelaxation, where the energy
//    equation's scaled residual is the one growing and t is relaxed less;
//  - otherwise the pressure relaxed by the next factor of kPressureLadder
//    below its own.
// The pressure's relaxation damps the shedding of a limit cycle and the
// pressure's overshoot at a diverging cell; a smaller pseudo time step does
// not (on the flows that need the safeguard it makes the iterations worse),
// so the automatic step itself is left as it is. Once every step is taken,
// the safeguard does nothing more.
#pragma once

#include <array>

namespace ductflow {

enum class SafeguardChange { None, Temperature, Pressure };

class RelaxationSafeguard {
 public:
  static constexpr int kWindow = 200;
  static constexpr double kReduction = 2.0;
  static constexpr double kGrowth = 100.0;
  static constexpr int kSettling = 5;
  static constexpr double kFarAbove = 100.0;
  static constexpr float kTemperatureRelaxation = 0.5f;
  static constexpr std::array<float, 3> kPressureLadder{0.5f, 0.3f, 0.15f};

  // The relaxation the safeguard acts on: the factors of p and t.
  struct Relaxation {
    float pressure = 1.0f, temperature = 1.0f;
  };

  // A new time step: the iterations so far are forgotten; the changes made
  // stay, as the relaxation they set does.
  void restart();

  using Residuals = std::array<double, 4>;  // scaled: u, v, mass, t

  // One outer iteration: its scaled residuals (0 for an equation not
  // solved) and the tolerance. Returns the change to make now (None for
  // none) and applies it to `relaxation`.
  SafeguardChange add(const Residuals& scaled, double tolerance, Relaxation& relaxation);

 private:
  SafeguardChange stepDown(bool temperatureGrowing, Relaxation& relaxation);

  int count_ = 0;             // iterations since the last change or restart
  Residuals lowest_{};        // each equation's, since then
  double windowLow_ = 0.0;    // of the largest, over the current window
  double previousLow_ = 0.0;  // of the window before it, 0 for none
};

}  // namespace ductflow
