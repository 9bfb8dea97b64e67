// Byte-for-byte regression of whole runs: the real program on every bundled
// example and on small cases of each kind (steady, unsteady, axisymmetric,
// heated with buoyancy, solver trace, restart). Every file the run writes,
// its console and its exit status are compared with the stored outputs of
// the straightforward kernels: the small cases against the files under
// expected/<case>/, the bundled examples against SHA-256 sums in
// expected/examples.sha256. Any change in any output bit fails. A failure
// names the first differing line (text files) or record (binary record
// files); for the examples, whose outputs are not stored, it names the first
// group of lines or the record whose sum in expected/examples.pieces
// differs, and shows what the run writes there now.
//
// With DUCTFLOW_UPDATE_EXPECTED set the test writes the expected files and
// sums instead of comparing (only ever from the straightforward kernels).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "records/run_summary.h"
#include "support/cases.h"
#include "support/golden_diff.h"
#include "support/run_program.h"

namespace ductflow::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kExpected = fs::path(DUCTFLOW_SOURCE_DIR) / "tests/regression/expected";

bool updating() { return std::getenv("DUCTFLOW_UPDATE_EXPECTED") != nullptr; }

// SHA-256 (FIPS 180-4), enough to fingerprint a run's files.
std::string sha256(const std::string& data) {
  static constexpr std::array<std::uint32_t, 64> k = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = data;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int b = 7; b >= 0; --b) m.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t t = 0; t < 16; ++t) {
      w[t] = 0;
      for (std::size_t b = 0; b < 4; ++b) {
        w[t] = (w[t] << 8) | static_cast<unsigned char>(m[off + 4 * t + b]);
      }
    }
    for (std::size_t t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = h;
    for (std::size_t t = 0; t < 64; ++t) {
      const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + ch + k[t] + w[t];
      const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const std::uint32_t t2 = s0 + maj;
      v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t q = 0; q < 8; ++q) h[q] += v[q];
  }
  std::string hex;
  for (const std::uint32_t word : h) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", word);
    hex += buf;
  }
  return hex;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(std::string(1000, 'a')),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// Everything a run leaves behind: its files other than the inputs, the
// console as CONSOLE.TXT, standard error as STDERR.TXT and the exit status
// as STATUS.TXT. The run summary is left out: it holds the run's times and
// memory, which differ from run to run, and its own tests check it.
std::map<std::string, std::string> runOutputs(const TempDir& dir) {
  // The wall and block files are inputs only where the case has them; a run
  // without them must not leave one behind.
  const bool wallInput = dir.exists("WALLS.INP");
  const bool blockInput = dir.exists("BLOCKS.INP");
  const RunResult r = runProgram(dir.path(), {});
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "DCPIPEC" || name == "GRID.INP" || (wallInput && name == "WALLS.INP")) continue;
    if (blockInput && name == "BLOCKS.INP") continue;
    if (name == kRunSummaryName) continue;
    out[name] = readFile(entry.path());
  }
  out["CONSOLE.TXT"] = r.out;
  out["STDERR.TXT"] = r.err;
  out["STATUS.TXT"] = std::to_string(r.exitStatus) + "\n";
  return out;
}

// A small case of the program, written out as its two input files.
struct SmallCase {
  std::string name;
  ControlCase control;
  std::string grid;
  // Run first in the same directory (its outputs stay in place), e.g. the
  // run whose restart record this case reads.
  const SmallCase* before = nullptr;
};

