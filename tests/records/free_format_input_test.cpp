/*
 * Feeds short texts held in memory to the free-format reader and compares the values, error
 * numbers and message lines that come out. Table rows give a text and a string of target kinds:
 * makeSlots builds the targets' storage, readInto runs one read into it, and expectSlots or
 * errorOf judges the outcome. Slots start with marker contents, so a null value, which leaves its
 * target alone, can be seen. Other tests make several reads from one source, because what a
 * statement leaves of a record decides where the next one begins.
 */
#include "records/free_format_input.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.h"
#include "records/run_error.h"

namespace ductflow {
namespace {

// Marker contents of a target that no value was read into; a table row must not expect them as
// values, or a null and a value read would look alike.
constexpr int kKeepInt = -77;
constexpr float kKeepReal = -77.5f;

// One target of a read: 'i' integer, 'r' real, 'f' flag. Flags start true.
struct Slot {
  char kind;
  int i = kKeepInt;
  float r = kKeepReal;
  bool f = true;
};

std::vector<Slot> makeSlots(const std::string& kinds) {
  std::vector<Slot> slots;
  for (char k : kinds) slots.push_back(Slot{k});
  return slots;
}

// Targets named by kind and position ("i1", "r2", ...) for the message
// lines; `record` numbers the statement as a reader of a file does.
void readInto(RecordSource& in, std::vector<Slot>& slots, int record = 0) {
  // The targets get bare C strings, so the names live in a static table that outlasts each read.
  // It has 16 names per kind, which limits a kinds string to 16 characters.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (char k : std::string("irf"))
      for (int p = 1; p <= 16; ++p) n.push_back(k + std::to_string(p));
    return n;
  }();
  auto name = [](char kind, std::size_t k) {
    // The number is the position in the whole list, not within the kind: "irf" gives i1, r2 and
    // f3. For 'r' at index 1 the table index is 1 * 16 + 1 = 17, which holds r2.
    return names[static_cast<std::size_t>(std::string("irf").find(kind)) * 16 + k].c_str();
  };
  std::vector<InTarget> targets;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    Slot& s = slots[k];
    if (s.kind == 'i') targets.push_back(target(s.i, name('i', k)));
    if (s.kind == 'r') targets.push_back(target(s.r, name('r', k)));
    if (s.kind == 'f') targets.push_back(target(s.f, name('f', k)));
  }
  readFreeFormat(in, targets, record);
}

// Expected contents per target; nullopt: the target keeps its contents.
// Reals are given as double literals, i.e. already the nearest double.
using Expected = std::vector<std::optional<double>>;

void expectSlots(const std::vector<Slot>& slots, const Expected& want) {
  ASSERT_EQ(slots.size(), want.size());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    SCOPED_TRACE("target " + std::to_string(k + 1));
    const Slot& s = slots[k];
    if (s.kind == 'i') {
      EXPECT_EQ(s.i, want[k] ? static_cast<int>(*want[k]) : kKeepInt);
    } else if (s.kind == 'r') {
      // Narrowing the double here repeats the rounding in two steps, text to nearest double to
      // float, that the reader is expected to make.
      const float w = want[k] ? static_cast<float>(*want[k]) : kKeepReal;
      // The bytes are compared because == takes -0.0 and 0.0 as equal, and rows such as "-0"
      // expect the sign to be kept.
      EXPECT_EQ(std::memcmp(&s.r, &w, sizeof w), 0) << s.r << " != " << w;
    } else {
      EXPECT_EQ(s.f, want[k] ? *want[k] != 0.0 : true);
    }
  }
}

// The error number, and the message line into `message` when given.
std::string errorOf(const std::string& text, const std::string& kinds, int record = 0,
                    std::string* message = nullptr) {
  MemoryRecordSource in(text, "DCPIPEC");
  std::vector<Slot> slots = makeSlots(kinds);
  try {
    readInto(in, slots, record);
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.statement, Statement::Read);
    EXPECT_EQ(e.fileName, "DCPIPEC");
    EXPECT_FALSE(e.message.empty());
    EXPECT_EQ(e.message.find_first_of("\r\n"), std::string::npos);
    if (message) *message = e.message;
    return e.number;
  }
  return "no error";
}

