// Purpose: the exact bytes of binary sequential files (file mark, segments,
// end mark) and the errors of reading them.
#include "records/binary_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "records/channels.h"
#include "records/run_error.h"
#include "support/run_program.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

using testing::TempDir;

constexpr int kUnit = 3;
const std::string kName = "RES.BIN";

// Data bytes 0, 1, 2, ... of a record of n bytes.
std::string pattern(std::size_t n) {
  std::string s;
  // The period of 251 does not match the 128-byte segments, so a segment written twice or out of
  // place changes the data. Long patterns also run through 75 and 130, the values of the two file
  // marks, which must pass unchanged as data.
  for (std::size_t k = 0; k < n; ++k) s.push_back(static_cast<char>(k % 251));
  return s;
}

// A file: K, the segments (length byte, the next `bytes` of the pattern,
// length byte), 130.
struct Seg {
  // Length byte as stored: up to 128 it is the size of a closing segment, while 129 means 128 data
  // bytes with the record continued in the next segment.
  int length;
  std::size_t bytes;
};
std::string fileOf(const std::vector<Seg>& segs) {
  std::string data = pattern(4096), f = "K";
  std::size_t at = 0;
  for (const Seg& s : segs) {
    f += static_cast<char>(s.length);
    f += data.substr(at, s.bytes);
    f += static_cast<char>(s.length);
    at += s.bytes;
  }
  return f + '\x82';
}

class BinaryRecords : public testing::InWorkingDir {
 protected:
  Channel& open() {
    openChannel(kUnit, kName, RecordKind::Binary);
    return channel(kUnit, RecordKind::Binary);
  }
  void writeRecord(const std::string& bytes) {
    BinaryRecordWriter w(channel(kUnit, RecordKind::Binary));
    w.put(bytes.data(), bytes.size());
    w.end();
  }
  std::string readRecord(std::size_t n) {
    std::string got(n, '\0');
    BinaryRecordReader r(channel(kUnit, RecordKind::Binary));
    r.get(got.data(), n);
    // Drops whatever of the record was not asked for, so the next reader starts at the next
    // record.
    r.end();
    return got;
  }
  std::string file() { return dir_.read(kName); }
};

void expectReadError(const std::function<void()>& read, const std::string& number) {
  try {
    read();
    ADD_FAILURE() << "no error, expected " << number;
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, number) << e.message;
    EXPECT_EQ(e.statement, Statement::Read);
    EXPECT_EQ(e.fileName, kName);
  }
}

struct LayoutCase {
  std::size_t bytes;
  std::vector<Seg> segments;
};

