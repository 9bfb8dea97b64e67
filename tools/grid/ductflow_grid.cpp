// ductflow-grid: writes a grid file "GRID.INP" for a channel, a pipe or an
// annulus, with optional clustering of the cells towards the walls or the
// inlet.
//
// The grid file holds seven free-format records: three integers the solver
// does not use, ni, nj, the unused integer, then x(1)..x(ni) and
// y(1)..y(nj). With nx cells in x there are nx+1 grid lines x(1)..x(iEnd)
// and ni = nx+2 nodes; x(ni) is read but enters no computation, and is
// written as a copy of x(iEnd). The same holds in y.
//
// Grid lines are computed in double precision from the cell fractions and
// rounded once to single precision, the precision the solver stores them
// in. Each value is written with the shortest decimal text that the solver's
// reader (decimal to double, then double to single) turns back into exactly
// that single-precision value.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/binary_format.h"
#include "version/project_version.h"

namespace {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Shape { Channel, Pipe, Annulus };
enum class Side { Low, High, Both };  // Low: south / inlet, High: north

struct Clustering {
  enum class Law { Uniform, Ratio, Tanh } law = Law::Uniform;
  double value = 1.0;  // geometric ratio or tanh strength
  Side side = Side::Both;
};

struct Request {
  Shape shape = Shape::Channel;
  std::optional<double> length, height, radius, inner, outer;
  std::optional<long> nx, ny;
  Clustering xc{Clustering::Law::Uniform, 1.0, Side::Low};
  Clustering yc;
  std::optional<Side> ySide;
  std::string output = "GRID.INP";
};

const char* const kUsage =
    "ductflow-grid: writes a grid file for a channel, a pipe or an annulus.\n"
    "\n"
    "usage: ductflow-grid channel --length L --height H --nx N --ny M [options]\n"
    "       ductflow-grid pipe    --length L --radius R --nx N --ny M [options]\n"
    "       ductflow-grid annulus --length L --inner RI --outer RO --nx N --ny M [options]\n"
    "\n"
    "  channel: y from 0 to H (planar); pipe: y from the axis (0) to R;\n"
    "  annulus: y from RI to RO. Pipe and annulus need the axisymmetric flag\n"
    "  set in the control file.\n"
    "\n"
    "options:\n"
    "  --nx N, --ny M        number of cells in x and y (at least 1 each)\n"
    "  --y-ratio Q           geometric clustering in y: each cell is Q times\n"
    "                        the one next to it on the wall side\n"
    "  --y-tanh B            tanh clustering in y with strength B > 0\n"
    "  --y-towards SIDE      walls (default), south or north; a pipe's only\n"
    "                        wall is north, so walls means north there\n"
    "  --x-ratio Q           geometric clustering towards the inlet in x\n"
    "  --x-tanh B            tanh clustering towards the inlet in x\n"
    "  -o FILE               output file (default GRID.INP)\n"
    "  --help, --version     this text; the version (as the only argument)\n";

double parseReal(const std::string& opt, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    throw Refused(opt + ": '" + text + "' is not a number");
  }
  return v;
}

long parseCount(const std::string& opt, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE) {
    throw Refused(opt + ": '" + text + "' is not a whole number");
  }
  return v;
}

