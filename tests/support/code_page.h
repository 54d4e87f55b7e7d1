// Executable pages for tests that build host code and run it natively (the
// test process is itself an ARM CPU).
#ifndef TEST_CODE_PAGE_H
#define TEST_CODE_PAGE_H

#include "common.h"

struct test_code_page_struct {
  u32 *base;
  u32 bytes;
};

// A fresh read-write-execute mapping; base is null on failure.
test_code_page_struct test_code_page_create(u32 bytes);
void test_code_page_destroy(test_code_page_struct *page);

// Makes code written into [start, end) visible to instruction fetch. A no-op
// under qemu, required on a board.
void test_code_page_flush(const void *start, const void *end);

// Calls ARM code at entry as a function of up to two arguments.
u32 test_code_page_call(const u32 *entry, u32 arg0, u32 arg1);

#endif
