// The thread setting of the library phases and the pool that runs them.
#include "engine/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/core.h"
#include "engine/feedback.h"
#include "engine/log.h"
#include "tarvex/tarvex.h"

namespace {

// More threads than this gain nothing on any machine the phases run on.
const int32_t k_max_threads = 256;

int32_t machine_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int32_t n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = int32_t(std::thread::hardware_concurrency());
  return std::clamp(n, 1, k_max_threads);
}

std::atomic<int32_t> g_threads{0};  // 0: not chosen, the machine's cores

thread_local bool t_pool_thread = false;

struct job {
  std::mutex lock;
  std::condition_variable finished;
  int32_t left = 0;
};

struct task {
  const std::function<void(int32_t)>* body;
  int32_t worker;
  job* owner;
};

// Never destroyed: its threads wait for work until the process ends.
struct pool {
  std::mutex lock;
  std::condition_variable work;
  std::deque<task> queue;
  int32_t threads = 0;
  int32_t busy = 0;
};

pool& the_pool() {
  static pool* p = new pool;
  return *p;
}

void finish(job* j) {
  std::lock_guard<std::mutex> guard(j->lock);
  if (--j->left == 0) j->finished.notify_all();
}

void serve(pool* p) {
  t_pool_thread = true;
  feedback_mute_thread();
  // The thread lives for the process: what it kept would stay held.
  mem_keep_thread_off();
  std::unique_lock<std::mutex> lock(p->lock);
  for (;;) {
    p->work.wait(lock, [p] { return !p->queue.empty(); });
    const task t = p->queue.front();
    p->queue.pop_front();
    ++p->busy;
    lock.unlock();
    (*t.body)(t.worker);
    finish(t.owner);
    lock.lock();
    --p->busy;
  }
}

// A pool thread needs little stack (a whole build of synthetic eyes uses
// about 20 kB of it); the default of 8 MB would be reserved for each, and an
// address-space limit counts it whether used or not.
const size_t k_stack_bytes = size_t(1) << 20;

void* serve_thread(void* p) {
  serve(static_cast<pool*>(p));
  return nullptr;
}

bool start_thread(pool* p) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t id;
  const bool started = pthread_attr_setstacksize(&attr, k_stack_bytes) == 0 &&
                       pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&id, &attr, serve_thread, p) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

// Queues the bodies first .. workers - 1 and makes sure a thread is there for
// each; returns the first body no thread could be had for (workers when all).
int32_t queue_bodies(job* j, int32_t first, int32_t workers, const std::function<void(int32_t)>& body) {
  pool& p = the_pool();
  std::lock_guard<std::mutex> guard(p.lock);
  int32_t w = first;
  for (; w < workers; ++w) {
    if (p.busy + int32_t(p.queue.size()) >= p.threads) {
      if (!start_thread(&p)) break;
      ++p.threads;
    }
    p.queue.push_back(task{&body, w, j});
  }
  p.work.notify_all();
  return w;
}

}  // namespace

int32_t lib_threads() {
  const int32_t n = g_threads.load(std::memory_order_relaxed);
  return n > 0 ? n : machine_cores();
}

int32_t lib_set_threads(int32_t count) {
  g_threads.store(count > 0 ? std::min(count, k_max_threads) : 0, std::memory_order_relaxed);
  return lib_threads();
}

void pool_run(int32_t workers, const std::function<void(int32_t)>& body, const std::function<void()>& owner) {
  if (workers <= 0 || t_pool_thread) {
    // A pool thread runs nested work itself, one body after another.
    for (int32_t w = 0; w < workers; ++w) body(w);
    if (owner) owner();
    return;
  }
  const int32_t first = owner ? 0 : 1;
  job j;
  j.left = workers - first;
  const int32_t queued = j.left > 0 ? queue_bodies(&j, first, workers, body) : workers;
  // Bodies no thread could be started for run here, before the owner.
  for (int32_t w = queued; w < workers; ++w) {
    body(w);
    finish(&j);
  }
  if (owner)
    owner();
  else
    body(0);
  std::unique_lock<std::mutex> lock(j.lock);
  j.finished.wait(lock, [&j] { return j.left == 0; });
}

int32_t pool_ordered(int32_t workers, int32_t n, const std::function<void(int32_t, int32_t)>& work,
                     const std::function<bool()>& stop, const std::function<bool(int32_t, deferred_output&)>& commit) {
  std::vector<deferred_output> out(size_t(n > 0 ? n : 0));
  std::vector<char> done(out.size(), 0);
  std::mutex lock;
  std::condition_variable ready;
  std::atomic<int32_t> next{0};
  std::atomic<bool> ended{false};
  int32_t live = workers;  // bodies that may still finish an entry, under `lock`
  int32_t committed = 0;

  const auto body = [&](int32_t w) {
    while (!ended.load() && !stop()) {
      const int32_t i = next.fetch_add(1);
      if (i >= n) break;
      output_defer(&out[size_t(i)]);
      work(w, i);
      output_defer(nullptr);
      {
        std::lock_guard<std::mutex> guard(lock);
        done[size_t(i)] = 1;
      }
      ready.notify_all();
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      --live;
    }
    ready.notify_all();
  };
  const auto owner = [&] {
    for (int32_t i = 0; i < n; ++i) {
      if (stop()) break;
      {
        std::unique_lock<std::mutex> wait(lock);
        // An entry that no worker took (they saw the stop first) ends the run.
        ready.wait(wait, [&] { return done[size_t(i)] || live == 0; });
        if (!done[size_t(i)]) break;
      }
      const bool taken = commit(i, out[size_t(i)]);
      out[size_t(i)] = deferred_output();
      if (!taken) break;
      committed = i + 1;
    }
    ended = true;
  };
  pool_run(workers, body, owner);
  return committed;
}
