// Internal: the registry of live handles. Every kind of handle the module
// gives out (streams, filter handles, code page handles, storage objects) is
// entered here when it is made and taken out before its memory is freed, so
// that a closed, stale or foreign handle is refused without reading its
// memory. The registry writes no trace records.
#pragma once

#include <cstdint>

enum class CpHandleKind : uint32_t {
  kStream = 1,
  kFilter = 2,
  kCodePage = 3,
  kStorage = 4,
};

// Enters p as a live handle of the given kind; false when out of memory or
// when p is already registered.
bool CpHandleRegister(const void *p, CpHandleKind kind) noexcept;

// True when p is a live handle of the given kind.
bool CpHandleIsLive(const void *p, CpHandleKind kind) noexcept;

// Takes p out of the registry when it is a live handle of the given kind;
// true for the one caller that took it, so that of two racing closes only one
// goes on to free the memory.
bool CpHandleUnregister(const void *p, CpHandleKind kind) noexcept;

// The number of live handles of a kind (tests and leak checks).
uint32_t CpHandleCount(CpHandleKind kind) noexcept;
