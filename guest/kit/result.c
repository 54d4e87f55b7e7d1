/* Result reporting of the guest test programs; see kelvash_guest_result.h. */
#include "kelvash_guest.h"

void result_begin(u32 program_id) {
  volatile kelvash_result_struct *result = KELVASH_RESULT;
  result->status = KELVASH_RESULT_RUNNING;
  result->program_id = program_id;
  result->progress = 0;
  result->checks_run = 0;
  result->checks_failed = 0;
  /* Stays ~0 until a check fails. */
  result->first_failed_check = ~0u;
  result->value_count = 0;
  for (u32 i = 0; i < KELVASH_RESULT_VALUES; i++)
    result->values[i] = 0;
  /* Stored last: the volatile writes keep their order, so whoever sees the magic finds the other
     fields already reset. */
  result->magic = KELVASH_RESULT_MAGIC;
}

int result_check(int ok) {
  volatile kelvash_result_struct *result = KELVASH_RESULT;
  if (!ok) {
    /* Tested before both counters move, so the index counts from 0: if the third check fails
       first, it is 2. */
    if (result->checks_failed == 0)
      result->first_failed_check = result->checks_run;
    result->checks_failed++;
  }
  result->checks_run++;
  return ok;
}

void result_value(u32 value) {
  volatile kelvash_result_struct *result = KELVASH_RESULT;
  /* Once the array is full, further values are dropped. */
  if (result->value_count < KELVASH_RESULT_VALUES)
    result->values[result->value_count++] = value;
}

void result_progress(u32 progress) { KELVASH_RESULT->progress = progress; }

void result_end(void) {
  volatile kelvash_result_struct *result = KELVASH_RESULT;
  /* A run without any checks also passes. */
  result->status = result->checks_failed ? KELVASH_RESULT_FAIL : KELVASH_RESULT_PASS;
}
