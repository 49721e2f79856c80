// Internal: the unnamed mutex without trace records, for the trace and for
// the containers it uses while it writes a record, so that nothing the
// trace calls can write a record back into it.
#pragma once

#include "cpsem.h"

// As SemCreateMutex (unnamed), SemRequestMutex, SemReleaseMutex and
// SemCloseMutex, writing nothing. *pfOwner (optional) as for SemCreateMutex.
CPRC CpSemMutexCreate(HCPSEM *phSem, uint32_t fOwned, uint32_t *pfOwner) noexcept;
CPRC CpSemMutexRequest(HCPSEM hSem, uint32_t ulTimeout) noexcept;
CPRC CpSemMutexRelease(HCPSEM hSem) noexcept;
CPRC CpSemMutexClose(HCPSEM hSem) noexcept;
