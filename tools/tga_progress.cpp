// Progress bar: one drawing thread redraws a single stderr line a few times
// a second from counters that the jobs update without a lock.
#include "tga_progress.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "tga_common.h"

namespace tga {
namespace {

// One cache line per slot: every job stores its row count after each row,
// and slots sharing a line would make the jobs' cores fight over it.
struct alignas(64) Slot {
  std::atomic<int32_t> done{0};
  std::atomic<int32_t> total{0};
  std::atomic<int32_t> phase{0};  // 0 reading, 1 writing
};

Slot g_slots[kMaxSlots];
std::atomic<int> g_filesDone{0};
int g_files = 0;
bool g_show = false;
bool g_stop = false;
bool g_drawn = false;
std::mutex g_mutex;  // console and the fields above
std::condition_variable g_wake;
std::thread g_thread;

void ClearLocked() {
  if (g_drawn) {
    std::fputs("\r\033[K", stderr);
    g_drawn = false;
  }
}

void DrawLocked() {
  // A file in progress counts as half done after reading and never as a
  // whole one: only finished files make the bar full.
  double part = 0.0;
  for (auto &s : g_slots) {
    int32_t total = s.total.load(std::memory_order_relaxed);
    int32_t done = s.done.load(std::memory_order_relaxed);
    int32_t phase = s.phase.load(std::memory_order_relaxed);
    if (total > 0 && done > 0) part += (phase + static_cast<double>(done > total ? total : done) / total) / 2.0 * 0.99;
  }
  int files = g_filesDone.load(std::memory_order_relaxed);
  double frac = g_files > 0 ? (files + part) / g_files : 0.0;
  if (frac > 1.0) frac = 1.0;
  if (files < g_files && frac > 0.99) frac = 0.99;
  constexpr int kWidth = 30;
  int fill = static_cast<int>(frac * kWidth);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < fill ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%  %d/%d files\033[K", bar, static_cast<int>(frac * 100.0), files, g_files);
  std::fflush(stderr);
  g_drawn = true;
}

void Run() {
  std::unique_lock<std::mutex> lock(g_mutex);
  while (!g_stop) {
    DrawLocked();
    g_wake.wait_for(lock, std::chrono::milliseconds(100));
  }
  ClearLocked();
  std::fflush(stderr);
}

}  // namespace

void ProgressBegin(int files, bool show) {
  g_files = files;
  g_show = show;
  g_stop = false;
  g_filesDone = 0;
  if (show) g_thread = std::thread(Run);
}

void ProgressRows(int slot, int phase, int32_t done, int32_t total) {
  if (!g_show || slot < 0 || slot >= kMaxSlots) return;
  g_slots[slot].phase.store(phase, std::memory_order_relaxed);
  g_slots[slot].total.store(total, std::memory_order_relaxed);
  g_slots[slot].done.store(done, std::memory_order_relaxed);
}

void ProgressFileDone(int slot) {
  if (slot >= 0 && slot < kMaxSlots) {
    g_slots[slot].done.store(0, std::memory_order_relaxed);
    g_slots[slot].total.store(0, std::memory_order_relaxed);
  }
  g_filesDone.fetch_add(1, std::memory_order_relaxed);
}

void ProgressEnd() {
  if (!g_show) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = true;
  }
  g_wake.notify_all();
  if (g_thread.joinable()) g_thread.join();
  g_show = false;
}

void ProgressPrint(const std::string &line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ClearLocked();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void PrintErrorLine(const std::string &line) { ProgressPrint(line); }

}  // namespace tga
