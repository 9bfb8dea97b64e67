// Purpose: the replacement of a whole file on its own: the new contents
// replace the file only at the commit, in a new file that takes the old
// one's permission bits; discarded or ended at once, the old file stays and
// the new file is gone; the file itself is removed only while its name still
// leads to it.
#include "records/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "records/write_all.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

class Replacement : public testing::InWorkingDir {
 protected:
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    InWorkingDir::TearDown();
  }
  // The file `name` with `contents`, opened as a channel opens it.
  void openFile(const std::string& name, const std::string& contents) {
    if (fd_ >= 0) ::close(fd_);
    dir_.write(name, contents);
    fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  int fd_ = -1;
};

// Flushed or not (the restart record, the plot file), the old contents stay
// until the commit, which leaves no other file behind.
TEST_F(Replacement, NewContentsOnlyOnceCommittedWithTheOldPermissions) {
  for (const bool flush : {true, false}) {
    SCOPED_TRACE(flush);
    openFile("OUTRESC.TXT", "OLD");
    ASSERT_EQ(::chmod("OUTRESC.TXT", 0640), 0);
    FileReplacement replacement;
    replacement.bind("OUTRESC.TXT", fd_, flush, flush);
    ASSERT_TRUE(replacement.active());
    ASSERT_EQ(replacement.begin(fd_), 0);
    EXPECT_TRUE(replacement.inProgress());
    ASSERT_EQ(writeAll(fd_, "NEW"), 0);
    EXPECT_EQ(dir_.read("OUTRESC.TXT"), "OLD");
    EXPECT_EQ(folderNames().size(), 2u);
    ASSERT_EQ(replacement.commit(fd_), 0);
    EXPECT_FALSE(replacement.inProgress());
    EXPECT_EQ(dir_.read("OUTRESC.TXT"), "NEW");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"OUTRESC.TXT"});
    struct stat st;
    ASSERT_EQ(::stat("OUTRESC.TXT", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(replacement.endAtOnce(), FileReplacement::AtOnce::Nothing);
  }
}

TEST_F(Replacement, DiscardedOrEndedAtOnceTheOldFileStays) {
  for (const bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce);
    openFile("OUTPUTC.PLT", "OLD");
    FileReplacement replacement;
    replacement.bind("OUTPUTC.PLT", fd_, false, false);
    const int oldFd = fd_;
    ASSERT_EQ(replacement.begin(fd_), 0);
    ASSERT_EQ(writeAll(fd_, "NEW"), 0);
    if (atOnce) {
      EXPECT_EQ(replacement.endAtOnce(), FileReplacement::AtOnce::NotReplaced);
    } else {
      replacement.discard(fd_);
      EXPECT_EQ(fd_, oldFd);
      EXPECT_FALSE(replacement.inProgress());
    }
    EXPECT_EQ(dir_.read("OUTPUTC.PLT"), "OLD");
    EXPECT_EQ(folderNames(), std::vector<std::string>{"OUTPUTC.PLT"});
  }
}

// A name that has come to lead to another file keeps it.
TEST_F(Replacement, TheFileIsRemovedOnlyWhileItsNameLeadsToIt) {
  openFile("OUTPUTC.PLT", "");
  FileReplacement replacement;
  replacement.bind("OUTPUTC.PLT", fd_, false, false);
  dir_.write("OTHER", "ANOTHER FILE");
  ASSERT_EQ(std::rename("OTHER", "OUTPUTC.PLT"), 0);
  EXPECT_FALSE(replacement.removeFile(fd_));
  EXPECT_EQ(dir_.read("OUTPUTC.PLT"), "ANOTHER FILE");

  openFile("OUTPUTC.PLT", "");
  replacement.bind("OUTPUTC.PLT", fd_, false, false);
  EXPECT_TRUE(replacement.removeFile(fd_));
  EXPECT_FALSE(dir_.exists("OUTPUTC.PLT"));
}

}  // namespace
}  // namespace ductflow
