/* ARM9 privileged modes: cpu_modes_sequence.S walks IRQ, SVC, ABT, UND and
 * FIQ mode (banked registers, SPSR reads and writes, MOVS pc, lr, an LDM
 * with ^ into Thumb state, user-bank LDM and STM with write-back), and the values it saw are checked one by one
 * against what an ARMv5 core gives. Then the program keeps waiting for
 * VBlank, so frames must go on after the walk.
 *
 * PASS once FRAMES_TO_PASS frames have passed after the walk with every
 * record right. progress = frames waited after the walk; values[0] =
 * records wrong, [1] the first wrong record (~0 when none), [2] its value,
 * [3] the value expected there, [4] records checked. */
#include "kelvash_guest.h"

#define FRAMES_TO_PASS 30
#define RECORDS 45
/* Records that hold the caller's own stack pointers, not constants. */
#define RECORD_SYS_SP_AFTER 37
#define RECORD_IRQ_SP_BEFORE 33
#define RECORD_IRQ_SP_AFTER 38
#define RECORD_SYS_SP_AFTER_USER_BANK 44
#define SAVED_SYS_SP 1
#define SAVED_IRQ_SP 4
#define IRQ_STACK_TOP 0x027E3F80u

extern void cpu_modes_run(u32 *records, u32 *saved);

static u32 records[RECORDS];
static u32 saved[32];

static const u32 expected[RECORDS] = {
    /* system mode's r8-r12, sp, lr */
    0x808, 0x909, 0xA0A, 0xB0B, 0xC0C, 0x1F12, 0x1F14,
    /* sp, lr, SPSR of IRQ, SVC, ABT, UND, FIQ */
    0x1112, 0x1114, 0xF00000D2,
    0x2212, 0x2214, 0x800000D3,
    0x3312, 0x3314, 0x400000D7,
    0x4412, 0x4414, 0x200000DB,
    0x5512, 0x5514, 0x100000D1,
    /* FIQ's r8-r12 */
    0x5508, 0x5509, 0x550A, 0x550B, 0x550C,
    /* SVC's SPSR after MSR SPSR_f, 0xA000005F */
    0xA00000D3,
    /* after MOVS pc, lr: CPSR, the flags by condition (N 8, Z 4, C 2,
     * V 1), system mode's sp and lr, the mode */
    0x600000DF, 6, 0x1F12, 0x1F14, 0x1F,
    /* IRQ's own sp, then after the LDM ^: the CPSR back in ARM state,
     * the loaded r0, the Thumb conditions (N, V, not Z, not C; GE taken,
     * LT not), system mode's sp, IRQ's sp after the pop */
    IRQ_STACK_TOP, 0x900000DF, 0x12345678, 15, 0, IRQ_STACK_TOP,
    /* in IRQ mode, LDMIA sp!, {lr}^ then STMDB sp!, {lr}^ over a buffer:
     * IRQ's sp as offsets into it (base + 4 moved by one word each way),
     * IRQ's lr, the word stored, system mode's lr and sp */
    8, 0x1114, 4, 0xC0DE0001, 0xC0DE0001, 0};

static u32 expected_record(u32 index) {
  if (index == RECORD_SYS_SP_AFTER || index == RECORD_SYS_SP_AFTER_USER_BANK)
    return saved[SAVED_SYS_SP];
  return expected[index];
}

int main(void) {
  result_begin(KELVASH_PROGRAM_CPU_MODES);
  vblank_irq_start();
  cpu_modes_run(records, saved);

  u32 wrong = 0, first = ~0u;
  for (u32 i = 0; i < RECORDS; i++) {
    if (records[i] != expected_record(i)) {
      if (!wrong)
        first = i;
      wrong++;
    }
  }
  /* The IRQ stack the walk found is the one start-up set. */
  if (saved[SAVED_IRQ_SP] != IRQ_STACK_TOP && !wrong++)
    first = RECORD_IRQ_SP_BEFORE;
  result_value(wrong);
  result_value(first);
  result_value(first < RECORDS ? records[first] : 0);
  result_value(first < RECORDS ? expected_record(first) : 0);
  result_value(RECORDS);

  for (u32 frames = 1;; frames++) {
    bios_vblank_intr_wait();
    result_progress(frames);
    if (frames == FRAMES_TO_PASS) {
      result_check(wrong == 0);
      result_end();
    }
  }
}
