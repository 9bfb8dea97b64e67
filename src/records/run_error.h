// The two ways a run ends in failure, raised as exceptions by the records
// layer and turned into the error end at the top of the program.
//
// RunTimeError: a numbered input/output failure (F errors). The top level
// writes the run-time error report on standard error, closes every channel
// and exits with status 1.
//
// Refusal: input the solver cannot run with (sizes, indices, values that
// would crash or corrupt). The top level writes one line "ductflow: <what>"
// on standard error, closes every channel and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace ductflow {

enum class Statement { Read, Write, Open, Rewind };

struct RunTimeError : std::runtime_error {
  RunTimeError(std::string errorNumber, Statement stmt, std::string file, std::string msg)
      : std::runtime_error(errorNumber + ": " + msg),
        number(std::move(errorNumber)),
        statement(stmt),
        fileName(std::move(file)),
        message(std::move(msg)) {}
  std::string number;  // "F6501"
  Statement statement;
  std::string fileName;  // the channel's file name, without blanks
  std::string message;   // the line after "- "
};

struct Refusal : std::runtime_error {
  // `what` is the text after "ductflow: ", e.g.
  // "GRID.INP: grid lines in x must increase (x(3) = 0.5 after x(2) = 0.5)".
  explicit Refusal(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace ductflow
