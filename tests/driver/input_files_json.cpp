// What the program's readers make of input files, as one line of JSON, for
// the test that holds the Python readers to the same rules
// (python/tests/test_file_rules.py):
//
//   input_files_json statements FILE
//       the read statements of the free-format fuzz target on a stored
//       input of its corpus (the first byte picks the statements' target
//       lists, the rest is the file): each statement's list and values;
//   input_files_json inputs CONTROL GRID [WALLS]
//       the set-up's reading of a run's control, grid and wall file, in the
//       program's order and through its channels: every value read.
//
// Reals are printed as their bit patterns and texts as the hex of their
// bytes, so that values compare exactly. A read that fails adds "error"
// (its run-time error number) or "refused" (the refusal's message); the
// exit status is 0 either way.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/control_input.h"
#include "driver/grid.h"
#include "driver/wall_input.h"
#include "free_format_statements.h"
#include "records/channels.h"
#include "records/free_format_input.h"
#include "records/run_channels.h"
#include "records/run_error.h"
#include "state/solver_state.h"

namespace {

using namespace ductflow;

std::string bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  return std::to_string(b);
}

std::string hex(const std::string& text) {
  std::string out = "\"";
  char buf[4];
  for (char c : text) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
    out += buf;
  }
  return out + "\"";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Items joined into a JSON list.
template <class Items, class Show>
std::string list(const Items& items, Show show) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ",";
    out += show(item);
  }
  return out + "]";
}

// Elements 1..4 of a per-variable array, in the order U, V, P, T.
template <class Array, class Show>
std::string perVariable(const Array& a, Show show) {
  return list(std::vector<typename Array::value_type>(a.begin() + 1, a.begin() + 5), show);
}

std::string flag(bool v) { return v ? "true" : "false"; }
std::string integer(int v) { return std::to_string(v); }

std::string controlJson(const SolverState& s, const std::string& unsteadyFile) {
  std::string o = "{\"title\":" + hex(s.title);
  auto add = [&o](const char* name, const std::string& value) {
    o += ",\"" + std::string(name) + "\":" + value;
  };
  add("read_restart", flag(s.readRestart));
  add("write_unsteady", flag(s.writeUnsteady));
  add("trace", flag(s.traceSolver));
  add("axisymmetric", flag(s.axisymmetric));
  add("print_initial", flag(s.printInitial));
  add("print_final", flag(s.printFinal));
  add("unsteady", flag(s.unsteady));
  add("max_outer", integer(s.maxOuter));
  add("monitor", "[" + integer(s.monI) + "," + integer(s.monJ) + "]");
  add("reference", "[" + integer(s.refI) + "," + integer(s.refJ) + "]");
  add("convergence", bits(s.convergenceLimit));
  add("divergence", bits(s.divergenceLimit));
  add("alpha", bits(s.sipAlpha));
  add("density", bits(s.density));
  add("viscosity", bits(s.viscosity));
  add("prandtl", bits(s.prandtl));
  add("gravity_x", bits(s.gravityX));
  add("gravity_y", bits(s.gravityY));
  add("expansion", bits(s.expansionCoef));
  add("hot_wall", bits(s.hotWallTemp));
  add("cold_wall", bits(s.coldWallTemp));
  add("ref_temperature", bits(s.refTemperature));
  add("u_init", bits(s.uInit));
  add("v_init", bits(s.vInit));
  add("p_init", bits(s.pInit));
  add("t_init", bits(s.tInit));
  add("lid_velocity", bits(s.lidVelocity));
  add("period", bits(s.period));
  add("num_time_steps", integer(s.numTimeSteps));
  add("output_every", integer(s.outputEvery));
  add("dt", bits(s.dt));
  add("time_blend", bits(s.timeBlend));
  add("solve", perVariable(s.solve, flag));
  add("relax", perVariable(s.relaxFactor, bits));
  add("inner_tol", perVariable(s.innerTol, bits));
  add("sweeps", perVariable(s.innerSweeps, integer));
  add("blend", perVariable(s.blend, bits));
  add("unsteady_file", hex(unsteadyFile));
  return o + "}";
}

std::string stretchJson(const WallStretch& w) {
  std::vector<std::string> stations;
  for (std::size_t k = 0; k < w.stationX.size(); ++k) {
    std::string station = "[";
    station += bits(w.stationX[k]);
    station += ",";
    station += bits(w.stationValue[k]);
    stations.push_back(station + "]");
  }
  std::string o = "{\"kind\":";
  o += integer(static_cast<int>(w.kind));
  o += ",\"value\":";
  o += bits(w.value);
  o += ",\"x_start\":";
  o += bits(w.xStart);
  o += ",\"x_end\":";
  o += bits(w.xEnd);
  o += ",\"stations\":";
  o += list(stations, [](const std::string& t) { return t; });
  return o + "}";
}