struct ValueCase {
  const char* text;
  const char* kinds;
  Expected want;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.text << "\" -> " << c.kinds; }

class FreeFormatValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FreeFormatValues, FillsTargets) {
  const ValueCase& c = GetParam();
  MemoryRecordSource in(c.text);
  std::vector<Slot> slots = makeSlots(c.kinds);
  readInto(in, slots);
  expectSlots(slots, c.want);
}

const auto kKeep = std::nullopt;

// In the first row 3 is followed by two commas, so the fourth target is a null; the slash then
// ends the read after 4, leaves the sixth target alone and hides the 9. Blanks around a comma
// belong to that one separator. Empty and blank records are passed over while a value is still
// wanted.
INSTANTIATE_TEST_SUITE_P(
    Separators, FreeFormatValues,
    ::testing::Values(
        ValueCase{"  1   2,3 ,, 4/ 9", "iiiiii", {1, 2, 3, kKeep, 4, kKeep}},
        ValueCase{"  1   2,3 ,, 4/ 9", "iiiii", {1, 2, 3, kKeep, 4}},
        ValueCase{"1 , 2", "ii", {1, 2}}, ValueCase{"1,,2", "iii", {1, kKeep, 2}},
        ValueCase{"1, ,2", "iii", {1, kKeep, 2}}, ValueCase{"1\t2\t\t3", "iii", {1, 2, 3}},
        ValueCase{",5", "ii", {kKeep, 5}}, ValueCase{"  ,5", "ii", {kKeep, 5}},
        // A comma starting a continuation line after a value that ended its
        // line only completes that separator; after a comma it is a null.
        ValueCase{"1\n,2 3", "iii", {1, 2, 3}}, ValueCase{"1,\n,2", "iii", {1, kKeep, 2}},
        ValueCase{"\n\n   \n\t\n5", "i", {5}}, ValueCase{"1 2 3", "ii", {1, 2}},
        ValueCase{"/", "ii", {kKeep, kKeep}}, ValueCase{"1/2", "ii", {1, kKeep}},
        ValueCase{"1,/ 2", "ii", {1, kKeep}}, ValueCase{"1 2 /", "iii", {1, 2, kKeep}}));

// A count and asterisk with no value behind them stand for that many nulls: "2* 5" skips two
// targets and gives 5 to the third. A repeated value suits itself to each target's kind, so "2*1"
// fills an integer and a real. The count itself may have a base: 16#3 is 3.
INSTANTIATE_TEST_SUITE_P(
    Repeats, FreeFormatValues,
    ::testing::Values(ValueCase{"3*2.5\n7", "rrrr", {2.5, 2.5, 2.5, 7.0}},
                      ValueCase{"2* 5", "iii", {kKeep, kKeep, 5}},
                      ValueCase{"2*,5", "iii", {kKeep, kKeep, 5}},
                      ValueCase{"3*", "iii", {kKeep, kKeep, kKeep}},
                      ValueCase{"2*1 9", "iri", {1, 1.0, 9}}, ValueCase{"2*T", "ff", {1, 1}},
                      ValueCase{"1*4 5", "ii", {4, 5}},
                      ValueCase{"4*3", "ii", {3, 3}},  // left-over repeats are dropped
                      ValueCase{"3*5/ 6", "iiii", {5, 5, 5, kKeep}},
                      ValueCase{"2*/ 6", "iii", {kKeep, kKeep, kKeep}},
                      ValueCase{"16#3*2 7", "iiii", {2, 2, 2, 7}}));

