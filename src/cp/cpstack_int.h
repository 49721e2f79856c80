// Internal: the stack operations that the trace uses, without trace records,
// so that the trace never writes a record while it keeps its held lines.
#pragma once

#include "cpstack.h"

// As StkCreate, StkDestroy, StkPush, StkPop, StkQueryCount and StkQueryItem,
// with the same results, writing nothing; the container's mutex is taken
// through the record-free semaphore forms.
CPRC CpStkCreate(HCPSTACK *phStack, PFNCPDESTROY pfnDestroy, uint32_t fLocked) noexcept;
CPRC CpStkDestroy(HCPSTACK hStack) noexcept;
CPRC CpStkPush(HCPSTACK hStack, void *pItem) noexcept;
CPRC CpStkPop(HCPSTACK hStack, void **ppItem) noexcept;
int32_t CpStkQueryCount(HCPSTACK hStack) noexcept;
CPRC CpStkQueryItem(HCPSTACK hStack, int32_t lIndex, void **ppItem) noexcept;
