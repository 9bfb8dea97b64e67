// Cost of the records written most often: the residual line of every outer
// iteration and the six-real node record of the plot file.
#include <benchmark/benchmark.h>

#include <string_view>

#include "records/text_output.h"

namespace {

class NullSink final : public ductflow::RecordSink {
 public:
  void writeRecord(std::string_view rec) override { bytes += rec.size(); }
  std::size_t bytes = 0;
};

void BM_ResidualLine(benchmark::State& state) {
  NullSink sink;
  int iter = 0;
  for (auto _ : state) {
    ductflow::writeEdited(
        sink, "(1X,I4,2X,1P,4E12.4,5X,1P,4E12.4)",
        {++iter, 1.2345E-2f, 3.5E-4f, -2.0E-6f, 0.0f, 1.0f, -0.03125f, 101325.0f, 300.0f});
  }
  benchmark::DoNotOptimize(sink.bytes);
}
BENCHMARK(BM_ResidualLine);

void BM_PlotNodeRecord(benchmark::State& state) {
  NullSink sink;
  for (auto _ : state) {
    ductflow::writeFreeFormat(sink, {0.0125f, 1.0E-3f, 1.4999999f, -2.5E-7f, 101325.0f, 1.0E-30f});
  }
  benchmark::DoNotOptimize(sink.bytes);
}
BENCHMARK(BM_PlotNodeRecord);

}  // namespace
