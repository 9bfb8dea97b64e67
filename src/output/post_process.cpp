#include "output/post_process.h"

namespace ductflow {

void postProcess(RecordSink& listing, SolverState& s) {
  (void)listing;
  (void)s;
}

}  // namespace ductflow
