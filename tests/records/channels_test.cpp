// Purpose: the opening rules of file channels, names for channels never
// opened, console records, and the exact bytes and exit status of the
// normal stop, the error ends and the floating-point traps.
#include "records/channels.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/guarded_run.h"
#include "records/binary_records.h"
#include "records/run_error.h"
#include "records/termination.h"
#include "support/run_child.h"
#include "support/working_dir.h"

namespace ductflow {
namespace {

using testing::ChildResult;
using testing::runInChild;
using testing::TempDir;

const std::string kStop = "Stop - Program terminated.\r\n";
// There is no line end after the question, because the answer is typed behind it.
const std::string kPrompt = "File name missing or blank - please enter file name\r\nUNIT 4? ";

// File names are relative and land in the test directory. Records are buffered, so new bytes are
// expected in a file only after a closing, a completion or a write-out. The ends of a run are
// tested in a child process.
class Channels : public testing::InWorkingDir {
 protected:
  // Runs `body` in a child in the test directory, as the program does.
  ChildResult run(const std::function<void()>& body, const std::string& input = "",
                  std::vector<std::string> args = {}) {
    return runInChild(
        [&] {
          std::vector<char*> argv{const_cast<char*>("ductflow")};
          // The pointers lead into the strings of `args`, a by-value parameter that lives until
          // runInChild has returned. Entry 0 is the program's name, not a file name.
          for (std::string& a : args) argv.push_back(a.data());
          runGuarded(static_cast<int>(argv.size()), argv.data(), body);
        },
        dir_.path().string(), input);
  }
  // No opening is needed first: a unit never opened gets its file on this call, from the next
  // command-line argument or from the prompt.
  void writeText(int unit, const std::string& rec) {
    channel(unit, RecordKind::Text).writeRecord(rec);
  }
};

// ---- opening rules ----------------------------------------------------------

TEST_F(Channels, MissingFileIsCreatedEmpty) {
  openChannel(5, "  DCPIPEC  ", RecordKind::Text);
  EXPECT_TRUE(dir_.exists("DCPIPEC"));
  EXPECT_EQ(channel(5, RecordKind::Text).name(), "DCPIPEC");
  // A file just created counts as being written at once; an existing one does so only from its
  // first write.
  EXPECT_TRUE(channel(5, RecordKind::Text).writing());
  std::string rec;
  // The end of a file is a false return, not an exception; making a run-time error of it is left
  // to the caller.
  EXPECT_FALSE(channel(5, RecordKind::Text).readRecord(rec));
  closeAllChannels();
  EXPECT_EQ(dir_.read("DCPIPEC"), "");
}

TEST_F(Channels, ExistingFileKeptUntilTheFirstWriteWhichCutsAtThePosition) {
  dir_.write("OUTC.TXT", "ONE\r\nTWO\nTHREE");
  openChannel(2, "OUTC.TXT", RecordKind::Text);
  Channel& ch = channel(2, RecordKind::Text);
  EXPECT_FALSE(ch.writing());
  std::string rec;
  ASSERT_TRUE(ch.readRecord(rec));
  EXPECT_EQ(rec, "ONE");
  EXPECT_EQ(dir_.read("OUTC.TXT"), "ONE\r\nTWO\nTHREE");
  // Reading "ONE\r\n" has moved the position to 5, so this write cuts the remaining 9 bytes and
  // puts its record there. Without the cut, "HREE" would be left behind the new record.
  ch.writeRecord("NEW");
  closeAllChannels();
  EXPECT_EQ(dir_.read("OUTC.TXT"), "ONE\r\nNEW\r\n");

  openChannel(2, "OUTC.TXT", RecordKind::Text);
  rewindChannel(2);
  writeText(2, "AFTER REWIND");
  closeAllChannels();
  EXPECT_EQ(dir_.read("OUTC.TXT"), "AFTER REWIND\r\n");
}

TEST_F(Channels, SecondOpeningWithTheSameNameKeepsThePosition) {
  dir_.write("OUTPUTC.PLT", "OLD CONTENTS\r\n");
  openChannel(8, "OUTPUTC.PLT", RecordKind::Text);
  rewindChannel(8);
  writeText(8, "A");
  // Trailing blanks do not make another name. A fresh opening would start at position 0 again, and
  // "B" would replace "A".
  openChannel(8, "OUTPUTC.PLT  ", RecordKind::Text);
  writeText(8, "B");
  closeAllChannels();
  EXPECT_EQ(dir_.read("OUTPUTC.PLT"), "A\r\nB\r\n");
}

TEST_F(Channels, OpeningOnAnotherNameClosesAndEndsTheOldFile) {
  openChannel(4, "FIRST.BIN", RecordKind::Binary);
  Channel& ch = channel(4, RecordKind::Binary);
  BinaryRecordWriter w(ch);
  w.putInt(7);
  w.end();
  // Moving the unit to another file closes the old one and writes its end mark; the test closes
  // nothing itself.
  openChannel(4, "SECOND.BIN", RecordKind::Binary);
  // The length 8 is given because the literal holds zero bytes, at which a plain C string would
  // stop. The integer lies low byte first, and the last byte is the end mark.
  EXPECT_EQ(dir_.read("FIRST.BIN"), std::string("K\x04\x07\0\0\0\x04\x82", 8));
  EXPECT_EQ(channel(4, RecordKind::Binary).name(), "SECOND.BIN");
}

TEST_F(Channels, RecordsLongerThanTheBufferRoundTrip) {
  const std::string longRec(70000, 'x');
  openChannel(2, "BIG.TXT", RecordKind::Text);
  for (int k = 0; k < 3; ++k) writeText(2, longRec + std::to_string(k));
  rewindChannel(2);
  std::string rec;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(channel(2, RecordKind::Text).readRecord(rec));
    EXPECT_EQ(rec, longRec + std::to_string(k));
  }
  EXPECT_FALSE(channel(2, RecordKind::Text).readRecord(rec));
}

TEST_F(Channels, OpenErrors) {
  try {
    openChannel(1, "NO/SUCH/DIR/GRID.INP", RecordKind::Text);
    ADD_FAILURE() << "opened";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, "F6416");
    EXPECT_EQ(e.statement, Statement::Open);
    EXPECT_EQ(e.fileName, "NO/SUCH/DIR/GRID.INP");
  }

