// ductflow-export on hand-made result files: the node values come out in
// the right places, and damaged files are refused with the byte offset or
// line where they break.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/csv_table.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kExportTool = DUCTFLOW_EXPORT_TOOL;

// Writes the low byte first whatever the host's byte order, so 508 (0x1FC) becomes FC 01 00 00.
// Every number in a binary record, real or integer, goes through here.
void put32(std::string& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void putInt(std::string& b, std::int32_t v) { put32(b, static_cast<std::uint32_t>(v)); }
void putReal(std::string& b, float v) {
  std::uint32_t u;
  // Copies the bit pattern, since a cast would convert the value: 0.5f must go out as 0x3F000000,
  // not as 0.
  std::memcpy(&u, &v, 4);
  put32(b, u);
}

// One record in segments of at most 128 data bytes.
std::string frame(const std::string& data) {
  std::string out;
  size_t at = 0;
  // The test is "more than 128", so a record of exactly 128 bytes, or a remainder of 128, goes
  // into one closing segment. 0x81 (129) on both sides of a full segment says that the record
  // continues. Each segment costs two extra bytes, which the byte offsets expected below count in.
  while (data.size() - at > 128) {
    out += '\x81' + data.substr(at, 128) + '\x81';
    at += 128;
  }
  // At most 128 is left here, so the closing length byte is the true count and cannot be mistaken
  // for 0x81. 652 bytes give five full segments and a last one of 12.
  const char l = static_cast<char>(data.size() - at);
  return out + l + data.substr(at) + l;
}

// The mark K is byte 0, so the first record starts at byte 1. The end mark 0x82 is greater than
// any length byte written by frame.
std::string binaryFile(const std::vector<std::string>& records) {
  std::string f = "K";
  for (const auto& r : records) f += frame(r);
  return f + '\x82';
}

// Distinct values for every item: field f at node ij.
float value(int field, int ij) {
  // Multiples of 0.25 of this size are exact in single precision, so the tests can compare with
  // EXPECT_EQ after the trip through decimal text. Fields stay apart as long as ij is below 400;
  // value(3, 5) is 301.25.
  return static_cast<float>(field) * 100.0f + 0.25f * static_cast<float>(ij);
}

// Payload of a restart (13 node arrays) or results (10) record of an
// ni x nj grid with grid lines x(i) = i - 1, y(j) = 2(j - 1).
std::string payload(int step, float time, int ni, int nj, bool restart) {
  std::string b;
  const int n = ni * nj;
  for (int v : {step}) putInt(b, v);
  putReal(b, time);
  // With step and time this makes seven words, the 28 header bytes that RefusesDamagedFiles builds
  // by hand. The node count n is the last of them, at offset 24.
  for (int v : {ni, nj, ni - 1, nj - 1, n}) putInt(b, v);
  // In all arrays j runs fastest, so entry (i, j) is number (i - 1) * nj + j. The grid lines and
  // the node coordinates further down differ at every node, so an export that took x or y from the
  // wrong array would fail.
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) putReal(b, static_cast<float>(i - 1));
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) putReal(b, 2.0f * static_cast<float>(j - 1));
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) putReal(b, static_cast<float>(i - 1) + 0.5f);  // xNode
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) putReal(b, 2.0f * static_cast<float>(j - 1) + 1.0f);  // yNode
  // The first six arrays have the same order in both kinds of record; a restart record adds three.
  // With the four coordinate arrays that makes 13 or 10, so a 3 x 3 grid takes 4*(7 + 13*9) = 496
  // or 4*(7 + 10*9) = 388 bytes.
  const int arrays = restart ? 9 : 6;  // massFluxE, massFluxN, u, v, p, t [, uOld, vOld, tOld]
  for (int a = 1; a <= arrays; ++a)
    for (int ij = 1; ij <= n; ++ij) putReal(b, value(a, ij));
  return b;
}

