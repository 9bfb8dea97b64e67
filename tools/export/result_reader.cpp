/*
 * Turns the bytes of a result file into a ResultFile holding one Snapshot per record, or throws
 * Refused with the place where the data breaks. readResultFile loads the file and readResultBytes
 * chooses the path by its opening text. A plot file goes to parsePlot and yields one snapshot. A
 * binary file goes through splitRecords, which strips the segment framing, and then decodeBinary,
 * which has decodeRecord interpret each payload. Both paths store node values with j fastest, so
 * code that uses a Snapshot needs no case for the source format.
 */
#include "result_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ductflow::exporter {

namespace {

std::string hexByte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk, since the offsets in later messages are
  // indexes into this string.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refused(path + ": cannot be opened");
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Refused(path + ": read failure");
  return data;
}

// ---- binary sequential records ----------------------------------------------

void splitRecords(const std::string& name, const std::string& f, std::vector<RawRecord>& out) {
  // Records are appended to out as they are completed, so when a later one throws, the caller
  // still holds those before it.
  const long long size = static_cast<long long>(f.size());
  auto byte = [&](long long k) { return static_cast<unsigned char>(f[static_cast<size_t>(k)]); };
  if (size == 0) throw Refused(name + ": empty file, no file mark");
  if (byte(0) != kFileMark) {
    throw Refused(name + ": byte 0 is " + hexByte(byte(0)) +
                  ", not the file mark 0x4B ('K') of a binary record file");
  }
  long long pos = 1;
  for (int rec = 1;; ++rec) {
    if (pos >= size) {
      throw Refused(name + ": byte " + std::to_string(pos) +
                    ": the file ends without the end mark 0x82 (truncated file)");
    }
    // The end mark is 130, one above the largest length byte 129, so at a record boundary the two
    // cannot be confused. It must also be the last byte of the file.
    if (byte(pos) == kEndMark) {
      if (pos + 1 != size) {
        throw Refused(name + ": byte " + std::to_string(pos + 1) + ": " +
                      std::to_string(size - pos - 1) + " bytes follow the end mark at byte " +
                      std::to_string(pos));
      }
      return;
    }
    RawRecord r{pos, {}};
    const std::string where =
        name + ": record " + std::to_string(rec) + " (from byte " + std::to_string(pos) + "): ";
    // One pass per segment. A 300-byte payload is stored as segments of 128, 128 and 44 bytes with
    // length bytes 129, 129 and 44. With two length bytes each they take 130 + 130 + 46 = 306
    // bytes, so a record starting at byte 1 leaves pos at 307.
    for (;;) {
      const unsigned char lead = byte(pos);
      if (lead > kContinuedSegment) {
        throw Refused(where + "byte " + std::to_string(pos) + ": " + hexByte(lead) +
                      " is not a segment length byte (0 to 129)");
      }
      const long long n = lead == kContinuedSegment ? static_cast<long long>(kSegmentBytes) : lead;
      // The segment needs its leading byte, n data bytes and the trailing byte. This test must
      // come before the trailing byte is read and the data copied, as both index f directly.
      if (pos + 1 + n + 1 > size) {
        throw Refused(where + "the file ends at byte " + std::to_string(size) +
                      " inside the segment of " + std::to_string(n) +
                      " data bytes whose length byte is at byte " + std::to_string(pos) +
                      " (truncated file)");
      }
      const unsigned char trail = byte(pos + 1 + n);
      if (trail != lead) {
        throw Refused(where + "byte " + std::to_string(pos + 1 + n) + ": trailing length byte " +
                      std::to_string(trail) + " differs from the leading one " +
                      std::to_string(lead) + " at byte " + std::to_string(pos));
      }
      r.data.append(f, static_cast<size_t>(pos + 1), static_cast<size_t>(n));
      pos += n + 2;
      // A length of 128 or less ends the record, including 0, which adds no data. After 129
      // another length byte has to follow, hence the size check before the loop reads it.
      if (lead != kContinuedSegment) break;
      if (pos >= size) {
        throw Refused(where + "the file ends at byte " + std::to_string(size) +
                      " where the record's next segment should start (truncated file)");
      }
    }
    out.push_back(std::move(r));
  }
}

