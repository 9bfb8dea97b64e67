/*
 * Finds the case folder's settings file, reads it under a size limit, parses it with toml++ and
 * turns its keys into a SettingsFile. readSettingsFile does the file handling and passes the text
 * to parseSettingsFile, which walks the tables and hands each value to a Reader for checking. The
 * Reader carries the file name and the current table, so readingTable has to be called before the
 * keys of a table are read. A fault at any stage is thrown as a Refusal, so a caller gets a fully
 * checked result or none.
 */
#include "driver/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "parallel/grid_threads.h"
#include "records/run_error.h"
#include "records/termination.h"

// The library is used as headers alone, without exceptions: its errors come
// back as values, and nothing of it is needed at run time.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace ductflow {

namespace {

// A settings file holds a few lines; anything this large is not one.
constexpr std::size_t kMostBytes = 64 * 1024;

// Used only in the refusal of an unknown key. The branches in parseSettingsFile decide what is
// accepted, so a new key has to be added in both places.
constexpr const char* kKeys =
    "pressure_solver, pressure_coupling, pseudo_time_step, threads, append_results, stop, "
    "tolerance, on_stall";

// Checks single values and words the refusals. Each check returns the converted value or throws;
// the refusing methods are [[noreturn]], which lets a check end in a refusal without a return
// after it.
class Reader {
 public:
  explicit Reader(std::string_view name) : name_(name) {}