std::vector<SmallCase> smallCases() {
  std::vector<SmallCase> cases;
  {
    SmallCase c{"steady", {}, uniformGrid(14, 9, 10.0, 1.0)};
    c.control.title = "STEADY CHANNEL 14 X 9";
    c.control.printFinal = true;
    cases.push_back(c);
  }
  {
    SmallCase c{"unsteady", {}, uniformGrid(12, 7, 6.0, 1.0)};
    c.control.title = "START-UP FROM REST 12 X 7";
    c.control.unsteady = c.control.writeUnsteady = true;
    c.control.printInitial = c.control.printFinal = true;
    c.control.uInit = "0.0";
    c.control.numTimeSteps = 6;
    c.control.outputEvery = 3;
    c.control.dt = "0.5";
    c.control.timeBlend = "1.0";
    c.control.maxOuter = 30;
    c.control.convergenceLimit = "1.0E-4";
    c.control.unsteadyFileName = "STEP.RES";
    cases.push_back(c);
  }
  {
    SmallCase c{"axisymmetric", {}, uniformGrid(12, 10, 5.0, 0.5)};
    c.control.title = "HEATED PIPE 12 X 10";
    c.control.axisymmetric = true;
    c.control.solve = "T T T T";
    c.control.tInit = "1.0";
    c.control.hotWallTemp = "1.0";
    c.control.prandtl = "0.7";
    c.control.printFinal = true;
    cases.push_back(c);
  }
  {
    SmallCase c{"heated", {}, uniformGrid(17, 6, 4.0, 1.0)};
    c.control.title = "HEATED CHANNEL WITH BUOYANCY 17 X 6";
    c.control.solve = "T T T T";
    c.control.tInit = "1.0";
    c.control.hotWallTemp = "1.0";
    c.control.gravityY = "-9.81";
    c.control.expansionCoef = "0.01";
    c.control.refTemperature = "0.5";
    c.control.blend = "1.0 1.0 1.0 0.5";
    c.control.monI = 5;
    cases.push_back(c);
  }
  {
    SmallCase c{"trace", {}, uniformGrid(9, 5, 3.0, 1.0)};
    c.control.title = "SOLVER TRACE 9 X 5";
    c.control.traceSolver = true;
    c.control.solve = "T T T T";
    c.control.tInit = "0.5";
    c.control.maxOuter = 12;
    cases.push_back(c);
  }
  return cases;
}

void writeInputs(const TempDir& dir, const SmallCase& c) {
  dir.write("DCPIPEC", c.control.text());
  dir.write("GRID.INP", c.grid);
}

TEST(ProgramRegression, SmallCasesMatchStoredOutputs) {
  std::vector<SmallCase> cases = smallCases();
  // The restart case continues the steady one from its restart record.
  SmallCase restart{"restart", cases[0].control, cases[0].grid, &cases[0]};
  restart.control.readRestart = true;
  restart.control.maxOuter = 40;
  cases.push_back(restart);

  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before != nullptr) {
      writeInputs(dir, *c.before);
      runOutputs(dir);
    }
    writeInputs(dir, c);
    const auto outputs = runOutputs(dir);
    const fs::path expectedDir = kExpected / c.name;
    if (updating()) {
      fs::remove_all(expectedDir);
      fs::create_directories(expectedDir);
      for (const auto& [name, data] : outputs) writeFile(expectedDir / name, data);
      continue;
    }
    ASSERT_TRUE(fs::is_directory(expectedDir)) << expectedDir;
    std::vector<std::string> expectedNames;
    for (const auto& entry : fs::directory_iterator(expectedDir)) {
      expectedNames.push_back(entry.path().filename().string());
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    std::vector<std::string> names;
    for (const auto& kv : outputs) names.push_back(kv.first);
    EXPECT_EQ(names, expectedNames);
    for (const auto& [name, data] : outputs) {
      const std::string difference = firstDifference(data, readFile(expectedDir / name));
      EXPECT_TRUE(difference.empty()) << name << ": " << difference;
    }
  }
}

// Lines of a text file are summed in groups of this many; a binary record
// file's records one by one.
constexpr std::size_t kLinesPerGroup = 16;