  // Units 10 to 70 make 61 open channels, the most there may be at once; the failed opening above
  // has not used up a place.
  for (int unit = 10; unit < 10 + 61; ++unit)
    openChannel(unit, std::to_string(unit) + ".TXT", RecordKind::Text);
  try {
    openChannel(99, "ONE.TOO.MANY", RecordKind::Text);
    ADD_FAILURE() << "opened a 62nd channel";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, "F6418");
    EXPECT_EQ(e.statement, Statement::Open);
  }
}

// Permissions do not bind root, and CI runs the tests as root: the case runs
// in a child, which as root first becomes the unprivileged user "nobody".
constexpr int kNoUnprivilegedUser = 99;

// The groups and the group id can be changed only while the process is still root, so the user id
// goes last. Giving up root cannot be undone, hence the call in a child only. Without an entry for
// "nobody" the ids fall back to 65534.
bool becomeUnprivileged() {
  const passwd* pw = ::getpwnam("nobody");
  const uid_t uid = pw != nullptr ? pw->pw_uid : 65534;
  const gid_t gid = pw != nullptr ? pw->pw_gid : 65534;
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
         ::geteuid() != 0;
}

TEST_F(Channels, ReadOnlyFileOpensAndRefusesTheWrite) {
  dir_.write("RO.TXT", "DATA\r\n");
  ASSERT_EQ(::chmod((dir_ / "RO.TXT").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);  // the other user must reach the file
  const ChildResult r = runInChild(
      [] {
        // _exit leaves without running the exit handlers taken over from the parent, and its
        // status tells the parent to skip the test rather than fail it.
        if (::geteuid() == 0 && !becomeUnprivileged()) ::_exit(kNoUnprivilegedUser);
        // A file that cannot be opened for writing is opened for reading; the refusal waits for
        // the first write.
        openChannel(1, "RO.TXT", RecordKind::Text);
        std::string rec;
        if (!channel(1, RecordKind::Text).readRecord(rec)) rec = "(end of file)";
        std::printf("%s\n", rec.c_str());
        try {
          channel(1, RecordKind::Text).writeRecord("X");
          std::printf("wrote to a read-only file\n");
        } catch (const RunTimeError& e) {
          std::printf("%s %s\n", e.number.c_str(),
                      e.statement == Statement::Write ? "WRITE" : "another statement");
        }
      },
      dir_.path().string());
  if (r.exitStatus == kNoUnprivilegedUser)
    GTEST_SKIP() << "running as root and cannot drop to nobody";
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "DATA\nF6421 WRITE\n");
}

