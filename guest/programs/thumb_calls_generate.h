/* Random Thumb bodies entered from ARM code by BLX and left by POP {pc},
 * shared by the thumb_calls guest program and the host test that runs the
 * same bodies natively (plain C, no guest headers). See
 * thumb_calls_generate.c for the forms. */
#ifndef THUMB_CALLS_GENERATE_H
#define THUMB_CALLS_GENERATE_H

#include <stdint.h>

/* Halfwords a body with its subroutines may take. */
#define THUMB_CALLS_HALFWORDS 512
#define THUMB_CALLS_BUFFER_WORDS 32
/* state[0..12] r0-r12, [13] the flags in (N, Z, C, V, Q) and the CPSR
 * out, [14] the body's address with bit 0 set. */
#define THUMB_CALLS_STATE_WORDS 15

/* Writes body `seed` at `code`; returns the halfwords written. The code
 * holds only pc-relative branches and never reads an address into a
 * register that is hashed, so its results do not depend on where it runs. */
uint32_t thumb_calls_generate(uint32_t seed, uint16_t *code);
/* The registers, flags and buffer body `seed` starts from (r7 and r11 hold
 * the buffer's address; the caller sets state[14]). */
void thumb_calls_prepare(uint32_t seed, uint32_t *state, uint32_t *buffer);
/* Hash of what a body left: r0-r6, r8-r10, r12, N, Z, C, V, Q and the
 * buffer. */
uint32_t thumb_calls_hash(const uint32_t *state, const uint32_t *buffer);

/* thumb_calls_run.S: loads r0-r12 and the flags from state, BLX to
 * state[14], and stores r0-r12 and the CPSR back. */
void thumb_calls_run(uint32_t *state);

#endif
