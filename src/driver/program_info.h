#pragma once
// The solver's two informational arguments. Only a single argument
// "--help" or "--version" is taken as a request; anything else on the
// command line keeps its old meaning (names of files the run would ask for).
#include <optional>

namespace ductflow {

// When the command line is exactly one informational argument: prints the
// answer to stdout and gives the exit status (1 if stdout could not take
// it). Otherwise touches nothing and gives nothing.
std::optional<int> answerInformationRequest(int argc, char** argv);

}  // namespace ductflow
