// The phases on several threads give what one thread gives: entries, codes,
// histograms, statistics, saved files, log lines and window messages in the
// same order, all sent from the calling thread; a stop leaves the state of
// one thread stopping at the same entry.
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core.h"
#include "engine/feedback.h"
#include "engine/library/build.h"
#include "engine/locate.h"
#include "engine/log.h"
#include "engine/pool.h"
#include "tarvex/tarvex.h"
#include "tests/support/coded_library.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"

namespace {

// Sets the thread count for a scope.
struct Threads {
  explicit Threads(int n) { lib_set_threads(n); }
  ~Threads() { lib_set_threads(0); }
};

// Log text with the clock readings taken out: "time=" fields and the
// edge-stage seconds that end each localisation row.
std::string mask(const std::string& line) {
  static const std::regex time_field("time=[^,]*");
  static const std::regex locate_row("^(\\d+ .*\\t .*\\s)\\S+\\s*$");
  return std::regex_replace(std::regex_replace(line, time_field, "time=#"), locate_row, "$1#");
}

std::string bytes_of(const void* p, size_t n) {
  return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

// Where two records of the same kind first differ, or "" when they do not.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (a[i].size() < 300 && b[i].size() < 300)
      return "item " + std::to_string(i) + ": \"" + a[i] + "\" vs \"" + b[i] + "\"";
    size_t at = 0;
    while (at < a[i].size() && at < b[i].size() && a[i][at] == b[i][at]) ++at;
    return "item " + std::to_string(i) + " (" + a[i].substr(0, a[i].find('=')) + "): byte " + std::to_string(at);
  }
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  return "";
}

// What a run leaves behind, everything a user or a saved file can see.
struct Outcome {
  std::vector<std::string> fields;  // named byte strings of the library and results
  std::vector<std::string> log;
  std::vector<std::string> messages;  // "P <value>" and "T <text>", in order
  bool sent_from_caller = true;

  void add(const std::string& name, const void* p, size_t n) { fields.push_back(name + "=" + bytes_of(p, n)); }
  void add_library(const iris_lib& lib, bool coded = true) {
    add("entries", lib.entries, sizeof(iris_entry) * size_t(lib.nEntry));
    add("located", &lib.located, sizeof lib.located);
    add("rate", &lib.recognition_rate, sizeof lib.recognition_rate);
    add("inter", lib.inter_hist, sizeof(float) * size_t(lib.bins + 1));
    add("intra", lib.intra_hist, sizeof(float) * size_t(lib.bins + 1));
    if (coded && lib.features && lib.hfv)
      add("features", lib.features, size_t(lib.nEntry) * size_t(lib.hfv->V_len) * size_t(lib.hfv->elem_size));
  }
  void add_stats(const eval_stats& st) {
    eval_stats copy = st;
    copy.compare_seconds = 0;  // a clock reading
    copy.lib = nullptr;
    add("stats", &copy, sizeof copy);
  }
};

std::string describe(const Outcome& a, const Outcome& b) {
  std::string d = first_difference(a.fields, b.fields);
  if (d.empty()) d = first_difference(a.log, b.log);
  if (d.empty()) d = first_difference(a.messages, b.messages);
  return d;
}

// A feedback record whose window records everything; it can raise the cancel
// flag with one progress value. Log lines go to the window as in a build.
struct Channel : tt::FeedbackChannel {
  std::string log;
  explicit Channel(const std::string& name, int at = -1) : tt::FeedbackChannel(at, false) {
    log = tt::open_test_log(name);
    g_logMode = YQP_LOG_WINDOW;
    publish();
  }
  ~Channel() {
    withdraw();
    CloseLog();
  }
  void finish(Outcome& out) {
    withdraw();
    CloseLog();
    for (const std::string& line : tt::log_lines(log))
      if (line.rfind("file close: ", 0) != 0) out.log.push_back(mask(line));
    for (const auto& m : win.messages()) {
      if (m.msg == WM_WORKER_PROGRESS) out.messages.push_back("P " + std::to_string(m.wp));
      if (m.msg == WM_WORKER_TEXT) out.messages.push_back("T " + mask(tt::u8(m.text)));
    }
    for (const std::thread::id& id : win.senders()) out.sent_from_caller &= id == std::this_thread::get_id();
  }
};

TEST(ThreadSetting, DefaultsToTheProcessorsThisProcessMayUse) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(lib_set_threads(0), CPU_COUNT(&set));
  EXPECT_EQ(lib_threads(), CPU_COUNT(&set));
  EXPECT_EQ(lib_set_threads(3), 3);
  EXPECT_EQ(lib_threads(), 3);
  EXPECT_EQ(lib_set_threads(100000), 256);
  EXPECT_EQ(lib_set_threads(-4), CPU_COUNT(&set));
}