// Reads the 4-byte value number item, counted from 0, of a payload. The bytes are joined from the
// highest down, so the result does not depend on the host's byte order: 01 02 00 00 gives 0x0201 =
// 513. The caller must ensure that 4 * item + 3 lies inside d.
std::int32_t intAt(const std::string& d, long long item) {
  std::uint32_t b = 0;
  for (int k = 3; k >= 0; --k) {
    b = (b << 8) | static_cast<unsigned char>(d[static_cast<size_t>(4 * item + k)]);
  }
  std::int32_t v;
  std::memcpy(&v, &b, 4);
  return v;
}

// Reinterprets the same 32 bits as a float without converting the number. Unlike the plot file's
// values, a NaN or infinity is passed on.
float realAt(const std::string& d, long long item) {
  std::int32_t b = intAt(d, item);
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

// Checks the header against itself and against the payload length before any array is read, so the
// item offsets below stay inside r.data. kind is set only once the length has matched; rec serves
// the messages alone.
Snapshot decodeRecord(const std::string& name, int rec, const RawRecord& r, FileKind& kind) {
  const std::string where =
      name + ": record " + std::to_string(rec) + " (from byte " + std::to_string(r.offset) + "): ";
  const long long bytes = static_cast<long long>(r.data.size());
  if (bytes < 28) {
    throw Refused(where + std::to_string(bytes) +
                  " data bytes, fewer than the 28 of the record header");
  }
  Snapshot s;
  s.offset = r.offset;
  s.dataBytes = bytes;
  s.timeStep = intAt(r.data, 0);
  s.time = realAt(r.data, 1);
  const std::int32_t ni = intAt(r.data, 2), nj = intAt(r.data, 3);
  const std::int32_t iEnd = intAt(r.data, 4), jEnd = intAt(r.data, 5);
  const std::int32_t nodeCount = intAt(r.data, 6);
  // The product is formed in 64 bits, because two large 32-bit counts from a damaged header could
  // overflow an int.
  if (ni < 1 || nj < 1 || static_cast<long long>(ni) * nj > kMaxGridNodes) {
    throw Refused(where + "ni = " + std::to_string(ni) + ", nj = " + std::to_string(nj) +
                  " is not a grid");
  }
  const long long n = static_cast<long long>(ni) * nj;
  if (iEnd != ni - 1 || jEnd != nj - 1 || nodeCount != n) {
    throw Refused(where + "iEnd = " + std::to_string(iEnd) + ", jEnd = " + std::to_string(jEnd) +
                  ", nodeCount = " + std::to_string(nodeCount) +
                  " do not match ni = " + std::to_string(ni) + ", nj = " + std::to_string(nj));
  }
  // The length alone tells the two kinds apart. For a 2 x 2 grid, n = 4, a restart record has 4 *
  // (7 + 52) = 236 bytes and a results record 4 * (7 + 40) = 188.
  const long long restartBytes = 4 * (kRecordHeaderItems + kRestartRecordArrays * n);
  const long long resultsBytes = 4 * (kRecordHeaderItems + kResultsRecordArrays * n);
  if (bytes == restartBytes) {
    kind = FileKind::Restart;
  } else if (bytes == resultsBytes) {
    kind = FileKind::Results;
  } else {
    throw Refused(where + std::to_string(bytes) + " data bytes: a " + std::to_string(ni) + " x " +
                  std::to_string(nj) + " grid needs " + std::to_string(restartBytes) +
                  " (restart record) or " + std::to_string(resultsBytes) + " (results record)");
  }
  s.ni = ni;
  s.nj = nj;
  auto items = [&](long long first, std::vector<float>& to) {
    to.resize(static_cast<size_t>(n));
    for (long long k = 0; k < n; ++k) to[static_cast<size_t>(k)] = realAt(r.data, first + k);
  };
  // The grid lines come first; x and y are the node coordinates after them.
  const long long h = kRecordHeaderItems;
  // Offsets count items, not bytes. The ten arrays common to both kinds come in the same order, so
  // one set of offsets serves both; a restart record's three old-value arrays at the end are left
  // unread.
  items(h + 2 * n, s.x);
  items(h + 3 * n, s.y);
  items(h + 4 * n, s.massFluxE);
  items(h + 5 * n, s.massFluxN);
  items(h + 6 * n, s.u);
  items(h + 7 * n, s.v);
  items(h + 8 * n, s.p);
  items(h + 9 * n, s.t);
  return s;
}

const char* kindName(FileKind k) {
  switch (k) {
    case FileKind::Plot:
      return "plot file";
    case FileKind::Restart:
      return "restart record";
    case FileKind::Results:
      return "unsteady results record";
  }
  return "";
}

std::string withArticle(FileKind k) {
  return std::string(k == FileKind::Results ? "an " : "a ") + kindName(k);
}

void decodeBinary(const std::string& name, const std::vector<RawRecord>& raw, ResultFile& rf) {
  for (size_t k = 0; k < raw.size(); ++k) {
    FileKind kind = FileKind::Results;
    const int rec = static_cast<int>(k) + 1;
    Snapshot s = decodeRecord(name, rec, raw[k], kind);
    if (k == 0) {
      rf.kind = kind;
    } else if (kind != rf.kind) {
      throw Refused(name + ": record " + std::to_string(rec) + " (from byte " +
                    std::to_string(raw[k].offset) + ") is " + withArticle(kind) + ", record 1 " +
                    withArticle(rf.kind));
    }
    rf.records.push_back(std::move(s));
  }
  // A file of just the file mark and the end mark passes splitRecords and is caught here. Callers
  // can therefore take records.front() of a returned result.
  if (rf.records.empty()) throw Refused(name + ": the file holds no records");
}

// ---- plot file -------------------------------------------------------------

std::string squeeze(const std::string& line) {
  // Dropping the carriage return as well lets lines with CR LF endings compare equal to the
  // expected text.
  std::string t;
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') t.push_back(c);
  }
  return t;
}

