// Bytes of binary sequential files for tests, read and written without the
// record layer: file mark K, segments of at most 128 data bytes framed by
// length bytes (129 for a full segment that continues), end mark 130.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records/binary_format.h"

namespace ductflow::testing {

inline void appendWord(std::string& bytes, std::uint32_t w) {
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((w >> (8 * k)) & 0xFF));
}
inline std::uint32_t intWord(int v) { return static_cast<std::uint32_t>(v); }
inline std::uint32_t realWord(float v) {
  std::uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// File mark, one record in segments of at most 128 bytes, end mark.
inline std::string fileWithRecord(const std::vector<std::uint32_t>& words) {
  std::string data;
  for (std::uint32_t w : words) appendWord(data, w);
  std::string file(1, static_cast<char>(kFileMark));
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kSegmentBytes, data.size() - pos);
    const bool more = data.size() - pos > kSegmentBytes;
    const char len = static_cast<char>(more ? kContinuedSegment : n);
    file += len;
    file.append(data, pos, n);
    file += len;
    pos += n;
  } while (pos < data.size());
  file += static_cast<char>(kEndMark);
  return file;
}

// The data bytes of every record of a file, as 4-byte words.
inline std::vector<std::vector<std::uint32_t>> recordsOf(const std::string& file) {
  std::vector<std::vector<std::uint32_t>> records;
  EXPECT_FALSE(file.empty());
  if (file.empty()) return records;
  EXPECT_EQ(static_cast<unsigned char>(file[0]), kFileMark);
  std::size_t pos = 1;
  std::string data;
  while (pos < file.size()) {
    const auto len = static_cast<unsigned char>(file[pos]);
    if (len == kEndMark && data.empty()) {
      EXPECT_EQ(pos + 1, file.size()) << "bytes after the end mark";
      break;
    }
    const std::size_t n = len == kContinuedSegment ? kSegmentBytes : len;
    data.append(file, pos + 1, n);
    EXPECT_EQ(static_cast<unsigned char>(file.at(pos + 1 + n)), len) << "trailing length byte";
    pos += n + 2;
    if (len != kContinuedSegment) {
      EXPECT_EQ(data.size() % 4, 0u);
      std::vector<std::uint32_t> words(data.size() / 4);
      std::memcpy(words.data(), data.data(), data.size());
      records.push_back(std::move(words));
      data.clear();
    }
  }
  return records;
}

inline float wordReal(std::uint32_t w) {
  float v;
  std::memcpy(&v, &w, 4);
  return v;
}

}  // namespace ductflow::testing
