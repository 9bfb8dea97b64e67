// ductflow-export: turns the solver's result files into files that general
// tools open: VTK XML structured grids (.vts, with a .pvd collection for a
// time series) and CSV tables.
//
// Inputs:
// - the plot file: a "VARIABLES=X,Y,U,V,P,T" record, a zone record
//   "ZONE I=<ni>J=<nj>F=POINT" (blanks and commas between the items are
//   allowed) and six values x, y, u, v, p, t per node, i running fastest;
// - the restart file and the unsteady results file: binary sequential
//   records. The file starts with the file mark 'K' (0x4B) and ends with the
//   end mark 0x82; a record is segments of a length byte L, L data bytes
//   (128 when L = 129, which also says that the record goes on) and L
//   again. The payload is timeStep, time, ni, nj, iEnd, jEnd, nodeCount,
//   then x, y, xNode, yNode (one value per node), massFluxE, massFluxN, u,
//   v, p, t and, in a restart record only, uOld, vOld, tOld: 4*(7 + 13n)
//   bytes for a restart record, 4*(7 + 10n) for a results record, with
//   n = nodeCount, all little-endian 4-byte values.
//
// The framing is parsed here byte by byte so that a damaged file is
// refused with the byte offset and record where it breaks.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/project_version.h"

namespace {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Largest grid accepted, as in the solver.
constexpr long long kMaxNodes = 4'000'000;

enum class FileKind { Plot, Restart, Results };

// One set of node values. Node (i, j) is element (i-1)*nj + (j-1), the
// solver's own node order.
struct Snapshot {
  long long offset = 0;  // byte of the record's first length byte
  long long dataBytes = 0;
  int timeStep = 0;
  float time = 0;
  int ni = 0, nj = 0;
  std::vector<float> x, y, u, v, p, t;
  std::vector<float> massFluxE, massFluxN;  // binary records only
};

struct ResultFile {
  std::string name;
  FileKind kind = FileKind::Plot;
  std::vector<Snapshot> records;
};

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refused(path + ": cannot be opened");
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Refused(path + ": read failure");
  return data;
}

std::string hexByte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// ---- binary sequential records ----------------------------------------------

constexpr unsigned char kFileMark = 0x4B;
constexpr unsigned char kEndMark = 0x82;
constexpr unsigned char kFullSegment = 129;

struct RawRecord {
  long long offset;
  std::string data;
};

// Splits the file into records. Complete records found before a fault are
// kept in `out`; the fault is thrown.
void splitRecords(const std::string& name, const std::string& f, std::vector<RawRecord>& out) {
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
    for (;;) {
      const unsigned char lead = byte(pos);
      if (lead > kFullSegment) {
        throw Refused(where + "byte " + std::to_string(pos) + ": " + hexByte(lead) +
                      " is not a segment length byte (0 to 129)");
      }
      const long long n = lead == kFullSegment ? 128 : lead;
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
      if (lead != kFullSegment) break;
      if (pos >= size) {
        throw Refused(where + "the file ends at byte " + std::to_string(size) +
                      " where the record's next segment should start (truncated file)");
      }
    }
    out.push_back(std::move(r));
  }
}

std::int32_t intAt(const std::string& d, long long item) {
  std::uint32_t b = 0;
  for (int k = 3; k >= 0; --k) {
    b = (b << 8) | static_cast<unsigned char>(d[static_cast<size_t>(4 * item + k)]);
  }
  std::int32_t v;
  std::memcpy(&v, &b, 4);
  return v;
}

float realAt(const std::string& d, long long item) {
  std::int32_t b = intAt(d, item);
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

// Decodes one record; sets `kind` to the kind its length says.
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
  if (ni < 1 || nj < 1 || static_cast<long long>(ni) * nj > kMaxNodes) {
    throw Refused(where + "ni = " + std::to_string(ni) + ", nj = " + std::to_string(nj) +
                  " is not a grid");
  }
  const long long n = static_cast<long long>(ni) * nj;
  if (iEnd != ni - 1 || jEnd != nj - 1 || nodeCount != n) {
    throw Refused(where + "iEnd = " + std::to_string(iEnd) + ", jEnd = " + std::to_string(jEnd) +
                  ", nodeCount = " + std::to_string(nodeCount) +
                  " do not match ni = " + std::to_string(ni) + ", nj = " + std::to_string(nj));
  }
  const long long restartBytes = 4 * (7 + 13 * n), resultsBytes = 4 * (7 + 10 * n);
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
  // Items 8 and 9 are the grid lines; the node coordinates follow them.
  items(7 + 2 * n, s.x);
  items(7 + 3 * n, s.y);
  items(7 + 4 * n, s.massFluxE);
  items(7 + 5 * n, s.massFluxN);
  items(7 + 6 * n, s.u);
  items(7 + 7 * n, s.v);
  items(7 + 8 * n, s.p);
  items(7 + 9 * n, s.t);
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
  if (rf.records.empty()) throw Refused(name + ": the file holds no records");
}

