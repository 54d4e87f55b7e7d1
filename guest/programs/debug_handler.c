/* The BIOS's debug handler and which instructions each CPU knows.
 *
 * A handler of ours goes in the debug vector word (0x0380FFDC on the ARM7,
 * 0x027FFD9C on the ARM9), as a third-party ARM7 test does: it takes the
 * resume address from the word just below, adds the size of the
 * instruction and returns with BX LR (debug_handler_cases.S). Then each
 * instruction of the table runs once:
 * - the ARMv5TE ones (CLZ, QADD/QSUB/QDADD/QDSUB, the signed halfword
 *   multiplies, LDRD/STRD, BLX Rm, BKPT, and in Thumb state BKPT, BLX Rm
 *   and the second half of BLX label) give their results on the ARM9 and
 *   reach the handler as undefined instructions on the ARM7 (ARMv4T);
 * - MCR/MRC/MCRR to CP15 reach it on the ARM7, which has no coprocessor;
 * - BLX label and PLD (condition 15) are never executed on the ARM7 and
 *   run on the ARM9;
 * - an undefined word reaches it on both, BKPT as a prefetch abort on the
 *   ARM9;
 * - SWI 01h (ARM) and 0Ah (Thumb) have no function on either CPU and reach
 *   it in supervisor mode with the address after the SWI; SWI 1Dh is the
 *   ARM7's GetBootProcs (r1 = the IRQ dispatcher, 0xC0) and reaches the
 *   ARM9's handler.
 * For each call the handler must have seen: the resume word = the
 * instruction's address (after a SWI: the next one), the SPSR = the
 * program's mode (system, 0x1F) and state, its own mode (undefined 0x1B,
 * abort 0x17, supervisor 0x13) with IRQs masked, and sp = the vector word
 * - 28 (the frame: resume word, SPSR, r12, r3-r0); then execution goes on
 * after the instruction in the program's mode, with r0 as the case left
 * it. values: a failure adds the case's number, the check's number (1
 * value, 2 calls, 3 resume word, 4 SPSR, 5 handler CPSR, 6 handler sp, 7
 * mode afterwards, 8 scratch after STRD), the value and the value
 * expected. */
#include "kelvash_guest.h"

#ifdef KELVASH_ARM9
#define DEBUG_VECTOR 0x027FFD9Cu
#else
#define DEBUG_VECTOR 0x0380FFDCu
#endif

#define SENTINEL 0x5Au
#define NOT_CHECKED 0xC0FFEE00u

enum { NONE = 0, UND = 0x1B, ABT = 0x17, SVC = 0x13 };

extern void debug_handler(void);
extern volatile u32 debug_log[5];
extern volatile u32 case_scratch[2];

#define CASE(name) extern u32 name(void); extern u32 name##_at[]
CASE(case_clz);
CASE(case_qadd);
CASE(case_qsub);
CASE(case_qdadd);
CASE(case_qdsub);
CASE(case_smlabb);
CASE(case_smlawb);
CASE(case_smulwb);
CASE(case_smlalbb);
CASE(case_smulbb);
CASE(case_ldrd);
CASE(case_strd);
CASE(case_blx_register);
CASE(case_bkpt);
CASE(case_mcr_p15);
CASE(case_mrc_p15);
CASE(case_mcrr_p15);
CASE(case_pld);
CASE(case_undefined);
CASE(case_blx_label);
CASE(case_swi_unused);
CASE(case_swi_boot_procs);
CASE(case_thumb_bkpt);
CASE(case_thumb_blx_register);
CASE(case_thumb_blx_suffix);
CASE(case_thumb_swi_unused);

typedef struct debug_case_struct {
  u32 (*run)(void);
  const u32 *at;
  u32 thumb;
  u32 after;       /* bytes from the instruction to the resume word: SWI */
  u32 arm9_value;  /* r0 afterwards, or NOT_CHECKED */
  u32 arm9_mode;   /* the handler's mode, or NONE when it is not called */
  u32 arm7_value;
  u32 arm7_mode;
} debug_case_struct;