TEST_F(Channels, ReadFailureOfTheSystem) {
  // A folder stands under the input file's name: the opening succeeds, and the failure of the
  // first read must not pass for an end of file.
  ASSERT_EQ(::mkdir((dir_ / "GRID.INP").c_str(), 0755), 0);
  openChannel(1, "GRID.INP", RecordKind::Text);  // a directory opens read-only
  std::string rec;
  try {
    channel(1, RecordKind::Text).readRecord(rec);
    ADD_FAILURE() << "read a directory";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, "F6500");
    EXPECT_EQ(e.statement, Statement::Read);
    EXPECT_EQ(e.fileName, "GRID.INP");
  }
}

// A file replaced whole keeps its old contents until the writer completes
// the new ones; new contents never completed leave no trace.
TEST_F(Channels, FileReplacedWholeChangesOnlyWhenComplete) {
  auto folderNames = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  dir_.write("OUTPUTC.PLT", "OLD\r\n");
  ::symlink("OUTPUTC.PLT", (dir_ / "LINK.PLT").c_str());
  // Opening through a link lets the test show that completion replaces the file the link leads to
  // and leaves the link in place.
  openChannel(8, "LINK.PLT", RecordKind::Text, FileUse::ReplacedWholeOften);
  rewindChannel(8);
  writeText(8, std::string(100000, 'n'));  // more than the buffer: written out
  EXPECT_EQ(dir_.read("OUTPUTC.PLT"), "OLD\r\n");
  channel(8, RecordKind::Text).complete();
  EXPECT_EQ(dir_.read("OUTPUTC.PLT"), std::string(100000, 'n') + "\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "LINK.PLT"));

  // A write after complete() begins new contents; closed without another complete(), they are
  // thrown away and no extra file stays in the folder.
  writeText(8, "NEVER COMPLETED");
  closeAllChannels();
  EXPECT_EQ(dir_.read("OUTPUTC.PLT"), std::string(100000, 'n') + "\r\n");
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"LINK.PLT", "OUTPUTC.PLT"}));
}

// A line of the longest length is read; one character more is refused with
// the file, the line and the limit, before the line is held.
TEST_F(Channels, LinesAreReadUpToTheirLimit) {
  // The lines have 1 character, the limit, and one more than the limit. The message below spells
  // the limit out, so changing kMaxRecordLength means changing it too.
  dir_.write("GRID.INP", "1\n" + std::string(kMaxRecordLength, '2') + "\n" +
                             std::string(kMaxRecordLength + 1, '3') + "\n");
  openChannel(1, "GRID.INP", RecordKind::Text, FileUse::Read);
  Channel& grid = channel(1, RecordKind::Text);
  std::string rec;
  ASSERT_TRUE(grid.readRecord(rec));
  ASSERT_TRUE(grid.readRecord(rec));
  EXPECT_EQ(rec.size(), kMaxRecordLength);
  try {
    grid.readRecord(rec);
    ADD_FAILURE() << "a line beyond the limit was read";
  } catch (const Refusal& r) {
    EXPECT_EQ(std::string(r.what()),
              "GRID.INP: line 3 has more than 1048576 characters, the most one line may have");
  }
}