Request parseArgs(int argc, char** argv) {
  if (argc < 2) throw Refused(std::string("no shape given\n") + kUsage);
  Request q;
  std::string shape = argv[1];
  if (shape == "channel") {
    q.shape = Shape::Channel;
  } else if (shape == "pipe") {
    q.shape = Shape::Pipe;
  } else if (shape == "annulus") {
    q.shape = Shape::Annulus;
  } else {
    throw Refused("unknown shape '" + shape + "' (channel, pipe or annulus)");
  }
  for (int k = 2; k < argc; ++k) {
    std::string opt = argv[k];
    if (k + 1 >= argc) throw Refused(opt + ": value missing");
    std::string val = argv[++k];
    if (opt == "--length") {
      q.length = parseReal(opt, val);
    } else if (opt == "--height") {
      q.height = parseReal(opt, val);
    } else if (opt == "--radius") {
      q.radius = parseReal(opt, val);
    } else if (opt == "--inner") {
      q.inner = parseReal(opt, val);
    } else if (opt == "--outer") {
      q.outer = parseReal(opt, val);
    } else if (opt == "--nx") {
      q.nx = parseCount(opt, val);
    } else if (opt == "--ny") {
      q.ny = parseCount(opt, val);
    } else if (opt == "--x-ratio" || opt == "--x-tanh" || opt == "--y-ratio" || opt == "--y-tanh") {
      Clustering& c = opt[2] == 'x' ? q.xc : q.yc;
      if (c.law != Clustering::Law::Uniform) {
        throw Refused(opt + ": only one clustering law per direction");
      }
      c.law = opt.ends_with("ratio") ? Clustering::Law::Ratio : Clustering::Law::Tanh;
      c.value = parseReal(opt, val);
      if (!(c.value > 0)) {
        throw Refused(opt + ": the " + (c.law == Clustering::Law::Ratio ? "ratio" : "strength") +
                      " must be positive (got " + val + ")");
      }
    } else if (opt == "--y-towards") {
      if (val == "walls") {
        q.ySide = Side::Both;
      } else if (val == "south") {
        q.ySide = Side::Low;
      } else if (val == "north") {
        q.ySide = Side::High;
      } else {
        throw Refused(opt + ": '" + val + "' is not walls, south or north");
      }
    } else if (opt == "-o") {
      q.output = val;
    } else {
      throw Refused("unknown option '" + opt + "'\n" + kUsage);
    }
  }
  return q;
}

double require(const std::optional<double>& v, const char* opt, const char* what) {
  if (!v) throw Refused(std::string(opt) + " missing: give the " + what);
  return *v;
}

// Fractions 0 = f(0) < f(1) < ... < f(n) = 1 of the grid lines of n cells.
std::vector<double> fractions(long n, const Clustering& c) {
  std::vector<double> f(static_cast<std::size_t>(n) + 1);
  auto at = [&](long k) -> double& { return f[static_cast<std::size_t>(k)]; };
  if (c.law == Clustering::Law::Tanh) {
    const double b = c.value;
    for (long k = 0; k <= n; ++k) {
      const double xi = static_cast<double>(k) / static_cast<double>(n);
      switch (c.side) {
        case Side::Low:
          at(k) = 1.0 + std::tanh(b * (xi - 1.0)) / std::tanh(b);
          break;
        case Side::High:
          at(k) = std::tanh(b * xi) / std::tanh(b);
          break;
        case Side::Both:
          at(k) = 0.5 * (1.0 + std::tanh(b * (xi - 0.5)) / std::tanh(0.5 * b));
          break;
      }
    }
  } else {
    // Cell sizes growing by the ratio away from the clustering side; on
    // both sides the sequence is mirrored about the middle.
    const double q = c.law == Clustering::Law::Ratio ? c.value : 1.0;
    std::vector<double> size(static_cast<std::size_t>(n));
    for (long k = 0; k < n; ++k) {
      long steps = k;
      if (c.side == Side::High) steps = n - 1 - k;
      if (c.side == Side::Both) steps = std::min(k, n - 1 - k);
      size[static_cast<std::size_t>(k)] = std::pow(q, static_cast<double>(steps));
    }
    double total = 0;
    for (double s : size) total += s;
    if (!std::isfinite(total)) {
      throw Refused("a ratio of " + std::to_string(q) + " over " + std::to_string(n) +
                    " cells is beyond the range of the arithmetic");
    }
    double sum = 0;
    at(0) = 0;
    for (long k = 0; k < n; ++k) {
      sum += size[static_cast<std::size_t>(k)];
      at(k + 1) = sum / total;
    }
  }
  at(0) = 0;
  at(n) = 1;
  return f;
}

std::vector<float> gridLines(double a, double b, long cells, const Clustering& c,
                             const char* axis) {
  std::vector<double> f = fractions(cells, c);
  std::vector<float> g(f.size());
  for (std::size_t k = 0; k < f.size(); ++k) {
    double v = a + (b - a) * f[k];
    if (k == 0) v = a;
    if (k + 1 == f.size()) v = b;
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
      throw Refused(std::string(axis) + ": grid line beyond the single-precision range");
    }
    g[k] = static_cast<float>(v);
    if (k > 0 && !(g[k] > g[k - 1])) {
      throw Refused(std::string(axis) + ": grid lines " + std::to_string(k) + " and " +
                    std::to_string(k + 1) +
                    " fall together in single precision; use fewer cells or weaker clustering");
    }
  }
  return g;
}

