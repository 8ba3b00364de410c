// Filling the three library trees (every entry, the entries not accepted, the
// failed ones) for large libraries: classes of four images under folders deep
// enough for the class names to be shortened, one entry in ten with a
// warning and one in twenty failed.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstring>
#include <string>

#include "app/QTreeCtrl.h"
#include "tarvex/tarvex.h"

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_app_trees";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

struct BigLibrary {
  iris_lib lib;
  explicit BigLibrary(int n) {
    memset(&lib, 0, sizeof lib);
    const std::u16string title = u"/data/libraries/big.ilb";
    std::copy(title.begin(), title.end(), lib.path);
    for (int i = 0; i < n; ++i) {
      const std::string p =
          "/data/iris/collection/eye_" + std::to_string(i / 4) + "/L/img_" + std::to_string(i % 4) + ".bmp";
      lib_add_entry(&lib, std::u16string(p.begin(), p.end()).c_str(), i % 4, i / 4);
      lib.entries[i].status = i % 20 == 7 ? YQP_ENTRY_FAILED : i % 10 == 3 ? YQP_ENTRY_WARNING : YQP_ENTRY_OK;
    }
  }
  ~BigLibrary() { lib_free(&lib); }
};

void BM_FillThreeTrees(benchmark::State& state) {
  app();
  BigLibrary big(int(state.range(0)));
  QTreeCtrl library, warning, failed;
  for (QTreeCtrl* t : {&library, &warning, &failed}) t->m_pLib = &big.lib;
  for (auto _ : state) {
    library.BuildTree(0xFFFF);
    warning.BuildTree(2);
    failed.BuildTree(-1);
    benchmark::DoNotOptimize(library.topLevelItemCount());
  }
  state.counters["entries"] = double(state.range(0));
}
BENCHMARK(BM_FillThreeTrees)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