// ---- plot file -------------------------------------------------------------

std::string squeeze(const std::string& line) {
  std::string t;
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') t.push_back(c);
  }
  return t;
}

// Reads "<int>" at `at` of `s`, moving `at` past it.
bool readInt(const std::string& s, size_t& at, long long& v) {
  const char* b = s.data() + at;
  auto res = std::from_chars(b, s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr == b) return false;
  at += static_cast<size_t>(res.ptr - b);
  return true;
}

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
  if (ni < 1 || nj < 1 || ni > kMaxNodes || nj > kMaxNodes || ni * nj > kMaxNodes) {
    throw Refused(name + ": line 2: I = " + std::to_string(ni) + ", J = " + std::to_string(nj) +
                  " is not a grid");
  }
  const long long n = ni * nj;
  Snapshot s;
  s.ni = static_cast<int>(ni);
  s.nj = static_cast<int>(nj);
  for (auto* a : {&s.x, &s.y, &s.u, &s.v, &s.p, &s.t}) a->resize(static_cast<size_t>(n));
  std::vector<float>* column[6] = {&s.x, &s.y, &s.u, &s.v, &s.p, &s.t};
  const long long values = 6 * n;
  long long got = 0;
  size_t line = 2;
  for (; line < lines.size() && got < values; ++line) {
    std::istringstream in(lines[line]);
    std::string tok;
    while (in >> tok) {
      if (got == values) {
        throw Refused(name + ": line " + std::to_string(line + 1) + ": '" + tok +
                      "' after the last of the " + std::to_string(n) + " nodes");
      }
      const long long node = got / 6;
      char* end = nullptr;
      const float v = std::strtof(tok.c_str(), &end);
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

bool looksLikePlot(const std::string& f) {
  size_t k = 0;
  while (k < f.size() && (f[k] == ' ' || f[k] == '\t')) ++k;
  return f.compare(k, 9, "VARIABLES") == 0;
}

ResultFile readResultFile(const std::string& path, std::vector<RawRecord>* rawOut = nullptr) {
  std::string f = readWholeFile(path);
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
  if (rawOut) *rawOut = std::move(raw);
  return rf;
}

// ---- writers -----------------------------------------------------------------

// Shortest text that reads back as exactly v, whether the reader converts
// straight to single precision or through double precision.
void putReal(std::string& out, float v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  *res.ptr = '\0';
  if (std::isfinite(v) &&
      (std::strtof(buf, nullptr) != v || static_cast<float>(std::strtod(buf, nullptr)) != v)) {
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
  }
  out += buf;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw Refused(path + ": cannot be written");
}

size_t at(const Snapshot& s, int i, int j) {
  return static_cast<size_t>(i) * static_cast<size_t>(s.nj) + static_cast<size_t>(j);
}

void dataArray(std::string& out, const Snapshot& s, const char* name, const std::vector<float>& a) {
  out += "        <DataArray type=\"Float32\" Name=\"";
  out += name;
  out += "\" format=\"ascii\">\n";
  for (int j = 0; j < s.nj; ++j) {
    out += "         ";
    for (int i = 0; i < s.ni; ++i) {
      out += ' ';
      putReal(out, a[at(s, i, j)]);
    }
    out += '\n';
  }
  out += "        </DataArray>\n";
}

// VTK points run with i fastest, then j; the solver's node order has j
// fastest, so every array is written transposed.
std::string vtsText(const ResultFile& rf, const Snapshot& s) {
  std::string out;
  const std::string extent =
      "0 " + std::to_string(s.ni - 1) + " 0 " + std::to_string(s.nj - 1) + " 0 0";
  out += "<?xml version=\"1.0\"?>\n";
  out += "<VTKFile type=\"StructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n";
  out += "  <StructuredGrid WholeExtent=\"" + extent + "\">\n";
  if (rf.kind != FileKind::Plot) {
    out += "    <FieldData>\n";
    out +=
        "      <DataArray type=\"Float32\" Name=\"TimeValue\" NumberOfTuples=\"1\" "
        "format=\"ascii\"> ";
    putReal(out, s.time);
    out += " </DataArray>\n";
    out +=
        "      <DataArray type=\"Int32\" Name=\"timeStep\" NumberOfTuples=\"1\" "
        "format=\"ascii\"> " +
        std::to_string(s.timeStep) + " </DataArray>\n";
    out += "    </FieldData>\n";
  }
  out += "    <Piece Extent=\"" + extent + "\">\n";
  out += "      <PointData Scalars=\"p\" Vectors=\"velocity\">\n";
  dataArray(out, s, "u", s.u);
  dataArray(out, s, "v", s.v);
  dataArray(out, s, "p", s.p);
  dataArray(out, s, "t", s.t);
  out +=
      "        <DataArray type=\"Float32\" Name=\"velocity\" NumberOfComponents=\"3\" "
      "format=\"ascii\">\n";
  for (int j = 0; j < s.nj; ++j) {
    for (int i = 0; i < s.ni; ++i) {
      out += "          ";
      putReal(out, s.u[at(s, i, j)]);
      out += ' ';
      putReal(out, s.v[at(s, i, j)]);
      out += " 0\n";
    }
  }
  out += "        </DataArray>\n";
  if (rf.kind != FileKind::Plot) {
    // massFluxE(i,j) crosses the face at x(i) east of node (i,j), massFluxN
    // the face at y(j) north of it: each is shown at the node owning it.
    dataArray(out, s, "massFluxE", s.massFluxE);
    dataArray(out, s, "massFluxN", s.massFluxN);
  }
  out += "      </PointData>\n";
  out += "      <Points>\n";
  out +=
      "        <DataArray type=\"Float32\" Name=\"Points\" NumberOfComponents=\"3\" "
      "format=\"ascii\">\n";
  for (int j = 0; j < s.nj; ++j) {
    for (int i = 0; i < s.ni; ++i) {
      out += "          ";
      putReal(out, s.x[at(s, i, j)]);
      out += ' ';
      putReal(out, s.y[at(s, i, j)]);
      out += " 0\n";
    }
  }
  out += "        </DataArray>\n";
  out += "      </Points>\n";
  out += "    </Piece>\n";
  out += "  </StructuredGrid>\n";
  out += "</VTKFile>\n";
  return out;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string defaultBase(const std::string& input) {
  std::string b = baseName(input);
  const size_t dot = b.find_last_of('.');
  if (dot != std::string::npos && dot > 0) b.erase(dot);
  return b;
}

std::string recordSuffix(size_t k, size_t count) {
  std::string n = std::to_string(k + 1);
  const size_t width = std::max<size_t>(4, std::to_string(count).size());
  return "_" + std::string(width - n.size(), '0') + n;
}

void exportVts(const ResultFile& rf, const std::string& base) {
  if (rf.kind != FileKind::Results) {
    writeFile(base + ".vts", vtsText(rf, rf.records.front()));
    std::cout << "wrote " << base << ".vts\n";
    return;
  }
  std::string pvd;
  pvd += "<?xml version=\"1.0\"?>\n";
  pvd += "<VTKFile type=\"Collection\" version=\"0.1\" byte_order=\"LittleEndian\">\n";
  pvd += "  <Collection>\n";
  for (size_t k = 0; k < rf.records.size(); ++k) {
    const std::string file = base + recordSuffix(k, rf.records.size()) + ".vts";
    writeFile(file, vtsText(rf, rf.records[k]));
    pvd += "    <DataSet timestep=\"";
    putReal(pvd, rf.records[k].time);
    pvd += "\" group=\"\" part=\"0\" file=\"" + baseName(file) + "\"/>\n";
  }
  pvd += "  </Collection>\n";
  pvd += "</VTKFile>\n";
  writeFile(base + ".pvd", pvd);
  std::cout << "wrote " << rf.records.size() << " records to " << base
            << recordSuffix(0, rf.records.size()) << ".vts ... and the collection " << base
            << ".pvd\n";
}

void exportCsv(const ResultFile& rf, const std::string& base) {
  const bool binary = rf.kind != FileKind::Plot;
  std::string out =
      binary ? "step,time,i,j,x,y,u,v,p,t,massFluxE,massFluxN\n" : "i,j,x,y,u,v,p,t\n";
  for (const Snapshot& s : rf.records) {
    std::string head;
    if (binary) {
      head = std::to_string(s.timeStep) + ",";
      putReal(head, s.time);
      head += ',';
    }
    for (int i = 0; i < s.ni; ++i) {
      for (int j = 0; j < s.nj; ++j) {
        const size_t k = at(s, i, j);
        out += head + std::to_string(i + 1) + ',' + std::to_string(j + 1);
        const std::vector<float>* cols[] = {&s.x, &s.y, &s.u, &s.v, &s.p, &s.t};
        for (const auto* c : cols) {
          out += ',';
          putReal(out, (*c)[k]);
        }
        if (binary) {
          out += ',';
          putReal(out, s.massFluxE[k]);
          out += ',';
          putReal(out, s.massFluxN[k]);
        }
        out += '\n';
      }
    }
  }
  writeFile(base + ".csv", out);
  std::cout << "wrote " << base << ".csv\n";
}

int list(const std::string& path) {
  std::string f = readWholeFile(path);
  if (looksLikePlot(f)) {
    ResultFile rf = readResultFile(path);
    const Snapshot& s = rf.records.front();
    std::cout << path << ": plot file, one block of " << s.ni << " x " << s.nj << " nodes\n";
    return 0;
  }
  // List what is sound, then name the fault.
  std::vector<RawRecord> raw;
  std::string fault;
  try {
    if (!f.empty() && f[0] != static_cast<char>(kFileMark)) readResultFile(path);
    splitRecords(path, f, raw);
  } catch (const Refused& e) {
    fault = e.what();
  }
  std::printf("%s: binary record file, %zu complete record%s\n", path.c_str(), raw.size(),
              raw.size() == 1 ? "" : "s");
  std::printf("%7s %11s %11s %10s %15s  %s\n", "record", "byte", "data bytes", "time step", "time",
              "grid, kind");
  for (size_t k = 0; k < raw.size(); ++k) {
    FileKind kind = FileKind::Results;
    try {
      Snapshot s = decodeRecord(path, static_cast<int>(k) + 1, raw[k], kind);
      std::printf("%7zu %11lld %11lld %10d %15.7g  %d x %d, %s\n", k + 1, s.offset, s.dataBytes,
                  s.timeStep, static_cast<double>(s.time), s.ni, s.nj, kindName(kind));
    } catch (const Refused& e) {
      if (fault.empty()) fault = e.what();
      std::printf("%7zu %11lld %11zu  (not a results record)\n", k + 1, raw[k].offset,
                  raw[k].data.size());
    }
  }
  if (!fault.empty()) {
    std::fflush(stdout);
    std::cerr << "ductflow-export: " << fault << "\n";
    return 1;
  }
  return 0;
}

const char* const kUsage =
    "ductflow-export: a ductflow run's binary files as VTK XML or CSV.\n"
    "\n"
    "usage: ductflow-export [--vts] [--csv] [-o BASE] FILE\n"
    "       ductflow-export --list FILE\n"
    "\n"
    "FILE is the plot file (OUTPUTC.PLT), the restart file (OUTRESC.TXT) or an\n"
    "unsteady results file.\n"
    "  --vts    VTK XML structured grid BASE.vts (the default); an unsteady\n"
    "           results file gives BASE_0001.vts, ... and the collection BASE.pvd\n"
    "  --csv    BASE.csv, one row per node (and record)\n"
    "  --list   the records of a binary file: byte offset, time step, time, grid\n"
    "  -o BASE  output name without extension (default: FILE's name without its\n"
    "           extension, in the current directory)\n"
    "  --help, --version  this text; the version\n";

int run(int argc, char** argv) {
  bool vts = false, csv = false, listOnly = false;
  std::string base, input;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--vts") {
      vts = true;
    } else if (a == "--csv") {
      csv = true;
    } else if (a == "--list") {
      listOnly = true;
    } else if (a == "-o") {
      if (k + 1 >= argc) throw Refused("-o: output name missing");
      base = argv[++k];
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << "ductflow-export " << ductflow::projectVersion() << "\n";
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      throw Refused("unknown option '" + a + "'\n" + kUsage);
    } else if (input.empty()) {
      input = a;
    } else {
      throw Refused("one input file only ('" + input + "', '" + a + "')");
    }
  }
  if (input.empty()) throw Refused(std::string("no input file\n") + kUsage);
  if (listOnly) {
    if (vts || csv) throw Refused("--list writes no files: leave out --vts and --csv");
    return list(input);
  }
  if (!vts && !csv) vts = true;
  if (base.empty()) base = defaultBase(input);
  ResultFile rf = readResultFile(input);
  if (vts) exportVts(rf, base);
  if (csv) exportCsv(rf, base);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Refused& e) {
    std::cerr << "ductflow-export: " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "ductflow-export: out of memory\n";
    return 1;
  }
}