  [[noreturn]] void refuse(int line, const std::string& what) const {
    throw Refusal(name_ + ": line " + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void refuseValue(const toml::node& node, std::string_view key,
                                const std::string& rule) const {
    refuse(lineOf(node),
           table_ + "." + std::string(key) + ": must be " + rule + " (is " + shown(node) + ")");
  }

  // The table whose keys are being read, for the refusals.
  void readingTable(std::string_view table) { table_ = table; }

  static int lineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

  // The value as the file writes it, for the refusal.
  static std::string shown(const toml::node& node) {
    if (const auto* s = node.as_string()) return "\"" + s->get() + "\"";
    if (const auto* i = node.as_integer()) return std::to_string(i->get());
    if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
    if (const auto* f = node.as_floating_point()) {
      char text[40];
      std::snprintf(text, sizeof text, "%g", f->get());
      return text;
    }
    if (node.is_table()) return "a table";
    if (node.is_array()) return "an array";
    // Strings, numbers, booleans, tables and arrays are dealt with above, which leaves TOML's
    // date, time and date-time types.
    return "a date or time";
  }

  // Returns false for `usual` and true for `chosen`, so the order of the two arguments fixes the
  // meaning of the stored flag. The comparison is exact, letter case included.
  bool choice(const toml::node& node, std::string_view key, const char* usual,
              const char* chosen) const {
    const auto* s = node.as_string();
    const std::string rule = std::string("\"") + usual + "\" or \"" + chosen + "\"";
    if (s == nullptr) refuseValue(node, key, rule);
    if (s->get() == usual) return false;
    if (s->get() == chosen) return true;
    refuseValue(node, key, rule);
  }

  // A number, integer or float, refused as `rule` says if it is neither.
  double number(const toml::node& node, std::string_view key, const std::string& rule) const {
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    if (const auto* f = node.as_floating_point()) return f->get();
    refuseValue(node, key, rule);
  }

  float pseudoStep(const toml::node& node, std::string_view key) const {
    const std::string rule = "\"auto\", 0 (off) or a positive number within single precision";
    // Any string but "auto" falls through to number(), which refuses it as neither integer nor
    // float.
    if (const auto* s = node.as_string()) {
      if (s->get() == "auto") return kAutoPseudoStep;
    }
    const double value = number(node, key, rule);
    // A positive value that single precision would make 0 would turn the
    // step off unasked.
    const bool representable = value == 0.0 || (value >= std::numeric_limits<float>::min() &&
                                                value <= std::numeric_limits<float>::max());
    // NaN and infinity are refused here, as are 1e-40 and 1e39. Negative numbers are refused too,
    // so kAutoPseudoStep, itself negative, can only come from "auto".
    if (!std::isfinite(value) || value < 0.0 || !representable) refuseValue(node, key, rule);
    return static_cast<float>(value);
  }

  int threads(const toml::node& node, std::string_view key) const {
    const std::string rule =
        "\"auto\" or a whole number from 1 to " + std::to_string(parallel::kMaxThreads);
    if (const auto* s = node.as_string()) {
      // 0 stands for "auto" in the result. A written 0 is refused below, so the two cannot be
      // confused.
      if (s->get() == "auto") return 0;
    } else if (const auto* i = node.as_integer()) {
      // The range is tested on the 64-bit integer before the cast; 4294967297 is therefore refused
      // instead of being narrowed to some small count.
      if (i->get() >= 1 && i->get() <= parallel::kMaxThreads) return static_cast<int>(i->get());
    }
    // Reached by other strings, by integers out of range and by floats, so 4.0 is refused even
    // though it is whole.
    refuseValue(node, key, rule);
  }

  // A tolerance of the scaled rule: "auto", or a fraction of the case's
  // flows, above 0 and at most 1, within single precision.
  double tolerance(const toml::node& node, std::string_view key) const {
    const std::string rule = "\"auto\" or a number above 0 and at most 1";
    if (const auto* s = node.as_string()) {
      if (s->get() == "auto") return kAutoTolerance;
    }
    const double value = number(node, key, rule);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. The lower bound also keeps out 0 and the negative numbers, kAutoTolerance among them.
    if (!(value >= std::numeric_limits<float>::min() && value <= 1.0)) refuseValue(node, key, rule);
    return value;
  }

  bool flag(const toml::node& node, std::string_view key) const {
    // No conversion is made: 1 and "true" are refused.
    const auto* b = node.as_boolean();
    if (b == nullptr) refuseValue(node, key, "true or false");
    return b->get();
  }

 private:
  std::string name_;
  std::string table_ = "numerics";
};

// The keys of [inlet].
void readInlet(Reader& reader, const toml::table& inlet, SettingsFile& file) {
  reader.readingTable("inlet");
  for (auto&& [key, node] : inlet) {
    const std::string_view k = key.str();
    if (k == "profile") {
      file.developedInlet = {
          {reader.choice(node, k, "uniform", "developed"), Reader::lineOf(node)}};
    } else {
      // An unknown key is reported at the line of the key itself, whereas a bad value is reported
      // at the line of the value.
      reader.refuse(static_cast<int>(key.source().begin.line),
                    "unknown key inlet." + std::string(k) + " (profile)");
    }
  }
}

}  // namespace

SettingsFile parseSettingsFile(std::string_view name, std::string_view text) {
  Reader reader(name);
  // Declared outside the block so that the result outlives `held`, whose scope covers the parse
  // alone.
  toml::parse_result parsed;
  {
    // A number beyond double's range is an error of the file, not an
    // overflow of the run.
    const FpTrapsHeld held;
    parsed = toml::parse(text, name);
  }
  // Without exceptions a failed parse shows only here, and the table may be used only after this
  // test. TOML forbids a key given twice, so that ends here too and no setting below is assigned
  // twice.
  if (!parsed) {
    const auto& e = parsed.error();
    reader.refuse(static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  SettingsFile file;
  // toml++ keeps a table sorted by key, so of several bad entries the one refused is the first in
  // that order, not necessarily the first in the file.
  for (auto&& [tableKey, tableNode] : parsed.table()) {
    const int tableLine = static_cast<int>(tableKey.source().begin.line);
    if (tableKey.str() == "inlet") {
      const toml::table* inlet = tableNode.as_table();
      if (inlet == nullptr) reader.refuse(tableLine, "inlet must be a table");
      readInlet(reader, *inlet, file);
      continue;
    }
    // A key written above any table header, such as a bare threads = 4, is an entry of the root
    // table and is refused here.
    if (tableKey.str() != "numerics") {
      reader.refuse(tableLine, "unknown table or key " + std::string(tableKey.str()) +
                                   " (the settings lie in the tables [numerics] and [inlet])");
    }
    const toml::table* numerics = tableNode.as_table();
    if (numerics == nullptr) reader.refuse(tableLine, "numerics must be a table");
    // Set again because readInlet may have left "inlet" as the table named in refusals.
    reader.readingTable("numerics");
    for (auto&& [key, node] : *numerics) {
      const std::string_view k = key.str();
      const int line = Reader::lineOf(node);
      if (k == "pressure_solver") {
        // The inner braces build the FileValue from value and line, the outer ones fill the
        // optional.
        file.multigrid = {{reader.choice(node, k, "sip", "multigrid"), line}};
      } else if (k == "pressure_coupling") {
        file.simplec = {{reader.choice(node, k, "simple", "simplec"), line}};
      } else if (k == "pseudo_time_step") {
        file.pseudoStep = {{reader.pseudoStep(node, k), line}};
      } else if (k == "threads") {
        file.threads = {{reader.threads(node, k), line}};
      } else if (k == "append_results") {
        file.appendResults = {{reader.flag(node, k), line}};
      } else if (k == "stop") {
        const bool scaled = reader.choice(node, k, "specified", "scaled");
        file.stop = {{scaled ? StopRule::Scaled : StopRule::Specified, line}};
      } else if (k == "tolerance") {
        file.tolerance = {{reader.tolerance(node, k), line}};
      } else if (k == "on_stall") {
        const bool stop = reader.choice(node, k, "continue", "stop");
        // The file can ask only for Stop or Continue; StallAction::Ignore has no spelling here.
        file.onStall = {{stop ? StallAction::Stop : StallAction::Continue, line}};
      } else {
        reader.refuse(static_cast<int>(key.source().begin.line),
                      "unknown key numerics." + std::string(k) + " (" + kKeys + ")");
      }
    }
  }
  return file;
}

std::optional<SettingsFile> readSettingsFile() {
  const std::string name(kSettingsFileName);
  // Opened without blocking, so that a FIFO put in its place cannot hold
  // the run; only a regular file is read.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since the lstat below may overwrite errno.
    const int err = errno;
    struct stat st;
    // open follows a link while lstat looks at the link itself. If lstat fails as well, the name
    // is taken as absent, which is the one case that returns empty; if it succeeds, the name is a
    // link whose target is missing.
    if (err == ENOENT && ::lstat(name.c_str(), &st) != 0) return std::nullopt;
    if (err == ENOENT) throw Refusal(name + ": a link to a file that does not exist");
    throw Refusal(name + ": cannot be opened (" + std::strerror(err) + ")");
  }
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Asks about the open descriptor, not the name, so the checks hold for the very file that is
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0)
    throw Refusal(name + ": cannot be read (" + std::strerror(errno) + ")");
  // Opening a folder read-only succeeds, so it has to be caught here and not at the open.
  if (S_ISDIR(st.st_mode)) throw Refusal(name + ": is a folder, not a settings file");
  if (!S_ISREG(st.st_mode)) throw Refusal(name + ": is not a regular file");
  if (static_cast<std::size_t>(st.st_size) > kMostBytes) {
    throw Refusal(name + ": larger than " + std::to_string(kMostBytes / 1024) +
                  " kB, not a settings file");
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal before it got any data is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Refusal(name + ": cannot be read (" + std::strerror(errno) + ")");
    // End of file. An empty file leaves `text` empty and yields a SettingsFile with no key set,
    // which is distinct from the empty optional for no file.
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
    // Checked again while reading because the file may have grown since fstat; `text` passes the
    // limit by at most one buffer before the refusal.
    if (text.size() > kMostBytes) {
      throw Refusal(name + ": larger than " + std::to_string(kMostBytes / 1024) +
                    " kB, not a settings file");
    }
  }
  return parseSettingsFile(name, text);
}

}  // namespace ductflow