using ductflow::testing::readCsv;

class ExportTool : public ductflow::testing::ToolRun {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the tool starts. Binary mode keeps them unchanged, which the expected offsets rely on.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  int run(const std::string& args) { return ToolRun::run(kExportTool, args); }
};

TEST_F(ExportTool, RestartRecordToCsvPutsEveryValueAtItsNode) {
  // 4 x 3 grid: 4*(7 + 13*12) = 652 data bytes, six segments.
  write("OUTRESC.TXT", binaryFile({payload(7, 0.5f, 4, 3, true)}));
  ASSERT_EQ(run("--csv OUTRESC.TXT"), 0) << err_;
  const ductflow::testing::CsvTable t = readCsv(dir_ / "OUTRESC.csv");
  const std::vector<std::string> header = {"step", "time", "i", "j", "x",         "y",
                                           "u",    "v",    "p", "t", "massFluxE", "massFluxN"};
  EXPECT_EQ(t.header, header);
  ASSERT_EQ(t.rows.size(), 12u);
  for (const auto& row : t.rows) {
    const int i = std::stoi(row.at("i")), j = std::stoi(row.at("j"));
    // The node's place in the payload's order, with nj = 3: node 2,1 is entry 4, so its u must be
    // 301. Taking i and j from the row makes the check independent of the order of the rows.
    const int ij = (i - 1) * 3 + j;
    SCOPED_TRACE("node " + std::to_string(i) + "," + std::to_string(j));
    EXPECT_EQ(row.at("step"), "7");
    EXPECT_EQ(std::stof(row.at("time")), 0.5f);
    EXPECT_EQ(std::stof(row.at("x")), static_cast<float>(i - 1) + 0.5f);
    EXPECT_EQ(std::stof(row.at("y")), 2.0f * static_cast<float>(j - 1) + 1.0f);
    EXPECT_EQ(std::stof(row.at("massFluxE")), value(1, ij));
    EXPECT_EQ(std::stof(row.at("massFluxN")), value(2, ij));
    EXPECT_EQ(std::stof(row.at("u")), value(3, ij));
    EXPECT_EQ(std::stof(row.at("v")), value(4, ij));
    EXPECT_EQ(std::stof(row.at("p")), value(5, ij));
    EXPECT_EQ(std::stof(row.at("t")), value(6, ij));
  }
}

TEST_F(ExportTool, ResultsFileGivesOneVtsPerRecordAndACollection) {
  write("RUN.RES", binaryFile({payload(5, 0.25f, 3, 4, false), payload(10, 0.5f, 3, 4, false),
                               payload(15, 0.75f, 3, 4, false)}));
  ASSERT_EQ(run("--vts -o series RUN.RES"), 0) << err_;
  // The files are numbered by record from 1, not by time step, which is 5, 10 and 15 here.
  for (const char* f : {"series_0001.vts", "series_0002.vts", "series_0003.vts"}) {
    EXPECT_TRUE(fs::exists(dir_ / f)) << f;
  }
  const std::string pvd = ductflow::testing::readFile(dir_ / "series.pvd");
  EXPECT_NE(pvd.find("<DataSet timestep=\"0.5\" group=\"\" part=\"0\" file=\"series_0002.vts\"/>"),
            std::string::npos)
      << pvd;
  ASSERT_EQ(run("--list RUN.RES"), 0) << err_;
  EXPECT_NE(out_.find("3 complete records"), std::string::npos) << out_;
  // Record 2 starts after the file mark and record 1 (508 data bytes, four segments).
  EXPECT_NE(out_.find("      2         517         508         10             0.5  3 x 4, "
                      "unsteady results record"),
            std::string::npos)
      << out_;
}

