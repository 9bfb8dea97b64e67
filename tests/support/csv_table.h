// The tests' one reader of the tools' CSV tables: a header line of column
// names, then one line of comma-separated cells per row (no quoting, which
// the tools never write).
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ductflow::testing {

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;  // cell by column name
};

inline CsvTable readCsv(const std::filesystem::path& p) {
  auto split = [](const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
    return cells;
  };
  CsvTable t;
  std::istringstream in(readFile(p));
  std::string line;
  std::getline(in, line);
  t.header = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = split(line);
    std::map<std::string, std::string> row;
    for (std::size_t k = 0; k < cells.size() && k < t.header.size(); ++k) {
      row[t.header[k]] = cells[k];
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace ductflow::testing
