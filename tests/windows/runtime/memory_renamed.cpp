// runtime/memory.cpp under other names (rt_test_memcpy, ...), so that memory_test.cpp can test
// its functions beside the C runtime's own, with the flags the launcher image uses.
#define RT_MEMORY_NAME(name) rt_test_##name
#include "runtime/memory.cpp"
