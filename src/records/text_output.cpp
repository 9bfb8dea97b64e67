// Text output records.
//
// Reals are rendered from their exact decimal expansion, computed with
// integer arithmetic only: the program runs with overflow, division-by-zero
// and invalid-operation traps on, and the digits must not depend on the C
// library's rounding. A float is m * 2^e with m < 2^24; for e < 0 its value is
// m * 5^-e / 10^-e, so the expansion is finite (at most 112 digits).
//
// Records are built in a buffer on the stack; only a record longer than that
// buffer (none of the program's records is) falls back to the heap.

#include "records/text_output.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ductflow {

namespace {

// ---------------------------------------------------------------------------
// Decimal digit string of a float

// Unsigned integer in base 1e9, least significant limb first.
class BigDecimal {
 public:
  explicit BigDecimal(std::uint32_t v) {
    limbs_[0] = v % kBase;
    limbs_[1] = v / kBase;
    count_ = limbs_[1] != 0 ? 2 : 1;
  }

  void multiply(std::uint32_t f) {
    std::uint64_t carry = 0;
    for (int i = 0; i < count_; ++i) {
      const std::uint64_t x = std::uint64_t{limbs_[i]} * f + carry;
      limbs_[i] = static_cast<std::uint32_t>(x % kBase);
      carry = x / kBase;
    }
    while (carry != 0) {
      limbs_[count_++] = static_cast<std::uint32_t>(carry % kBase);
      carry /= kBase;
    }
  }

  void multiplyByPowerOf2(int e) {
    for (; e > 0; e -= 31) multiply(std::uint32_t{1} << std::min(e, 31));
  }

  void multiplyByPowerOf5(int e) {
    constexpr std::uint32_t k5pow13 = 1220703125u;
    for (; e >= 13; e -= 13) multiply(k5pow13);
    std::uint32_t f = 1;
    for (; e > 0; --e) f *= 5;
    multiply(f);
  }

  // Decimal digits without leading zeros into `out`; returns their count.
  int digits(char* out) const {
    int len = 0;
    char tmp[9];
    std::uint32_t top = limbs_[count_ - 1];
    int t = 0;
    do {
      tmp[t++] = static_cast<char>('0' + top % 10);
      top /= 10;
    } while (top != 0);
    while (t > 0) out[len++] = tmp[--t];
    for (int i = count_ - 2; i >= 0; --i) {
      std::uint32_t limb = limbs_[i];
      for (int k = 8; k >= 0; --k) {
        out[len + k] = static_cast<char>('0' + limb % 10);
        limb /= 10;
      }
      len += 9;
    }
    return len;
  }

  static constexpr int kMaxDigits = 16 * 9;

