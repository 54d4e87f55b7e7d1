/* Interrupts taken inside Thumb code leave every register, flag and the
 * Thumb state as they were. The program writes random Thumb sequences
 * (fixed seed) into main RAM: every flag-setting ALU form, shifts by
 * immediate and by register, high-register ADD, CMP and MOV, loads and
 * stores of words, halfwords and bytes (immediate and register offsets)
 * to a buffer, and conditional branches over a few instructions. Each
 * sequence runs from known registers and flags (thumb_random_run.S), and
 * a hash of its registers, flags and buffer is kept. Then the same
 * sequences run round after round while timer 0 interrupts every 3351
 * ticks and VBlank interrupts come too; every run must give the hash it
 * gave with interrupts off.
 *
 * values[0] runs whose hash differed, [1] the first such sequence (~0
 * when none), [2] its register r0 with interrupts off, [3] with
 * interrupts on, [4] rounds run, [5] interrupts that came inside the
 * sequences, [6] interrupts in all, [7] the hash of all sequences with
 * interrupts off. */
#include "kelvash_guest.h"

#define SEQUENCES 64
#define SEQUENCE_INSTRUCTIONS 40
/* Room for the longest sequence: two halfwords per instruction at most,
 * plus the return. */
#define SEQUENCE_HALFWORDS (2 * SEQUENCE_INSTRUCTIONS + 2)
#define ROUNDS 160
#define TIMER_PERIOD 3351
#define BUFFER_BYTES 128
/* The IRQ dispatcher keeps the interrupted pc + 4 as the sixth word below
 * the top of the IRQ stack (0x027E3F80). */
#define IRQ_SAVED_LR REG32(0x027E3F7C)

extern void thumb_random_run(u32 *state);

static u16 code[SEQUENCES][SEQUENCE_HALFWORDS] __attribute__((aligned(4)));
static u32 buffer[BUFFER_BYTES / 4];
static u32 reference_hash[SEQUENCES];
static u32 reference_r0[SEQUENCES];
static u32 random_state = 0x2545F491;

static volatile u32 interrupts, interrupts_inside;

static u32 next_random(void) {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 17;
  random_state ^= random_state << 5;
  return random_state;
}

static u32 pick(u32 count) { return next_random() % count; }

/* Low registers a sequence writes: r0-r6 (r7 holds the buffer address). */
static u32 low_destination(void) { return pick(7); }
static u32 low_source(void) { return pick(8); }
/* r0-r6 and r8-r12: never r7, sp, lr or pc. */
static u32 any_destination(void) {
  u32 r = pick(12);
  return r < 7 ? r : r + 1;
}

typedef struct writer_struct {
  u16 *at;
} writer_struct;

static void put(writer_struct *writer, u32 halfword) { *writer->at++ = (u16)halfword; }

/* One instruction (two halfwords for a register-offset transfer, whose
 * offset register r6 is set first). Never a branch. */
static void put_plain(writer_struct *writer) {
  u32 rd = low_destination(), rs = low_source();
  switch (pick(9)) {
    case 0: /* LSL, LSR, ASR #imm5 */
      put(writer, (pick(3) << 11) | (pick(32) << 6) | (rs << 3) | rd);
      break;
    case 1: /* ADD, SUB register or #imm3 */
      put(writer, 0x1800 | (pick(4) << 9) | (pick(8) << 6) | (rs << 3) | rd);
      break;
    case 2: /* MOV, CMP, ADD, SUB #imm8 */
      put(writer, 0x2000 | (pick(4) << 11) | (rd << 8) | pick(256));
      break;
    case 3:
    case 4: /* the sixteen ALU operations, shifts by register among them */
      put(writer, 0x4000 | (pick(16) << 6) | (rs << 3) | rd);
      break;
    case 5: { /* ADD, CMP, MOV with a high register on at least one side */
      u32 op = pick(3), d, s;
      do {
        d = op == 1 ? pick(13) : any_destination();
        s = pick(13);
      } while ((d < 8 && s < 8) || (op != 1 && d == 7));
      put(writer, 0x4400 | (op << 8) | ((d >> 3) << 7) | ((s >> 3) << 6) | ((s & 7) << 3) |
                      (d & 7));
      break;
    }
    case 6: /* word, byte, halfword with an immediate offset from r7 */
      switch (pick(3)) {
        case 0: put(writer, 0x6000 | (pick(2) << 11) | (pick(32) << 6) | (7 << 3) | rd); break;
        case 1: put(writer, 0x7000 | (pick(2) << 11) | (pick(32) << 6) | (7 << 3) | rd); break;
        default: put(writer, 0x8000 | (pick(2) << 11) | (pick(32) << 6) | (7 << 3) | rd); break;
      }
      break;
    default: { /* register offset: MOVS r6, #offset, then the transfer */
      /* STR STRB LDR LDRB, then STRH LDSB LDRH LDSH */
      static const u8 alignment[8] = {4, 1, 4, 1, 2, 1, 2, 2};
      u32 kind = pick(8);
      u32 offset = pick(BUFFER_BYTES / 4) * 4 + pick(4 / alignment[kind]) * alignment[kind];
      put(writer, 0x2600 | offset);
      if (kind < 4)
        put(writer, 0x5000 | (kind << 10) | (6 << 6) | (7 << 3) | rd);
      else
        put(writer, 0x5200 | ((kind - 4) << 10) | (6 << 6) | (7 << 3) | rd);
      break;
    }
  }
}