// Groups of pieces (piecesOf): first piece, piece count.
std::vector<std::pair<std::size_t, std::size_t>> groupsOf(const std::string& data,
                                                          std::size_t pieceCount) {
  const std::size_t size = isBinaryRecordFile(data) ? 1 : kLinesPerGroup;
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t first = 0; first < pieceCount; first += size) {
    groups.emplace_back(first, std::min(size, pieceCount - first));
  }
  return groups;
}

// "folder/name first count sum" per group: the sums that locate a change.
std::string pieceSums(const std::string& label, const std::string& data) {
  const std::vector<std::string> pieces = piecesOf(data);
  std::string lines;
  for (const auto& [first, count] : groupsOf(data, pieces.size())) {
    std::string bytes;
    for (std::size_t k = first; k < first + count; ++k) bytes += pieces[k];
    lines += label + " " + std::to_string(first) + " " + std::to_string(count) + " " +
             sha256(bytes).substr(0, 16) + "\n";
  }
  return lines;
}

// The first group of `data` whose sum differs from the stored one, with what
// the run writes there now.
std::string locateChange(const std::string& label, const std::string& data,
                         const std::string& storedSums) {
  std::istringstream stored(storedSums), now(pieceSums(label, data));
  const std::vector<std::string> pieces = piecesOf(data);
  std::string want, got;
  for (;;) {
    std::string wantLine, gotLine;
    bool haveWant = false;
    while (std::getline(stored, wantLine)) {
      if (wantLine.rfind(label + " ", 0) == 0) {
        haveWant = true;
        break;
      }
    }
    const bool haveGot = static_cast<bool>(std::getline(now, gotLine));
    if (!haveWant && !haveGot) return "the sums of its pieces agree";
    if (!haveWant) return "it has more pieces than the stored run: " + gotLine;
    if (!haveGot) return "it has fewer pieces than the stored run: missing " + wantLine;
    if (wantLine == gotLine) continue;
    std::istringstream fields(gotLine.substr(label.size()));
    std::size_t first = 0, count = 0;
    fields >> first >> count;
    std::string shown;
    for (std::size_t k = first; k < first + count && k < pieces.size(); ++k) {
      shown += "\n  " + pieceName(data, k) + ": " +
               (isBinaryRecordFile(data) ? std::to_string(pieces[k].size()) + " bytes"
                                         : printable(pieces[k]));
    }
    return "first change in " + pieceName(data, first) + " to " +
           pieceName(data, first + count - 1) + "; the run now writes there:" + shown;
  }
}

TEST(ProgramRegression, BundledExamplesMatchStoredSums) {
  const fs::path examples = fs::path(DUCTFLOW_SOURCE_DIR) / "examples";
  std::vector<std::string> folders;
  // A bundled example of the program is a folder with a control file; the
  // study examples beside them hold TOML files for the study tool.
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.is_directory() && fs::exists(entry.path() / "DCPIPEC")) {
      folders.push_back(entry.path().filename().string());
    }
  }
  std::sort(folders.begin(), folders.end());
  ASSERT_FALSE(folders.empty());

  std::string sums, pieces;
  std::map<std::string, std::string> outputs;  // by "folder/name"
  for (const std::string& folder : folders) {
    TempDir dir;
    dir.write("DCPIPEC", readFile(examples / folder / "DCPIPEC"));
    dir.write("GRID.INP", readFile(examples / folder / "GRID.INP"));
    for (const char* optional : {"WALLS.INP", "BLOCKS.INP"}) {
      if (fs::exists(examples / folder / optional))
        dir.write(optional, readFile(examples / folder / optional));
    }
    for (const auto& [name, data] : runOutputs(dir)) {
      const std::string label = folder + "/" + name;
      sums += sha256(data) + "  " + label + "\n";
      pieces += pieceSums(label, data);
      outputs[label] = data;
    }
  }
  const fs::path sumFile = kExpected / "examples.sha256";
  const fs::path pieceFile = kExpected / "examples.pieces";
  if (updating()) {
    writeFile(sumFile, sums);
    writeFile(pieceFile, pieces);
    return;
  }
  const std::string expected = readFile(sumFile);
  const std::string storedPieces = readFile(pieceFile);
  ASSERT_FALSE(expected.empty()) << sumFile;
  // Line by line, so that a failure names the file that changed, and where.
  std::istringstream want(expected), got(sums);
  std::string a, b;
  while (std::getline(want, a)) {
    ASSERT_TRUE(static_cast<bool>(std::getline(got, b))) << "missing: " << a;
    if (b == a) continue;
    const std::string label = b.substr(b.find("  ") + 2);
    ADD_FAILURE() << "changed: " << label << " (sum " << b.substr(0, 64) << ", stored "
                  << a.substr(0, 64) << "); " << locateChange(label, outputs[label], storedPieces);
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(got, b))) << "extra: " << b;
}