// ---------------------------------------------------------------------------
// The ordered pool: entries committed in order with their deferred lines, a
// stop honoured before the entry it precedes, and no window message from a
// pool thread.
// ---------------------------------------------------------------------------
TEST(Pool, CommitsInOrderWithEachEntrysLinesAndStopsBeforeTheEntryAsked) {
  tt::TempDir dir;
  for (int stop_before : {0, 1, 37, 200}) {
    Channel ch("pool");
    std::vector<int> committed;
    std::atomic<int> late{0};  // entries started after the stop was raised
    const int32_t n = 200;
    const int32_t taken = pool_ordered(
        4, n,
        [&](int32_t, int32_t i) {
          // Later entries finish first now and then.
          std::this_thread::sleep_for(std::chrono::microseconds((n - i) % 7 * 30));
          LogPrint(u"line %d of %d", 1, i);
          LogPrint(u"line %d of %d", 2, i);
          feedback_send(u"never", &ch.fb, 1000 + i);  // a pool thread sends nothing
          if (ch.fb.cancel == 1) ++late;
        },
        [&] { return ch.fb.cancel == 1; },
        [&](int32_t i, deferred_output& out) {
          if (i + 1 == stop_before) ch.fb.cancel = 1;
          if (i == stop_before && stop_before == 0) return false;
          committed.push_back(i);
          output_replay(&out);
          feedback_send(nullptr, &ch.fb, i);
          return true;
        });
    Outcome out;
    ch.finish(out);
    const int expected = stop_before == 200 ? n : stop_before;
    EXPECT_EQ(taken, expected) << stop_before;
    ASSERT_EQ(int(committed.size()), expected);
    std::vector<std::string> lines;
    for (int i = 0; i < expected; ++i) {
      EXPECT_EQ(committed[size_t(i)], i);
      lines.push_back("line 1 of " + std::to_string(i));
      lines.push_back("line 2 of " + std::to_string(i));
    }
    EXPECT_EQ(first_difference(out.log, lines), "") << stop_before;
    EXPECT_TRUE(out.sent_from_caller);
    for (const std::string& m : out.messages) EXPECT_NE(m, "T never");
    // Every thread ends within the entry it holds: at most the one it took
    // as the stop came.
    EXPECT_LE(late.load(), 4) << stop_before;
  }
}

// ---------------------------------------------------------------------------
// Phase 3 and identification on hand-coded libraries of random codes.
// ---------------------------------------------------------------------------
struct LibraryShape {
  const char* name;
  int n;
  int class_sizes;    // 0: one class; k: classes of 1, 2, .. k entries in turn
  int uncoded_every;  // every k-th entry is not coded (0: none)
  int distinct;       // codes drawn from this many random codes (0: all different)
  int shift_deg;
};

std::vector<tt::coded_entry> shape_entries(const LibraryShape& s) {
  std::vector<tt::coded_entry> e;
  int cls = 0, in_class = 0, size = 1;
  for (int i = 0; i < s.n; ++i) {
    int status = YQP_ENTRY_OK;
    if (s.uncoded_every > 0 && i % s.uncoded_every == s.uncoded_every - 1)
      status = i % 2 ? YQP_ENTRY_WARNING : YQP_ENTRY_FAILED;
    e.push_back({cls, status});
    if (s.class_sizes > 0 && ++in_class == size) {
      ++cls;
      in_class = 0;
      size = size % s.class_sizes + 1;
    }
  }
  return e;
}

void fill_codes(tt::CodedLibrary& l, const LibraryShape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  const int V = l.desc.V_len;
  std::vector<std::vector<unsigned char>> pool(size_t(s.distinct));
  for (auto& c : pool) {
    c.resize(size_t(V));
    for (auto& b : c) b = static_cast<unsigned char>(rng());
  }
  for (int i = 0; i < l.lib.nEntry; ++i)
    for (int b = 0; b < V; ++b)
      l.code(i)[b] = s.distinct > 0 ? pool[size_t(i) % pool.size()][size_t(b)] : static_cast<unsigned char>(rng());
}

