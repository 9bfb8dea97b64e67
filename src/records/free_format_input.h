// Free-format and edited text input: the syntax, positioning and error ends
// of list-directed reads from the control and grid files.
//
// Each read statement starts on a new record, may take several records and
// ignores what is left on its last record. Every failure raises RunTimeError
// with statement Read and the source's file name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "records/record_io.h"

namespace ductflow {

struct InTarget {
  enum class Kind { Integer, Real, Flag };
  Kind kind;
  void* ptr;
};

inline InTarget target(int& v) { return {InTarget::Kind::Integer, &v}; }
inline InTarget target(float& v) { return {InTarget::Kind::Real, &v}; }
inline InTarget target(bool& v) { return {InTarget::Kind::Flag, &v}; }

// One free-format read statement. A target whose value is null, or that
// lies after a slash, keeps its contents.
void readFreeFormat(RecordSource& in, std::span<const InTarget> targets);
inline void readFreeFormat(RecordSource& in, std::initializer_list<InTarget> targets) {
  readFreeFormat(in, std::span<const InTarget>(targets.begin(), targets.size()));
}

// One edited read "(A80)" or "(A20)": the first `width` characters of the
// next record, blank-padded, into `target` (resized to `width`).
void readEditedText(RecordSource& in, int width, std::string& target);

}  // namespace ductflow
