// The registry of live handles: a process-wide hash set (open addressing,
// linear probing, backward-shift deletion) of (address, kind) pairs under one
// reader-writer lock: lookups, the hot path of every stream and filter call,
// share it and are a hash and a short probe; registration and removal take it
// alone. The table grows by doubling, stays at most half full, and is given
// back when the last handle goes.
#include "cp/cphandle.h"

#include <limits>
#include <mutex>
#include <shared_mutex>

#include "cpmem.h"

namespace {

struct CpHandleSlot {
  uintptr_t key;  // 0 marks a free slot
  CpHandleKind kind;
};

std::shared_mutex g_lock;
CpHandleSlot *g_pSlots = nullptr;
uint32_t g_cSlots = 0;  // power of two, or 0 while nothing is registered
uint32_t g_cUsed = 0;
uint32_t g_acKind[8] = {};

uint32_t CpHandleHash(uintptr_t key, uint32_t cSlots) noexcept {
  uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32) & (cSlots - 1);
}

// The slot that holds key, or the free slot that ends its probe run.
uint32_t CpHandleFind(uintptr_t key) noexcept {
  uint32_t i = CpHandleHash(key, g_cSlots);
  while (g_pSlots[i].key != 0 && g_pSlots[i].key != key) i = (i + 1) & (g_cSlots - 1);
  return i;
}

void CpHandlePlace(CpHandleSlot *pSlots, uint32_t cSlots, CpHandleSlot slot) noexcept {
  uint32_t i = CpHandleHash(slot.key, cSlots);
  while (pSlots[i].key != 0) i = (i + 1) & (cSlots - 1);
  pSlots[i] = slot;
}

bool CpHandleGrow() noexcept {
  uint64_t cNew = g_cSlots == 0 ? 64 : static_cast<uint64_t>(g_cSlots) * 2;
  uint64_t cbNew = cNew * sizeof(CpHandleSlot);
  if (cbNew > std::numeric_limits<uint32_t>::max()) return false;
  auto *pNew = static_cast<CpHandleSlot *>(MemGetHooks()->AllocZero(static_cast<uint32_t>(cbNew)));
  if (pNew == nullptr) return false;
  for (uint32_t i = 0; i < g_cSlots; ++i)
    if (g_pSlots[i].key != 0) CpHandlePlace(pNew, static_cast<uint32_t>(cNew), g_pSlots[i]);
  if (g_pSlots != nullptr) MemGetHooks()->Free(g_pSlots);
  g_pSlots = pNew;
  g_cSlots = static_cast<uint32_t>(cNew);
  return true;
}

uint32_t &CpHandleKindCount(CpHandleKind kind) noexcept {
  return g_acKind[static_cast<uint32_t>(kind) & 7u];
}

}  // namespace

bool CpHandleRegister(const void *p, CpHandleKind kind) noexcept {
  auto key = reinterpret_cast<uintptr_t>(p);
  if (key == 0) return false;
  std::lock_guard<std::shared_mutex> guard(g_lock);
  if (g_cSlots != 0 && g_pSlots[CpHandleFind(key)].key == key) return false;
  if (static_cast<uint64_t>(g_cUsed + 1) * 2 > g_cSlots && !CpHandleGrow()) return false;
  CpHandlePlace(g_pSlots, g_cSlots, CpHandleSlot{key, kind});
  ++g_cUsed;
  ++CpHandleKindCount(kind);
  return true;
}

bool CpHandleIsLive(const void *p, CpHandleKind kind) noexcept {
  auto key = reinterpret_cast<uintptr_t>(p);
  if (key == 0) return false;
  std::shared_lock<std::shared_mutex> guard(g_lock);
  if (g_cSlots == 0) return false;
  const CpHandleSlot &slot = g_pSlots[CpHandleFind(key)];
  return slot.key == key && slot.kind == kind;
}

bool CpHandleUnregister(const void *p, CpHandleKind kind) noexcept {
  auto key = reinterpret_cast<uintptr_t>(p);
  if (key == 0) return false;
  std::lock_guard<std::shared_mutex> guard(g_lock);
  if (g_cSlots == 0) return false;
  const uint32_t mask = g_cSlots - 1;
  uint32_t hole = CpHandleFind(key);
  if (g_pSlots[hole].key != key || g_pSlots[hole].kind != kind) return false;
  // Move later members of the probe run into the hole when their home slot
  // does not lie between the hole and themselves.
  for (uint32_t j = (hole + 1) & mask; g_pSlots[j].key != 0; j = (j + 1) & mask) {
    uint32_t home = CpHandleHash(g_pSlots[j].key, g_cSlots);
    bool fStays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!fStays) {
      g_pSlots[hole] = g_pSlots[j];
      hole = j;
    }
  }
  g_pSlots[hole] = CpHandleSlot{0, CpHandleKind{}};
  --CpHandleKindCount(kind);
  if (--g_cUsed == 0) {
    // Nothing left: give the table back so that nothing stays allocated.
    MemGetHooks()->Free(g_pSlots);
    g_pSlots = nullptr;
    g_cSlots = 0;
  }
  return true;
}

uint32_t CpHandleCount(CpHandleKind kind) noexcept {
  std::shared_lock<std::shared_mutex> guard(g_lock);
  return CpHandleKindCount(kind);
}