TEST_F(ExportTool, PlotFileToCsv) {
  // The program's own rendering: zone items without separators, six values
  // per node over two lines, i running fastest.
  std::string plt = " VARIABLES=X,Y,U,V,P,T\r\n ZONE I=          2J=          2F=POINT\r\n";
  for (int j = 1; j <= 2; ++j) {
    for (int i = 1; i <= 2; ++i) {
      plt += "        " + std::to_string(i) + ".000000        " + std::to_string(j) +
             ".000000    5.000000E-01   -2.500000E-01\r\n";
      // The pressure 10 * i + j tells the node: 12 belongs to node 1,2 and 21 to node 2,1, so
      // swapped indices would show.
      plt += "        " + std::to_string(10 * i + j) + ".000000      300.000000\r\n";
    }
  }
  write("OUTPUTC.PLT", plt);
  ASSERT_EQ(run("--csv --vts OUTPUTC.PLT"), 0) << err_;
  EXPECT_TRUE(fs::exists(dir_ / "OUTPUTC.vts"));
  // The rows come out with j fastest although the plot file has i fastest, so the tool has to
  // reorder them. A plot file carries no step, time or mass fluxes, and the header has no columns
  // for them.
  EXPECT_EQ(ductflow::testing::readFile(dir_ / "OUTPUTC.csv"),
            "i,j,x,y,u,v,p,t\n"
            "1,1,1,1,0.5,-0.25,11,300\n"
            "1,2,1,2,0.5,-0.25,12,300\n"
            "2,1,2,1,0.5,-0.25,21,300\n"
            "2,2,2,2,0.5,-0.25,22,300\n");
}