// Shortest text the solver reads back as exactly v.
std::string realText(float v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string t(buf, res.ptr);
  if (static_cast<float>(std::strtod(t.c_str(), nullptr)) != v) {
    // Decimal to double to single may round twice: the exact decimal value
    // of the single-precision number always comes back unchanged.
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
    t = buf;
  }
  return t;
}

void writeRecord(std::ostream& out, const std::vector<float>& lines) {
  // One record: the grid lines, then x(ni) (or y(nj)) as a copy of the last
  // one, six values to a line.
  std::vector<float> all = lines;
  all.push_back(lines.back());
  for (std::size_t k = 0; k < all.size(); ++k) {
    out << realText(all[k]) << ((k + 1) % 6 == 0 || k + 1 == all.size() ? "\n" : " ");
  }
}

struct CellStats {
  double smallest, largest, ratio;
};

CellStats stats(const std::vector<float>& g) {
  CellStats s{std::numeric_limits<double>::max(), 0, 1};
  for (std::size_t k = 1; k < g.size(); ++k) {
    const double d = static_cast<double>(g[k]) - static_cast<double>(g[k - 1]);
    s.smallest = std::min(s.smallest, d);
    s.largest = std::max(s.largest, d);
    if (k >= 2) {
      const double e = static_cast<double>(g[k - 1]) - static_cast<double>(g[k - 2]);
      s.ratio = std::max(s.ratio, std::max(d / e, e / d));
    }
  }
  return s;
}

// Limits of what the solver handles well. A cell below 1e-5 of the extent
// has its width, formed as the difference of two single-precision
// coordinates, off by up to about 1 %; neighbouring cells more than twice
// the size of each other cost the interpolation to the faces its order of
// accuracy.
constexpr double kSmallestCellFraction = 1e-5;
constexpr double kLargestNeighbourRatio = 2.0;

void refuseIllShaped(const std::vector<float>& g, const char* axis, const char* extentName) {
  const double extent = static_cast<double>(g.back()) - static_cast<double>(g.front());
  const CellStats s = stats(g);
  char buf[400];
  if (s.smallest < kSmallestCellFraction * extent) {
    std::snprintf(buf, sizeof buf,
                  "%s: the smallest cell, %.3g, is below %g of the %s (%.7g), too small for the "
                  "solver's single precision; use fewer cells or weaker clustering",
                  axis, s.smallest, kSmallestCellFraction, extentName, extent);
    throw Refused(buf);
  }
  // A little above the limit, so that a ratio of exactly 2 rounded to
  // single-precision grid lines still passes.
  if (s.ratio > kLargestNeighbourRatio * (1 + 1e-6)) {
    std::snprintf(buf, sizeof buf,
                  "%s: neighbouring cells differ in size by a factor of %.4g, more than the %g "
                  "the solver handles well; use a ratio nearer 1, weaker clustering or more "
                  "cells",
                  axis, s.ratio, kLargestNeighbourRatio);
    throw Refused(buf);
  }
}

