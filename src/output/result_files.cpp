#include "output/result_files.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "records/binary_records.h"
#include "records/interrupts.h"
#include "records/run_channels.h"
#include "records/run_error.h"
#include "records/text_output.h"

namespace ductflow {

namespace {

std::size_t at(int index) { return static_cast<std::size_t>(index); }

// Items 1 to 17: the leading integers and time, the grid lines and node
// coordinates repeated over the nodes, the face fluxes and the fields.
void putResultItems(BinaryRecordWriter& w, const SolverState& s) {
  w.putInt(s.timeStep);
  w.putReal(s.time);
  w.putInt(s.ni);
  w.putInt(s.nj);
  w.putInt(s.iEnd);
  w.putInt(s.jEnd);
  w.putInt(s.nodeCount);

  // x(i) nj times in a row for each i; the list y(1)..y(nj) ni times.
  for (int i = 1; i <= s.ni; ++i)
    for (int j = 1; j <= s.nj; ++j) w.putReal(s.x[at(i)]);
  for (int i = 1; i <= s.ni; ++i)
    for (int j = 1; j <= s.nj; ++j) w.putReal(s.y[at(j)]);
  for (int i = 1; i <= s.ni; ++i)
    for (int j = 1; j <= s.nj; ++j) w.putReal(s.xNode[at(i)]);
  for (int i = 1; i <= s.ni; ++i)
    for (int j = 1; j <= s.nj; ++j) w.putReal(s.yNode[at(j)]);

  const auto n = at(s.nodeCount);
  for (const Field* f : {&s.massFluxE, &s.massFluxN, &s.u, &s.v, &s.p, &s.t})
    w.putReals(f->data() + 1, n);
}

}  // namespace

void writePlotBlock(const SolverState& s) {
  openChannel(kPlotFile);
  rewindChannel(kPlotFile);
  Channel& plot = channel(kPlotFile);
  writePlotBlock(plot, s);
  plot.complete();
}

void writePlotBlock(RecordSink& out, const SolverState& s) {
  writeFreeFormat(out, {"VARIABLES=X,Y,U,V,P,T"});
  writeFreeFormat(out, {"ZONE I=", s.ni, "J=", s.nj, "F=POINT"});
  for (int j = 1; j <= s.nj; ++j) {
    for (int i = 1; i <= s.ni; ++i) {
      const auto ij = at(s.node(i, j));
      writeFreeFormat(out, {s.xNode[at(i)], s.yNode[at(j)], s.u[ij], s.v[ij], s.p[ij], s.t[ij]});
    }
  }
}

void saveRestart(Channel& ch, const SolverState& s) {
  BinaryRecordWriter w(ch);
  putResultItems(w, s);
  stopHereForTest("restart");
  const auto n = at(s.nodeCount);
  for (const Field* f : {&s.uOld, &s.vOld, &s.tOld}) w.putReals(f->data() + 1, n);
  w.end();
}

void appendUnsteadyRecord(Channel& ch, const SolverState& s) {
  BinaryRecordWriter w(ch);
  putResultItems(w, s);
  w.end();
}

void skipUnsteadyRecords(Channel& ch, int firstStep) {
  while (!atEndOfRecords(ch)) {
    BinaryRecordReader rd(ch);
    const int step = rd.getInt();
    rd.end();
    if (step >= firstStep) {
      throw Refusal(ch.name() + ": holds a record of time step " + std::to_string(step) +
                    ", which this run, continuing from step " + std::to_string(firstStep - 1) +
                    ", would write again: appending to it would repeat records");
    }
  }
  // A failed write later cuts the file back to here, the records kept.
  ch.markRecordEnd();
}

void loadRestart(Channel& ch, SolverState& s) {
  BinaryRecordReader rd(ch);
  const int timeStep = rd.getInt();
  const float time = rd.getReal();
  const int ni = rd.getInt();
  const int nj = rd.getInt();
  const int iEnd = rd.getInt();
  const int jEnd = rd.getInt();
  const int nodeCount = rd.getInt();

  // The node arrays are laid out for the grid file's ni x nj; a record for
  // another grid, or one whose derived sizes disagree with its ni and nj,
  // would put the fields out of place or beyond the arrays.
  const std::string& file = ch.name();
  if (ni != s.ni || nj != s.nj) {
    throw Refusal(file + ": restart record is for a " + std::to_string(ni) + " x " +
                  std::to_string(nj) + " grid, the grid file has " + std::to_string(s.ni) + " x " +
                  std::to_string(s.nj) + " nodes");
  }
  if (iEnd != ni - 1 || jEnd != nj - 1 || nodeCount != ni * nj) {
    throw Refusal(file + ": restart record for a " + std::to_string(ni) + " x " +
                  std::to_string(nj) + " grid gives iEnd = " + std::to_string(iEnd) + ", jEnd = " +
                  std::to_string(jEnd) + ", nodeCount = " + std::to_string(nodeCount));
  }

  // The run continues with step timeStep + 1, which must be a 4-byte integer.
  if (timeStep == std::numeric_limits<std::int32_t>::max()) {
    throw Refusal(file + ": restart record at time step " + std::to_string(timeStep) +
                  " cannot be continued: no later step number exists");
  }

  s.timeStep = timeStep;
  s.time = time;
  s.ni = ni;
  s.nj = nj;
  s.iEnd = iEnd;
  s.jEnd = jEnd;
  s.nodeCount = nodeCount;

  // Repeated copies land in the same element: the last one stays.
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) s.x[at(i)] = rd.getReal();
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) s.y[at(j)] = rd.getReal();
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) s.xNode[at(i)] = rd.getReal();
  for (int i = 1; i <= ni; ++i)
    for (int j = 1; j <= nj; ++j) s.yNode[at(j)] = rd.getReal();

  const auto n = at(nodeCount);
  for (Field* f : {&s.massFluxE, &s.massFluxN, &s.u, &s.v, &s.p, &s.t, &s.uOld, &s.vOld, &s.tOld})
    rd.getReals(f->data() + 1, n);
  rd.end();
}

}  // namespace ductflow
