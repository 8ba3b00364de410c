// What a build or re-code may change in g_lib, g_hfv and g_stats, captured
// whole for comparison, and the answers identification gives for a set of
// probe images: a run that is undone must leave both exactly as they were.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace tt {

struct LibraryState {
  std::vector<unsigned char> entries;   // the entry records' bytes
  std::vector<unsigned char> features;  // nEntry x code_bytes
  int32_t code_bytes = 0, located = 0, dirty = 0;
  std::vector<unsigned char> desc;  // the descriptor's eleven fields
  std::vector<unsigned char> params;
  std::vector<float> inter, intra;
  std::vector<unsigned char> stats;  // bytes, so that NaN equals NaN
};

template <typename T>
std::vector<unsigned char> bytes_of(const T* p, size_t count = 1) {
  if (!p) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + sizeof(T) * count);
}

inline LibraryState library_state(const iris_lib& lib = g_lib, const eval_stats& stats = g_stats) {
  LibraryState s;
  s.entries = bytes_of(lib.entries, size_t(lib.nEntry));
  if (lib.features && lib.code_bytes > 0)
    s.features.assign(lib.features, lib.features + size_t(lib.nEntry) * size_t(lib.code_bytes));
  s.code_bytes = lib.code_bytes;
  s.located = lib.located;
  s.dirty = lib.dirty;
  if (lib.hfv) {
    s.desc = bytes_of(lib.hfv);
    s.desc.resize(offsetof(hfv, data));
  }
  s.params = bytes_of(&lib.params);
  const size_t cells = lib.bins > 0 ? size_t(lib.bins) + 1 : 0;
  if (lib.inter_hist) s.inter.assign(lib.inter_hist, lib.inter_hist + cells);
  if (lib.intra_hist) s.intra.assign(lib.intra_hist, lib.intra_hist + cells);
  s.stats = bytes_of(&stats);
  return s;
}

// Each field apart, so that a failure names what differs.
inline void expect_same_state(const LibraryState& a, const LibraryState& b, const std::string& where) {
  EXPECT_EQ(a.entries, b.entries) << where << ": entries";
  EXPECT_EQ(a.features, b.features) << where << ": codes";
  EXPECT_EQ(a.code_bytes, b.code_bytes) << where << ": code_bytes";
  EXPECT_EQ(a.located, b.located) << where << ": located";
  EXPECT_EQ(a.dirty, b.dirty) << where << ": dirty";
  EXPECT_EQ(a.desc, b.desc) << where << ": descriptor";
  EXPECT_EQ(a.params, b.params) << where << ": parameters";
  EXPECT_EQ(a.inter, b.inter) << where << ": inter-class histogram";
  EXPECT_EQ(a.intra, b.intra) << where << ": intra-class histogram";
  EXPECT_EQ(a.stats, b.stats) << where << ": evaluation";
}

// One probe's answer: the closest entry and its distance.
struct Answer {
  int closest;
  double distance;
  bool operator==(const Answer& o) const { return closest == o.closest && distance == o.distance; }
};

// lib_identify of every image in `paths` against g_lib.
inline std::vector<Answer> identify_all(const std::vector<std::string>& paths) {
  std::vector<Answer> out;
  for (const std::string& path : paths) {
    iris_entry e{};
    const std::u16string p = u16(path);
    std::copy(p.begin(), p.end(), e.path);
    int32_t result = 0, located = 0;
    iris_workspace* ws = entry_localise(&e, &g_lib.params, &result, &located);
    std::vector<double> d(size_t(g_lib.nEntry), -1);
    const int closest = ws ? lib_identify(&g_lib, ws, d.data()) : -1;
    if (ws) {
      workspace_free(ws);
      mem_free(ws);
    }
    out.push_back({closest, closest >= 0 ? d[size_t(closest)] : -1});
  }
  return out;
}

// Every histogram cell 0 and the evaluation as stat_compute leaves it
// without histograms.
inline bool evaluation_empty(const iris_lib& lib = g_lib, const eval_stats& stats = g_stats) {
  const size_t cells = size_t(lib.bins) + 1;
  for (size_t b = 0; b < cells; ++b)
    if (lib.inter_hist[b] != 0 || lib.intra_hist[b] != 0) return false;
  eval_stats none;
  memset(&none, 0, sizeof none);
  return memcmp(&none, &stats, sizeof none) == 0 && lib.recognition_rate == 0;
}

}  // namespace tt
