// Exported functions of libhxaact.so.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define HXAACT_EXPORT __attribute__((visibility("default")))

// Whether a peer's version text is new enough to be managed.
HXAACT_EXPORT bool D_cm_UGManageVerCheck(const char* text);
HXAACT_EXPORT bool D_cm_UDManageVerCheck(const char* text);

// Full OS text (at most 24 bytes and NUL; callers pass 52-byte buffers) and
// short OS name (at most 47 bytes and NUL). Either pointer may be null.
HXAACT_EXPORT void D_cm_GetRegOsInfo(char* full, char* shortName);

#ifdef __cplusplus
}
#endif
