// Readers of the solver's result files for ductflow-export: the plot file
// and the binary sequential record files (restart record, unsteady
// results). Each refuses a damaged file with the place where it breaks.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/binary_format.h"

namespace ductflow::exporter {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

struct RawRecord {
  long long offset;
  std::string data;
};

std::string readWholeFile(const std::string& path);

// Splits a binary file into records. Complete records found before a fault
// are kept in `out`; the fault is thrown.
void splitRecords(const std::string& name, const std::string& f, std::vector<RawRecord>& out);

// Decodes one record; sets `kind` to the kind its length says.
Snapshot decodeRecord(const std::string& name, int rec, const RawRecord& r, FileKind& kind);

const char* kindName(FileKind k);

bool looksLikePlot(const std::string& f);

// The file's contents `f`, read as a plot file or a binary record file;
// `name` is used in the messages.
ResultFile readResultBytes(const std::string& name, const std::string& f,
                           std::vector<RawRecord>* rawOut = nullptr);

ResultFile readResultFile(const std::string& path, std::vector<RawRecord>* rawOut = nullptr);

}  // namespace ductflow::exporter