// Closed as on disk (an end at once that found channel code at work), a
// written file keeps the whole records that reached the disk, a binary one
// with its end mark after them, and a file being replaced keeps its old
// contents, its new file gone.
TEST_F(Channels, ClosingAsOnDiskKeepsWhatReachedTheDisk) {
  dir_.write("OUTPUTC.PLT", "OLD\r\n");
  openChannel(2, "OUTC.TXT", RecordKind::Text, FileUse::Written);
  openChannel(4, "STEP.RES", RecordKind::Binary, FileUse::Written);
  openChannel(8, "OUTPUTC.PLT", RecordKind::Text, FileUse::ReplacedWholeOften);
  writeText(2, "ON DISK");
  // This record goes to the disk now; the next one stays in the buffer and is given up by the
  // closing.
  channel(2, RecordKind::Text).writeOut();
  writeText(2, "BUFFERED");
  const std::int32_t step = 7;
  {
    BinaryRecordWriter w(channel(4, RecordKind::Binary));
    w.putInt(step);
    w.end();
  }
  channel(4, RecordKind::Binary).writeOut();
  {
    // Without end() this second record is unfinished when the channels close, so STEP.RES must
    // show only the first one and the end mark the closing adds.
    BinaryRecordWriter w(channel(4, RecordKind::Binary));
    w.putInt(step);
  }
  rewindChannel(8);
  writeText(8, std::string(100000, 'n'));  // partly in the new file already
  closeAllChannelsAsOnDisk();
  EXPECT_EQ(dir_.read("OUTC.TXT"), "ON DISK\r\n");
  EXPECT_EQ(dir_.read("STEP.RES"), std::string("K\x04\x07\0\0\0\x04\x82", 8));
  EXPECT_EQ(dir_.read("OUTPUTC.PLT"), "OLD\r\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OUTC.TXT", "OUTPUTC.PLT", "STEP.RES"}));
}

TEST_F(Channels, WriteFailureOnAFullDevice) {
  openChannel(2, "/dev/full", RecordKind::Text);
  // /dev/full fails every write for lack of space, but the record only reaches the buffer here.
  // The failure shows at the closing and is still reported as a WRITE.
  writeText(2, "LINE");
  try {
    closeAllChannels();
    ADD_FAILURE() << "the full device took the record";
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, "F6422");
    EXPECT_EQ(e.statement, Statement::Write);
    EXPECT_EQ(e.fileName, "/dev/full");
  }
}

// ---- channels never opened ------------------------------------------------