 private:
  static constexpr std::uint32_t kBase = 1000000000u;
  std::uint32_t limbs_[16] = {};
  int count_ = 1;
};

// The value is 0.D1D2...Dlen times 10^n; zero is "0" with n = 0.
struct DigitString {
  char digit[17];
  int len = 0;
  int n = 0;
  bool negative = false;
  bool zero = false;
  bool special = false;  // infinity or NaN
  bool nan = false;
};

// Rounds half up to `keep` significant digits; a carry out of the first
// digit gives the digit string 1 and raises n.
void roundHalfUp(char* digit, int& len, int& n, int keep) {
  if (len <= keep) return;
  const bool up = digit[keep] >= '5';
  len = keep;
  if (!up) return;
  int i = keep - 1;
  while (i >= 0 && digit[i] == '9') --i;
  if (i < 0) {
    digit[0] = '1';
    len = 1;
    ++n;
    return;
  }
  ++digit[i];
  len = i + 1;
}

// Exact expansion rounded half up to 17 significant digits, trailing zeros
// removed.
DigitString digitString(float v) {
  DigitString ds;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t biased = (bits >> 23) & 0xFFu;
  std::uint32_t m = bits & 0x7FFFFFu;
  ds.negative = (bits >> 31) != 0;
  if (biased == 0xFFu) {
    ds.special = true;
    ds.nan = m != 0;
    return ds;
  }
  if (biased == 0 && m == 0) {
    ds.zero = true;
    ds.negative = false;
    ds.digit[0] = '0';
    ds.len = 1;
    return ds;
  }
  int e = -149;
  if (biased != 0) {
    m |= 0x800000u;
    e = static_cast<int>(biased) - 150;
  }
  while ((m & 1u) == 0 && e < 0) {
    m >>= 1;
    ++e;
  }
  BigDecimal big(m);
  int scale = 0;  // value = big / 10^scale
  if (e >= 0) {
    big.multiplyByPowerOf2(e);
  } else {
    big.multiplyByPowerOf5(-e);
    scale = -e;
  }
  char all[BigDecimal::kMaxDigits];
  int len = big.digits(all);
  ds.n = len - scale;
  if (len > 18) len = 18;  // half up looks at the 18th digit only
  roundHalfUp(all, len, ds.n, 17);
  while (len > 1 && all[len - 1] == '0') --len;
  std::memcpy(ds.digit, all, static_cast<std::size_t>(len));
  ds.len = len;
  return ds;
}

// ---------------------------------------------------------------------------
// Real rendering

constexpr int kMaxSignificant = 7;
constexpr int kMaxRendered = 64;

struct Rendered {
  char text[kMaxRendered];
  int len = 0;
  void put(char c) {
    if (len < kMaxRendered) text[len++] = c;
  }
  std::string_view view() const { return {text, static_cast<std::size_t>(len)}; }
};

// Rounds to the `shown` significant digits of the form, at most 7.
void shorten(DigitString& ds, int shown) {
  roundHalfUp(ds.digit, ds.len, ds.n, std::max(1, std::min(shown, kMaxSignificant)));
}

char shownDigit(const DigitString& ds, int i) { return i < ds.len ? ds.digit[i] : '0'; }

void putExponent(Rendered& r, int e) {
  r.put('E');
  r.put(e < 0 ? '-' : '+');
  if (e < 0) e = -e;
  if (e >= 100) r.put(static_cast<char>('0' + e / 100));
  r.put(static_cast<char>('0' + e / 10 % 10));
  r.put(static_cast<char>('0' + e % 10));
}

bool putSpecial(Rendered& r, const DigitString& ds) {
  if (!ds.special) return false;
  const std::string_view s = ds.nan ? "NaN" : (ds.negative ? "-Infinity" : "Infinity");
  for (char c : s) r.put(c);
  return true;
}

// Exponent form with scale factor k: k > 0 puts k digits before the point
// and d - k + 1 after; k <= 0 is taken as 0, "0." and d digits.
Rendered renderExponent(float v, int d, int k) {
  Rendered r;
  DigitString ds = digitString(v);
  if (putSpecial(r, ds)) return r;
  const int before = k > 0 ? k : 0;
  const int after = k > 0 ? d - k + 1 : d;
  shorten(ds, before + after);
  if (ds.negative) r.put('-');
  int i = 0;
  if (before == 0) r.put('0');
  for (; i < before; ++i) r.put(shownDigit(ds, i));
  r.put('.');
  for (int a = 0; a < after; ++a, ++i) r.put(shownDigit(ds, i));
  putExponent(r, ds.zero ? 0 : ds.n - before);
  return r;
}

// Free-format form: fixed with n digits before the point when 1 <= n <= 7
// (n taken before rounding), else the 1P exponent form.
Rendered renderFree(float v) {
  constexpr int d = 6;
  DigitString ds = digitString(v);
  if (ds.special || ds.zero || ds.n < 1 || ds.n > 7) return renderExponent(v, d, 1);
  Rendered r;
  shorten(ds, ds.n + d);
  if (ds.negative) r.put('-');
  int i = 0;
  for (; i < ds.n; ++i) r.put(shownDigit(ds, i));
  r.put('.');
  for (int a = 0; a < d; ++a, ++i) r.put(shownDigit(ds, i));
  return r;
}

Rendered renderInteger(std::int32_t v) {
  char tmp[12];
  int t = 0;
  std::uint32_t mag = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  do {
    tmp[t++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  Rendered r;
  if (v < 0) r.put('-');
  while (t > 0) r.put(tmp[--t]);
  return r;
}

// ---------------------------------------------------------------------------
// Record under construction

class RecordBuffer {
 public:
  std::size_t size() const { return useHeap_ ? heap_.size() : len_; }
  int pending() const { return pending_; }
  void addPending(int n) { pending_ += n; }
  int takePending() {
    const int p = pending_;
    pending_ = 0;
    return p;
  }

  // Writes the pending blanks, then `s`. An empty `s` leaves them pending.
  void put(std::string_view s) {
    if (s.empty()) return;
    flushPending();
    append(s);
  }
  void putRepeated(char c, int count) {
    if (count <= 0) return;
    flushPending();
    appendRepeated(c, count);
  }

  // Ends the record; pending blanks are written first when `keepPending`,
  // otherwise dropped.
  void end(RecordSink& out, bool keepPending) {
    if (keepPending) flushPending();
    pending_ = 0;
    if (useHeap_) {
      out.writeRecord(heap_);
      heap_.clear();
      useHeap_ = false;
    } else {
      out.writeRecord(std::string_view(fixed_, len_));
    }
    len_ = 0;
  }

 private:
  static constexpr std::size_t kFixed = 256;

  void flushPending() {
    const int p = pending_;
    pending_ = 0;
    appendRepeated(' ', p);
  }
  void spill(std::size_t more) {
    if (!useHeap_ && len_ + more > kFixed) {
      heap_.assign(fixed_, len_);
      useHeap_ = true;
    }
  }
  void append(std::string_view s) {
    spill(s.size());
    if (useHeap_) {
      heap_.append(s);
    } else {
      std::memcpy(fixed_ + len_, s.data(), s.size());
      len_ += s.size();
    }
  }
  void appendRepeated(char c, int count) {
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    spill(n);
    if (useHeap_) {
      heap_.append(n, c);
    } else {
      std::memset(fixed_ + len_, c, n);
      len_ += n;
    }
  }

  char fixed_[kFixed];
  std::size_t len_ = 0;
  int pending_ = 0;
  bool useHeap_ = false;
  std::string heap_;
};

// ---------------------------------------------------------------------------
// Edited write: a direct interpreter of the format string

class EditedWriter {
 public:
  EditedWriter(RecordSink& out, std::string_view format, std::span<const OutItem> items)
      : out_(out), f_(format), items_(items) {}

  void run() {
    const std::size_t open = f_.find('(');
    if (open != std::string_view::npos) {
      const std::size_t first = open + 1;
      std::size_t restart = first;
      runList(first, &restart);
      // More items than data descriptors: the record ends and the format is
      // used again from its last top-level group (or from its start).
      if (hasDataDescriptor(restart)) {
        while (!stopped_ && next_ < items_.size()) {
          rec_.end(out_, false);
          runList(restart, nullptr);
        }
      }
    }
    rec_.end(out_, false);
  }

 private:
  bool at(std::size_t pos) const { return pos < f_.size(); }
  char upper(std::size_t pos) const {
    const char c = f_[pos];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::size_t skipBlanks(std::size_t pos) const {
    while (at(pos) && f_[pos] == ' ') ++pos;
    return pos;
  }
  // Reads an unsigned number at `pos`; -1 if there is none.
  int number(std::size_t& pos) const {
    pos = skipBlanks(pos);
    if (!at(pos) || f_[pos] < '0' || f_[pos] > '9') return -1;
    int v = 0;
    while (at(pos) && f_[pos] >= '0' && f_[pos] <= '9') {
      if (v < 100000) v = v * 10 + (f_[pos] - '0');
      ++pos;
    }
    return v;
  }
  // Position just after the literal that opens at `pos`; its characters go
  // to the record when `emit`.
  std::size_t literal(std::size_t pos, bool emit) {
    ++pos;
    while (at(pos)) {
      if (f_[pos] == '\'') {
        if (at(pos + 1) && f_[pos + 1] == '\'') {
          if (emit) rec_.put("'");
          pos += 2;
          continue;
        }
        return pos + 1;
      }
      if (emit) rec_.put(f_.substr(pos, 1));
      ++pos;
    }
    return pos;
  }
  // Whether an I, A or E descriptor follows `pos` in the top-level list.
  bool hasDataDescriptor(std::size_t pos) const {
    int depth = 0;
    while (at(pos)) {
      const char c = upper(pos);
      if (c == '\'') {
        pos = f_.find('\'', pos + 1);
        if (pos == std::string_view::npos) return false;
      } else if (c == 'I' || c == 'A' || c == 'E') {
        return true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && depth-- == 0) {
        return false;
      }
      ++pos;
    }
    return false;
  }
  // Position just after the parenthesis that closes the list opened before
  // `pos`.
  std::size_t skipList(std::size_t pos) {
    int depth = 1;
    while (at(pos)) {
      const char c = f_[pos];
      if (c == '\'') {
        pos = literal(pos, false);
        continue;
      }
      ++pos;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
    }
    return pos;
  }

  // Carries out the list that starts at `pos` up to its closing parenthesis
  // and returns the position after it. At the top level, `restart` receives
  // the start of the last group met.
  std::size_t runList(std::size_t pos, std::size_t* restart) {
    while (at(pos)) {
      pos = skipBlanks(pos);
      if (!at(pos)) break;
      const char c = upper(pos);
      if (c == ',') {
        ++pos;
        continue;
      }
      if (c == ')') return pos + 1;
      const std::size_t start = pos;
      const int count = number(pos);
      const int repeat = count < 0 ? 1 : count;
      if (!at(pos)) break;
      const char kind = upper(pos);
      switch (kind) {
        case '(': {
          if (restart != nullptr) *restart = start;
          const std::size_t body = pos + 1;
          if (repeat == 0) {
            pos = skipList(body);
            break;
          }
          for (int r = 0; r < repeat; ++r) {
            pos = runList(body, nullptr);
            if (stopped_) return pos;
          }
          break;
        }
        case '\'': {
          std::size_t after = pos;
          for (int r = 0; r < repeat; ++r) after = literal(pos, true);
          pos = after;
          break;
        }
        case 'X':
          rec_.addPending(repeat);
          ++pos;
          break;
        case 'P':
          scale_ = count < 0 ? 0 : count;
          ++pos;
          break;
        case '/':
          for (int r = 0; r < repeat; ++r) rec_.end(out_, false);
          ++pos;
          break;
        case 'I':
        case 'A':
        case 'E': {
          ++pos;
          const int w = number(pos);
          int d = 0;
          if (kind == 'E' && at(pos) && f_[pos] == '.') {
            ++pos;
            d = std::max(0, number(pos));
          }
          for (int r = 0; r < repeat; ++r) {
            if (next_ >= items_.size()) {
              stopped_ = true;
              return pos;
            }
            edit(kind, w, d, items_[next_++]);
          }
          break;
        }
        default:
          ++pos;  // not an edit descriptor of this interpreter
          break;
      }
    }
    return pos;
  }

  void putField(std::string_view s, int w) {
    if (static_cast<int>(s.size()) > w) {
      rec_.putRepeated('*', w);
      return;
    }
    rec_.putRepeated(' ', w - static_cast<int>(s.size()));
    rec_.put(s);
  }

  void edit(char kind, int w, int d, const OutItem& item) {
    if (kind == 'A') {
      if (item.kind != OutItem::Kind::Text) {
        rec_.putRepeated('*', std::max(w, 0));
        return;
      }
      const std::string_view s = item.text;
      if (w < 0) {
        rec_.put(s);
      } else if (static_cast<int>(s.size()) > w) {
        rec_.put(s.substr(0, static_cast<std::size_t>(w)));
      } else {
        putField(s, w);
      }
      return;
    }
    if (w < 0) w = 0;
    if (kind == 'I' && item.kind == OutItem::Kind::Integer) {
      putField(renderInteger(item.integer).view(), w);
    } else if (kind == 'E' && item.kind == OutItem::Kind::Real) {
      putField(renderExponent(item.real, d, scale_).view(), w);
    } else {
      rec_.putRepeated('*', w);  // item of the wrong kind for its descriptor
    }
  }

  RecordSink& out_;
  std::string_view f_;
  std::span<const OutItem> items_;
  std::size_t next_ = 0;
  int scale_ = 0;
  bool stopped_ = false;
  RecordBuffer rec_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Free-format write

void writeFreeFormat(RecordSink& out, std::span<const OutItem> items) {
  constexpr int kRoom = 79;
  RecordBuffer rec;
  int room = kRoom;
  bool separate = false;
  auto newRecord = [&]() {
    rec.addPending(1);  // the leading blank
    room = kRoom;
  };
  newRecord();
  for (const OutItem& item : items) {
    if (item.kind == OutItem::Kind::Text) {
      std::string_view s = item.text;
      while (static_cast<int>(s.size()) >= room) {
        rec.put(s.substr(0, static_cast<std::size_t>(room)));
        s.remove_prefix(static_cast<std::size_t>(room));
        rec.end(out, true);
        newRecord();
      }
      rec.put(s);
      room -= static_cast<int>(s.size());
      separate = false;
      continue;
    }
    const bool isInteger = item.kind == OutItem::Kind::Integer;
    const Rendered r = isInteger ? renderInteger(item.integer) : renderFree(item.real);
    const int c = (isInteger ? 11 : 15) + (separate ? 1 : 0);
    separate = true;
    rec.addPending(c - r.len);
    if (c >= room) {
      const int blanks = rec.takePending();
      rec.end(out, true);
      room = kRoom;
      rec.addPending(blanks);
    }
    rec.put(r.view());
    room -= c;
  }
  rec.end(out, true);
}

void writeEdited(RecordSink& out, std::string_view format, std::span<const OutItem> items) {
  EditedWriter(out, format, items).run();
}

std::string renderFreeReal(float v) { return std::string(renderFree(v).view()); }

std::string renderExponentReal(float v, int d) {
  return std::string(renderExponent(v, d, 1).view());
}

}  // namespace ductflow