// A base from 2 to 36 stands before the "#", with the sign in front of both, and digits above 9
// are letters in either case: 8#777 is 7*64 + 7*8 + 7 = 511. The sign counts in the range check,
// so -16#80000000 is INT_MIN while the same digits without it are refused.
INSTANTIATE_TEST_SUITE_P(
    Integers, FreeFormatValues,
    ::testing::Values(ValueCase{"-2147483648 2147483647", "ii", {INT_MIN, INT_MAX}},
                      ValueCase{"+12 007 -0", "iii", {12, 7, 0}},
                      ValueCase{"00000000000000000000042", "i", {42}},
                      ValueCase{"16#FF 2#101 36#z 8#777", "iiii", {255, 5, 35, 511}},
                      ValueCase{"-16#ff +10#12", "ii", {-255, 12}},
                      ValueCase{"16#7FFFFFFF -16#80000000", "ii", {INT_MAX, INT_MIN}}));

// The exponent letter may be left out before a sign, so "1-3" is 0.001 and "1.5+3" is 1500. A zero
// keeps its value under a huge exponent and raises no range error, and too small a magnitude ends
// as a zero with its sign.
INSTANTIATE_TEST_SUITE_P(
    Reals, FreeFormatValues,
    ::testing::Values(
        ValueCase{"7 -3 +2", "rrr", {7.0, -3.0, 2.0}},
        ValueCase{"1.0D-3 1.0-3 1.0e-3 1.0E-3 1.0d-3 .001 1-3",
                  "rrrrrrr",
                  {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3}},
        ValueCase{
            "1.5+3 1.5E+3 -2.5D2 5. 0.1 1e0", "rrrrrr", {1500.0, 1500.0, -250.0, 5.0, 0.1, 1.0}},
        ValueCase{"3.4028234e38 -3.4028234E38", "rr", {FLT_MAX, -FLT_MAX}},
        ValueCase{"-0 0e99999999999 0.000", "rrr", {-0.0, 0.0, 0.0}},
        // Tiny magnitudes: subnormals or zero, without error.
        ValueCase{"1e-45 1e-46 -1e-400 1e-99999999999999", "rrrr", {1e-45, 0.0, -0.0, 0.0}},
        ValueCase{"1.17549435e-38 1e-40", "rr", {1.17549435e-38, 1e-40}},
        // Nearest double first: the decimal lies just above a float midpoint,
        // its nearest double is the midpoint, which rounds to even.
        ValueCase{
            "1.00000005960464477539062500000000001", "r", {1.00000005960464477539062500000000001}},
        ValueCase{"123456789012345678901234567890", "r", {123456789012345678901234567890.0}}));

// Only the first letter after an optional period decides, in either case; what follows it in the
// value is ignored. In the last row the double comma keeps the fourth target true.
INSTANTIATE_TEST_SUITE_P(
    Flags, FreeFormatValues,
    ::testing::Values(ValueCase{"T .TRUE. true .t Tx t", "ffffff", {1, 1, 1, 1, 1, 1}},
                      ValueCase{"F .FALSE. false .f Fx", "fffff", {0, 0, 0, 0, 0}},
                      ValueCase{"3 2.5 F,,T", "irfff", {3, 2.5, 0, kKeep, 1}}));

