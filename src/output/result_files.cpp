#include "output/result_files.h"

namespace ductflow {

void writePlotBlock(const SolverState& s) { (void)s; }

void saveRestart(Channel& ch, const SolverState& s) {
  (void)ch;
  (void)s;
}

void loadRestart(Channel& ch, SolverState& s) {
  (void)ch;
  (void)s;
}

void appendUnsteadyRecord(Channel& ch, const SolverState& s) {
  (void)ch;
  (void)s;
}

}  // namespace ductflow
