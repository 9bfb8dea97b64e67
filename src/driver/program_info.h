#pragma once
// The solver's informational arguments. A single argument "--help" (or
// "-h") or "--version" is taken as a request; any other argument that
// begins with '-' is refused as an unknown option, so that a mistyped
// option never becomes the name of a file the run creates. Arguments that
// do not begin with '-' keep their old meaning (names of files the run
// would ask for).
#include <optional>

namespace ductflow {

// When the command line is exactly one informational argument: prints the
// answer to stdout and gives the exit status (1 if stdout could not take
// it). An argument beginning with '-' otherwise ends the program with a
// refusal. A command line of names alone touches nothing and gives nothing.
std::optional<int> answerInformationRequest(int argc, char** argv);

}  // namespace ductflow