// A decimal just above a double midpoint only by its 901st digit: the digits
// beyond those kept for the conversion must still decide the rounding.
TEST(FreeFormatReal, DigitsFarBeyondTheKeptOnesStillRound) {
  // 1 + 2^-24 + 2^-53: halfway between two doubles, which are the float
  // midpoint 1 + 2^-24 (even) and the double above it.
  const std::string mid = "1.00000005960464488641292746251565404236316680908203125";
  const std::string zeros(900, '0');
  float exact = 0, above = 0;
  // The second value exceeds the tie only in its last digit, so it must round up to the upper
  // double and then to the float above 1. The third is the first one moved behind 900 zeros and
  // scaled back by e901: leading zeros must not use up the kept digits, and the exponent must be
  // counted from the right place.
  MemoryRecordSource in(mid + "\n" + mid + zeros + "1\n" + "0." + zeros + "1" + mid.substr(2) +
                        "e901\n");
  float scaled = 0;
  readFreeFormat(in, {target(exact)});
  readFreeFormat(in, {target(above)});
  readFreeFormat(in, {target(scaled)});
  // At the exact tie the even double is taken, 1 + 2^-24, which is itself halfway between two
  // floats and goes to the even one, 1.
  EXPECT_EQ(exact, 1.0f);
  EXPECT_EQ(above, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(scaled, 1.0f);
}

// A value of the longest length is read; one character more is refused with
// the file, the line, the value and the limit.
TEST(FreeFormatReal, ValuesAreReadUpToTheirLimit) {
  const std::string longest = "0." + std::string(kMaxValueLength - 3, '0') + "1";
  // The refused value differs from the accepted one by a trailing zero, so it is the length alone
  // that refuses it.
  MemoryRecordSource in("2.5 " + longest + "\n" + "1 " + longest + "0\n", "GRID.INP");
  float a = 0, b = 0;
  readFreeFormat(in, {target(a), target(b)});
  EXPECT_EQ(a, 2.5f);
  EXPECT_EQ(b, 0.0f);  // far below the single-precision range
  try {
    readFreeFormat(in, {target(a, "x", 1), target(b, "x", 2)}, 6);
    ADD_FAILURE() << "a value beyond the limit was read";
  } catch (const Refusal& r) {
    EXPECT_EQ(std::string(r.what()),
              "GRID.INP: record 6 (line 2), value 2, x(2): the value has more than 4096 "
              "characters, the most one value may have");
  }
}

// The program runs with overflow, division-by-zero and invalid-operation
// traps on; range errors and underflow must be decided without raising them.
TEST(FreeFormatReal, RangeChecksRaiseNoTrappedException) {
  std::feclearexcept(FE_ALL_EXCEPT);
  // With the traps on, an exception would stop the whole test process with SIGFPE; feenableexcept
  // is a GNU extension.
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  std::vector<std::string> numbers;
  for (const char* text : {"3.4028234e38", "3.4028235e38", "1e39", "1.7e308", "1.8e308", "1e309",
                           "1e-39", "1e-46", "1e-320", "1e-400", "1e99999"}) {
    MemoryRecordSource in(text);
    float r = 0;
    try {
      readFreeFormat(in, {target(r)});
      numbers.push_back(std::isfinite(r) ? "ok" : "not finite");
    } catch (const RunTimeError& e) {
      numbers.push_back(e.number);
    }
  }
  // The flags are read and the traps switched off before the expectations, so googletest's own
  // work on a failure does not run with traps on.
  const bool raised = std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID) != 0;
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_FALSE(raised);
  // F6104 marks a value a double can hold but a float cannot, F6102 one beyond the double range
  // too. The limit applies to the double before narrowing: 3.4028235e38 is refused although
  // rounding it to a float would give FLT_MAX. Values too small for a float pass.
  EXPECT_EQ(numbers, std::vector<std::string>({"ok", "F6104", "F6104", "F6104", "F6102", "F6102",
                                               "ok", "ok", "ok", "ok", "F6102"}));
}

// With a message: the whole message line for the statement read as record
// `record` (0: not numbered) into targets named i1, r2, f3, ...
struct ErrorCase {
  const char* text;
  const char* kinds;
  const char* number;
  int record = 0;
  const char* message = nullptr;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.text << "\" -> " << c.kinds; }

class FreeFormatErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FreeFormatErrors, EndsTheRun) {
  const ErrorCase& c = GetParam();
  std::string message;
  EXPECT_EQ(errorOf(c.text, c.kinds, c.record, &message), c.number);
  if (c.message) {
    EXPECT_EQ(message, c.message);
  }
}

// In "1," the comma only ends the 1 and gives no null, so the search for the second value meets
// the end. "2*" gives two nulls and fails at the third target. Record numbers are the caller's and
// line numbers the source's.
INSTANTIATE_TEST_SUITE_P(EndOfFile, FreeFormatErrors,
                         ::testing::Values(ErrorCase{"", "i", "F6501"},
                                           ErrorCase{"1 2", "iii", "F6501"},
                                           ErrorCase{"1\n\n  \n", "ii", "F6501"},
                                           ErrorCase{"1,", "ii", "F6501"},
                                           ErrorCase{"2*", "iii", "F6501"},
                                           ErrorCase{"", "i", "F6501", 1,
                                                     "end of file encountered: record 1 (the "
                                                     "file is empty), value 1, i1"},
                                           ErrorCase{"1 2\n", "rrr", "F6501", 4,
                                                     "end of file encountered: record 4 (the "
                                                     "file ends after line 1), value 3, r3"},
                                           ErrorCase{"1\n2", "iii", "F6501", 0,
                                                     "end of file encountered: the file ends "
                                                     "after line 2, value 3, i3"}));

