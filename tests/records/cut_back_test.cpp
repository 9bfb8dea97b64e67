// Purpose: the cut-back of a written binary file as its channel closes in
// the middle of a record: the unfinished record goes, whether it still lies
// in the write buffer or partly reached the file already, and the end mark
// follows the last whole record.
#include "records/cut_back.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "records/binary_records.h"
#include "records/channels.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

using CutBackOnClosing = testing::InWorkingDir;

TEST_F(CutBackOnClosing, AnUnfinishedBinaryRecordIsDropped) {
  const std::string wholeRecord("K\x04\x07\0\0\0\x04\x82", 8);
  // Four bytes stay in the buffer; 100 000 are more than it holds.
  for (const std::size_t unfinished : {std::size_t{4}, std::size_t{100000}}) {
    SCOPED_TRACE(unfinished);
    openChannel(4, "STEP" + std::to_string(unfinished) + ".RES", RecordKind::Binary,
                FileUse::Written);
    Channel& ch = channel(4, RecordKind::Binary);
    {
      BinaryRecordWriter w(ch);
      w.putInt(7);
      w.end();
    }
    BinaryRecordWriter w(ch);
    for (std::size_t k = 0; k < unfinished / 4; ++k) w.putInt(static_cast<std::int32_t>(k));
    closeAllChannels();
    const std::string file = dir_.read(ch.name());
    EXPECT_EQ(file.size(), wholeRecord.size());
    EXPECT_EQ(file.substr(0, 64), wholeRecord);
  }
}

}  // namespace
}  // namespace ductflow