TEST_F(Channels, NeverOpenedChannelsTakeTheCommandLineArgumentsInTurn) {
  const ChildResult r = run(
      [&] {
        writeText(7, "FIRST");
        // A blank name counts as no name: unit 7 has taken A1.TXT, so unit 9 takes the next
        // argument, A2.TXT.
        openChannel(9, "   ", RecordKind::Text);
        writeText(9, "SECOND");
        stopRun();
      },
      "", {"A1.TXT", "A2.TXT"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kStop);
  EXPECT_EQ(dir_.read("A1.TXT"), "FIRST\r\n");
  EXPECT_EQ(dir_.read("A2.TXT"), "SECOND\r\n");
}

TEST_F(Channels, PromptForAFileNameRepeatsWhileTheAnswerIsBlank) {
  struct Case {
    bool consoleFirst;
    std::string expectedOut;
  };
  // An unused console adds nothing. One already written to has its record ended ahead of the first
  // prompt, and line ends then stand before and after the stop text.
  const Case cases[] = {
      {false, kPrompt + kPrompt + kStop},
      {true, "LINE\r\n" + kPrompt + kPrompt + "\r\n" + kStop + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consoleFirst);
    const ChildResult r = run(
        [&] {
          if (c.consoleFirst) console().writeRecord(" LINE");
          // With no argument to take, channel() asks for a name. The first answer is all blanks
          // and brings the prompt again; the second is trimmed to RES.BIN.
          BinaryRecordWriter w(channel(4, RecordKind::Binary));
          w.putInt(1);
          w.end();
          stopRun();
        },
        "   \r\n  RES.BIN  \r\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, c.expectedOut);
    // The second round finds RES.BIN from the first; its first write cuts the file at position 0,
    // so both leave the same 8 bytes.
    EXPECT_EQ(dir_.read("RES.BIN"), std::string("K\x04\x01\0\0\0\x04\x82", 8));
  }
}

TEST_F(Channels, EndOfStandardInputAtThePromptIsARefusal) {
  dir_.write("OUTC.TXT", "");
  const ChildResult r = run(
      [&] {
        writeText(2, "LISTING");  // opened on the first argument
        channel(4, RecordKind::Binary);
      },
      "\n", {"OUTC.TXT"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, kPrompt + kPrompt);
  EXPECT_EQ(r.err, "ductflow: UNIT 4: no file name given and standard input has ended\n");
  EXPECT_EQ(dir_.read("OUTC.TXT"), "LISTING\r\n");
}

// ---- console and stop -----------------------------------------------------

TEST_F(Channels, ConsoleControlCharactersAndTheStop) {
  struct Case {
    std::vector<std::string> records;
    std::string expectedOut;
  };
  // The first character of a record controls the line and is not printed: a blank or "X" starts a
  // new line, "0" leaves an empty line first, and "+" goes back to the start of the same line. The
  // line end waits for the next record or the stop, so only "\r" stands between C and D.
  const Case cases[] = {
      {{}, kStop},
      {{" A", " B", "0C", "+D", "XE"}, "A\r\nB\r\n\r\nC\rD\r\nE\r\n" + kStop + "\r\n"},
      {{"0A", "0B"}, "\r\nA\r\n\r\nB\r\n" + kStop + "\r\n"},
      {{" ENTER NAME:  "}, "ENTER NAME:  \r\n" + kStop + "\r\n"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run([&] {
      for (const std::string& rec : c.records) console().writeRecord(rec);
    });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, c.expectedOut);
    EXPECT_EQ(r.err, "");
  }
}

// ---- error ends -----------------------------------------------------------

TEST_F(Channels, RunTimeErrorReportBytes) {
  struct Case {
    Statement stmt;
    const char* name;
  };
  const Case cases[] = {{Statement::Read, "READ"},
                        {Statement::Write, "WRITE"},
                        {Statement::Open, "OPEN"},
                        {Statement::Rewind, "REWIND"}};
  for (const Case& c : cases) {
    EXPECT_EQ(
        runTimeErrorReport(RunTimeError("F6501", c.stmt, "DCPIPEC", "end of file")),
        std::string("\r\nrun-time error F6501: ") + c.name + "(DCPIPEC)\r\n- end of file\r\n");
  }
}

TEST_F(Channels, ErrorEndCompletesEveryFile) {
  for (bool consoleWriting : {false, true}) {
    SCOPED_TRACE(consoleWriting);
    const ChildResult r = run([&] {
      openChannel(2, "OUTC.TXT", RecordKind::Text);
      openChannel(3, "OUTRESC.TXT", RecordKind::Binary);
      if (consoleWriting) console().writeRecord(" ITER");
      writeText(2, "LISTING LINE");
      BinaryRecordWriter w(channel(3, RecordKind::Binary));
      w.putInt(2);
      w.end();
      throw RunTimeError("F6501", Statement::Read, "DCPIPEC", "end of file");
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "\r\nrun-time error F6501: READ(DCPIPEC)\r\n- end of file\r\n");
    // An open console line is ended, but no stop text follows an error; the report goes to
    // standard error alone.
    EXPECT_EQ(r.out, consoleWriting ? "ITER\r\n" : "");
    EXPECT_EQ(dir_.read("OUTC.TXT"), "LISTING LINE\r\n");
    EXPECT_EQ(dir_.read("OUTRESC.TXT"), std::string("K\x04\x02\0\0\0\x04\x82", 8));
  }
}

// A file the run created and could not replace: if the run had put nothing
// in it yet, it goes and the line says so; once it holds a whole block of
// this run, that block is the previous file that is kept. The replacement
// fails here because no file may grow beyond a page.
TEST_F(Channels, FailedReplacementOfAFileTheRunCreated) {
  for (const bool completedOnce : {false, true}) {
    SCOPED_TRACE(completedOnce);
    std::filesystem::remove(dir_ / "OUTPUTC.PLT");
    const ChildResult r = run([&] {
      openChannel(8, "OUTPUTC.PLT", RecordKind::Text, FileUse::ReplacedWholeOften);
      rewindChannel(8);
      if (completedOnce) {
        writeText(8, "FIRST BLOCK");
        channel(8, RecordKind::Text).complete();
      }
      // SIGXFSZ would end the process by default; ignored, it lets the write fail with the "File
      // too large" error the messages quote.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit page{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &page);
      writeText(8, std::string(100000, 'n'));
    });
    EXPECT_EQ(r.exitStatus, 1);
    const std::string reason = " (File too large)\n";
    if (completedOnce) {
      EXPECT_NE(
          r.err.find("ductflow: OUTPUTC.PLT: not replaced, the previous file is kept" + reason),
          std::string::npos)
          << r.err;
      EXPECT_EQ(dir_.read("OUTPUTC.PLT"), "FIRST BLOCK\r\n");
    } else {
      EXPECT_NE(r.err.find("ductflow: OUTPUTC.PLT: not written, and no file is left in its place" +
                           reason),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(dir_.exists("OUTPUTC.PLT"));
    }
  }
}

TEST_F(Channels, MissingControlFileEndsWithEndOfFileError) {
  const ChildResult r = run([&] {
    // Opening creates the missing file, so the lack of it shows only at the read, as an end of
    // file, and an empty file stays behind.
    openChannel(5, "DCPIPEC", RecordKind::Text);
    std::string rec;
    if (!channel(5, RecordKind::Text).readRecord(rec))
      throw RunTimeError("F6501", Statement::Read, "DCPIPEC", "end of file");
  });
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(dir_.exists("DCPIPEC"));
  EXPECT_EQ(r.err.rfind("\r\nrun-time error F6501: READ(DCPIPEC)\r\n", 0), 0u);
}

// ---- floating-point traps -------------------------------------------------

volatile float gHuge = 1.0e30f;
// Volatile operands keep the compiler from working the results out in advance, so the trap happens
// at run time.
volatile float gZero = 0.0f;
volatile float gOne = 1.0f;

TEST_F(Channels, FloatingPointTrapsEndTheRunWithEveryRecordWritten) {
  struct Case {
    const char* what;
    float (*op)();
    std::string report;
  };
  // 1e30 * 1e30 is 1e60, beyond the float limit of about 3.4e38; 1/0 is a division by zero, while
  // 0/0 counts as invalid.
  const Case cases[] = {
      {"overflow", [] { return gHuge * gHuge; },
       "\r\nrun-time error M6104: MATH\r\n- floating-point error: overflow\r\n"},
      {"divide by zero", [] { return gOne / gZero; },
       "\r\nrun-time error M6103: MATH\r\n- floating-point error: divide by zero\r\n"},
      {"invalid", [] { return gZero / gZero; },
       "\r\nrun-time error M6101: MATH\r\n- floating-point error: invalid\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult r = run([&] {
      openChannel(2, "OUTC.TXT", RecordKind::Text);
      openChannel(4, "UNST.BIN", RecordKind::Binary);
      writeText(2, "BEFORE THE TRAP");
      BinaryRecordWriter w(channel(4, RecordKind::Binary));
      w.putInt(3);
      w.end();
      console().writeRecord(" ITER");
      // The trap ends the run here: the records before it must be on disk, the end mark included,
      // and the one after it missing.
      volatile float result = c.op();
      writeText(2, "AFTER THE TRAP");
      (void)result;
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, c.report);
    EXPECT_EQ(r.out, "ITER\r\n");
    EXPECT_EQ(dir_.read("OUTC.TXT"), "BEFORE THE TRAP\r\n");
    EXPECT_EQ(dir_.read("UNST.BIN"), std::string("K\x04\x03\0\0\0\x04\x82", 8));
  }
}

TEST_F(Channels, TrapsHeldLetAConversionOverflowQuietly) {
  const ChildResult r = run([&] {
    float converted;
    {
      FpTrapsHeld held;
      converted = std::strtof("1e50", nullptr);
      volatile float product = gHuge * gHuge;
      (void)product;
    }
    console().writeRecord(std::isinf(converted) ? " INF" : " FINITE");
    // 1 + 1 is exact and raises nothing itself; it shows that an overflow held back earlier does
    // not strike at the next operation.
    volatile float fine = gOne + gOne;
    (void)fine;
  });
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "INF\r\n" + kStop + "\r\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ductflow