Outcome compare_run(const LibraryShape& shape, int threads, int cancel_at, uint32_t seed = 7) {
  Threads t(threads);
  tt::CodedLibrary l(shape_entries(shape), shape.shift_deg);
  fill_codes(l, shape, seed);
  Outcome out;
  Channel ch("compare", cancel_at);
  eval_stats st;
  std::vector<double> buffer(4 * size_t(shape.n));
  EXPECT_EQ(lib_compare_all(&l.lib, &st, buffer.data()), 0);
  ch.finish(out);
  out.add_library(l.lib);
  out.add_stats(st);
  out.add("buffer", buffer.data(), sizeof(double) * buffer.size());
  // A stop before the first entry leaves the copy buffer as allocated, unset.
  if (cancel_at != 0)
    out.add("copies", l.desc.data, size_t(2 * shift_steps(l.desc.shift_deg) + 1) * size_t(l.desc.V_len));
  return out;
}

const LibraryShape kCompareShapes[] = {
    {"pair", 2, 1, 0, 0, 6},
    {"one_class", 40, 0, 0, 0, 6},
    {"classes_up_to_6_with_uncoded", 700, 6, 7, 0, 6},
    {"few_distinct_codes_give_ties", 300, 4, 0, 5, 6},
    {"no_rotation", 150, 3, 5, 0, 0},
};

struct CompareCase {
  LibraryShape shape;
  int threads;
};

std::vector<CompareCase> compare_cases() {
  std::vector<CompareCase> v;
  for (const LibraryShape& s : kCompareShapes)
    for (int t : {2, 3, 8}) v.push_back({s, t});
  return v;
}

std::string compare_name(const ::testing::TestParamInfo<CompareCase>& info) {
  return std::string(info.param.shape.name) + "_" + std::to_string(info.param.threads) + "_threads";
}

struct CompareThreads : ::testing::TestWithParam<CompareCase> {
  tt::TempDir dir;
};

TEST_P(CompareThreads, SameAsOneThread) {
  const CompareCase& c = GetParam();
  const Outcome one = compare_run(c.shape, 1, -1), many = compare_run(c.shape, c.threads, -1);
  EXPECT_EQ(describe(one, many), "");
  EXPECT_TRUE(many.sent_from_caller);
}

