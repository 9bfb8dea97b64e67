// The file channels of a run: which unit carries which file, under which
// name and as which kind of records. Every part of the program that reaches
// a run's file goes through this table, so a unit number is written once.
#pragma once

#include <string_view>

#include "records/channels.h"

namespace ductflow {

struct RunFile {
  int unit;
  std::string_view name;  // empty: the name is read from the control file
  RecordKind kind;
  FileUse use = FileUse::Any;
};

// The restart record and the plot file are replaced whole, so that a run
// that ends early leaves the previous ones as they were; the plot file,
// rewritten at every time step, without waiting for the disk each time.
inline constexpr RunFile kGridFile{1, "GRID.INP", RecordKind::Text, FileUse::Read};
inline constexpr RunFile kListingFile{2, "OUTC.TXT", RecordKind::Text, FileUse::Written};
inline constexpr RunFile kRestartFile{3, "OUTRESC.TXT", RecordKind::Binary, FileUse::ReplacedWhole};
inline constexpr RunFile kUnsteadyFile{4, "", RecordKind::Binary, FileUse::Written};
inline constexpr RunFile kControlFile{5, "DCPIPEC", RecordKind::Text, FileUse::Read};
inline constexpr RunFile kPlotFile{8, "OUTPUTC.PLT", RecordKind::Text, FileUse::ReplacedWholeOften};
inline constexpr RunFile kWallsFile{9, "WALLS.INP", RecordKind::Text, FileUse::Read};  // optional
inline constexpr RunFile kBlocksFile{10, "BLOCKS.INP", RecordKind::Text,
                                     FileUse::Read};  // optional

// Opens the file's channel under its own name (a second opening changes
// nothing, see openChannel).
inline void openChannel(const RunFile& f) { openChannel(f.unit, f.name, f.kind, f.use); }

inline Channel& channel(const RunFile& f) { return channel(f.unit, f.kind, f.use); }

inline void rewindChannel(const RunFile& f) { rewindChannel(f.unit); }

}  // namespace ductflow
