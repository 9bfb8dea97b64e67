#include "records/free_format_input.h"

namespace ductflow {

void readFreeFormat(RecordSource& in, std::span<const InTarget> targets) {
  (void)in;
  (void)targets;
}

void readEditedText(RecordSource& in, int width, std::string& target) {
  (void)in;
  target.assign(static_cast<std::size_t>(width), ' ');
}

}  // namespace ductflow