// A stop raised by a progress message ends the walk where one thread ends it.
TEST_P(CompareThreads, StopAtAProgressMessageAsOneThread) {
  const CompareCase& c = GetParam();
  const Outcome all = compare_run(c.shape, 1, -1);
  std::vector<int> values;
  for (const std::string& m : all.messages)
    if (m[0] == 'P') values.push_back(std::stoi(m.substr(2)));
  std::mt19937 rng(uint32_t(c.shape.n * 31 + c.threads));
  for (int k = 0; k < 3; ++k) {
    const int at = values[rng() % values.size()];
    const Outcome one = compare_run(c.shape, 1, at), many = compare_run(c.shape, c.threads, at);
    EXPECT_EQ(describe(one, many), "") << "stop at progress " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CompareThreads, ::testing::ValuesIn(compare_cases()), compare_name);

// A stop at any moment: the state is that of one thread stopping before some
// entry. One-image classes let one thread stop before every entry.
TEST(CompareStop, AtAnyMomentEqualsOneThreadStoppingBeforeSomeEntry) {
  tt::TempDir dir;
  const LibraryShape shape{"singletons", 80, 1, 9, 0, 6};
  // One thread stopping before entry s: at progress 0 for s = 0, else at the
  // progress of class s - 1's end, s + 1.
  std::vector<Outcome> stops;
  const auto t0 = std::chrono::steady_clock::now();
  for (int s = 0; s <= shape.n; ++s) stops.push_back(compare_run(shape, 1, s == 0 ? 0 : s + 1));
  // Stops spread over about the time one thread takes.
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / (shape.n + 1);
  const Outcome unstopped = compare_run(shape, 1, -1);
  std::mt19937 rng(5);
  int matched = 0, inside = 0, runs = 0;
  // At least 12 runs; more (up to 100) while none has stopped part-way, since
  // a loaded machine can push every stop to an end.
  for (int k = 0; k < 12 || (inside == 0 && k < 100); ++k) {
    ++runs;
    Threads t(k % 2 ? 2 : 4);
    tt::CodedLibrary l(shape_entries(shape), shape.shift_deg);
    fill_codes(l, shape, 7);
    Outcome out;
    {
      Channel ch("compare");
      const auto delay = std::chrono::microseconds(rng() % uint32_t(span.count() / 2 + 1));
      std::thread stopper([&] {
        std::this_thread::sleep_for(delay);
        ch.fb.cancel = 1;
      });
      eval_stats st;
      std::vector<double> buffer(4 * size_t(shape.n));
      EXPECT_EQ(lib_compare_all(&l.lib, &st, buffer.data()), 0);
      stopper.join();
      ch.finish(out);
      out.add_library(l.lib);
      out.add_stats(st);
      out.add("buffer", buffer.data(), sizeof(double) * buffer.size());
      out.add("copies", l.desc.data, size_t(2 * shift_steps(l.desc.shift_deg) + 1) * size_t(l.desc.V_len));
    }
    // The window saw nothing after the stop, so compare what it saw with
    // the start of one thread's messages.
    std::string why;
    for (size_t s = 0; s < stops.size(); ++s) {
      std::vector<std::string> fields = out.fields;
      if (s == 0) fields.pop_back();  // the copies (see compare_run)
      const std::string d = first_difference(stops[s].fields, fields) + first_difference(stops[s].log, out.log);
      if (s == 1 || s + 1 == stops.size()) why += " [" + std::to_string(s) + "] " + d;
      if (d.empty()) {
        ++matched;
        inside += s > 0 && s < stops.size() - 1;
        const auto& full = unstopped.messages;
        ASSERT_LE(out.messages.size(), full.size());
        EXPECT_EQ(first_difference(std::vector<std::string>(full.begin(), full.begin() + long(out.messages.size())),
                                   out.messages),
                  "");
        why.clear();
        break;
      }
    }
    EXPECT_EQ(why, "");
  }
  EXPECT_EQ(matched, runs);
  // Some runs stopped part-way (the delays span the run).
  EXPECT_GT(inside, 0);
}

// Identification: a probe, a library of random codes with near copies of the
// probe's code (so that the reverse direction runs for them).
struct IdentifyCase {
  const char* name;
  int n;
  int close;  // entries near the probe
  int threads;
  int cancel_at;
};

struct IdentifyOutcome {
  Outcome out;
  int best;
};

IdentifyOutcome identify_run(const IdentifyCase& c, int threads) {
  Threads t(threads);
  LibraryShape shape{"identify", c.n, 4, 11, 0, 6};
  tt::CodedLibrary l(shape_entries(shape), shape.shift_deg);
  fill_codes(l, shape, 3);
  iris_workspace probe{};
  mat_init(&probe.roi, 48, 512);
  std::mt19937 rng(99);
  for (int i = 0; i < 48 * 512; ++i) probe.roi.data[i] = double(rng() % 256);
  EXPECT_EQ(feature_extract(&probe.roi, &l.desc, &l.lib.params), 0);
  for (int k = 0; k < c.close; ++k) {
    unsigned char* code = l.code(int((uint64_t(k) * 7919) % uint64_t(c.n)));
    memcpy(code, l.desc.data, size_t(l.desc.V_len));
    tt::flip_samples(code, 0, 256, 100 + k * 13);
  }
  IdentifyOutcome r;
  std::vector<double> distances(size_t(c.n));
  {
    Channel ch("identify", c.cancel_at);
    r.best = lib_identify(&l.lib, &probe, distances.data());
    ch.finish(r.out);
  }
  r.out.add("distances", distances.data(), sizeof(double) * distances.size());
  r.out.add("copies", l.desc.data, size_t(2 * shift_steps(l.desc.shift_deg) + 1) * size_t(l.desc.V_len));
  r.out.add_library(l.lib);
  mat_free_data(&probe.roi);
  return r;
}

struct IdentifyThreads : ::testing::TestWithParam<IdentifyCase> {
  tt::TempDir dir;
};

TEST_P(IdentifyThreads, SameAsOneThread) {
  const IdentifyCase& c = GetParam();
  const IdentifyOutcome one = identify_run(c, 1), many = identify_run(c, c.threads);
  EXPECT_EQ(one.best, many.best);
  EXPECT_EQ(describe(one.out, many.out), "");
  EXPECT_TRUE(many.out.sent_from_caller);
  if (c.close > 0 && c.cancel_at < 0) {
    EXPECT_GE(many.best, 0);
  }
}

const IdentifyCase kIdentifyCases[] = {
    {"no_close_entry", 9000, 0, 4, -1},         {"few_close_entries", 9000, 5, 8, -1},
    {"many_close_entries", 10000, 40, 3, -1},   {"many_close_entries", 10000, 40, 8, -1},
    {"stopped_in_the_walk", 9000, 40, 8, 2001}, {"uneven_ranges", 8195, 17, 8, -1},
};

INSTANTIATE_TEST_SUITE_P(Libraries, IdentifyThreads, ::testing::ValuesIn(kIdentifyCases),
                         [](const ::testing::TestParamInfo<IdentifyCase>& info) {
                           return std::string(info.param.name) + "_" + std::to_string(info.param.threads) + "_threads";
                         });

// ---------------------------------------------------------------------------
// The pool's threads and the C library's heap: the threads reserve little
// stack, and the heap keeps the settings the process was started with.
// ---------------------------------------------------------------------------
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs eight pool threads at once, each calling `each` first; false when they
// were not all running together.
bool eight_together(void (*each)()) {
  std::mutex lock;
  std::condition_variable arrived;
  int running = 0;
  bool together = true;
  pool_run(
      8,
      [&](int32_t) {
        each();
        std::unique_lock<std::mutex> hold(lock);
        ++running;
        arrived.notify_all();
        together &= arrived.wait_for(hold, std::chrono::seconds(20), [&] { return running == 8; });
      },
      [] {});
  return together;
}

// 0 when eight pool threads started for the first time, allocating nothing,
// hold less than 24 MB of address space between them; 1 when they hold more,
// 2 when they were not all running at once.
int pool_threads_address_space() {
  const int64_t before = tt::address_space_bytes();
  if (!eight_together([] {})) return 2;
  return tt::address_space_bytes() - before < (int64_t(24) << 20) ? 0 : 1;
}

// (A default stack reserves 8 MB.)
TEST(PoolDeathTest, ItsThreadsReserveLittleStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process whose pool has no thread yet
  EXPECT_EXIT(_exit(pool_threads_address_space()), ::testing::ExitedWithCode(0), "");
}

// What the heap did after eight pool threads allocated at once and an eye was
// localised, in a process started with arena_max 4 and a fixed mmap_threshold
// of 32 MB: 0 when the threads' blocks lie in more than one heap and a 20 MB
// block is not mapped, as those settings say; bit 1 when the threads shared
// one heap, bit 2 when the block was mapped. (The eye is small: the blocks a
// large one frees could serve the 20 MB whatever the settings.)
int heap_after_the_engine() {
  if (!eight_together([] { mem_free(mem_malloc(4096)); })) return 4;
  {
    ipl_image* image = tt::eye_ipl(tt::render_eye(tt::default_eye(280, 320)));
    control_params params;
    param_read(nullptr, &params);
    int32_t result = 0;
    iris_workspace* ws = iris_locate(image, &params, &result);
    workspace_free(ws);
    mem_free(ws);
    image_release(&image);
  }
  const size_t mapped = mallinfo2().hblks;
  void* block = mem_malloc(20 << 20);
  const bool block_mapped = mallinfo2().hblks != mapped;
  mem_free(block);
  char* text = nullptr;
  size_t length = 0;
  FILE* info = open_memstream(&text, &length);
  if (!info) return 8;
  malloc_info(0, info);
  fclose(info);
  int heaps = 0;
  for (const char* at = text; (at = strstr(at, "<heap nr=")) != nullptr; ++at) ++heaps;
  free(text);
  return (heaps < 2 ? 1 : 0) | (block_mapped ? 2 : 0);
}

// The engine sets nothing of the C library's heap: what a user set for the
// process holds for all of it.
TEST(HeapDeathTest, TheProcesssOwnSettingsHoldAfterTheEngineRan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* had = getenv("GLIBC_TUNABLES");
  const std::string kept = had ? had : "";
  // Read when the process starts: the death test's process is started anew.
  setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=4:glibc.malloc.mmap_threshold=33554432", 1);
  EXPECT_EXIT(_exit(heap_after_the_engine()), ::testing::ExitedWithCode(0), "");
  if (had)
    setenv("GLIBC_TUNABLES", kept.c_str(), 1);
  else
    unsetenv("GLIBC_TUNABLES");
}
#endif

// ---------------------------------------------------------------------------
// Phases 1 and 2 (and 3) on folder trees of synthetic eyes.
// ---------------------------------------------------------------------------
struct EyeTree {
  tt::TempDir dir;
  std::string root;
  EyeTree() : dir(), root(dir.file("eyes")) {
    tt::write_eye_tree(root, 3, 4);
    // An image without an eye (fails) and a file that is no image.
    tt::make_dirs(root + "/eye99");
    tt::write_blank(root + "/eye99/blank.bmp", 70, 90, 120);
    tt::write_file(root + "/eye99/broken.bmp", "not an image");
    tt::make_dirs(dir.file("trace"));
  }
};

struct BuildRun {
  int threads;
  int cancel_at = -1;     // progress value that raises the stop
  int stop_in_phase = 1;  // the phase whose progress raises it
  int coefficients = 0;   // code with the DCT coefficients (which dump a trace file)
  int delay_us = -1;      // raise the stop after this long instead
  int pressure = 0;       // a pressure_kind
};

// Memory that runs short while more than one localisation is in flight.
enum pressure_kind {
  NO_PRESSURE = 0,
  PRESSURE = 1,        // every allocation fails meanwhile
  IMAGE_PRESSURE = 2,  // the image library's allocations (decoding, resizing) fail
  // Every allocation fails meanwhile, and after it until the heap gives back
  // what was freed: memory the other threads no longer use but still hold.
  HELD_PRESSURE = 3,
  // Every allocation fails meanwhile, and while another thread's keep holds
  // blocks: the buffers the other workers keep for their next images.
  KEPT_PRESSURE = 4,
};

bool several_in_flight() { return lib_locations_in_flight() > 1; }

// The count of mem_give_back calls when memory last ran short; -1: not short.
std::atomic<int32_t> g_shortAt{-1};

bool short_until_given_back() {
  if (several_in_flight()) {
    g_shortAt = mem_give_backs();
    return true;
  }
  const int32_t at = g_shortAt;
  if (at < 0) return false;
  if (mem_give_backs() == at) return true;
  g_shortAt = -1;
  return false;
}

bool short_while_kept_elsewhere() { return several_in_flight() || mem_kept_by_others() > 0; }

void set_pressure(int kind) {
  g_shortAt = -1;
  mem_fail_when(kind == PRESSURE        ? several_in_flight
                : kind == HELD_PRESSURE ? short_until_given_back
                : kind == KEPT_PRESSURE ? short_while_kept_elsewhere
                                        : nullptr);
  mem_fail_outside_when(kind == IMAGE_PRESSURE ? several_in_flight : nullptr);
}

struct BuildOutcome {
  Outcome out;
  int32_t reached;
  int32_t injected;  // allocations the pressure failed
};

BuildOutcome build_run(const EyeTree& tree, const BuildRun& b) {
  Threads t(b.threads);
  control_params params;
  param_read(nullptr, &params);
  hfv desc;
  hfv_init(&desc, 48, 512, 6);
  if (b.coefficients) {
    desc.type = COEFFICIENT;
    desc.elem_size = 8;
    desc.f_M = 48;
    desc.row_step = 1;
    desc.V_len = 924 * 8;
    mem_free(desc.data);
    desc.data = static_cast<unsigned char*>(mem_malloc(desc.V_len * 8));
  }
  iris_lib lib;
  memset(&lib, 0, sizeof lib);
  EXPECT_EQ(lib_create(&params, &lib, tt::u16(tree.root).c_str(), &desc, YQP_LIB_FOLDER), 0);
  BuildOutcome r{};
  bool coded = false;  // before coding the feature block holds nothing
  {
    Channel ch("build", b.stop_in_phase == 1 ? b.cancel_at : -1);
    std::thread stopper;
    if (b.delay_us >= 0)
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(b.delay_us));
        ch.fb.cancel = 1;
      });
    set_pressure(b.pressure);
    EXPECT_EQ(lib_locate_all(&lib), 0);
    if (b.stop_in_phase == 2) ch.cancel_at = b.cancel_at;
    if (ch.fb.cancel == 0) {
      EXPECT_EQ(lib_code_all(&lib), 0);
      coded = true;
    }
    r.injected = mem_failed();
    set_pressure(NO_PRESSURE);
    eval_stats st{};
    if (ch.fb.cancel == 0 && !b.coefficients) {
      EXPECT_EQ(lib_compare_all(&lib, &st, nullptr), 0);
    }
    if (stopper.joinable()) stopper.join();
    ch.finish(r.out);
    r.out.add_stats(st);
  }
  r.reached = 0;
  while (r.reached < lib.nEntry && lib.entries[r.reached].status != YQP_ENTRY_NEW) ++r.reached;
  if (!coded && lib.features && lib.hfv)  // unset until coded; saved all the same
    memset(lib.features, 0, size_t(lib.nEntry) * size_t(lib.hfv->V_len) * size_t(lib.hfv->elem_size));
  r.out.add_library(lib, coded);
  if (coded) r.out.add("code", desc.data, size_t(desc.V_len) * size_t(desc.elem_size));
  // The saved file, without its two clock readings.
  lib.sec_per_image = lib.cmp_per_sec = 0;
  const std::string file = tree.dir.file("lib.ilb");
  EXPECT_EQ(lib_save(&lib, tt::u16(file).c_str()), 0);
  r.out.fields.push_back("file=" + tt::read_file(file));
  const std::string dump = tree.dir.file("trace/dv_0.jpg");
  if (tt::file_exists(dump)) {
    r.out.fields.push_back("dump=" + tt::read_file(dump));
    unlink(dump.c_str());
  }
  lib_free(&lib);
  hfv_free(&desc);
  return r;
}