TEST_F(BinaryRecords, RecordLayoutsAndReadBack) {
  // A full last segment keeps the length 128, so 256 bytes end in 128 and not in another 129. An
  // empty record still takes one segment, made of two zero length bytes.
  const LayoutCase cases[] = {
      {28, {{28, 28}}},
      {128, {{128, 128}}},
      {129, {{129, 128}, {1, 1}}},
      {300, {{129, 128}, {129, 128}, {44, 44}}},
      {256, {{129, 128}, {128, 128}}},
      {0, {{0, 0}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    ::unlink(kName.c_str());
    open();
    // Put the data in uneven pieces: items may cross segment bounds.
    const std::string data = pattern(c.bytes);
    {
      BinaryRecordWriter w(channel(kUnit, RecordKind::Binary));
      // Pieces of 7 bytes do not fit 128 evenly: the one from byte 126 crosses into the second
      // segment.
      for (std::size_t at = 0; at < data.size(); at += 7)
        w.put(data.data() + at, std::min<std::size_t>(7, data.size() - at));
      w.end();
    }
    // The rewind also completes the file on disk, end mark included, so it can be compared while
    // the channel is still open.
    rewindChannel(kUnit);
    // q counts the continued segments; zero is set apart because 0 - 1 would wrap in size_t. For
    // 300 bytes q = 299 / 128 = 2, so the file has 300 + 2 * 3 + 2 = 308 bytes.
    const std::size_t q = c.bytes == 0 ? 0 : (c.bytes - 1) / 128;
    EXPECT_EQ(file(), fileOf(c.segments));
    EXPECT_EQ(file().size(), c.bytes + 2 * (q + 1) + 2);
    EXPECT_EQ(readRecord(c.bytes), data);
    closeAllChannels();
  }
}

TEST_F(BinaryRecords, ItemsAreLittleEndianInOrder) {
  open();
  {
    BinaryRecordWriter w(channel(kUnit, RecordKind::Binary));
    w.putInt(1);
    w.putInt(-2);
    w.putReal(1.0f);
    const float reals[] = {0.0f, -2.5f};
    w.putReals(reals, 2);
    w.end();
  }
  closeAllChannels();
  // Five items of 4 bytes give the length 0x14 = 20, and the file has 20 + 4 = 24 bytes. The count
  // is passed because the literal holds zero bytes, at which a string built without it would stop.
  const std::string expected(
      "K\x14\x01\0\0\0\xfe\xff\xff\xff\0\0\x80\x3f\0\0\0\0\0\0\x20\xc0\x14\x82", 24);
  EXPECT_EQ(file(), expected);

  open();
  rewindChannel(kUnit);
  BinaryRecordReader r(channel(kUnit, RecordKind::Binary));
  EXPECT_EQ(r.getInt(), 1);
  EXPECT_EQ(r.getInt(), -2);
  EXPECT_EQ(r.getReal(), 1.0f);
  float back[2];
  r.getReals(back, 2);
  EXPECT_EQ(back[1], -2.5f);
  r.end();
}

TEST_F(BinaryRecords, PartialReadDropsTheRestOfTheRecord) {
  // The records hold 28, 128 + 5 = 133 and 3 bytes. The third read starts at pattern byte 161 only
  // if the 5-byte segment was skipped too.
  dir_.write(kName, fileOf({{28, 28}, {129, 128}, {5, 5}, {3, 3}}));
  open();
  EXPECT_EQ(readRecord(8), pattern(8));
  EXPECT_EQ(readRecord(2), pattern(28 + 133).substr(28, 2));  // drops both segments
  EXPECT_EQ(readRecord(3), pattern(28 + 133 + 3).substr(28 + 133, 3));
  expectReadError([&] { readRecord(0); }, "F6501");
}

TEST_F(BinaryRecords, ReadErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t targetBytes;
    const char* number;
  };
  const std::string goodRecord = fileOf({{28, 28}});
  std::string notK = goodRecord;
  notK[0] = 'X';
  // The record of several segments has 128 + 4 = 132 bytes and is asked for 136. Where the file
  // ends inside a segment, the length byte promises 28 bytes, so the read fails although the 2
  // bytes asked for are there.
  const Case cases[] = {
      {"only file mark and end mark", "K\x82", 4, "F6501"},
      {"empty file", "", 4, "F6501"},
      {"end of file instead of a record", "K", 4, "F6501"},
      {"first byte not K", notK, 4, "F6419"},
      {"record shorter than targets", goodRecord, 32, "F6508"},
      {"record of several segments shorter", fileOf({{129, 128}, {4, 4}}), 136, "F6508"},
      {"trailing length byte differs", "K\x02\x01\x02\x03\x82", 2, "F6419"},
      {"file ends inside a segment", "K\x1c\x01\x02", 2, "F6501"},
      {"end mark after a continued segment", fileOf({{129, 128}}).substr(0, 131) + "\x82", 130,
       "F6501"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write(kName, c.bytes);
    open();
    expectReadError([&] { readRecord(c.targetBytes); }, c.number);
    closeAllChannels();
  }
}

TEST_F(BinaryRecords, WritingAfterRewindDiscardsOldRecords) {
  open();
  for (int k = 0; k < 3; ++k) writeRecord(pattern(28));
  closeAllChannels();
  // Three records share one file mark and one end mark: 31 bytes with K but no end mark, 30 with
  // neither, and 31 with the end mark only.
  ASSERT_EQ(file(), fileOf({{28, 28}}).substr(0, 31) + fileOf({{28, 28}}).substr(1, 30) +
                        fileOf({{28, 28}}).substr(1));

  open();
  rewindChannel(kUnit);
  EXPECT_EQ(readRecord(28), pattern(28));  // an existing file keeps its records ...
  rewindChannel(kUnit);
  writeRecord(pattern(5));  // ... until the first write after the rewind
  closeAllChannels();
  EXPECT_EQ(file(), fileOf({{5, 5}}));
}

TEST_F(BinaryRecords, ExistingFileUntouchedWithoutWrites) {
  const std::string old = fileOf({{28, 28}});
  dir_.write(kName, old);
  open();
  rewindChannel(kUnit);
  readRecord(8);
  closeAllChannels();
  EXPECT_EQ(file(), old);
}

TEST_F(BinaryRecords, CreatedThenRewoundFileHoldsFileMarkAndEndMark) {
  open();
  rewindChannel(kUnit);
  EXPECT_EQ(file(), "K\x82");
  expectReadError([&] { readRecord(4); }, "F6501");
  closeAllChannels();
  EXPECT_EQ(file(), "K\x82");
}

TEST_F(BinaryRecords, AppendingAfterReadingCutsAtThePosition) {
  dir_.write(kName, fileOf({{28, 28}, {3, 3}}));
  open();
  readRecord(28);
  writeRecord(pattern(2));
  closeAllChannels();
  // The first record ends at byte 1 + 28 + 2 = 31, so the 3-byte record behind it and the old end
  // mark are gone.
  EXPECT_EQ(file(), fileOf({{28, 28}}).substr(0, 31) + "\x02" + pattern(2) + "\x02\x82");
}

}  // namespace
}  // namespace ductflow