// Reads "<int>" at `at` of `s`, moving `at` past it.
bool readInt(const std::string& s, size_t& at, long long& v) {
  // The number ends at the first character that is not a digit, so "21J=11" gives 21 and leaves at
  // on the J. A value too large for long long fails; a minus sign is accepted here and left to the
  // caller's range check.
  const char* b = s.data() + at;
  auto res = std::from_chars(b, s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr == b) return false;
  at += static_cast<size_t>(res.ptr - b);
  return true;
}

// Matches the squeezed line from left to right, with at as the shared position that lit, comma and
// readInt advance. A comma is optional between items, and text after F=POINT makes the match fail.
// ni may already be set when the result is false.
bool parseZone(const std::string& line, long long& ni, long long& nj) {
  std::string z = squeeze(line);
  size_t at = 0;
  auto lit = [&](const char* text) {
    const size_t n = std::strlen(text);
    if (z.compare(at, n, text) != 0) return false;
    at += n;
    return true;
  };
  auto comma = [&]() {
    if (at < z.size() && z[at] == ',') ++at;
  };
  if (!lit("ZONE")) return false;
  comma();
  if (!lit("I=") || !readInt(z, at, ni)) return false;
  comma();
  if (!lit("J=") || !readInt(z, at, nj)) return false;
  comma();
  return lit("F=POINT") && at == z.size();
}

