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

#include "result_reader.h"
#include "version/project_version.h"

namespace {

using namespace ductflow::exporter;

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

// ---- the block file ------------------------------------------------------------

// A solid rectangle of the run's block file.
struct Box {
  float x0, x1, y0, y1;
};

// One value of a free-format record as the solver reads it: a real in
// E, D or exponent-letter-free form ("1.0-3").
float realValue(const std::string& where, std::string t) {
  for (char& c : t) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  const size_t sign = t.find_last_of("+-");
  if (sign != std::string::npos && sign > 0 && t.find_first_of("Ee") == std::string::npos) {
    t = t.substr(0, sign) + 'E' + t.substr(sign);
  }
  char* end = nullptr;
  const float v = std::strtof(t.c_str(), &end);
  if (t.empty() || *end != '\0' || !std::isfinite(v)) {
    throw Refused(where + ": '" + t + "' is not a number");
  }
  return v;
}

// The block file's rectangles. Each record starts on a new line and may run
// over several; what is left on its last line is a comment. The values are
// plain ones (repeat counts n*v taken), separated by blanks, tabs or commas.
std::vector<Box> readBoxes(const std::string& path) {
  std::istringstream in(readWholeFile(path));
  int line = 0;
  auto record = [&](size_t count) {
    std::vector<std::string> values;
    std::string text;
    while (values.size() < count) {
      if (!std::getline(in, text)) {
        throw Refused(path + ": line " + std::to_string(line) + ": the file ends in a record");
      }
      ++line;
      for (char& c : text) {
        if (c == ',' || c == '\t' || c == '\r') c = ' ';
      }
      std::istringstream words(text);
      std::string w;
      while (values.size() < count && words >> w) {
        const size_t star = w.find('*');
        if (w.find('/') != std::string::npos || star == 0 || star + 1 == w.size()) {
          throw Refused(path + ": line " + std::to_string(line) +
                        ": the export reads plain values only ('" + w + "')");
        }
        int repeat = 1;
        if (star != std::string::npos) {
          repeat = static_cast<int>(realValue(path, w.substr(0, star)));
          w = w.substr(star + 1);
        }
        for (int k = 0; k < repeat && values.size() < count; ++k) values.push_back(w);
      }
    }
    return values;
  };
  const std::string where = path + ": line ";
  const std::vector<std::string> head = record(2);
  const float count = realValue(where + "1", head[0]);
  if (!(count >= 0.0f && count <= 10000.0f)) throw Refused(where + "1: not a block count");
  std::vector<Box> boxes;
  for (int k = 0; k < static_cast<int>(count); ++k) {
    const std::vector<std::string> v = record(6);
    const std::string at = where + std::to_string(line);
    boxes.push_back(
        {realValue(at, v[0]), realValue(at, v[1]), realValue(at, v[2]), realValue(at, v[3])});
  }
  return boxes;
}

// Whether interior node (i, j) of s (0-based) is solid: its cell's centre
// lies in a block.
bool solidNode(const Snapshot& s, const std::vector<Box>& boxes, int i, int j) {
  if (i < 1 || j < 1 || i > s.ni - 2 || j > s.nj - 2) return false;
  const float x = s.x[at(s, i, j)], y = s.y[at(s, i, j)];
  return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) {
    return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
  });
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
std::string vtsText(const ResultFile& rf, const Snapshot& s, const std::vector<Box>& boxes) {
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
  if (!boxes.empty()) {
    // The solid nodes hidden (VTK's ghost flag of a hidden point), which
    // blanks the cells around them.
    out += "        <DataArray type=\"UInt8\" Name=\"vtkGhostType\" format=\"ascii\">\n";
    for (int j = 0; j < s.nj; ++j) {
      out += "         ";
      for (int i = 0; i < s.ni; ++i) out += solidNode(s, boxes, i, j) ? " 2" : " 0";
      out += '\n';
    }
    out += "        </DataArray>\n";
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
  if (n.size() < width) n.insert(0, width - n.size(), '0');
  return "_" + n;
}

void exportVts(const ResultFile& rf, const std::string& base, const std::vector<Box>& boxes) {
  if (rf.kind != FileKind::Results) {
    writeFile(base + ".vts", vtsText(rf, rf.records.front(), boxes));
    std::cout << "wrote " << base << ".vts\n";
    return;
  }
  std::string pvd;
  pvd += "<?xml version=\"1.0\"?>\n";
  pvd += "<VTKFile type=\"Collection\" version=\"0.1\" byte_order=\"LittleEndian\">\n";
  pvd += "  <Collection>\n";
  for (size_t k = 0; k < rf.records.size(); ++k) {
    const std::string file = base + recordSuffix(k, rf.records.size()) + ".vts";
    writeFile(file, vtsText(rf, rf.records[k], boxes));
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
    if (!f.empty() && f[0] != static_cast<char>(ductflow::kFileMark)) readResultFile(path);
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
    "           results file gives BASE_0001.vts, ... and the collection BASE.pvd;\n"
    "           with a block file BLOCKS.INP beside FILE its solid nodes hidden\n"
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
  // A run with solid blocks has its block file beside its result files.
  const size_t slash = input.find_last_of('/');
  const std::string blocks =
      (slash == std::string::npos ? std::string() : input.substr(0, slash + 1)) + "BLOCKS.INP";
  std::vector<Box> boxes;
  if (vts && std::ifstream(blocks).good()) {
    boxes = readBoxes(blocks);
    std::cout << "solid blocks of " << blocks << " blanked\n";
  }
  if (vts) exportVts(rf, base, boxes);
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