// DUCTFLOW_THREADS as the test found it, put back when done (CTest runs
// this test with it set and unset).
class ThreadsSetting {
 public:
  ThreadsSetting() {
    const char* v = std::getenv("DUCTFLOW_THREADS");
    if (v != nullptr) saved_ = v;
    wasSet_ = v != nullptr;
  }
  ~ThreadsSetting() { restore(); }
  ThreadsSetting(const ThreadsSetting&) = delete;
  ThreadsSetting& operator=(const ThreadsSetting&) = delete;
  void restore() const {
    if (wasSet_) {
      ::setenv("DUCTFLOW_THREADS", saved_.c_str(), 1);
    } else {
      ::unsetenv("DUCTFLOW_THREADS");
    }
  }

 private:
  std::string saved_;
  bool wasSet_ = false;
};

// A grid wide enough for the solver to share it among threads: every file
// of a run, the console and the exit status are the same for every thread
// count (the environment's count is the one this test runs with; the
// others are set here).
TEST(ProgramRegression, ThreadCountsGiveTheSameOutputs) {
  ControlCase control;
  control.title = "HEATED CHANNEL 640 X 160 ON THREADS";
  control.solve = "T T T T";
  control.tInit = "1.0";
  control.maxOuter = 3;
  control.monI = 320;
  control.monJ = 80;
  const std::string grid = uniformGrid(642, 162, 10.0, 1.0);
  ThreadsSetting threadsSetting;
  auto outputsWith = [&](const char* threads) {
    TempDir dir;
    dir.write("DCPIPEC", control.text());
    dir.write("GRID.INP", grid);
    if (threads != nullptr) ::setenv("DUCTFLOW_THREADS", threads, 1);
    return runOutputs(dir);
  };
  const auto one = outputsWith("1");
  for (const char* threads : {"2", "3", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    EXPECT_TRUE(outputsWith(threads) == one);
  }
  threadsSetting.restore();
  EXPECT_TRUE(outputsWith(nullptr) == one);
}

// A thread count that is not a whole number from 1 to 256 is refused before
// any file is opened: one line on standard error, exit status 1.
TEST(ProgramRegression, BadThreadCountsAreRefused) {
  const ThreadsSetting threadsSetting;
  for (const char* threads : {"0", "-2", "257", "four", "2x", " 3"}) {
    SCOPED_TRACE(std::string("DUCTFLOW_THREADS=") + threads);
    TempDir dir;
    dir.write("DCPIPEC", ControlCase{}.text());
    dir.write("GRID.INP", uniformGrid(14, 9, 10.0, 1.0));
    ::setenv("DUCTFLOW_THREADS", threads, 1);
    const RunResult r = runProgram(dir.path(), {});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, std::string("ductflow: DUCTFLOW_THREADS: must be a whole number from 1 to "
                                 "256 (is \"") +
                         threads + "\")\n");
    EXPECT_FALSE(dir.exists("OUTC.TXT"));
  }
}

}  // namespace
}  // namespace ductflow::testing