// A descriptor whose rows are longer than its coder's code (DCT_CODE with
// V_len 1000: the coder writes 924 bytes) leaves the rest of every row zero on
// every path, so the saved library is the same byte for byte whatever the
// thread count.
TEST(CodingThreads, RowsLongerThanTheirCodeSaveTheSameBytes) {
  EyeTree tree;
  control_params params;
  param_read(nullptr, &params);
  std::string first;
  for (int threads : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    hfv desc;
    hfv_init(&desc, 48, 512, 6);
    desc.type = DCT_CODE;
    desc.V_len = 1000;
    mem_free(desc.data);
    desc.data = static_cast<unsigned char*>(mem_malloc(desc.V_len));
    memset(desc.data, 0xEE, size_t(desc.V_len));
    ASSERT_TRUE(hfv_valid(&desc));
    iris_lib lib;
    memset(&lib, 0, sizeof lib);
    ASSERT_EQ(lib_create(&params, &lib, tt::u16(tree.root).c_str(), &desc, YQP_LIB_FOLDER), 0);
    ASSERT_EQ(lib_locate_all(&lib), 0);
    // Blocks of a row's size, freed full of other bytes: fresh code buffers
    // are handed them again.
    for (int k = 0; k < 16; ++k) {
      void* dirty = mem_malloc(desc.V_len);
      memset(dirty, 0xEE, size_t(desc.V_len));
      mem_free(dirty);
    }
    ASSERT_EQ(lib_code_all(&lib), 0);
    int coded = 0;
    for (int32_t i = 0; i < lib.nEntry; ++i) {
      if (lib.entries[i].status != YQP_ENTRY_OK) continue;
      ++coded;
      const unsigned char* tail = lib.features + size_t(i) * 1000 + 924;
      EXPECT_EQ(std::string(tail, tail + 76), std::string(76, '\0')) << "entry " << i;
    }
    EXPECT_GE(coded, 10);
    lib.sec_per_image = 0;  // a clock reading
    const std::string file = tree.dir.file("dct.ilb");
    ASSERT_EQ(lib_save(&lib, tt::u16(file).c_str()), 0);
    const std::string bytes = tt::read_file(file);
    if (threads == 1)
      first = bytes;
    else
      EXPECT_TRUE(bytes == first) << "the file differs from one thread's";
    lib_free(&lib);
    hfv_free(&desc);
  }
}