void parsePlot(const std::string& name, const std::string& f, ResultFile& rf) {
  std::vector<std::string> lines;
  {
    std::string cur;
    for (char c : f) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    // Keeps a last line that has no newline; a file ending in a newline gets no extra empty line.
    if (!cur.empty()) lines.push_back(cur);
  }
  if (lines.empty() || squeeze(lines[0]) != "VARIABLES=X,Y,U,V,P,T") {
    throw Refused(name + ": line 1: not a plot file (expected VARIABLES=X,Y,U,V,P,T)");
  }
  long long ni = 0, nj = 0;
  if (lines.size() < 2 || !parseZone(lines[1], ni, nj)) {
    throw Refused(name + ": line 2: not a zone record ZONE I=<ni>J=<nj>F=POINT");
  }
  // Each count on its own first, so that the product cannot overflow.
  if (ni < 1 || nj < 1 || ni > kMaxGridNodes || nj > kMaxGridNodes || ni * nj > kMaxGridNodes) {
    throw Refused(name + ": line 2: I = " + std::to_string(ni) + ", J = " + std::to_string(nj) +
                  " is not a grid");
  }
  const long long n = ni * nj;
  Snapshot s;
  s.ni = static_cast<int>(ni);
  s.nj = static_cast<int>(nj);
  for (auto* a : {&s.x, &s.y, &s.u, &s.v, &s.p, &s.t}) a->resize(static_cast<size_t>(n));
  // The order is that of the VARIABLES record, so got % 6 selects the array a value belongs to.
  std::vector<float>* column[6] = {&s.x, &s.y, &s.u, &s.v, &s.p, &s.t};
  const long long values = 6 * n;
  long long got = 0;
  size_t line = 2;
  for (; line < lines.size() && got < values; ++line) {
    std::istringstream in(lines[line]);
    std::string tok;
    while (in >> tok) {
      // The outer loop stops only between lines, so surplus values on the line that completes the
      // last node are caught here. Text on later lines is caught by the loop after it.
      if (got == values) {
        throw Refused(name + ": line " + std::to_string(line + 1) + ": '" + tok +
                      "' after the last of the " + std::to_string(n) + " nodes");
      }
      // With ni = 3 and nj = 2, got = 25 is node 4 and column 1, a y value. Node 4 has i = 4 % 3 =
      // 1 and j = 4 / 3 = 1, and is stored at 1 * 2 + 1 = 3.
      const long long node = got / 6;
      char* end = nullptr;
      const float v = std::strtof(tok.c_str(), &end);
      // strtof also accepts "nan" and "inf" and returns infinity on overflow, so the finite test
      // is needed besides the check that the whole token was used.
      if (*end != '\0' || !std::isfinite(v)) {
        throw Refused(name + ": line " + std::to_string(line + 1) + ": '" + tok +
                      "' is not a number (node " + std::to_string(node + 1) + " of " +
                      std::to_string(n) + ")");
      }
      // Nodes come with i running fastest.
      const long long i = node % ni, j = node / ni;
      (*column[got % 6])[static_cast<size_t>(i * nj + j)] = v;
      ++got;
    }
  }
  if (got < values) {
    const long long node = got / 6;
    throw Refused(name + ": the file ends at line " + std::to_string(lines.size()) + " in node " +
                  std::to_string(node + 1) + " of " + std::to_string(n) + " (value " +
                  std::to_string(got % 6 + 1) + " of 6): the plot file is cut short");
  }
  for (; line < lines.size(); ++line) {
    if (!squeeze(lines[line]).empty()) {
      throw Refused(name + ": line " + std::to_string(line + 1) + ": text after the last of the " +
                    std::to_string(n) + " nodes");
    }
  }
  rf.kind = FileKind::Plot;
  rf.records.push_back(std::move(s));
}

// Only leading blanks and the first word are tested; parsePlot checks the full line. An empty file
// gives false and is then refused by splitRecords.
bool looksLikePlot(const std::string& f) {
  size_t k = 0;
  while (k < f.size() && (f[k] == ' ' || f[k] == '\t')) ++k;
  return f.compare(k, 9, "VARIABLES") == 0;
}

ResultFile readResultFile(const std::string& path, std::vector<RawRecord>* rawOut) {
  return readResultBytes(path, readWholeFile(path), rawOut);
}

ResultFile readResultBytes(const std::string& path, const std::string& f,
                           std::vector<RawRecord>* rawOut) {
  ResultFile rf;
  rf.name = path;
  if (looksLikePlot(f)) {
    parsePlot(path, f, rf);
    return rf;
  }
  if (!f.empty() && f[0] != static_cast<char>(kFileMark)) {
    throw Refused(path + ": byte 0 is " + hexByte(static_cast<unsigned char>(f[0])) +
                  ": neither a plot file (VARIABLES=X,Y,U,V,P,T) nor a binary record file "
                  "(file mark 0x4B 'K')");
  }
  std::vector<RawRecord> raw;
  splitRecords(path, f, raw);
  decodeBinary(path, raw, rf);
  // Filled only for a binary file that decoded completely; for a plot file rawOut is left
  // untouched.
  if (rawOut) *rawOut = std::move(raw);
  return rf;
}

}  // namespace ductflow::exporter