static const debug_case_struct cases[] = {
    {case_clz, case_clz_at, 0, 0, 31, NONE, SENTINEL, UND},
    {case_qadd, case_qadd_at, 0, 0, 3, NONE, SENTINEL, UND},
    {case_qsub, case_qsub_at, 0, 0, 0xFFFFFFFFu, NONE, SENTINEL, UND},
    {case_qdadd, case_qdadd_at, 0, 0, 5, NONE, SENTINEL, UND},
    {case_qdsub, case_qdsub_at, 0, 0, 0xFFFFFFFDu, NONE, SENTINEL, UND},
    {case_smlabb, case_smlabb_at, 0, 0, 5, NONE, SENTINEL, UND},
    {case_smlawb, case_smlawb_at, 0, 0, 3, NONE, SENTINEL, UND},
    {case_smulwb, case_smulwb_at, 0, 0, 0, NONE, SENTINEL, UND},
    {case_smlalbb, case_smlalbb_at, 0, 0, SENTINEL + 2, NONE, SENTINEL, UND},
    {case_smulbb, case_smulbb_at, 0, 0, 2, NONE, SENTINEL, UND},
    {case_ldrd, case_ldrd_at, 0, 0, 0x600DF00Du, NONE, SENTINEL, UND},
    {case_strd, case_strd_at, 0, 0, SENTINEL, NONE, SENTINEL, UND},
    {case_blx_register, case_blx_register_at, 0, 0, 0x66, NONE, SENTINEL, UND},
    {case_bkpt, case_bkpt_at, 0, 0, SENTINEL, ABT, SENTINEL, UND},
    {case_mcr_p15, case_mcr_p15_at, 0, 0, SENTINEL, NONE, SENTINEL, UND},
    {case_mrc_p15, case_mrc_p15_at, 0, 0, NOT_CHECKED, NONE, SENTINEL, UND},
    {case_mcrr_p15, case_mcrr_p15_at, 0, 0, NOT_CHECKED, NOT_CHECKED, SENTINEL, UND},
    {case_pld, case_pld_at, 0, 0, SENTINEL, NONE, SENTINEL, NONE},
    {case_undefined, case_undefined_at, 0, 0, SENTINEL, UND, SENTINEL, UND},
    {case_blx_label, case_blx_label_at, 0, 0, 0x77, NONE, SENTINEL, NONE},
    {case_swi_unused, case_swi_unused_at, 0, 4, SENTINEL, SVC, SENTINEL, SVC},
    {case_swi_boot_procs, case_swi_boot_procs_at, 0, 4, SENTINEL, SVC, 0xC0, NONE},
    {case_thumb_bkpt, case_thumb_bkpt_at, 1, 0, SENTINEL, ABT, SENTINEL, UND},
    {case_thumb_blx_register, case_thumb_blx_register_at, 1, 0, 0x77, NONE, SENTINEL, UND},
    {case_thumb_blx_suffix, case_thumb_blx_suffix_at, 1, 0, 0x66, NONE, SENTINEL, UND},
    {case_thumb_swi_unused, case_thumb_swi_unused_at, 1, 2, SENTINEL, SVC, SENTINEL, SVC},
};

static u32 case_number;

static void expect(u32 check, u32 value, u32 expected) {
  if (!result_check(value == expected)) {
    result_value(case_number);
    result_value(check);
    result_value(value);
    result_value(expected);
  }
}

static u32 __attribute__((target("arm"), noinline)) current_cpsr(void) {
  u32 value;
  __asm__ volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

static void run_case(const debug_case_struct *c) {
#ifdef KELVASH_ARM9
  u32 value = c->arm9_value, mode = c->arm9_mode;
#else
  u32 value = c->arm7_value, mode = c->arm7_mode;
#endif
  u32 calls = debug_log[4];
  u32 result = c->run();
  if (value != NOT_CHECKED) expect(1, result, value);
  expect(7, current_cpsr() & 0x3F, 0x1F);
  if (mode == NOT_CHECKED) return;
  expect(2, debug_log[4] - calls, mode == NONE ? 0 : 1);
  if (mode == NONE) return;
  expect(3, debug_log[0], (u32)c->at + c->after);
  expect(4, debug_log[1] & 0x3F, c->thumb ? 0x3F : 0x1F);
  expect(5, debug_log[2] & 0x9F, 0x80 | mode);
  expect(6, debug_log[3], DEBUG_VECTOR - 28);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_DEBUG_HANDLER);
  REG32(DEBUG_VECTOR) = (u32)debug_handler;
  for (u32 i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    case_number = i;
    run_case(&cases[i]);
    if (cases[i].run == case_strd) {
#ifdef KELVASH_ARM9
      expect(8, case_scratch[0], 2);
#else
      expect(8, case_scratch[0], 0x600DF00Du);
#endif
    }
  }
  REG32(DEBUG_VECTOR) = 0;
  result_end();
  return 0;
}
