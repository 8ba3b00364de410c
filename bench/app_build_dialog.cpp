// What the build dialog costs a build: a library of synthetic eye images built
// by the three engine phases alone (log lines to the file) against the same
// build through the dialog offscreen (every line also to the list, every
// entry a progress message, both sent synchronously by the worker thread).
// TARVEX_BENCH_IMAGES sets the number of images (default 1,000: 100 eyes x 10).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/DlgBuild.h"
#include "tarvex/tarvex.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

struct Library {
  tt::TempDir dir;
  control_params params;
  hfv desc;
  iris_lib lib;
  Library() {
    const char* env = std::getenv("TARVEX_BENCH_IMAGES");
    const int images = env ? std::atoi(env) : 1000;
    const int per_eye = 10, eyes = std::max(1, images / per_eye);
    tt::write_eye_tree(dir.file("eyes"), eyes, per_eye);
    tt::open_test_log("bench_build");
    param_read(nullptr, &params);
    hfv_init(&desc, 48, 512, 6);
    memset(&lib, 0, sizeof lib);
    lib_create(&params, &lib, tt::u16(dir.file("eyes")).c_str(), &desc, YQP_LIB_FOLDER);
  }
  ~Library() {
    lib_free(&lib);
    hfv_free(&desc);
    CloseLog();
  }
};

Library& library() {
  static Library* l = new Library;
  return *l;
}

QApplication& app() {
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *a;
}

void BM_EnginePhases(benchmark::State& state) {
  iris_lib& lib = library().lib;
  g_logMode = YQP_LOG_FILE;
  for (auto _ : state) {
    lib_locate_all(&lib);
    lib_code_all(&lib);
    lib_compare_all(&lib, &g_stats, nullptr);
  }
  state.counters["images"] = lib.nEntry;
  state.counters["located"] = lib.located;
}

void BM_BuildDialog(benchmark::State& state) {
  app();
  iris_lib& lib = library().lib;
  g_logMode = YQP_LOG_WINDOW;
  int lines = 0;
  for (auto _ : state) {
    CDlgBuild dlg(&lib);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
      if (dlg.m_feedback.running == 0 && dlg.m_btnOK.isEnabled()) dlg.m_btnOK.click();
    });
    poll.start(5);
    dlg.DoModal();
    lines = dlg.m_listInfo.GetCount();
  }
  g_logMode = YQP_LOG_FILE;
  state.counters["images"] = lib.nEntry;
  state.counters["list_lines"] = lines;
}

}  // namespace

BENCHMARK(BM_EnginePhases)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BuildDialog)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK_MAIN();
