/* Layout of the generic filter header as a host reads it at fixed offsets.
 * Compiles as C11 and as C++; on a 32-bit build every offset is the filter
 * interface's, on a 64-bit build the fields before the progress record keep
 * theirs and the pointer fields are pointer-sized. */
#include <stddef.h>
#include <stdint.h>

#include "ifftga.h"

#ifdef __cplusplus
#define IFF_LAYOUT(cond) static_assert(cond, #cond)
#else
#define IFF_LAYOUT(cond) _Static_assert(cond, #cond)
#endif

IFF_LAYOUT(offsetof(IFFHANDLE, achSignature) == 0x00);
IFF_LAYOUT(offsetof(IFFHANDLE, achName) == 0x0C);
IFF_LAYOUT(offsetof(IFFHANDLE, achDescription) == 0x10);
IFF_LAYOUT(offsetof(IFFHANDLE, hFile) == 0x50);
IFF_LAYOUT(offsetof(IFFHANDLE, lVersion) == 0x54);
IFF_LAYOUT(offsetof(IFFHANDLE, flMode) == 0x58);
IFF_LAYOUT(offsetof(IFFHANDLE, lImageCount) == 0x5C);
IFF_LAYOUT(offsetof(IFFHANDLE, lImageIndex) == 0x60);
IFF_LAYOUT(offsetof(IFFHANDLE, lWidth) == 0x64);
IFF_LAYOUT(offsetof(IFFHANDLE, lHeight) == 0x68);
IFF_LAYOUT(offsetof(IFFHANDLE, lBitsPerPixel) == 0x6C);
IFF_LAYOUT(offsetof(IFFHANDLE, lCompression) == 0x70);
IFF_LAYOUT(offsetof(IFFHANDLE, lColorType) == 0x74);
IFF_LAYOUT(offsetof(IFFHANDLE, lXResolution) == 0x78);
IFF_LAYOUT(offsetof(IFFHANDLE, lYResolution) == 0x7C);
IFF_LAYOUT(offsetof(IFFHANDLE, lWidthOverride) == 0x80);
IFF_LAYOUT(offsetof(IFFHANDLE, lHeightOverride) == 0x84);
IFF_LAYOUT(offsetof(IFFHANDLE, abReserved1) == 0x88);
IFF_LAYOUT(offsetof(IFFHANDLE, Progress) == 0x90);

/* The progress record: the handle field, then four 32-bit fields. */
IFF_LAYOUT(offsetof(IFFPROGRESS, pHandle) == 0);
IFF_LAYOUT(offsetof(IFFPROGRESS, lUserData) == sizeof(void *));
IFF_LAYOUT(offsetof(IFFPROGRESS, lTotalLines) == sizeof(void *) + 4);
IFF_LAYOUT(offsetof(IFFPROGRESS, lLinesDone) == sizeof(void *) + 8);
IFF_LAYOUT(offsetof(IFFPROGRESS, fAbort) == sizeof(void *) + 12);
IFF_LAYOUT(sizeof(IFFPROGRESS) == sizeof(void *) + 16);

/* The callback and the method table follow the progress record, one pointer each. */
#define IFF_PTR(n) (0x90 + sizeof(IFFPROGRESS) + (n) * sizeof(void *))
IFF_LAYOUT(offsetof(IFFHANDLE, pfnProgress) == IFF_PTR(0));
IFF_LAYOUT(offsetof(IFFHANDLE, pfnClose) == IFF_PTR(1));
IFF_LAYOUT(offsetof(IFFHANDLE, pfnRead) == IFF_PTR(2));
IFF_LAYOUT(offsetof(IFFHANDLE, pfnWrite) == IFF_PTR(3));
IFF_LAYOUT(offsetof(IFFHANDLE, pfnQueryAttr) == IFF_PTR(4));
IFF_LAYOUT(offsetof(IFFHANDLE, pfnSetAttr) == IFF_PTR(5));
IFF_LAYOUT(offsetof(IFFHANDLE, abReserved2) == IFF_PTR(6));
IFF_LAYOUT(sizeof(IFFHANDLE) == IFF_PTR(6) + 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The filter interface's own offsets. */
IFF_LAYOUT(sizeof(IFFPROGRESS) == 20);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnProgress) == 0xA4);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnClose) == 0xA8);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnRead) == 0xAC);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnWrite) == 0xB0);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnQueryAttr) == 0xB4);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnSetAttr) == 0xB8);
IFF_LAYOUT(offsetof(IFFHANDLE, abReserved2) == 0xBC);
IFF_LAYOUT(sizeof(IFFHANDLE) == 0xC4);
#else
IFF_LAYOUT(offsetof(IFFHANDLE, pfnProgress) == 0xA8);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnClose) == 0xB0);
IFF_LAYOUT(offsetof(IFFHANDLE, pfnSetAttr) == 0xD0);
IFF_LAYOUT(sizeof(IFFHANDLE) == 0xE0);
#endif

#ifdef __cplusplus
int ifftga_layout_cpp;
#else
int ifftga_layout_c;
#endif
