// Reading RCDATA resources of the executable.
#include "payload/resources.h"

#include <windows.h>

// Finds an RCDATA resource of the running executable and returns a view of its bytes in the loaded
// module, with nothing to free.
ByteSpan LoadPayload(int id) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(self, found);
  if (!loaded) return {};
  return {static_cast<const unsigned char*>(LockResource(loaded)), static_cast<size_t>(SizeofResource(self, found))};
}
