// Heap allocation for the launcher's own code: the process heap, with no C runtime between.
#include "runtime/runtime.h"
#include "runtime/win32.h"

void *rt_alloc(size_t bytes) {
  return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void rt_free(void *block) {
  if (block)
    HeapFree(GetProcessHeap(), 0, block);
}

wchar_t *rt_wcsdup(const wchar_t *text) {
  size_t units = rt_wcslen(text) + 1;
  wchar_t *copy = static_cast<wchar_t *>(rt_alloc(units * sizeof(wchar_t)));
  if (!copy)
    return nullptr;
  for (size_t i = 0; i < units; ++i)
    copy[i] = text[i];
  return copy;
}