TEST_F(ExportTool, RefusesDamagedFiles) {
  // Three full segments and one of 112 bytes: they start at bytes 1, 131, 261 and 391, the end
  // mark is byte 505 and the file has 506 bytes. The offsets in the messages below follow from
  // this layout.
  const std::string good = binaryFile({payload(1, 1.0f, 3, 3, true)});  // 496 data bytes
  std::string wrongTrail = good;
  // 0x80 is a valid length in itself; it is wrong here because the leading byte is 0x81.
  wrongTrail[1 + 1 + 128] = '\x80';  // trailing byte of the first segment
  std::string badLength = good;
  badLength[1 + 130 + 130] = '\xC8';  // leading byte of the third segment
  const std::string header28 = [] {
    std::string b;
    // The 0 stands for the time: integer zero and 0.0f have the same four bytes.
    for (int v : {1, 0}) putInt(b, v);
    for (int v : {3, 3, 2, 2, 9}) putInt(b, v);
    return b;
  }();
  std::string mismatch = header28;
  // The length is passed explicitly because the literal contains zero bytes, at which a plain C
  // string would end.
  mismatch.replace(24, 4, std::string("\x08\0\0\0", 4));  // nodeCount 8 on a 3 x 3 grid
  const std::string plt =
      " VARIABLES=X,Y,U,V,P,T\r\n ZONE I=          2J=          2F=POINT\r\n"
      "    0.000000E+00    0.000000E+00        1.000000        2.000000\r\n"
      "        3.000000        4.000000\r\n"
      "        1.000000    0.000000E+00        1.000000        2.000000\r\n";
  // Built by assignment: GCC 12 at -O3 misreads `literal + string` here as
  // an overlapping copy (-Wrestrict).
  std::string wrongMark = good;
  wrongMark[0] = 'L';
  std::string badNumber = plt.substr(0, plt.rfind("        1.000000"));
  badNumber += "        1.000000    1.0x  2.0\r\n";
  // Each message is a part of the expected error text, mostly with the position of the fault. The
  // cut at 300 falls inside the third segment (bytes 261 to 390), while the cut at 131 falls
  // exactly behind the first, whose 0x81 promises another. In the restart-after-results case,
  // record 1 has 388 bytes in four segments, 396 with framing, so record 2 starts at byte 397. The
  // zone of 4000000000 x 4000000000 has 1.6e19 nodes, more than a signed 64-bit integer holds.
  const struct {
    const char* name;
    std::string bytes, message;
  } cases[] = {
      {"empty", "", "empty file, no file mark"},
      {"wrong file mark", wrongMark, "byte 0 is 0x4C: neither a plot file"},
      {"file mark only", "K", "byte 1: the file ends without the end mark 0x82"},
      {"no records", "K\x82", "the file holds no records"},
      {"truncated inside a segment", good.substr(0, 300),
       "record 1 (from byte 1): the file ends at byte 300 inside the segment of 128 data bytes "
       "whose length byte is at byte 261"},
      {"truncated between segments", good.substr(0, 131),
       "the file ends at byte 131 where the record's next segment should start"},
      {"end mark missing", good.substr(0, good.size() - 1),
       "byte 505: the file ends without the end mark"},
      {"trailing length byte differs", wrongTrail,
       "byte 130: trailing length byte 128 differs from the leading one 129 at byte 1"},
      {"not a length byte", badLength, "byte 261: 0xC8 is not a segment length byte"},
      {"bytes after the end mark", good + "xyz",
       "byte 506: 3 bytes follow the end mark at byte 505"},
      {"short record", binaryFile({header28.substr(0, 20)}), "20 data bytes, fewer than the 28"},
      {"header disagrees", binaryFile({mismatch}), "nodeCount = 8 do not match ni = 3, nj = 3"},
      {"length fits no record", binaryFile({header28}),
       "28 data bytes: a 3 x 3 grid needs 496 (restart record) or 388 (results record)"},
      {"restart after results",
       binaryFile({payload(1, 1.0f, 3, 3, false), payload(2, 2.0f, 3, 3, true)}),
       "record 2 (from byte 397) is a restart record, record 1 an unsteady results record"},
      {"plot file cut in the middle", plt,
       "the file ends at line 5 in node 2 of 4 (value 5 of 6): the plot file is cut short"},
      {"plot file with a bad number", badNumber, "line 5: '1.0x' is not a number (node 2 of 4)"},
      {"plot file without zone", " VARIABLES=X,Y,U,V,P,T\r\n ZONE I=2\r\n",
       "line 2: not a zone record"},
      {"plot zone too large to count",
       " VARIABLES=X,Y,U,V,P,T\r\n ZONE I=4000000000J=4000000000F=POINT\r\n",
       "line 2: I = 4000000000, J = 4000000000 is not a grid"},
      {"text that is no plot file", "TITLE = x\n", "neither a plot file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("IN.DAT", c.bytes);
    EXPECT_EQ(run("--vts --csv IN.DAT"), 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err_.rfind("ductflow-export: IN.DAT: ", 0), 0u) << err_;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    // Both formats were asked for, and a refused file must leave neither behind. The cases share
    // one folder, so an output left by one case would make the later ones fail too.
    EXPECT_FALSE(fs::exists(dir_ / "IN.vts"));
    EXPECT_FALSE(fs::exists(dir_ / "IN.csv"));
  }
}

TEST_F(ExportTool, ListShowsTheSoundRecordsBeforeTheFault) {
  const std::string two =
      binaryFile({payload(3, 0.5f, 3, 3, false), payload(6, 1.0f, 3, 3, false)});
  // Record 2 covers bytes 397 to 792 and the end mark is byte 793. Without the last 50 bytes the
  // file ends at byte 744, inside the record's third segment, while record 1 is untouched.
  write("RUN.RES", two.substr(0, two.size() - 50));
  // The listing and the failure go together: the intact record appears on standard output, yet the
  // status is 1 and the fault is reported on the error stream.
  EXPECT_EQ(run("--list RUN.RES"), 1);
  EXPECT_NE(out_.find("1 complete record\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("      1           1         388          3             0.5  3 x 3"),
            std::string::npos)
      << out_;
  EXPECT_NE(err_.find("record 2 (from byte 397): the file ends at byte"), std::string::npos)
      << err_;
}

}  // namespace
