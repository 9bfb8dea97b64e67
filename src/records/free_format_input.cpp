#include "records/free_format_input.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "records/run_error.h"
#include "records/termination.h"

namespace ductflow {

namespace {

// Where the value being read stands, for the message line of its errors.
struct Place {
  const RecordSource& in;
  int record = 0;         // in the file's layout; 0: not numbered
  long firstLine = -1;    // line of the statement's first value; -1: none yet or not counted
  long line = -1;         // line of the current value
  std::size_t value = 0;  // position of the value in the record, from 1; 0: none
  const InTarget* target = nullptr;
  bool fileEnded = false;
  bool textForNumber = false;  // a word where a number belongs
};

// "record 4 (line 5; the record starts on line 4), value 9, refTemperature"
std::string describe(const Place& p) {
  std::string s;
  auto add = [&s](const std::string& part, const char* sep) {
    if (!s.empty()) s += sep;
    s += part;
  };
  if (p.record > 0) add("record " + std::to_string(p.record), ", ");
  std::string line;
  if (p.fileEnded && p.line >= 0) {
    line = p.line == 0 ? "the file is empty" : "the file ends after line " + std::to_string(p.line);
  } else if (p.line > 0) {
    line = "line " + std::to_string(p.line);
    if (p.firstLine > 0 && p.firstLine != p.line) {
      line += "; the record starts on line " + std::to_string(p.firstLine);
    }
  }
  if (!line.empty()) {
    if (p.record > 0) {
      s += " (" + line + ")";
    } else {
      add(line, ", ");
    }
  }
  if (p.value > 0) add("value " + std::to_string(p.value), ", ");
  if (p.target && p.target->name) {
    std::string name = p.target->name;
    if (p.target->index > 0) name += "(" + std::to_string(p.target->index) + ")";
    add(name, ", ");
  }
  if (p.textForNumber) s += "; a word where a number belongs: too few values before a comment?";
  return s;
}

[[noreturn]] void fail(const Place& at, const char* number, const char* message) {
  const std::string where = describe(at);
  throw RunTimeError(number, Statement::Read, at.in.sourceName(),
                     where.empty() ? std::string(message) : std::string(message) + ": " + where);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Value of c as a digit of a base-r integer (0-9, then a-z or A-Z for 10-35);
// 36 for any other character.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

// Magnitudes are accumulated in 64 bits and held at this cap once exceeded,
// which is enough to tell every 4-byte value from an out-of-range one.
constexpr std::int64_t kMagnitudeCap = std::int64_t{1} << 40;
constexpr std::int64_t kMinIntMagnitude = std::int64_t{2147483648};
constexpr std::int64_t kMaxInt = std::int64_t{2147483647};

int signedInt(const Place& in, bool negative, std::int64_t magnitude) {
  if (magnitude > (negative ? kMinIntMagnitude : kMaxInt)) {
    fail(in, "F6100", "integer value out of range");
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

// "r#digits" after the optional sign: base r from 2 to 36, digits below r.
int convertBasedInteger(const Place& in, bool negative, std::string_view base,
                        std::string_view digits) {
  if (base.empty() || digits.empty()) fail(in, "F6302", "malformed base-r integer value");
  std::int64_t r = 0;
  for (char c : base) {
    if (!isDigit(c)) fail(in, "F6302", "malformed base-r integer value");
    r = std::min(r * 10 + (c - '0'), kMagnitudeCap);
  }
  if (r < 2 || r > 36) fail(in, "F6303", "base of integer value not between 2 and 36");
  std::int64_t magnitude = 0;
  for (char c : digits) {
    const int d = digitValue(c);
    if (d >= r) fail(in, "F6302", "malformed base-r integer value");
    magnitude = std::min(magnitude * r + d, kMagnitudeCap);
  }
  return signedInt(in, negative, magnitude);
}

// Optional sign, then decimal digits or a base-r form. `tok` is not empty.
int convertInteger(const Place& in, std::string_view tok) {
  std::size_t i = 0;
  bool negative = false;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) {
    negative = tok[i] == '-';
    ++i;
  }
  const std::size_t hash = tok.find('#', i);
  if (hash != std::string_view::npos) {
    return convertBasedInteger(in, negative, tok.substr(i, hash - i), tok.substr(hash + 1));
  }
  if (i == tok.size()) fail(in, "F6101", "integer value without digits");
  std::int64_t magnitude = 0;
  for (; i < tok.size(); ++i) {
    if (!isDigit(tok[i])) fail(in, "F6101", "invalid character in integer value");
    magnitude = std::min(magnitude * 10 + (tok[i] - '0'), kMagnitudeCap);
  }
  return signedInt(in, negative, magnitude);
}

// Significant digits passed on to the decimal-to-binary conversion. 767
// digits decide every rounding of a double; the digits beyond the kept ones
// only matter through whether any of them is non-zero.
constexpr std::size_t kKeptDigits = 800;
// Decimal exponents of the leading digit beyond which the value is certainly
// outside the double range (above) or rounds to zero in single precision
// (below).
constexpr std::int64_t kExponentLimit = 400;

// Optional sign; digits with at most one decimal point; optional exponent
// (E, e, D or d with optional sign, or a sign alone, then digits). The
// nearest double, rounded to the nearest float. `tok` is not empty.
float convertReal(const Place& in, std::string_view tok) {
  const std::size_t n = tok.size();
  std::size_t i = 0;
  bool negative = false;
  if (tok[i] == '+' || tok[i] == '-') {
    negative = tok[i] == '-';
    ++i;
  }

  // Mantissa: value = 0.d1 d2 ... x 10^pointExponent, d1 the first non-zero
  // digit.
  std::array<char, kKeptDigits + 48> buf;
  std::size_t len = 0;
  buf[len++] = '0';
  buf[len++] = '.';
  std::size_t mantissaDigits = 0;
  std::size_t kept = 0;
  bool sticky = false;
  bool seenPoint = false;
  std::int64_t pointExponent = 0;
  for (; i < n; ++i) {
    const char c = tok[i];
    if (c == '.') {
      if (seenPoint) fail(in, "F6103", "invalid character in real value");
      seenPoint = true;
      continue;
    }
    if (!isDigit(c)) break;
    ++mantissaDigits;
    if (kept == 0 && c == '0') {
      if (seenPoint) --pointExponent;
      continue;
    }
    if (!seenPoint) ++pointExponent;
    if (kept < kKeptDigits) {
      buf[len++] = c;
      ++kept;
    } else if (c != '0') {
      sticky = true;
    }
  }
  if (mantissaDigits == 0) fail(in, "F6103", "invalid character in real value");

  std::int64_t exponent = 0;
  if (i < n) {
    const char c = tok[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      if (i < n && (tok[i] == '+' || tok[i] == '-')) ++i;
    } else if (c == '+' || c == '-') {
      ++i;
    } else {
      fail(in, "F6103", "invalid character in real value");
    }
    const bool exponentNegative = tok[i - 1] == '-';
    const std::size_t firstDigit = i;
    for (; i < n && isDigit(tok[i]); ++i) {
      exponent = std::min(exponent * 10 + (tok[i] - '0'), kMagnitudeCap);
    }
    if (i == firstDigit || i < n) fail(in, "F6103", "invalid character in real value");
    if (exponentNegative) exponent = -exponent;
  }

  double value = 0.0;
  if (kept > 0) {
    const std::int64_t total = pointExponent + exponent;
    if (total - 1 > kExponentLimit) fail(in, "F6102", "real value beyond the double range");
    if (total - 1 >= -kExponentLimit) {
      if (sticky) buf[len++] = '1';
      buf[len++] = 'e';
      const std::to_chars_result w = std::to_chars(&buf[len], buf.data() + buf.size(), total);
      len = static_cast<std::size_t>(w.ptr - buf.data());
      FpTrapsHeld held;
      const std::from_chars_result r = std::from_chars(buf.data(), buf.data() + len, value);
      if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range above, or below its smallest subnormal.
        if (total > 0) fail(in, "F6102", "real value beyond the double range");
        value = 0.0;
      } else if (r.ec != std::errc() || r.ptr != buf.data() + len) {
        fail(in, "F6103", "invalid character in real value");
      }
    }
  }
  if (value > static_cast<double>(FLT_MAX)) {
    fail(in, "F6104", "real value above the single-precision range");
  }
  float result;
  {
    // Tiny values round to subnormals or zero here.
    FpTrapsHeld held;
    result = static_cast<float>(value);
  }
  return negative ? -result : result;
}

// Only the first character counts, or the second after a period.
bool convertFlag(const Place& in, std::string_view tok) {
  const std::size_t k = tok[0] == '.' ? 1 : 0;
  const char c = k < tok.size() ? tok[k] : ' ';
  if (c == 'T' || c == 't') return true;
  if (c == 'F' || c == 'f') return false;
  fail(in, "F6507", "flag value does not start with T or F");
}

bool isConstantOpener(char c) { return c == '\'' || c == '"' || c == '('; }

// Converts a non-empty value token for one target and stores it.
void store(Place& in, const InTarget& t, std::string_view tok) {
  const bool letter = (tok[0] >= 'a' && tok[0] <= 'z') || (tok[0] >= 'A' && tok[0] <= 'Z');
  in.textForNumber = t.kind != InTarget::Kind::Flag && letter;
  if (t.kind != InTarget::Kind::Flag && isConstantOpener(tok[0])) {
    fail(in, "F6504", "character or complex constant given to a numeric item");
  }
  switch (t.kind) {
    case InTarget::Kind::Integer:
      *static_cast<int*>(t.ptr) = convertInteger(in, tok);
      break;
    case InTarget::Kind::Real:
      *static_cast<float*>(t.ptr) = convertReal(in, tok);
      break;
    case InTarget::Kind::Flag:
      *static_cast<bool*>(t.ptr) = convertFlag(in, tok);
      break;
  }
}

// The scanning state of one free-format read statement. It owns the record
// in which the statement currently stands; the record is dropped with the
// scanner, so whatever is left on it is skipped.
class ValueScanner {
 public:
  ValueScanner(RecordSource& in, Place& at) : in_(in), at_(at) {
    at_.line = in.recordsRead();
    nextRecord();
  }

  // The next value into `value` (empty for a null value). False once a
  // slash has ended the statement.
  bool next(std::string_view& value) {
    if (repeatLeft_ > 0) {
      // Repeated values take no scanning; the value still lies in rec_.
      --repeatLeft_;
      value = repeated_;
      return true;
    }
    if (slashSeen_) return false;
    for (;;) {
      if (pos_ >= rec_.size()) {
        // The end of a record is skipped like a blank.
        nextRecord();
        continue;
      }
      const char c = rec_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == ',') {
        ++pos_;
        if (last_ == Sep::Blank) {
          last_ = Sep::Comma;  // "1 , 2": the comma completes the blank
          continue;
        }
        last_ = Sep::Comma;
        value = {};
        return true;
      } else if (c == '/') {
        ++pos_;
        slashSeen_ = true;
        return false;
      } else {
        break;
      }
    }

    // The record starts, for the messages, on the line of its first value.
    if (at_.firstLine < 0) at_.firstLine = at_.line;
    const std::size_t start = pos_;
    while (pos_ < rec_.size() && !isSeparator(rec_[pos_])) ++pos_;
    const std::string_view tok(rec_.data() + start, pos_ - start);
    if (tok.size() > kMaxValueLength) {
      throw Refusal(at_.in.sourceName() + ": " + describe(at_) + ": the value has more than " +
                    std::to_string(kMaxValueLength) + " characters, the most one value may have");
    }
    if (pos_ == rec_.size()) {
      last_ = Sep::Blank;
    } else {
      const char sep = rec_[pos_++];
      if (sep == ',') {
        last_ = Sep::Comma;
      } else if (sep == '/') {
        last_ = Sep::Slash;
        slashSeen_ = true;
      } else {
        last_ = Sep::Blank;
      }
    }

    if (isConstantOpener(tok[0])) {
      value = tok;
      return true;
    }
    const std::size_t star = tok.find('*');
    if (star == std::string_view::npos) {
      value = tok;
      return true;
    }
    const std::string_view count = tok.substr(0, star);
    if (count.empty()) fail(at_, "F6101", "repeat count without digits");
    const int r = convertInteger(at_, count);
    if (r <= 0) fail(at_, "F6502", "repeat count not positive");
    value = tok.substr(star + 1);
    if (r > 1 && value.find('*') != std::string_view::npos) {
      fail(at_, "F6503", "asterisk in a repeated value");
    }
    repeatLeft_ = r - 1;
    repeated_ = value;
    return true;
  }

 private:
  enum class Sep { Blank, Comma, Slash };

  static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

  void nextRecord() {
    if (!in_.readRecord(rec_)) {
      at_.fileEnded = true;
      fail(at_, "F6501", "end of file encountered");
    }
    if (at_.line >= 0) ++at_.line;
    pos_ = 0;
  }

  RecordSource& in_;
  Place& at_;
  std::string rec_;
  std::size_t pos_ = 0;
  Sep last_ = Sep::Comma;  // a statement starts as after a comma
  bool slashSeen_ = false;
  int repeatLeft_ = 0;
  std::string_view repeated_;
};

}  // namespace

void readFreeFormat(RecordSource& in, std::span<const InTarget> targets, int record) {
  Place at{in, record};
  at.value = 1;
  at.target = targets.empty() ? nullptr : &targets[0];
  ValueScanner scanner(in, at);
  for (const InTarget& t : targets) {
    at.value = static_cast<std::size_t>(&t - targets.data()) + 1;
    at.target = &t;
    std::string_view value;
    if (!scanner.next(value)) break;
    if (!value.empty()) store(at, t, value);
  }
}

void readEditedText(RecordSource& in, int width, std::string& target, int record,
                    const char* name) {
  std::string rec;
  if (!in.readRecord(rec)) {
    const InTarget named{InTarget::Kind::Integer, nullptr, name};
    Place at{in, record};
    at.line = in.recordsRead();
    at.target = &named;
    at.fileEnded = true;
    fail(at, "F6501", "end of file encountered");
  }
  const std::size_t w = static_cast<std::size_t>(width);
  target.assign(rec, 0, std::min(w, rec.size()));
  target.resize(w, ' ');
}

}  // namespace ductflow
