// Executable pages for natively run test code.
#include "code_page.h"

#include <sys/mman.h>

test_code_page_struct test_code_page_create(u32 bytes) {
  void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    printf("Could not map %u bytes of test code.\n", bytes);
    return {nullptr, 0};
  }
  return {static_cast<u32 *>(base), bytes};
}

// Clearing the record makes a second call harmless, as is a call after a failed creation, whose
// base is already null.
void test_code_page_destroy(test_code_page_struct *page) {
  if (page->base) munmap(page->base, page->bytes);
  page->base = nullptr;
  page->bytes = 0;
}

void test_code_page_flush(const void *start, const void *end) {
  __builtin___clear_cache(const_cast<char *>(static_cast<const char *>(start)),
                          const_cast<char *>(static_cast<const char *>(end)));
}

// The arguments arrive in r0 and r1 and the result is read from r0. The code must return through
// lr, keep the callee-saved registers, and be flushed after it is written.
u32 test_code_page_call(const u32 *entry, u32 arg0, u32 arg1) {
  typedef u32 (*code_function_type)(u32, u32);
  code_function_type function = reinterpret_cast<code_function_type>(entry);
  return function(arg0, arg1);
}
