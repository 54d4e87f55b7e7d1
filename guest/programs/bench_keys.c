/* Key-scan benchmark workload (ARM9): a small function that reads KEYINPUT
 * and KEYCNT with two halfword loads, works out the newly pressed keys and
 * returns them, pushing and popping two registers on the stack (DTCM), is
 * called in a loop, as a player does that scans its keys between other
 * work without waiting for VBlank. BENCH_KEYS_WAIT 1 waits for VBlank after
 * every call instead, the loop's twin for the benchmark.
 *
 * progress = loop passes; values[0] = the keys held at the first scan,
 * values[1] = newly pressed keys summed over the passes (both 0 with no
 * input); PASS after the first pass. */
#include "kelvash_guest.h"

#ifndef BENCH_KEYS_WAIT
#define BENCH_KEYS_WAIT 0
#endif

/* r0 = the keys held at the last scan (bits set = held); returns the keys
 * held now in bits 0-9 and those newly pressed in bits 16-25. */
u32 scan_keys(u32 held);
__asm__(
    "   .text\n"
    "   .arm\n"
    "   .global scan_keys\n"
    "   .type scan_keys, %function\n"
    "scan_keys:\n"
    "   push {r4, lr}\n"
    "   ldr r3, 1f\n"
    "   ldrh r1, [r3]\n"        /* KEYINPUT: 0 = pressed */
    "   ldrh r2, [r3, #2]\n"    /* KEYCNT: the interrupt's keys */
    "   mvn r1, r1\n"
    "   lsl r1, r1, #22\n"
    "   lsr r1, r1, #22\n"
    "   bic r4, r1, r0\n"
    "   and r2, r2, #0\n"
    "   orr r0, r1, r2\n"
    "   orr r0, r0, r4, lsl #16\n"
    "   pop {r4, pc}\n"
    "1: .word 0x04000130\n");

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_KEYS);
  vblank_irq_start();
  u32 held = 0;
  u32 scanned = scan_keys(held);
  result_value(scanned & 0x3FF);
  result_value(scanned >> 16);
  result_progress(1);
  result_end();
  u32 pressed = 0;
  for (u32 pass = 2;; pass++) {
    u32 keys = scan_keys(held);
    held = keys & 0x3FF;
    pressed += keys >> 16;
    KELVASH_RESULT->values[1] = pressed;
    result_progress(pass);
#if BENCH_KEYS_WAIT
    bios_vblank_intr_wait();
#endif
  }
}
