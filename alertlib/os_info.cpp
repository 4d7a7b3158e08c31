// The library's export of the operating-system texts.
#include "alertlib/hxaact.h"
#include "platform/os_texts.h"

extern "C" HXAACT_EXPORT void D_cm_GetRegOsInfo(char* full, char* shortName) {
  hx5::GetOsTextFields(full, shortName);
}
