// Free-format and edited text input: the syntax, positioning and error ends
// of list-directed reads from the control and grid files.
//
// Each read statement starts on a new record, may take several records and
// ignores what is left on its last record. Every failure raises RunTimeError
// with statement Read and the source's file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "records/record_io.h"

namespace ductflow {

// The longest value a free-format read takes: far more than any number
// needs (the digits beyond the 800th only decide a rounding), and a bound
// on what one value may cost. A longer one is refused with the file, the
// line, the value's position and this limit.
inline constexpr std::size_t kMaxValueLength = 4096;

// A target's name and, for an element of an array, its index (from 1) only
// serve the message line of an error: "value 3, x(3)".
struct InTarget {
  enum class Kind { Integer, Real, Flag };
  Kind kind;
  void* ptr;
  const char* name = nullptr;
  int index = 0;
};

inline InTarget target(int& v, const char* name = nullptr, int index = 0) {
  return {InTarget::Kind::Integer, &v, name, index};
}
inline InTarget target(float& v, const char* name = nullptr, int index = 0) {
  return {InTarget::Kind::Real, &v, name, index};
}
inline InTarget target(bool& v, const char* name = nullptr, int index = 0) {
  return {InTarget::Kind::Flag, &v, name, index};
}

// One free-format read statement. A target whose value is null, or that
// lies after a slash, keeps its contents. `record` is the statement's
// record number in the file's layout (0: not numbered); an error's message
// line names it, the line of the file (when the source counts its records),
// the value's position in the record and the target's name.
void readFreeFormat(RecordSource& in, std::span<const InTarget> targets, int record = 0);
inline void readFreeFormat(RecordSource& in, std::initializer_list<InTarget> targets,
                           int record = 0) {
  readFreeFormat(in, std::span<const InTarget>(targets.begin(), targets.size()), record);
}

// One edited read "(A80)" or "(A20)": the first `width` characters of the
// next record, blank-padded, into `target` (resized to `width`). `record`
// and `name` as above, for the message line at the end of the file.
void readEditedText(RecordSource& in, int width, std::string& target, int record = 0,
                    const char* name = nullptr);

}  // namespace ductflow
