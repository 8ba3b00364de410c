// What the application's benchmark programs share: five repetitions reported
// with their minimum, and a main that runs them inside a QApplication (the
// offscreen platform unless one is set).
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <vector>

namespace tt {

inline double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Five repetitions in `unit`, aggregates only, with the minimum.
inline benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* b, benchmark::TimeUnit unit) {
  return b->Unit(unit)->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", min_of);
}

inline int run_app_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tt