static void generate(u16 *sequence) {
  writer_struct writer = {sequence};
  for (u32 i = 0; i < SEQUENCE_INSTRUCTIONS;) {
    if (pick(6) == 0 && i + 4 <= SEQUENCE_INSTRUCTIONS) {
      /* B<cond> over the next one to three instructions. */
      u16 *branch = writer.at++;
      u32 skipped = 1 + pick(3);
      for (u32 k = 0; k < skipped; k++) put_plain(&writer);
      u32 offset = (u32)(writer.at - branch) - 2;
      *branch = (u16)(0xD000 | (pick(14) << 8) | offset);
      i += skipped + 1;
    } else {
      put_plain(&writer);
      i++;
    }
  }
  put(&writer, 0x4770); /* BX lr */
}

static u32 hash_words(u32 hash, const u32 *words, u32 count) {
  for (u32 i = 0; i < count; i++) {
    hash ^= words[i];
    hash *= 0x01000193;
    hash ^= hash >> 15;
  }
  return hash;
}

/* Runs sequence n from its fixed start; returns the hash of what it left. */
static u32 run_sequence(u32 n, u32 *r0) {
  u32 state[15];
  for (u32 i = 0; i < BUFFER_BYTES / 4; i++)
    buffer[i] = 0x9E3779B9u * (i + 1) ^ (n << 8);
  for (u32 i = 0; i < 13; i++)
    state[i] = 0x01010101u * (i + 1) + n * 0x1234567u;
  state[7] = (u32)buffer;
  state[13] = n << 28;
  state[14] = (u32)code[n] | 1;
  thumb_random_run(state);
  *r0 = state[0];
  state[13] &= 0xF000003F; /* flags, T and the mode */
  state[7] = 0;
  u32 hash = hash_words(0x811C9DC5, state, 14);
  return hash_words(hash, buffer, BUFFER_BYTES / 4);
}

static void irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  interrupts++;
  u32 pc = IRQ_SAVED_LR - 4;
  if (pc >= (u32)code && pc < (u32)code + sizeof(code))
    interrupts_inside++;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_THUMB_RANDOM);
  for (u32 n = 0; n < SEQUENCES; n++)
    generate(code[n]);
  u32 all = 0x811C9DC5;
  for (u32 n = 0; n < SEQUENCES; n++) {
    reference_hash[n] = run_sequence(n, &reference_r0[n]);
    all = hash_words(all, &reference_hash[n], 1);
  }

  REG_TM0CNT_H = 0;
  REG_TM0CNT_L = 0x10000 - TIMER_PERIOD;
  irq_start(irq_handler, IRQ_VBLANK | IRQ_TIMER0);
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_1;

  u32 wrong = 0, first = ~0u, first_r0_off = 0, first_r0_on = 0;
  for (u32 round = 0; round < ROUNDS; round++) {
    for (u32 n = 0; n < SEQUENCES; n++) {
      u32 r0;
      if (run_sequence(n, &r0) != reference_hash[n]) {
        if (!wrong) {
          first = n;
          first_r0_off = reference_r0[n];
          first_r0_on = r0;
        }
        wrong++;
      }
    }
    result_progress(round + 1);
  }
  REG_TM0CNT_H = 0;

  result_value(wrong);
  result_value(first);
  result_value(first_r0_off);
  result_value(first_r0_on);
  result_value(ROUNDS);
  result_value(interrupts_inside);
  result_value(interrupts);
  result_value(all);
  result_check(wrong == 0);
  result_check(interrupts_inside > 100);
  result_end();
  for (;;)
    bios_vblank_intr_wait();
}