// A count is read as an integer and so fails with the integer errors, F6101 for "x*5" and F6100
// for one too large; zero or a negative count is F6502. A quoted constant is F6504 for a number
// but F6507 for a flag.
INSTANTIATE_TEST_SUITE_P(
    RepeatsAndConstants, FreeFormatErrors,
    ::testing::Values(ErrorCase{"0*5", "i", "F6502"}, ErrorCase{"-2*5", "i", "F6502"},
                      ErrorCase{"2*3*1", "ii", "F6503"}, ErrorCase{"x*5", "i", "F6101"},
                      ErrorCase{"*5", "i", "F6101"}, ErrorCase{"99999999999*1", "i", "F6100"},
                      ErrorCase{"2*1.5", "ir", "F6101"}, ErrorCase{"'abc'", "i", "F6504"},
                      ErrorCase{"\"x\"", "r", "F6504"}, ErrorCase{"(1.,2.)", "r", "F6504"},
                      ErrorCase{"2*'a'", "ii", "F6504"}, ErrorCase{"'T'", "f", "F6507"},
                      ErrorCase{"1 2*3*1", "iii", "F6503", 3,
                                "asterisk in a repeated value: record 3 (line 1), value 2, i2"},
                      ErrorCase{"1 'x'", "ii", "F6504", 0,
                                "character or complex constant given to a numeric item: line "
                                "1, value 2, i2"}));

// F6100 is a value out of range, F6101 a character that does not belong, F6303 a base outside 2 to
// 36, and F6302 a missing or wrong digit or base. "1.0" and "1e5" are refused, not converted.
INSTANTIATE_TEST_SUITE_P(
    Integers, FreeFormatErrors,
    ::testing::Values(ErrorCase{"2147483648", "i", "F6100"}, ErrorCase{"-2147483649", "i", "F6100"},
                      ErrorCase{"99999999999999999999999", "i", "F6100"},
                      ErrorCase{"16#80000000", "i", "F6100"}, ErrorCase{"1.0", "i", "F6101"},
                      ErrorCase{"1e5", "i", "F6101"}, ErrorCase{"12a", "i", "F6101"},
                      ErrorCase{"+", "i", "F6101"}, ErrorCase{"--1", "i", "F6101"},
                      ErrorCase{"37#1", "i", "F6303"}, ErrorCase{"1#0", "i", "F6303"},
                      ErrorCase{"0#0", "i", "F6303"}, ErrorCase{"16#", "i", "F6302"},
                      ErrorCase{"#5", "i", "F6302"}, ErrorCase{"2#12", "i", "F6302"},
                      ErrorCase{"10#1a", "i", "F6302"}, ErrorCase{"1x#5", "i", "F6302"},
                      ErrorCase{"16#F#F", "i", "F6302"},
                      ErrorCase{"40 1.0", "ii", "F6101", 3,
                                "invalid character in integer value: record 3 (line 1), value 2, "
                                "i2"}));

