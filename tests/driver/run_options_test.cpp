// Purpose: the settings file's refusals (file, line, key), the precedence of
// the environment over the file over the defaults, the listing's lines for
// settings other than the defaults, and the settings as the run summary
// records them.
#include "driver/run_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "records/run_error.h"
#include "support/cases.h"
#include "support/run_program.h"

namespace ductflow::testing {
namespace {

// Stands in for the listing file: keeps the records in the order written, one string each and
// without line ends, so that a test can compare the listing record by record. The text is copied
// because a string_view does not own its characters and the caller's buffer may be gone by the
// time the test looks.
class MemorySink final : public RecordSink {
 public:
  void writeRecord(std::string_view rec) override { records.emplace_back(rec); }
  std::vector<std::string> records;
};

// One row of the refusal table. The name doubles as the test's name in GoogleTest, so it has to be
// unique in the table and made of letters, digits or underscores only.
struct BadFile {
  const char* name;
  const char* text;
  const char* refusal;  // after "ductflow: "
};

class SettingsFileRefusal : public ::testing::TestWithParam<BadFile> {};

// The message is compared whole, so a changed word, line number or list of keys fails the row.
// Text that parses without a refusal reaches ADD_FAILURE, and an exception of another type leaves
// the test body, which GoogleTest reports as a failure too.
TEST_P(SettingsFileRefusal, NamesTheFileTheLineAndTheKey) {
  const BadFile& c = GetParam();
  try {
    parseSettingsFile("ductflow.toml", c.text);
    ADD_FAILURE() << "accepted";
  } catch (const Refusal& r) {
    EXPECT_EQ(std::string(r.what()), c.refusal);
  }
}

const std::vector<BadFile> kBadFiles = {
    {"UnknownKey", "[numerics]\npressure_solver = \"sip\"\npresure_coupling = \"simplec\"\n",
     "ductflow.toml: line 3: unknown key numerics.presure_coupling "
     "(pressure_solver, pressure_coupling, pseudo_time_step, threads, append_results, stop, "
     "tolerance, on_stall)"},
    {"UnknownTable", "[numerics]\nthreads = 2\n[numeric]\nthreads = 2\n",
     "ductflow.toml: line 3: unknown table or key numeric (the settings lie in the tables "
     "[numerics] and [inlet])"},
    {"KeyOutsideTheTable", "threads = 2\n",
     "ductflow.toml: line 1: unknown table or key threads (the settings lie in the tables "
     "[numerics] and [inlet])"},
    {"NumericsNotATable", "numerics = 3\n", "ductflow.toml: line 1: numerics must be a table"},
    {"TableInsideNumerics", "[numerics.solver]\nkind = \"sip\"\n",
     "ductflow.toml: line 1: unknown key numerics.solver "
     "(pressure_solver, pressure_coupling, pseudo_time_step, threads, append_results, stop, "
     "tolerance, on_stall)"},
    {"UnknownSolver", "[numerics]\n\npressure_solver = \"fast\"\n",
     "ductflow.toml: line 3: numerics.pressure_solver: must be \"sip\" or \"multigrid\" (is "
     "\"fast\")"},
    {"SolverOfWrongType", "[numerics]\npressure_solver = 1\n",
     "ductflow.toml: line 2: numerics.pressure_solver: must be \"sip\" or \"multigrid\" (is 1)"},
    {"UnknownCoupling", "[numerics]\npressure_coupling = \"SIMPLEC\"\n",
     "ductflow.toml: line 2: numerics.pressure_coupling: must be \"simple\" or \"simplec\" (is "
     "\"SIMPLEC\")"},
    {"NegativePseudoStep", "[numerics]\npseudo_time_step = -0.2\n",
     "ductflow.toml: line 2: numerics.pseudo_time_step: must be \"auto\", 0 (off) or a positive "
     "number within single precision (is -0.2)"},
    {"PseudoStepBeyondFloat", "[numerics]\npseudo_time_step = 1e39\n",
     "ductflow.toml: line 2: numerics.pseudo_time_step: must be \"auto\", 0 (off) or a positive "
     "number within single precision (is 1e+39)"},
    {"PseudoStepThatFloatMakesZero", "[numerics]\npseudo_time_step = 1e-50\n",
     "ductflow.toml: line 2: numerics.pseudo_time_step: must be \"auto\", 0 (off) or a positive "
     "number within single precision (is 1e-50)"},
    {"PseudoStepNotANumber", "[numerics]\npseudo_time_step = nan\n",
     "ductflow.toml: line 2: numerics.pseudo_time_step: must be \"auto\", 0 (off) or a positive "
     "number within single precision (is nan)"},
    {"PseudoStepAsText", "[numerics]\npseudo_time_step = \"0.2\"\n",
     "ductflow.toml: line 2: numerics.pseudo_time_step: must be \"auto\", 0 (off) or a positive "
     "number within single precision (is \"0.2\")"},
    {"NoThreads", "[numerics]\nthreads = 0\n",
     "ductflow.toml: line 2: numerics.threads: must be \"auto\" or a whole number from 1 to 256 "
     "(is 0)"},
    {"TooManyThreads", "[numerics]\nthreads = 257\n",
     "ductflow.toml: line 2: numerics.threads: must be \"auto\" or a whole number from 1 to 256 "
     "(is 257)"},
    {"ThreadsAsFloat", "[numerics]\nthreads = 2.0\n",
     "ductflow.toml: line 2: numerics.threads: must be \"auto\" or a whole number from 1 to 256 "
     "(is 2)"},
    {"AppendAsText", "[numerics]\nappend_results = \"yes\"\n",
     "ductflow.toml: line 2: numerics.append_results: must be true or false (is \"yes\")"},
    {"UnknownRule", "[numerics]\nstop = \"relative\"\n",
     "ductflow.toml: line 2: numerics.stop: must be \"specified\" or \"scaled\" (is "
     "\"relative\")"},
    {"ToleranceOfZero", "[numerics]\nstop = \"scaled\"\ntolerance = 0\n",
     "ductflow.toml: line 3: numerics.tolerance: must be \"auto\" or a number above 0 and at most "
     "1 (is 0)"},
    {"ToleranceAboveOne", "[numerics]\nstop = \"scaled\"\ntolerance = 2.5\n",
     "ductflow.toml: line 3: numerics.tolerance: must be \"auto\" or a number above 0 and at most "
     "1 (is "
     "2.5)"},
    {"ToleranceAsText", "[numerics]\nstop = \"scaled\"\ntolerance = \"1e-4\"\n",
     "ductflow.toml: line 3: numerics.tolerance: must be \"auto\" or a number above 0 and at most "
     "1 (is "
     "\"1e-4\")"},
    {"UnknownStallAction", "[numerics]\non_stall = \"fail\"\n",
     "ductflow.toml: line 2: numerics.on_stall: must be \"continue\" or \"stop\" (is "
     "\"fail\")"},
    {"NotToml", "[numerics\n",
     "ductflow.toml: line 1: Error while parsing table header: "
     "expected ']', saw '\\n'"},
    {"NumberBeyondDouble", "[numerics]\npseudo_time_step = 1e400\n",
     "ductflow.toml: line 2: Error while parsing floating-point: '1e400' could not be "
     "interpreted as a value"},
    {"UnknownInletProfile", "[inlet]\nprofile = \"parabolic\"\n",
     "ductflow.toml: line 2: inlet.profile: must be \"uniform\" or \"developed\" (is "
     "\"parabolic\")"},
    {"UnknownInletKey", "[numerics]\nthreads = 2\n[inlet]\nshape = \"developed\"\n",
     "ductflow.toml: line 4: unknown key inlet.shape (profile)"},
    {"InletNotATable", "inlet = \"developed\"\n", "ductflow.toml: line 1: inlet must be a table"},
    {"KeyTwice", "[numerics]\nthreads = 2\nthreads = 3\n",
     "ductflow.toml: line 3: Error while parsing key-value pair: cannot redefine existing "
     "integer 'threads'"},
};

// Names each instance after its row, so a failure reads as Table/SettingsFileRefusal with the
// row's name at the end instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Table, SettingsFileRefusal, ::testing::ValuesIn(kBadFiles),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SettingsFile, ReadsEveryKeyWithItsLine) {
  const SettingsFile f = parseSettingsFile("ductflow.toml",
                                           "# speed\n[numerics]\npressure_solver = \"multigrid\"\n"
                                           "pressure_coupling = \"simplec\"\n"
                                           "pseudo_time_step = 1\nthreads = \"auto\"\n"
                                           "append_results = true\n"
                                           "[inlet]\nprofile = \"developed\"\n");
  // The fields are optionals, so this asks whether each key was found, not whether it is true. It
  // has to be an ASSERT, since the lines below dereference them.
  ASSERT_TRUE(f.multigrid && f.simplec && f.pseudoStep && f.threads && f.appendResults &&
              f.developedInlet);
  EXPECT_TRUE(f.developedInlet->value);
  EXPECT_EQ(f.developedInlet->line, 9);
  EXPECT_TRUE(f.multigrid->value);
  EXPECT_EQ(f.multigrid->line, 3);
  EXPECT_TRUE(f.simplec->value);
  // The file gives the integer 1, not 1.0: a whole number is accepted for the pseudo time step and
  // converted.
  EXPECT_EQ(f.pseudoStep->value, 1.0f);
  // "auto" is held as 0 threads. That cannot be confused with a count from the file, where 0 is
  // refused (row NoThreads above).
  EXPECT_EQ(f.threads->value, 0);
  EXPECT_EQ(f.threads->line, 6);
  EXPECT_TRUE(f.appendResults->value);
  // A file with nothing but a comment is valid and leaves the keys unset, which is different from
  // setting them to their defaults: only a key that was set can appear later with the file as its
  // source.
  const SettingsFile empty = parseSettingsFile("ductflow.toml", "# nothing set\n");
  EXPECT_FALSE(empty.multigrid || empty.simplec || empty.pseudoStep || empty.threads ||
               empty.appendResults);
}

// ---- precedence ---------------------------------------------------------------

std::map<std::string, std::string>* environment = nullptr;

// Takes the place of std::getenv with the same contract, null for a name that is not set. It reads
// the map that formed() has put in environment, so it may be called only while formed() runs, and
// the pointer it returns lies inside that map.
const char* lookup(const char* name) {
  const auto it = environment->find(name);
  return it == environment->end() ? nullptr : it->second.c_str();
}

// Forms the options as the program would, from a file's text and a made-up environment, so the
// result depends neither on the variables of the shell nor on the CPUs of the machine. Empty text
// means no settings file at all, not an empty one. A refusal from the parser or from
// formRunOptions passes through to the caller.
RunOptions formed(const std::string& fileText, std::map<std::string, std::string> env,
                  int cpus = 6) {
  // env is this function's own copy, so its address holds until the return; the pointer has to be
  // in place before formRunOptions calls lookup.
  environment = &env;
  std::optional<SettingsFile> file;
  if (!fileText.empty()) file = parseSettingsFile("ductflow.toml", fileText);
  RunOptions o = formRunOptions(file, lookup, cpus);
  environment = nullptr;
  return o;
}

TEST(RunOptions, TheEnvironmentOverridesTheFileWhichOverridesTheDefaults) {
  const RunOptions none = formed("", {});
  EXPECT_FALSE(none.multigrid.value);
  EXPECT_EQ(none.multigrid.source, SettingSource::Default);
  EXPECT_EQ(none.threadCount(), 6);               // "auto": the CPUs given
  // With 3 CPUs "auto" settles for one thread, but the next line shows that an explicit count is
  // taken as given: 2 threads on the same 3 CPUs.
  EXPECT_EQ(formed("", {}, 3).threadCount(), 1);  // too few to gain
  EXPECT_EQ(formed("[numerics]\nthreads = 2\n", {}, 3).threadCount(), 2);

  const std::string file = "[numerics]\npressure_solver = \"multigrid\"\nthreads = 3\n";
  const RunOptions fromFile = formed(file, {});
  EXPECT_TRUE(fromFile.multigrid.value);
  EXPECT_EQ(fromFile.multigrid.source, SettingSource::File);
  EXPECT_EQ(fromFile.threadCount(), 3);

  // Three variables against a file that sets two of the same keys: solver and threads are
  // overridden, while the pseudo time step is set by its variable alone.
  const RunOptions overridden = formed(file, {{"DUCTFLOW_PRESSURE_SOLVER", "sip"},
                                              {"DUCTFLOW_THREADS", "2"},
                                              {"DUCTFLOW_PSEUDO_TIME_STEP", "0.25"}});
  EXPECT_FALSE(overridden.multigrid.value);
  EXPECT_EQ(overridden.multigrid.source, SettingSource::Environment);
  // The value that lost is kept beside the one in force: the file's multigrid, held as true, under
  // the variable's sip. The listing's OVERRIDING line and the summary's "overrides" show such a
  // value.
  EXPECT_EQ(overridden.multigrid.overridden, std::optional<bool>(true));
  EXPECT_EQ(overridden.threadCount(), 2);
  EXPECT_EQ(overridden.pseudoTimeStep.value, 0.25f);
  // Replacing a default does not count as overriding; only a value given in the file does.
  EXPECT_FALSE(overridden.pseudoTimeStep.overridden.has_value());

  // An empty variable counts as unset.
  const RunOptions empty = formed(file, {{"DUCTFLOW_PRESSURE_SOLVER", ""}});
  EXPECT_EQ(empty.multigrid.source, SettingSource::File);
}

TEST(RunOptions, AVariablesBadValueIsRefusedNamingTheVariable) {
  // With no file present the bad value is still refused and does not fall back to the default.
  EXPECT_THROW(formed("", {{"DUCTFLOW_PRESSURE_COUPLING", "simplex"}}), Refusal);
  try {
    formed("[numerics]\npressure_coupling = \"simplec\"\n",
           {{"DUCTFLOW_PRESSURE_COUPLING", "simplex"}});
  } catch (const Refusal& r) {
    // The message starts with the variable's name and has no file or line, although the file sets
    // the same key to a valid value.
    EXPECT_EQ(std::string(r.what()),
              "DUCTFLOW_PRESSURE_COUPLING: unknown coupling \"simplex\" (simple or simplec)");
  }
}

// ---- the listing and the summary ----------------------------------------------

TEST(RunOptions, TheListingNamesOnlyWhatDiffersFromTheDefaultsOrIsOverridden) {
  MemorySink atDefaults;
  // Set to their defaults, in the file and in the environment, and threads
  // of any count: nothing is listed.
  writeSettingsLines(atDefaults, formed("[numerics]\npressure_solver = \"sip\"\nthreads = 4\n",
                                        {{"DUCTFLOW_PRESSURE_COUPLING", "simple"}}));
  EXPECT_TRUE(atDefaults.records.empty());

  MemorySink listing;
  // The coupling ends at "simple", its default, yet it has to be listed because it displaced the
  // file's "simplec". In the case above the same variable displaced nothing and was left out.
  writeSettingsLines(listing, formed("[numerics]\npressure_solver = \"multigrid\"\n"
                                     "pressure_coupling = \"simplec\"\n",
                                     {{"DUCTFLOW_PRESSURE_COUPLING", "simple"},
                                      {"DUCTFLOW_PSEUDO_TIME_STEP", "0.2"}}));
  // The OVERRIDING record belongs to the coupling alone, since the other two settings have a
  // single source each. The last record, three spaces, is the blank line that closes the block.
  const std::vector<std::string> want = {
      "           NUMERICAL SETTINGS",
      "           ==================",
      "           PRESSURE SOLVER  :  MULTIGRID  FROM ductflow.toml",
      "           PRESSURE COUPLING:  SIMPLE  FROM DUCTFLOW_PRESSURE_COUPLING",
      "                              OVERRIDING SIMPLEC  FROM ductflow.toml",
      "           PSEUDO TIME STEP :     2.000000E-01  FROM DUCTFLOW_PSEUDO_TIME_STEP",
      "   ",
  };
  EXPECT_EQ(listing.records, want);
}

TEST(RunOptions, TheSummaryRecordsEveryValueWithItsSource) {
  // Between them these settings cover the three sources, and threads is set twice: 5 from the
  // variable over 2 from the file.
  const RunOptions o = formed("[numerics]\npressure_coupling = \"simplec\"\nthreads = 2\n",
                              {{"DUCTFLOW_THREADS", "5"}, {"DUCTFLOW_PSEUDO_TIME_STEP", "0.1"}});
  // Unlike the listing, the summary includes settings left at their defaults, and "overrides"
  // appears only for threads. The tolerance is null because the specified rule takes its limit
  // from the control file, and "off" is the word for stalls being ignored, one that the file's
  // on_stall key does not accept. 0.1 has to come out as 0.1, with no digits of its rounding.
  EXPECT_EQ(settingsJson(o),
            "{\n"
            "    \"pressure_solver\": {\"value\": \"sip\", \"source\": \"default\"},\n"
            "    \"pressure_coupling\": {\"value\": \"simplec\", \"source\": \"file\"},\n"
            "    \"pseudo_time_step\": {\"value\": 0.1, \"source\": \"environment\"},\n"
            "    \"threads\": {\"value\": 5, \"source\": \"environment\", \"overrides\": 2},\n"
            "    \"append_results\": {\"value\": false, \"source\": \"default\"},\n"
            "    \"stop\": {\"value\": \"specified\", \"source\": \"default\"},\n"
            "    \"tolerance\": {\"value\": null, \"source\": \"default\"},\n"
            "    \"on_stall\": {\"value\": \"off\", \"source\": \"default\"},\n"
            "    \"inlet_profile\": {\"value\": \"uniform\", \"source\": \"default\"}\n"
            "  }");
}

// The stopping rule: the scaled one stops at a stall unless told to go on,
// its tolerance its default unless given; the specified one recognises
// stalls only when asked, and takes no tolerance.
TEST(RunOptions, TheStoppingRuleWithItsDefaults) {
  // One settings file and the stopping rule it has to give; derived stays false unless a row says
  // otherwise.
  struct Case {
    const char* file;
    StopRule rule;
    double tolerance;
    StallAction onStall;
    bool derived = false;
  };
  // The on_stall default depends on the rule: with nothing set, the specified rule gives Ignore
  // and the scaled one Stop. In the last row "auto" leaves the tolerance at its default, which
  // then acts as the lower bound, and only derived tells that row from the second.
  const Case cases[] = {
      {"", StopRule::Specified, kDefaultTolerance, StallAction::Ignore},
      {"[numerics]\nstop = \"scaled\"\n", StopRule::Scaled, kDefaultTolerance, StallAction::Stop},
      {"[numerics]\nstop = \"scaled\"\ntolerance = 3e-5\non_stall = \"continue\"\n",
       StopRule::Scaled, 3e-5, StallAction::Continue},
      {"[numerics]\non_stall = \"stop\"\n", StopRule::Specified, kDefaultTolerance,
       StallAction::Stop},
      // "auto": derived from the round-off, the default its least.
      {"[numerics]\nstop = \"scaled\"\ntolerance = \"auto\"\n", StopRule::Scaled, kDefaultTolerance,
       StallAction::Stop, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const StoppingRule r = formed(c.file, {}).stoppingRule();
    EXPECT_EQ(r.rule, c.rule);
    // Compared exactly: 3e-5 from the file has to be the same double as the literal in the table,
    // so it may not pass through single precision on the way.
    EXPECT_EQ(r.tolerance, c.tolerance);
    EXPECT_EQ(r.onStall, c.onStall);
    EXPECT_EQ(r.derived, c.derived);
  }
  // 1e-5 is a valid tolerance in itself; what is refused is giving it while the rule is the
  // specified one. The message still carries the key's line, 3, as the blank line counts.
  try {
    formed("[numerics]\n\ntolerance = 1e-5\n", {});
    ADD_FAILURE() << "accepted";
  } catch (const Refusal& r) {
    EXPECT_EQ(std::string(r.what()),
              "ductflow.toml: line 3: numerics.tolerance: applies to stop = \"scaled\" only (the "
              "specified rule takes the control file's convergence limit)");
  }
}

TEST(RunOptions, TheScaledRuleIsListedWithItsToleranceAndWhatAStallDoes) {
  MemorySink listing;
  writeSettingsLines(listing, formed("[numerics]\nstop = \"scaled\"\n", {}));
  // The TOLERANCE and ON STALL records name no source here, because both follow from the scaled
  // rule and neither was set.
  const std::vector<std::string> want = {
      "           NUMERICAL SETTINGS",
      "           ==================",
      "           STOPPING RULE    :  SCALED RESIDUALS  FROM ductflow.toml",
      "           TOLERANCE        :     1.000000E-04",
      "           ON STALL         :  STOP",
      "   ",
  };
  EXPECT_EQ(listing.records, want);
  // The same two settings given in the file: the summary now has to show their values with the
  // file as source.
  const RunOptions given =
      formed("[numerics]\nstop = \"scaled\"\ntolerance = 2e-5\non_stall = \"continue\"\n", {});
  EXPECT_NE(settingsJson(given).find("\"tolerance\": {\"value\": 2e-05, \"source\": \"file\"}"),
            std::string::npos);
  EXPECT_NE(
      settingsJson(given).find("\"on_stall\": {\"value\": \"continue\", \"source\": \"file\"}"),
      std::string::npos);
  const RunOptions derived = formed("[numerics]\nstop = \"scaled\"\ntolerance = \"auto\"\n", {});
  MemorySink derivedListing;
  writeSettingsLines(derivedListing, derived);
  // Two heading records, rule, tolerance, stall action and the blank one make 6. The ASSERT guards
  // the index below, where record 3 is the tolerance.
  ASSERT_EQ(derivedListing.records.size(), 6u);
  EXPECT_EQ(derivedListing.records[3],
            "           TOLERANCE        :  AUTO, AT LEAST 1.0E-04  FROM ductflow.toml");
  EXPECT_NE(
      settingsJson(derived).find("\"tolerance\": {\"value\": \"auto\", \"source\": \"file\"}"),
      std::string::npos);
}

// "auto" from the file or the variable: listed and recorded as such.
TEST(RunOptions, TheAutomaticPseudoTimeStep) {
  // Both ways of asking go through the same checks; the options live in the loop's braced list,
  // which lasts until the loop ends.
  for (const RunOptions& o : {formed("[numerics]\npseudo_time_step = \"auto\"\n", {}),
                              formed("", {{"DUCTFLOW_PSEUDO_TIME_STEP", "auto"}})}) {
    EXPECT_EQ(o.pseudoTimeStep.value, kAutoPseudoStep);
    MemorySink listing;
    writeSettingsLines(listing, o);
    // Two heading records, the setting and the blank one: "auto" differs from the default, so it
    // is listed.
    ASSERT_EQ(listing.records.size(), 4u);
    // Only the first 35 characters are compared, up to the end of AUTO, because the source named
    // after them differs between the two cases.
    EXPECT_EQ(listing.records[2].substr(0, 35), "           PSEUDO TIME STEP :  AUTO");
    EXPECT_NE(settingsJson(o).find("\"pseudo_time_step\": {\"value\": \"auto\""),
              std::string::npos);
  }
}

// ---- runs of the program ------------------------------------------------------

// A variable of the environment set for the lifetime of the guard, put back
// as it was found.
class Variable {
 public:
  // A null value removes the variable, so that one left in the developer's shell cannot reach a
  // run meant to have none. Only the pointer to the name is kept: the name has to outlive the
  // guard, as a literal does.
  Variable(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, since setenv or unsetenv may invalidate the pointer
    // that getenv returned.
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was set but empty is put back as empty and one that was absent is removed
  // again; the optional keeps the two apart.
  ~Variable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after another guard had changed it.
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Cells stretched to an aspect ratio of about 1e4 (x growing to 2000 over
// 300 cells, y crowding to the north wall), on which the multigrid solve
// falls short at once and hands over to the strongly implicit solver.
std::string stretchedGrid() {
  const int ni = 302, nj = 42;
  std::vector<double> x, y;
  // 301 values for i from 1 to 301, with f running from 0 to 1, bound 300 cells and take x from 0
  // to exactly the duct's length of 2000. The exponential makes each cell a little longer than the
  // one before.
  for (int i = 1; i <= ni - 1; ++i) {
    const double f = static_cast<double>(i - 1) / (ni - 2);
    x.push_back(2000.0 * (std::exp(4.0 * f) - 1.0) / (std::exp(4.0) - 1.0));
  }
  // The last value is repeated to bring the count from 301 to ni = 302, the number the header
  // announces; y is filled up to nj = 42 in the same way.
  x.push_back(x.back());
  for (int j = 1; j <= nj - 1; ++j) {
    const double f = static_cast<double>(j - 1) / (nj - 2);
    // The sine over a quarter period flattens towards 1, so the cells thin out there: the first is
    // about 0.039 high, the last about 0.0008.
    y.push_back(std::sin(1.5707963267948966 * f));
  }
  y.push_back(y.back());
  return "1\n1\n" + std::to_string(ni) + "\n" + std::to_string(nj) + "\n1\n" + formatValues(x) +
         formatValues(y);
}

// The run's files and its console, by name.
std::map<std::string, std::string> runIn(const TempDir& dir) {
  // The directory is read only after the program has ended, so the files are complete. The input
  // files land in the map as well, and a test that asks with at() for a file the run did not write
  // fails on the exception.
  const RunResult r = runProgram(dir.path(), {});
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    out[e.path().filename().string()] = readFile(e.path());
  out["CONSOLE"] = r.out;
  out["STDERR"] = r.err;
  return out;
}

// The multigrid chosen in the file or by the variable: the run is the
// default run bit for bit (the solve hands over before it changes
// anything), its listing with the settings' lines and the line of the hand
// over, which the summary records too.
TEST(RunOptionsProgram, AMultigridFallbackIsAListingLineAndTheFileActsAsTheVariable) {
  ControlCase control;
  // Three iterations are enough, as the hand-over is expected at the first.
  control.maxOuter = 3;
  control.viscosity = "0.04";
  control.solve = "T T T F";
  const auto run = [&](const char* variable, const char* file) {
    // Declared in every run, also with null, and alive until runIn has returned, so that the
    // program sees exactly this setting. Each run has a fresh directory, so no output of one can
    // reach the next.
    const Variable solver("DUCTFLOW_PRESSURE_SOLVER", variable);
    TempDir dir;
    dir.write("DCPIPEC", control.text());
    dir.write("GRID.INP", stretchedGrid());
    if (file != nullptr) dir.write("ductflow.toml", file);
    return runIn(dir);
  };
  const auto byDefault = run(nullptr, nullptr);
  const auto fromFile = run(nullptr, "[numerics]\npressure_solver = \"multigrid\"\n");
  const auto fromVariable = run("multigrid", nullptr);
  const std::string fellShort =
      "   MULTIGRID SOLVE FELL SHORT AT ITERATION 1: SIP FOR THE REST OF THE RUN\r\n";
  for (const auto* chosen : {&fromFile, &fromVariable}) {
    // Files that have to match the default run byte for byte. The listing and the summary are left
    // out because they name the settings and the hand-over. EXPECT_TRUE on the comparison, unlike
    // EXPECT_EQ, does not print both files when they differ.
    for (const char* name : {"OUTPUTC.PLT", "OUTRESC.TXT", "CONSOLE", "STDERR"})
      EXPECT_TRUE(chosen->at(name) == byDefault.at(name)) << name;
    const std::string& listing = chosen->at("OUTC.TXT");
    const std::size_t fell = listing.find(fellShort);
    // The position is used in the arithmetic below, so the message has to exist. The line before
    // it ends with the two characters at fell - 2; searching backwards from fell - 3 finds the
    // line end before that one, and 2 further on is the start of the preceding line, which has to
    // begin with iteration number 1.
    ASSERT_NE(fell, std::string::npos);
    // Right after the residual line of iteration 1.
    EXPECT_EQ(listing.compare(listing.rfind("\r\n", fell - 3) + 2, 6, "    1 "), 0);
    EXPECT_NE(chosen->at("ductflow-run.json")
                  .find("\"multigrid_fallback\": {\"time_step\": 1, \"outer_iteration\": 1}"),
              std::string::npos);
  }
  const std::string fileListing = fromFile.at("OUTC.TXT");
  const std::string variableListing = fromVariable.at("OUTC.TXT");
  const std::string fileLine = "           PRESSURE SOLVER  :  MULTIGRID  FROM ductflow.toml\r\n";
  const std::string variableLine =
      "           PRESSURE SOLVER  :  MULTIGRID  FROM DUCTFLOW_PRESSURE_SOLVER\r\n";
  // replace() below would throw if the line were not found.
  ASSERT_NE(fileListing.find(fileLine), std::string::npos);
  // With the one line that names the source exchanged, the two listings have to be identical,
  // which shows that the origin of the choice changes nothing else.
  std::string asVariable = fileListing;
  asVariable.replace(asVariable.find(fileLine), fileLine.size(), variableLine);
  EXPECT_TRUE(asVariable == variableListing);
  EXPECT_EQ(byDefault.at("OUTC.TXT").find("NUMERICAL SETTINGS"), std::string::npos);
}

// The developed inlet asked for by the settings file: the run is the run
// of a block file that places no block and asks for it, but for the
// settings' lines of its listing; the uniform inlet's run differs.
TEST(RunOptionsProgram, ADevelopedInletFromTheFileIsTheBlockFilesDevelopedInlet) {
  ControlCase control;
  control.maxOuter = 20;
  const auto run = [&](const char* settings, const char* blocks) {
    TempDir dir;
    dir.write("DCPIPEC", control.text());
    dir.write("GRID.INP", stretchedGrid());
    if (settings != nullptr) dir.write("ductflow.toml", settings);
    if (blocks != nullptr) dir.write("BLOCKS.INP", blocks);
    return runIn(dir);
  };
  const auto fromFile = run("[inlet]\nprofile = \"developed\"\n", nullptr);
  const auto fromBlocks = run(nullptr, "0 1\n");
  // Here the block file does not ask for the developed inlet but the settings file does: a request
  // from either is enough, and the 0 in the block file does not cancel it.
  const auto both = run("[inlet]\nprofile = \"developed\"\n", "0 0\n");
  const auto uniform = run(nullptr, nullptr);
  for (const char* name : {"OUTPUTC.PLT", "OUTRESC.TXT", "CONSOLE", "STDERR"}) {
    EXPECT_TRUE(fromFile.at(name) == fromBlocks.at(name)) << name;
    EXPECT_TRUE(both.at(name) == fromBlocks.at(name)) << name;
  }
  // Without this the comparisons above would also hold if the profile were ignored in all the
  // runs.
  EXPECT_FALSE(fromFile.at("OUTPUTC.PLT") == uniform.at("OUTPUTC.PLT"));
  const std::string settingsLine =
      "           INLET PROFILE    :  DEVELOPED  FROM ductflow.toml\r\n";
  std::string listing = fromFile.at("OUTC.TXT");
  const std::size_t at = listing.find("           NUMERICAL SETTINGS\r\n");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = listing.find(settingsLine, at);
  ASSERT_NE(end, std::string::npos);
  // The settings' block: its two heading lines, the line and a blank line.
  listing.erase(at, end + settingsLine.size() - at + std::string("   \r\n").size());
  EXPECT_TRUE(listing == fromBlocks.at("OUTC.TXT"));
}

// The tolerance "auto" on the heated channel of the benchmarks: on the
// coarse grid the round-off lies far below the least tolerance, which
// rules; on the fine one the floor lies above it, and the derived tolerance
// (the round-off level) still stops the run as converged where a fixed
// tolerance between the least and the floor leaves it to the stall
// detector. (On the grid between them the residuals reach their floor a few
// iterations after they pass the derived tolerance, before the span below it
// is complete, and the stall detector ends the run.)
TEST(RunOptionsProgram, TheDerivedToleranceStopsAtTheFloorOnEveryGrid) {
  struct Case {
    int cells;
    // TOML text put into the file as it stands, so "auto" brings its own quotes. The checks below
    // use the leading quote to tell the derived rows from the fixed one.
    const char* tolerance;
    const char* outcome;
    bool aboveLeast;  // the summary's limit above the least tolerance
  };
  const Case cases[] = {
      {40, "\"auto\"", "converged", false},
      {320, "\"auto\"", "converged", true},
      {320, "5e-5", "stalled", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cells) + " " + c.tolerance);
    ControlCase control;
    control.maxOuter = 600;
    // Moves the monitoring point with the grid, multiplying before the integer division: 40 cells
    // give 36 and 10 (10.5 cut off), 320 cells give 288 and 84.
    control.monI = 72 * c.cells / 80;
    control.monJ = 21 * c.cells / 80;
    control.hotWallTemp = "1.0";
    control.tInit = "1.0";
    control.solve = "T T T T";
    control.relax = "0.8 0.8 1.0 1.0";
    TempDir dir;
    dir.write("DCPIPEC", control.text());
    // Half as many cells across as along, plus 2 in each direction: 42 by 22 for the coarse grid
    // and 322 by 162 for the fine one.
    dir.write("GRID.INP", uniformGrid(c.cells + 2, c.cells / 2 + 2, 10.0, 1.0));
    // One thread is fixed here because the default, "auto", would depend on the CPUs of the
    // machine.
    dir.write("ductflow.toml", std::string("[numerics]\npressure_solver = \"multigrid\"\n"
                                           "pressure_coupling = \"simplec\"\n"
                                           "pseudo_time_step = \"auto\"\nstop = \"scaled\"\n"
                                           "threads = 1\ntolerance = ") +
                                   c.tolerance + "\n");
    const auto run = runIn(dir);
    const std::string& summary = run.at("ductflow-run.json");
    EXPECT_NE(summary.find(std::string("\"outcome\": \"") + c.outcome + "\""), std::string::npos);
    const std::size_t at = summary.find("\"limit\": ");
    ASSERT_NE(at, std::string::npos);
    // 9 is the length of the searched text, quotes, colon and space included, so strtod starts at
    // the number and stops at the first character after it.
    const double limit = std::strtod(summary.c_str() + at + 9, nullptr);
    // The fine grid's derived limit has to be clearly above the least, more than 1.5e-4 against
    // 1e-4, while the coarse grid's has to be the least itself. The fixed row matches neither
    // branch and is judged by its outcome and its derived flag.
    if (c.aboveLeast) {
      EXPECT_GT(limit, 1.5 * kDefaultTolerance);
    } else if (c.tolerance[0] == '"') {
      EXPECT_NEAR(limit, kDefaultTolerance, 1e-9);
    }
    // An equality of two conditions: the summary must say derived for the "auto" rows and must not
    // say it for the fixed tolerance.
    EXPECT_EQ(summary.find("\"derived\": true") != std::string::npos, c.tolerance[0] == '"');
  }
}

}  // namespace
}  // namespace ductflow::testing
