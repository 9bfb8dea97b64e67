#include "records/termination.h"

#include <cstdio>
#include <cstdlib>

#include "records/channels.h"

namespace ductflow {

void stopRun() {
  console().writeRaw("Stop - Program terminated.\r\n");
  closeAllChannels();
  std::exit(0);
}

std::string runTimeErrorReport(const RunTimeError& e) { return "\r\nrun-time error " + e.number; }

void endWithRunTimeError(const RunTimeError& e) {
  std::fputs(runTimeErrorReport(e).c_str(), stderr);
  closeAllChannels();
  std::exit(1);
}

void endWithRefusal(const Refusal& r) {
  std::fprintf(stderr, "ductflow: %s\n", r.what());
  closeAllChannels();
  std::exit(1);
}

void enableFloatingPointTraps() {}

void runGuarded(int argc, char** argv, const std::function<void()>& body) {
  setCommandLine(argc, argv);
  try {
    body();
  } catch (const RunTimeError& e) {
    endWithRunTimeError(e);
  } catch (const Refusal& r) {
    endWithRefusal(r);
  }
  stopRun();
}

FpTrapsHeld::FpTrapsHeld() { std::feholdexcept(&env_); }
FpTrapsHeld::~FpTrapsHeld() { std::fesetenv(&env_); }

}  // namespace ductflow