// inf, nan and 0x10 are refused although strtod takes them. The hint about a comment is added when
// a word, such as "density", stands where a number should begin; "1.5x" begins as a number and
// gets none. If a record runs over several lines, the message gives both the failing line and the
// first one.
INSTANTIATE_TEST_SUITE_P(
    Reals, FreeFormatErrors,
    ::testing::Values(ErrorCase{"1.5x", "r", "F6103"}, ErrorCase{"2.0;", "r", "F6103"},
                      ErrorCase{"1.2.3", "r", "F6103"}, ErrorCase{".", "r", "F6103"},
                      ErrorCase{"-", "r", "F6103"}, ErrorCase{"e5", "r", "F6103"},
                      ErrorCase{"1e", "r", "F6103"}, ErrorCase{"1e+", "r", "F6103"},
                      ErrorCase{"1.5-", "r", "F6103"}, ErrorCase{"1.5e3.0", "r", "F6103"},
                      ErrorCase{"1.5q3", "r", "F6103"}, ErrorCase{"inf", "r", "F6103"},
                      ErrorCase{"nan", "r", "F6103"}, ErrorCase{"0x10", "r", "F6103"},
                      ErrorCase{"1e309", "r", "F6102"}, ErrorCase{"-1.8d308", "r", "F6102"},
                      ErrorCase{"1e99999999999999999999", "r", "F6102"},
                      ErrorCase{"3.4028235e38", "r", "F6104"}, ErrorCase{"-3.5e38", "r", "F6104"},
                      ErrorCase{"1e39", "r", "F6104"}, ErrorCase{"1.7e308", "r", "F6104"},
                      // A value missing before the comment on the record's line.
                      ErrorCase{"1.0 0.01    density, viscosity, Prandtl", "rrr", "F6103", 4,
                                "invalid character in real value: record 4 (line 1), value 3, "
                                "r3; a word where a number belongs: too few values before a "
                                "comment?"},
                      // The record runs on into the next line and meets its comment there.
                      ErrorCase{"\n1.0 0.01\n7.0 1.0 u, v", "rrrrr", "F6103", 4,
                                "invalid character in real value: record 4 (line 3; the record "
                                "starts on line 2), value 5, r5; a word where a number belongs: "
                                "too few values before a comment?"},
                      ErrorCase{"1.5x", "r", "F6103", 0,
                                "invalid character in real value: line 1, value 1, r1"}));

INSTANTIATE_TEST_SUITE_P(Flags, FreeFormatErrors,
                         ::testing::Values(ErrorCase{"X", "f", "F6507"},
                                           ErrorCase{".", "f", "F6507"},
                                           ErrorCase{"1", "f", "F6507"},
                                           ErrorCase{".x", "f", "F6507"},
                                           ErrorCase{"X F F F F F F", "fffffff", "F6507", 2,
                                                     "flag value does not start with T or F: "
                                                     "record 2 (line 1), value 1, f1"},
                                           ErrorCase{"T F\nT 1", "ffff", "F6507", 7,
                                                     "flag value does not start with T or F: "
                                                     "record 7 (line 2; the record starts on "
                                                     "line 1), value 4, f4"}));

// Each statement starts on a new record, may span records and skips what is
// left on its last record.
TEST(FreeFormatPositioning, StatementsStartOnNewRecords) {
  MemoryRecordSource in("1 2\n3 4\nTITLE, 'LINE'\n5 6 7\n8\n9\n10 / 11\n12\n");
  int a = 0, b = 0, c = 0;
  std::string title;

  readFreeFormat(in, {target(a), target(b), target(c)});
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
  // The text read takes a record as it stands, commas and quotes included: 13 characters, filled
  // with 7 blanks to the width of 20.
  readEditedText(in, 20, title);
  EXPECT_EQ(title, "TITLE, 'LINE'       ");
  readFreeFormat(in, {target(a), target(b)});
  EXPECT_EQ(std::vector<int>({a, b}), std::vector<int>({5, 6}));
  // "8" ended its record: that record is used up, the next read takes "9".
  readFreeFormat(in, {target(a)});
  EXPECT_EQ(a, 8);
  readFreeFormat(in, {target(a)});
  EXPECT_EQ(a, 9);
  a = b = 0;
  readFreeFormat(in, {target(a), target(b)});
  EXPECT_EQ(std::vector<int>({a, b}), std::vector<int>({10, 0}));
  readFreeFormat(in, {target(a)});
  EXPECT_EQ(a, 12);
  EXPECT_THROW(readFreeFormat(in, {target(a)}), RunTimeError);
}

