/*
 * Compares output records blank for blank with expected text, for the rendering of single reals,
 * for free-format writes and for writes under a format. The writers pass finished records to a
 * sink one at a time; VectorSink copies them so that a test can compare the whole list. The
 * replaced operator new applies to the entire test program, and the last test uses its counter
 * together with a sink that only adds up lengths, so that any allocation it sees comes from the
 * writers.
 */
#include "records/text_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Counts global allocations so that a test can check that writing records
// does not allocate once warmed up.
namespace {
// Atomic because any thread may allocate. It is constant-initialized, so allocations made during
// static initialization already find it ready.
std::atomic<long> gAllocations{0};
}

// The standard array form forwards to this one, so array allocations are counted as well.
[[gnu::noinline]] void* operator new(std::size_t n) {
  ++gAllocations;
  // malloc(0) may return null, which here would look like a failure; operator new must return a
  // valid pointer even for size zero, so one byte is requested.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete have to hand it to
// free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ductflow {
namespace {

using Records = std::vector<std::string>;

class VectorSink final : public RecordSink {
 public:
  // A string_view owns nothing, so the text is copied here and remains valid after the writer
  // moves on to its next record.
  void writeRecord(std::string_view rec) override { records.emplace_back(rec); }
  Records records;
};

// Each call is one statement on a fresh sink, so no record or format state carries over from
// another call.
Records edited(std::string_view format, std::initializer_list<OutItem> items) {
  VectorSink sink;
  writeEdited(sink, format, items);
  return sink.records;
}

// The leading blank of a free-format record, then `s`.
std::string lead(std::string_view s) {
  std::string r(" ");
  r += s;
  return r;
}

std::string repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// ---------------------------------------------------------------------------
// Real rendering

struct FreeRealCase {
  float value;
  const char* expected;
};

TEST(RenderFreeReal, FixedFormForOneToSevenDigitsBeforeThePointElseExponentForm) {
  // The count of digits before the point chooses the form: 1234567 has seven and stays fixed,
  // 12345678 has eight and turns to exponent form, and so does 0.5, which has none. Both forms
  // show six decimals, but 999999.94 has only one significant digit left for them, hence the five
  // zeros. Negative zero loses its sign.
  const FreeRealCase cases[] = {
      {0.0f, "0.000000E+00"},
      {1.0f, "1.000000"},
      {-1.0f, "-1.000000"},
      {0.5f, "5.000000E-01"},
      {123.456f, "123.456000"},
      {1234567.0f, "1234567.000000"},
      {12345678.0f, "1.234568E+07"},
      {0.001234568f, "1.234568E-03"},
      {3.14159265f, "3.141593"},
      {-0.25f, "-2.500000E-01"},
      {0.05f, "5.000000E-02"},
      {300.0f, "300.000000"},
      // carry out of the first digit raises the exponent
      {9.9999997E-3f, "1.000000E-02"},
      // never more than 7 significant digits, later positions shown as 0
      {999999.94f, "999999.900000"},
      // carry through inner digits in the fixed form
      {1.99999988f, "2.000000"},
      {-0.0f, "0.000000E+00"},
      // the ends of the float range
      {1.4e-45f, "1.401298E-45"},
      {3.4028235e38f, "3.402823E+38"},
      {-1.17549435e-38f, "-1.175494E-38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderFreeReal(c.value), c.expected) << "value " << c.value;
  }
}

struct ExponentRealCase {
  float value;
  // Digits after the point.
  int d;
  const char* expected;
};

TEST(RenderExponentReal, OneDigitBeforeThePointRoundedHalfUp) {
  // 101325 lies exactly between 1.0132E+05 and 1.0133E+05, which tells the two rounding rules
  // apart. 9.996 with two decimals carries through to 10, so the mantissa becomes 1.00 and the
  // exponent goes up by one.
  const ExponentRealCase cases[] = {
      {0.012345f, 4, "1.2345E-02"},
      {101325.0f, 4, "1.0133E+05"},  // half up, not half even
      {0.0f, 4, "0.0000E+00"},
      {-0.0f, 4, "0.0000E+00"},
      {-2.25E-3f, 2, "-2.25E-03"},
      {1.0E10f, 2, "1.00E+10"},
      {9.996f, 2, "1.00E+01"},
      {1.8E-5f, 4, "1.8000E-05"},
      {-0.03125f, 4, "-3.1250E-02"},
      {0.33333334f, 9, "3.333333000E-01"},  // at most 7 significant digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderExponentReal(c.value, c.d), c.expected) << "value " << c.value;
  }
}

// ---------------------------------------------------------------------------
// Free-format writes

struct FreeFormatCase {
  // Shown when the case fails.
  const char* name;
  std::vector<OutItem> items;
  Records expected;
};

TEST(WriteFreeFormat, RecordLayoutAndBreaks) {
  // The lengths are set against a record of 80 columns. 79 characters and the leading blank fill
  // it exactly, and 100 split into 79 and 21. After four reals, 64 columns, 16 of the 18
  // characters still fit and the last two move on. In a row of numbers an integer takes 12 columns
  // and a real 16, so a seventh integer would need 84.
  const std::string longText(100, 'A');
  const std::string sixteenPlus = "0123456789ABCDEFGH";
  const std::string fullRoom(79, 'B');
  const FreeFormatCase cases[] = {
      {"texts and integers are never separated by a blank",
       {"ZONE I=", 41, "J=", 41, "F=POINT"},
       {" ZONE I=         41J=         41F=POINT"}},
      {"six reals give four and two",
       {0.0f, 0.05f, 1.0f, -0.25f, 2.0f, 300.0f},
       {"    0.000000E+00    5.000000E-02        1.000000   -2.500000E-01",
        "        2.000000      300.000000"}},
      {"trace record",
       {"  ", 12, "INNER ITER, RESL = ", 1.234E-5f},
       {"            12INNER ITER, RESL =    1.234000E-05"}},
      {"eight integers give six and two",
       {1, 2, 3, 4, 5, 6, 7, 8},
       {"           1           2           3           4           5           6",
        "           7           8"}},
      {"fifth real starts a new record although the fourth ends at column 64",
       {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
       {"        1.000000        1.000000        1.000000        1.000000", "        1.000000"}},
      {"prompt",
       {"ENTER NAME OF UNSTEADY RESULTS FILE:  "},
       {" ENTER NAME OF UNSTEADY RESULTS FILE:  "}},
      {"blank text keeps the leading blank", {"  "}, {"   "}},
      {"negative integers and the integer range",
       {-7, -2147483647 - 1, 2147483647},
       {"          -7 -2147483648  2147483647"}},
      {"a text longer than the record is split",
       {longText},
       {lead(std::string(79, 'A')), lead(std::string(21, 'A'))}},
      {"a text longer than the remaining room is split after the reals",
       {1.0f, 1.0f, 1.0f, 1.0f, sixteenPlus},
       {"        1.000000        1.000000        1.000000        1.000000" +
            sixteenPlus.substr(0, 16),
        lead(sixteenPlus.substr(16))}},
      {"a value after a text in a new record gets the leading blank",
       {fullRoom, 5},
       {lead(fullRoom), "           5"}},
  };
  for (const auto& c : cases) {
    VectorSink sink;
    writeFreeFormat(sink, c.items);
    EXPECT_EQ(sink.records, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Edited writes

const char* const kIterationHeader =
    "(1X,'ITER.',3X,'I---------ABSOLUTE RESIDUAL SOURCE SUMS--------I',3X,'I----FIELD VALUES AT "
    "MONITORING LOCATION (',I3,',',I3,')----I',/,2X,'NO.',9X,'U',11X,'V',9X,'MASS',10X,'T',16X,'U',"
    "11X,'V',11X,'P',11X,'T',/)";
// The width adds up to 1 + 4 + 2 for the counter, 4 * 12 for the first group, 5 blanks and 4 * 12
// for the second: 108 columns, as checked below.
const char* const kResidualLine = "(1X,I4,2X,1P,4E12.4,5X,1P,4E12.4)";
// Each slash ends a record, so the two after '1' give a record with just the 1 and then an empty
// one.
const char* const kListingHeader =
    "('1',/,/,10X,A80,/,10X,50('*'),/,10X,' FLUID DENSITY    :  ',1P,1E10.4,/,10X,' DYNAMIC "
    "VISCOSITY:  ',1P,1E10.4)";

TEST(WriteEdited, IterationHeaderGivesTwoLinesAndAnEmptyRecord) {
  // The two integers fill the I3 fields in the first line. The slash at the very end of the format
  // starts a third record that nothing is written to.
  const Records r = edited(kIterationHeader, {5, 12});
  // The indexing below needs three records, so a wrong count must stop the test here.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0],
            " ITER.   I---------ABSOLUTE RESIDUAL SOURCE SUMS--------I   I----FIELD VALUES AT "
            "MONITORING LOCATION (  5, 12)----I");
  EXPECT_EQ(r[0].size(), 115u);
  EXPECT_EQ(r[1],
            "  NO.         U           V         MASS          T                U           V      "
            "     P           T");
  EXPECT_EQ(r[1].size(), 104u);
  EXPECT_EQ(r[2], "");
}

TEST(WriteEdited, ResidualLine) {
  // One integer and eight reals use up the format exactly, so no group is repeated.
  const Records r = edited(
      kResidualLine, {12, 1.2345E-2f, 3.5E-4f, -2.0E-6f, 0.0f, 1.0f, -0.03125f, 101325.0f, 300.0f});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0],
            "   12    1.2345E-02  3.5000E-04 -2.0000E-06  0.0000E+00       1.0000E+00 -3.1250E-02  "
            "1.0133E+05  3.0000E+02");
  EXPECT_EQ(r[0].size(), 108u);
}

TEST(WriteEdited, ListingHeader) {
  // 32 characters and 48 blanks fill the A80 field without padding or cutting.
  const std::string title = "LAMINAR FLOW IN A HEATED CHANNEL" + std::string(48, ' ');
  ASSERT_EQ(title.size(), 80u);
  const Records expected = {
      "1",
      "",
      std::string(10, ' ') + title,
      std::string(10, ' ') + std::string(50, '*'),
      "           FLUID DENSITY    :  1.0000E+00",
      "           DYNAMIC VISCOSITY:  1.8000E-05",
  };
  EXPECT_EQ(edited(kListingHeader, {title, 1.0f, 1.8E-5f}), expected);

  // A blank title is still written in full; negative values do not fit E10.4.
  const Records r = edited(kListingHeader, {std::string(80, ' '), -1.0f, -1.8E-5f});
  ASSERT_EQ(r.size(), 6u);
  // Blanks that come from a text item are kept at the end of a record, whereas trailing X blanks
  // are dropped.
  EXPECT_EQ(r[2], std::string(90, ' '));
  EXPECT_EQ(r[4], "           FLUID DENSITY    :  **********");
  EXPECT_EQ(r[5], "           DYNAMIC VISCOSITY:  **********");
}

struct EditedCase {
  const char* format;
  std::vector<OutItem> items;
  Records expected;
};

TEST(WriteEdited, DescriptorsGroupsAndTheEndOfTheStatement) {
  // -1.50E+00 needs nine columns, so E9.2 holds it and E8.2 turns to asterisks. A3 cuts ABCDE to
  // its first three characters, A6 puts AB at the right of its field and a plain A takes the
  // length of the text. With four integers left for 11I10, the record ends after the fourth.
  const EditedCase cases[] = {
      // field printout
      {"(2X,26('*-'),5X,A6,5X,26('-*'))",
       {"U VEL."},
       {"  " + repeat("*-", 26) + "     U VEL.     " + repeat("-*", 26)}},
      {"(3X,'I = ',I3,11I10)",
       {1, 2, 3, 4, 5},
       {"   I =   1         2         3         4         5"}},
      {"(2X,'J')", {}, {"  J"}},
      {"(1X,I3,1P,12E10.2)",
       {3, 0.0f, 1.5f, -2.25E-3f, 1.0E10f, -0.5f},
       {"   3  0.00E+00  1.50E+00 -2.25E-03  1.00E+10 -5.00E-01"}},
      // blanks from X appear only before something written in the record
      {"(5X)", {}, {""}},
      {"(1X,I3,5X)", {7}, {"   7"}},
      {"(1X,I3,5X,/,2X,'A')", {7}, {"   7", "  A"}},
      // when the items run out, literals, X and / run up to the next data
      // descriptor
      {"(1X,I2,' END',/,' NEXT',I3,' NOT')", {5}, {"  5 END", " NEXT"}},
      // fields too narrow
      {"(I2,1X,I2,1X,I11)", {123, -5, -2147483647 - 1}, {"** -5 -2147483648"}},
      {"(1P,E8.2,E9.2)", {-1.5f, -1.5f}, {"********-1.50E+00"}},
      // A with and without width
      {"(A3,'|',A6,'|',A)", {"ABCDE", "AB", "XY"}, {"ABC|    AB|XY"}},
      // doubled apostrophe, blanks and a scale factor joined to E
      {"( 'IT''S', 1PE12.4 )", {0.012345f}, {"IT'S  1.2345E-02"}},
      // text after the closing parenthesis is ignored
      {"(1X,'A')(1X,'B')", {}, {" A"}},
      {"(1X,I3)(1X,'B')", {1}, {"   1"}},
      // lower-case descriptors
      {"(1x,i3,1p,e10.2)", {1, 2.0f}, {"   1  2.00E+00"}},
  };
  for (const auto& c : cases) {
    VectorSink sink;
    writeEdited(sink, c.format, c.items);
    EXPECT_EQ(sink.records, c.expected) << c.format;
  }
}

TEST(WriteEdited, ScaleFactorStartsAtZeroInEveryStatement) {
  VectorSink sink;
  // Both statements share the sink and the value, so the second result, 0.15E+01 instead of
  // 1.50E+00, shows that 1P did not outlast its statement.
  writeEdited(sink, "(1P,E10.2)", {1.5f});
  writeEdited(sink, "(E10.2)", {1.5f});
  EXPECT_EQ(sink.records, (Records{"  1.50E+00", "  0.15E+01"}));
}

TEST(WriteEdited, MoreItemsThanDescriptorsReuseTheLastGroup) {
  EXPECT_EQ(edited("(1X,I2)", {1, 2}), (Records{"  1", "  2"}));
  // The third item finds the format used up: a new record begins and only the group 2(1X,I1) is
  // gone through again, so 'H' is not repeated.
  EXPECT_EQ(edited("(1X,'H',2(1X,I1))", {1, 2, 3}), (Records{" H 1 2", " 3"}));
  // A format without data descriptors takes no items and does not loop.
  EXPECT_EQ(edited("(1X,'H')", {1}), (Records{" H"}));
  // The I3 stands after the closing parenthesis, so it is no descriptor of this format and the
  // item is left unwritten.
  EXPECT_EQ(edited("(1X,'H')(I3)", {1}), (Records{" H"}));
}

TEST(WriteEdited, LongRecordsAreWrittenInFull) {
  // Far beyond the 80 columns at which a free-format write splits its text; an edited record of
  // 606 characters stays in one piece.
  const std::string text(600, 'Q');
  EXPECT_EQ(edited("(2X,A,3X,'E')", {text}), (Records{"  " + text + "   E"}));
}

// ---------------------------------------------------------------------------
// Allocation

class CountingSink final : public RecordSink {
 public:
  // Keeps only the length, because storing the record would itself allocate and spoil the count.
  void writeRecord(std::string_view rec) override { total += rec.size(); }
  std::size_t total = 0;
};

TEST(TextOutput, WritingRecordsDoesNotAllocate) {
  CountingSink sink;
  // Taken before the first pass, so the first write of each kind is measured along with the other
  // 99.
  const long before = gAllocations.load();
  for (int n = 0; n < 100; ++n) {
    writeEdited(sink, kResidualLine,
                {n, 1.2345E-2f, 3.5E-4f, -2.0E-6f, 0.0f, 1.0f, -0.03125f, 101325.0f, 300.0f});
    writeFreeFormat(sink, {1.0f, 0.05f, 2.0f, -0.25f, 3.0f, 300.0f});
    writeFreeFormat(sink, {"  ", n, "INNER ITER, RESL = ", 1.234E-5f});
  }
  EXPECT_EQ(gAllocations.load(), before);
  // Shows that records did reach the sink; a writer that did nothing would pass the allocation
  // check too.
  EXPECT_GT(sink.total, 0u);
}

}  // namespace
}  // namespace ductflow
