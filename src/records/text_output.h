// Text output records: free-format writes and edited writes under a format
// string, with the exact rendering of integers and reals.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "records/record_io.h"

namespace ductflow {

struct OutItem {
  enum class Kind { Text, Integer, Real };
  OutItem(const char* s) : kind(Kind::Text), text(s) {}
  OutItem(std::string_view s) : kind(Kind::Text), text(s) {}
  OutItem(const std::string& s) : kind(Kind::Text), text(s) {}
  OutItem(int v) : kind(Kind::Integer), integer(v) {}
  OutItem(float v) : kind(Kind::Real), real(v) {}
  OutItem(double) = delete;  // every stored real is single precision

  Kind kind;
  std::string_view text{};
  std::int32_t integer = 0;
  float real = 0.0f;
};

// One free-format write statement: one or more records to `out`.
void writeFreeFormat(RecordSink& out, std::span<const OutItem> items);
inline void writeFreeFormat(RecordSink& out, std::initializer_list<OutItem> items) {
  writeFreeFormat(out, std::span<const OutItem>(items.begin(), items.size()));
}

// One edited write statement under `format`, e.g. "(1X,I4,2X,1P,4E12.4)".
// Text after the format's closing parenthesis is ignored.
void writeEdited(RecordSink& out, std::string_view format, std::span<const OutItem> items);
inline void writeEdited(RecordSink& out, std::string_view format,
                        std::initializer_list<OutItem> items) {
  writeEdited(out, format, std::span<const OutItem>(items.begin(), items.size()));
}

// Real rendering, exposed for tests: free-format form (w = 15, d = 6, not
// padded), and the 1P exponent form with d digits after the point (not
// padded).
std::string renderFreeReal(float v);
std::string renderExponentReal(float v, int d);

}  // namespace ductflow