TEST(FreeFormatPositioning, EachStatementStartsAsAfterAComma) {
  // The first read ends on a blank; the second still sees its leading comma
  // as a null value.
  MemoryRecordSource in("1 \n,2\n");
  int a = 0, b = 0;
  readFreeFormat(in, {target(a)});
  // Within one statement a comma here would only complete the separator after the 1. A new
  // statement has no value before it, so the comma makes a null, a keeps its 1 and b gets the 2.
  readFreeFormat(in, {target(a), target(b)});
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

// CR, LF, CR LF and a lone CR (which also drops the bytes up to the next LF)
// end records; a last line without terminator is a record.
struct TerminatorCase {
  // Becomes part of the test's name, so only letters and digits may be used, and no name twice.
  const char* name;
  const char* data;
  std::vector<std::string> records;
};

class RecordTerminators : public ::testing::TestWithParam<TerminatorCase> {};

TEST_P(RecordTerminators, SplitRecords) {
  const TerminatorCase& c = GetParam();
  MemoryRecordSource in(c.data);
  std::string line;
  for (const std::string& want : c.records) {
    readEditedText(in, 20, line);
    EXPECT_EQ(line, (want + std::string(20, ' ')).substr(0, 20));
  }
  // The end must come right after the listed records; one extra record, even an empty one, would
  // show here.
  try {
    readEditedText(in, 20, line);
    ADD_FAILURE() << "read past the end";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, "F6501");
  }
}

// In "1\r\r\n2" the first CR has no LF next to it, so it ends the record and the bytes up to the
// LF, the second CR among them, are dropped: no empty record arises.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordTerminators,
    ::testing::Values(TerminatorCase{"Lf", "1 2\n3\n", {"1 2", "3"}},
                      TerminatorCase{"CrLf", "1 2\r\n3\r\n", {"1 2", "3"}},
                      TerminatorCase{"LoneCr", "1 2\rskipped\n3\n", {"1 2", "3"}},
                      TerminatorCase{"CrCrLf", "1\r\r\n2", {"1", "2"}},
                      TerminatorCase{"EmptyRecords", "\n\r\n1\n", {"", "", "1"}},
                      TerminatorCase{"NoFinalTerminator", "1\n2", {"1", "2"}},
                      TerminatorCase{"NoFinalTerminatorAfterCr", "1\r\n2", {"1", "2"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FreeFormatTerminators, ValuesAcrossRecordKinds) {
  MemoryRecordSource in("1\r\n2\r3 skipped\n\r\n4 5\n6");
  int a = 0, b = 0, c = 0;
  readFreeFormat(in, {target(a)});
  readFreeFormat(in, {target(b), target(c)});  // "2", then "4" past the empty record
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 4}));
  readFreeFormat(in, {target(a)});
  EXPECT_EQ(a, 6);
  try {
    readFreeFormat(in, {target(a)});
    ADD_FAILURE() << "read past the end";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, "F6501");
  }
}

TEST(EditedText, TakesLeadingCharactersUnchanged) {
  const std::string hundred = std::string(79, 'x') + "Y" + std::string(20, 'z');
  MemoryRecordSource in(std::string(30, 'a') + "\n" + hundred + "\n\n\t'a', \"b\" / c  \n7\n");
  // Longer than the width and full of marks, so the read must replace the old contents, not write
  // over their start.
  std::string s = std::string(200, '#');
  readEditedText(in, 80, s);
  EXPECT_EQ(s, std::string(30, 'a') + std::string(50, ' '));
  readEditedText(in, 80, s);
  EXPECT_EQ(s, hundred.substr(0, 80));
  readEditedText(in, 80, s);
  EXPECT_EQ(s, std::string(80, ' '));
  // Tab, quotes, commas and slash have no meaning in a text read: 15 characters are kept and 5
  // blanks added.
  readEditedText(in, 20, s);
  EXPECT_EQ(s, "\t'a', \"b\" / c       ");
  int n = 0;
  readFreeFormat(in, {target(n)});
  EXPECT_EQ(n, 7);
  try {
    readEditedText(in, 80, s);
    ADD_FAILURE() << "read past the end";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, "F6501");
    EXPECT_EQ(e.statement, Statement::Read);
    EXPECT_EQ(e.fileName, "MEMORY");
  }
}

}  // namespace
}  // namespace ductflow