// A wall of one record as its record; a wall of stretches as kind 4 and
// the stretches.
std::string wallJson(const WallCondition& w) {
  if (!w.inStretches) return stretchJson(w.stretches.front());
  return "{\"kind\":4,\"stretches\":" + list(w.stretches, stretchJson) + "}";
}

Channel& opened(const RunFile& f, const std::string& path) {
  openChannel(f.unit, path, f.kind, FileUse::Any);
  rewindChannel(f.unit);
  return channel(f.unit, f.kind);
}

// The set-up's reading, in the order of setUpRun and of the run's start,
// which reads record 12 once the set-up is done.
std::string inputs(int argc, char** argv) {
  std::string out = "{";
  SolverState s;
  try {
    Channel& control = opened(kControlFile, argv[2]);
    readControlRecords(control, s);
    readGrid(opened(kGridFile, argv[3]), s);
    refuseUnusableControl(control.name(), s);
    if (argc > 4) readWalls(opened(kWallsFile, argv[4]), s);
    std::string unsteadyFile;
    if (s.unsteady) readEditedText(control, 20, unsteadyFile, 12, "unsteadyFileName");
    const auto nodeLines = [](const std::vector<float>& v, int n) {
      return list(std::vector<float>(v.begin() + 1, v.begin() + 1 + n), bits);
    };
    out += "\"control\":" + controlJson(s, unsteadyFile);
    out += ",\"grid\":{\"ni\":" + integer(s.ni) + ",\"nj\":" + integer(s.nj) +
           ",\"x\":" + nodeLines(s.x, s.ni) + ",\"y\":" + nodeLines(s.y, s.nj) + "}";
    if (s.hasWallFile) {
      out += ",\"walls\":{\"south\":" + wallJson(s.southWall) +
             ",\"north\":" + wallJson(s.northWall) + "}";
    }
  } catch (const RunTimeError& e) {
    out += "\"error\":" + quoted(e.number);
  } catch (const Refusal& r) {
    out += "\"refused\":" + quoted(r.what());
  }
  closeAllChannelsQuietly();
  return out + "}";
}

// The fuzz target's statements: the target arrays stay from one statement
// to the next, so that a null value keeps what an earlier one read.
std::string statements(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.empty()) return "{\"statements\":[]}";
  MemoryRecordSource in(data.substr(1), "FUZZ");
  std::vector<int> ints(8, 0);
  std::vector<float> reals(8, 0.0f);
  bool flags[8] = {};
  std::string text;
  std::vector<std::string> done;
  std::string error;
  for (const char* kinds : fuzzing::statementLists(static_cast<unsigned char>(data[0]))) {
    std::string values;
    try {
      if (kinds[0] == 'e') {
        readEditedText(in, 20, text);
        values = "[" + hex(text) + "]";
      } else {
        std::vector<InTarget> targets;
        for (std::size_t k = 0; kinds[k] != '\0'; ++k) {
          if (kinds[k] == 'i') targets.push_back(target(ints[k]));
          if (kinds[k] == 'r') targets.push_back(target(reals[k]));
          if (kinds[k] == 'f') targets.push_back(target(flags[k]));
        }
        readFreeFormat(in, targets);
        std::vector<std::string> shown;
        for (std::size_t k = 0; kinds[k] != '\0'; ++k) {
          if (kinds[k] == 'i') shown.push_back(integer(ints[k]));
          if (kinds[k] == 'r') shown.push_back(bits(reals[k]));
          if (kinds[k] == 'f') shown.push_back(flag(flags[k]));
        }
        values = list(shown, [](const std::string& t) { return t; });
      }
    } catch (const RunTimeError& e) {
      done.push_back("{\"kinds\":\"" + std::string(kinds) + "\"}");
      error = "\"error\":" + quoted(e.number);
      break;
    } catch (const Refusal& r) {
      done.push_back("{\"kinds\":\"" + std::string(kinds) + "\"}");
      error = "\"refused\":" + quoted(r.what());
      break;
    }
    done.push_back("{\"kinds\":\"" + std::string(kinds) + "\",\"values\":" + values + "}");
  }
  std::string out = "{\"statements\":" + list(done, [](const std::string& t) { return t; });
  if (!error.empty()) out += "," + error;
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "statements" && argc == 3) {
    std::puts(statements(argv[2]).c_str());
    return 0;
  }
  if (mode == "inputs" && (argc == 4 || argc == 5)) {
    std::puts(inputs(argc, argv).c_str());
    return 0;
  }
  std::fputs("usage: input_files_json statements FILE | inputs CONTROL GRID [WALLS]\n", stderr);
  return 2;
}
