#include "records/text_output.h"

namespace ductflow {

void writeFreeFormat(RecordSink& out, std::span<const OutItem> items) {
  (void)out;
  (void)items;
}

void writeEdited(RecordSink& out, std::string_view format, std::span<const OutItem> items) {
  (void)out;
  (void)format;
  (void)items;
}

std::string renderFreeReal(float v) {
  (void)v;
  return {};
}

std::string renderExponentReal(float v, int d) {
  (void)v;
  (void)d;
  return {};
}

}  // namespace ductflow