int run(int argc, char** argv) {
  Request q = parseArgs(argc, argv);
  const double length = require(q.length, "--length", "duct length");
  const bool channel = q.shape == Shape::Channel, pipe = q.shape == Shape::Pipe;
  if ((q.height && !channel) || (q.radius && !pipe) ||
      ((q.inner || q.outer) && (channel || pipe))) {
    throw Refused("a channel takes --height, a pipe --radius, an annulus --inner and --outer");
  }
  double ySouth = 0, yNorth = 0;
  std::string shapeText;
  switch (q.shape) {
    case Shape::Channel:
      yNorth = require(q.height, "--height", "channel height");
      if (!(yNorth > 0)) throw Refused("the channel height must be positive");
      shapeText = "channel, height " + realText(static_cast<float>(yNorth));
      break;
    case Shape::Pipe:
      yNorth = require(q.radius, "--radius", "pipe radius");
      if (!(yNorth > 0)) throw Refused("the pipe radius must be positive");
      shapeText = "pipe, radius " + realText(static_cast<float>(yNorth)) + ", axis at y = 0";
      break;
    case Shape::Annulus:
      ySouth = require(q.inner, "--inner", "inner radius");
      yNorth = require(q.outer, "--outer", "outer radius");
      if (!(ySouth > 0)) {
        throw Refused("the inner radius must be positive (a pipe has no inner wall: use pipe)");
      }
      if (!(ySouth < yNorth)) {
        throw Refused("the inner radius (" + realText(static_cast<float>(ySouth)) +
                      ") must be below the outer radius (" + realText(static_cast<float>(yNorth)) +
                      ")");
      }
      shapeText = "annulus, radii " + realText(static_cast<float>(ySouth)) + " to " +
                  realText(static_cast<float>(yNorth));
      break;
  }
  if (!(length > 0)) throw Refused("the length must be positive");
  if (!q.nx || !q.ny) throw Refused("--nx and --ny are needed: the numbers of cells in x and y");
  if (*q.nx < 1 || *q.ny < 1) {
    throw Refused("at least 1 cell in each direction is needed (nx = " + std::to_string(*q.nx) +
                  ", ny = " + std::to_string(*q.ny) + ")");
  }
  // Either count alone beyond the limit is refused before the node count is
  // formed, so that the sum and the product cannot overflow.
  if (*q.nx > ductflow::kMaxGridNodes || *q.ny > ductflow::kMaxGridNodes) {
    throw Refused("the grid would have more than the " + std::to_string(ductflow::kMaxGridNodes) +
                  " nodes the solver accepts");
  }
  const long long ni = *q.nx + 2, nj = *q.ny + 2;
  if (ni * nj > ductflow::kMaxGridNodes) {
    throw Refused("the grid would have " + std::to_string(ni * nj) + " nodes, more than the " +
                  std::to_string(ductflow::kMaxGridNodes) + " the solver accepts");
  }
  if (q.ySide) q.yc.side = *q.ySide;
  // A pipe has one wall, at the north; its south boundary is the axis.
  if (q.shape == Shape::Pipe && !q.ySide) q.yc.side = Side::High;
  q.xc.side = Side::Low;

  std::vector<float> x = gridLines(0.0, length, *q.nx, q.xc, "x");
  std::vector<float> y = gridLines(ySouth, yNorth, *q.ny, q.yc, "y");
  refuseIllShaped(x, "x", "length");
  refuseIllShaped(y, "y", shapeText.starts_with("channel") ? "height" : "radial extent");

  std::ostringstream text;
  text << "0\n0\n" << ni << "\n" << nj << "\n0\n";
  writeRecord(text, x);
  writeRecord(text, y);
  std::ofstream out(q.output, std::ios::binary | std::ios::trunc);
  out << text.str();
  out.close();
  if (!out) throw Refused(q.output + ": cannot be written");

  auto line = [](const char* axis, const std::vector<float>& g) {
    CellStats s = stats(g);
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "  %s: %zu cells from %.7g to %.7g, smallest cell %.6g, largest %.6g, "
                  "largest ratio of neighbouring cells %.6g\n",
                  axis, g.size() - 1, static_cast<double>(g.front()), static_cast<double>(g.back()),
                  s.smallest, s.largest, s.ratio);
    std::cout << buf;
  };
  std::cout << q.output << ": " << shapeText << ", length " << realText(x.back()) << "\n"
            << "  nodes: ni = " << ni << ", nj = " << nj << " (" << ni * nj
            << " nodes, boundary nodes included)\n";
  line("x", x);
  line("y", y);
  std::cout << "  control file: axisymmetric flag "
            << (q.shape == Shape::Channel ? "F (planar)" : "T (axisymmetric)") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "ductflow-grid " << ductflow::projectVersion() << "\n";
    return 0;
  }
  try {
    return run(argc, argv);
  } catch (const Refused& e) {
    std::cerr << "ductflow-grid: " << e.what() << "\n";
    return 1;
  }
}