struct BuildThreads : ::testing::TestWithParam<BuildRun> {};

TEST_P(BuildThreads, SameAsOneThread) {
  EyeTree tree;
  BuildRun one = GetParam();
  one.threads = 1;
  const BuildOutcome a = build_run(tree, one), b = build_run(tree, GetParam());
  EXPECT_EQ(describe(a.out, b.out), "");
  EXPECT_TRUE(b.out.sent_from_caller);
  EXPECT_EQ(a.reached, b.reached);
  // The pressure did fail allocations of entries that were in flight together.
  if (GetParam().pressure) {
    EXPECT_GT(b.injected, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BuildThreads,
    ::testing::Values(BuildRun{2}, BuildRun{8}, BuildRun{3, 5, 1}, BuildRun{8, 0, 1}, BuildRun{8, 11, 1},
                      BuildRun{4, 7, 2}, BuildRun{8, 13, 2}, BuildRun{4, -1, 1, 1}, BuildRun{2, -1, 1, 0, -1, 1},
                      BuildRun{8, -1, 1, 0, -1, 1}, BuildRun{4, -1, 1, 1, -1, 1}, BuildRun{8, 9, 2, 0, -1, 1},
                      BuildRun{2, -1, 1, 0, -1, 2}, BuildRun{8, -1, 1, 0, -1, 2}, BuildRun{8, -1, 1, 0, -1, 3},
                      BuildRun{3, -1, 1, 1, -1, 3}, BuildRun{8, -1, 1, 0, -1, 4}, BuildRun{3, -1, 1, 1, -1, 4}),
    [](const ::testing::TestParamInfo<BuildRun>& info) {
      const BuildRun& b = info.param;
      std::string name = std::to_string(b.threads) + "_threads";
      if (b.cancel_at >= 0)
        name += "_stop_at_" + std::to_string(b.cancel_at) + "_in_phase_" + std::to_string(b.stop_in_phase);
      if (b.coefficients) name += "_coefficients";
      if (b.pressure == PRESSURE) name += "_memory_pressure";
      if (b.pressure == IMAGE_PRESSURE) name += "_image_memory_pressure";
      if (b.pressure == HELD_PRESSURE) name += "_memory_short_until_given_back";
      if (b.pressure == KEPT_PRESSURE) name += "_memory_kept_by_other_workers";
      return name;
    });

// A stop at any moment of phase 1: the entries reached are a first part of
// the library and everything equals one thread stopping before the next.
TEST(BuildStop, AtAnyMomentOfLocalisationEqualsOneThreadStoppingThere) {
  EyeTree tree;
  std::mt19937 rng(17);
  const auto t0 = std::chrono::steady_clock::now();
  build_run(tree, BuildRun{8});
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  for (int k = 0; k < 4; ++k) {
    BuildRun b{8};
    b.delay_us = int(rng() % uint32_t(span.count() / 2 + 1));
    const BuildOutcome many = build_run(tree, b);
    if (many.reached == 14) continue;  // finished before the stop
    BuildRun one{1, many.reached, 1};
    const BuildOutcome a = build_run(tree, one);
    EXPECT_EQ(first_difference(a.out.fields, many.out.fields), "") << many.reached;
    EXPECT_EQ(first_difference(a.out.log, many.out.log), "") << many.reached;
  }
}

// A stop raised in the middle of a full-resolution Hough vote (images of noise
// reach one) ends every localisation in flight at its next stop point, on one
// thread as on several: once the flag is up no localisation passes another
// stop point, no new one begins, and nothing of any of them is taken.
struct VoteStop {
  feedback* fb = nullptr;
  std::atomic<int> after{0};  // stop points reached after the flag
  std::atomic<bool> claimed{false}, raised{false};
};
VoteStop* g_voteStop = nullptr;
// Band stop points of the calling thread since its last stage stop point: a
// first pass votes in one band, so a third in a row lies in a
// full-resolution vote.
thread_local int t_bands_in_a_row = 0;

void raise_in_the_vote(int32_t step) {
  VoteStop& s = *g_voteStop;
  if (s.raised) {
    ++s.after;
    return;
  }
  t_bands_in_a_row = step == FEEDBACK_STEP_BAND ? t_bands_in_a_row + 1 : 0;
  if (t_bands_in_a_row == 3 && !s.claimed.exchange(true)) {
    s.fb->cancel = 1;
    s.raised = true;
  }
}

struct StopInTheVote : ::testing::TestWithParam<int> {};

TEST_P(StopInTheVote, EndsEveryLocalisationAtItsNextStopPoint) {
  const int threads = GetParam();
  tt::TempDir dir;
  const std::string root = dir.file("tree");
  tt::make_dirs(root + "/a");
  tt::make_dirs(root + "/b");
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> level(0, 1);
  for (int k = 0; k < 3; ++k) {
    std::vector<unsigned char> px(480 * 640);
    for (auto& v : px) v = (unsigned char)(255 * level(gen));
    ASSERT_TRUE(tt::write_image(root + "/a/noise" + std::to_string(k) + ".bmp", 480, 640, 1, px.data()));
  }
  for (int k = 0; k < 2; ++k)
    ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(0, k)), root + "/b/eye" + std::to_string(k) + ".bmp"));
  control_params params;
  param_read(nullptr, &params);
  hfv desc;
  hfv_init(&desc, 48, 512, 6);
  iris_lib lib;
  memset(&lib, 0, sizeof lib);
  ASSERT_EQ(lib_create(&params, &lib, tt::u16(root).c_str(), &desc, YQP_LIB_FOLDER), 0);
  ASSERT_EQ(lib.nEntry, 5);
  Threads t(threads);
  Outcome out;
  VoteStop s;
  {
    Channel ch("vote_stop");
    s.fb = &ch.fb;
    g_voteStop = &s;
    feedback_stop_hook(raise_in_the_vote);
    EXPECT_EQ(lib_locate_all(&lib), 0);
    feedback_stop_hook(nullptr);
    g_voteStop = nullptr;
    ch.finish(out);
  }
  ASSERT_TRUE(s.raised);
  EXPECT_GE(F_3, 1);
  // Each other thread's localisation sees the flag at its next point and ends.
  EXPECT_LE(s.after, threads - 1);
  for (int i = 0; i < lib.nEntry; ++i) EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_NEW) << i;
  EXPECT_EQ(lib.located, 0);
  EXPECT_EQ(out.messages.front(), "P 0");
  for (const std::string& m : out.messages) EXPECT_EQ(m.rfind("P ", 0) == 0, m == "P 0") << m;
  for (const std::string& line : out.log) {
    EXPECT_FALSE(!line.empty() && std::isdigit((unsigned char)line[0])) << line;  // no entry's row
    EXPECT_NE(line.rfind("FINISH", 0), 0u) << line;
  }
  lib_free(&lib);
  hfv_free(&desc);
}

INSTANTIATE_TEST_SUITE_P(Threads, StopInTheVote, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + (info.param == 1 ? "_thread" : "_threads");
                         });

}  // namespace
