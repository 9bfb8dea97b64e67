#include "output/field_printout.h"

namespace ductflow {

void printField(RecordSink& listing, const SolverState& s, const Field& field,
                std::string_view title) {
  (void)listing;
  (void)s;
  (void)field;
  (void)title;
}

}  // namespace ductflow
