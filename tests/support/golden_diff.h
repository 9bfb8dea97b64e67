// Where an output differs from its stored copy, in the terms of the file:
// the first differing line of a text file, the first differing record (and
// the word in it) of a binary record file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ductflow::testing {

// The program's text files are plain ASCII; the length bytes of the binary
// record framing are not.
inline bool isBinaryRecordFile(const std::string& data) {
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 128 || (b < 32 && b != '\r' && b != '\n')) return true;
  }
  return false;
}

// Text: the lines, each with its terminator. Binary: the file mark, then each
// record with its framing bytes, then what follows the last record (the end
// mark, or a broken tail). Concatenated, the pieces give the file again.
inline std::vector<std::string> piecesOf(const std::string& data) {
  std::vector<std::string> pieces;
  if (!isBinaryRecordFile(data)) {
    for (std::size_t start = 0; start < data.size();) {
      const std::size_t nl = data.find('\n', start);
      const std::size_t end = nl == std::string::npos ? data.size() : nl + 1;
      pieces.push_back(data.substr(start, end - start));
      start = end;
    }
    return pieces;
  }
  std::size_t pos = data.empty() ? 0 : 1;
  pieces.push_back(data.substr(0, pos));
  while (pos < data.size() && static_cast<unsigned char>(data[pos]) != 130) {
    const std::size_t start = pos;
    for (;;) {
      const auto len = static_cast<unsigned char>(data[pos]);
      pos += (len == 129 ? 128 : len) + 2u;
      if (len != 129 || pos >= data.size()) break;
    }
    if (pos > data.size()) pos = data.size();
    pieces.push_back(data.substr(start, pos - start));
  }
  pieces.push_back(data.substr(pos));
  return pieces;
}

// "line 12" of a text file; "record 3" of a binary one, whose piece 0 is
// the file mark and whose last piece the end mark.
inline std::string pieceName(const std::string& data, std::size_t piece) {
  if (!isBinaryRecordFile(data)) return "line " + std::to_string(piece + 1);
  if (piece == 0) return "file mark";
  if (piece + 1 >= piecesOf(data).size()) return "end mark";
  return "record " + std::to_string(piece);
}

inline std::string printable(const std::string& line) {
  std::string out;
  for (const char c : line) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Empty when the two are equal; else which line or record differs first,
// with both versions of the line or the first differing byte of the record.
inline std::string firstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  const std::vector<std::string> a = piecesOf(got), b = piecesOf(want);
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  const std::string& named = k < b.size() ? want : got;
  std::string where = pieceName(named, k);
  if (k >= a.size()) return where + " and after are missing";
  if (k >= b.size()) return where + " and after are extra";
  if (!isBinaryRecordFile(named)) {
    return where + " differs:\n  got:      " + printable(a[k]) + "\n  expected: " + printable(b[k]);
  }
  std::size_t at = 0, offset = 0;
  for (std::size_t p = 0; p < k; ++p) offset += b[p].size();
  while (at < a[k].size() && at < b[k].size() && a[k][at] == b[k][at]) ++at;
  char bytes[96];
  std::snprintf(bytes, sizeof bytes, "got 0x%02x, expected 0x%02x",
                at < a[k].size() ? static_cast<unsigned char>(a[k][at]) : 0u,
                at < b[k].size() ? static_cast<unsigned char>(b[k][at]) : 0u);
  return where + " differs first at byte " + std::to_string(offset + at) + " of the file (" +
         bytes + "; the record is " + std::to_string(a[k].size()) + " bytes, expected " +
         std::to_string(b[k].size()) + ")";
}

}  // namespace ductflow::testing
