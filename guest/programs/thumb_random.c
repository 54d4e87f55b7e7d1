/* Interrupts taken inside Thumb code leave every register, flag and the
 * Thumb state as they were. The program writes random Thumb sequences
 * (fixed seed) into memory (main RAM or ARM7 WRAM; the ITCM with
 * SEQUENCES_IN_ITCM): every flag-setting ALU form, shifts by immediate
 * and by register, high-register ADD, CMP and MOV (sp, lr and pc read
 * too), loads and stores of words, halfwords and bytes (immediate and
 * register offsets) to a buffer, LDMIA/STMIA, literal and sp-relative
 * words, ADD Rd, pc/sp, PUSH/POP and SUB/ADD sp pairs, forward B and
 * B<cond> (the code after a B starts a block of its own) and loops closed
 * by a backward BNE. Each sequence runs from known registers and flags
 * (on the ARM9 the Q flag set for half of them; thumb_random_run.S), and a
 * hash of its registers, flags, stack words and buffer is kept. Then the
 * same sequences run round after round while timer 0 interrupts every 3351
 * ticks and VBlank interrupts come too; every run must give the hash it
 * gave with interrupts off.
 *
 * values[0] runs whose hash differed, [1] the first such sequence (~0
 * when none), [2] its register r0 with interrupts off, [3] with
 * interrupts on, [4] rounds run, [5] interrupts that came inside the
 * sequences, [6] interrupts in all, [7] the hash of all sequences with
 * interrupts off, [8] interrupts inside a sequence past its first
 * instruction, [9] interrupts taken at a store that enabled IME (see
 * WIDE_FORMS).
 *
 * With DATA_IN_DTCM, THUMB_HANDLER and REGENERATE (the ARM9 only) the
 * program is laid out as a C program usually is: the buffer and the
 * stack words in DTCM and the interrupt handler in Thumb code, which the
 * ARMv5 BIOS enters through its LDR pc. Each round then writes new
 * sequences over the old ones and takes their hashes with interrupts off
 * first, so the interrupts also come back into code whose earlier
 * translations were dropped.
 *
 * With WIDE_FORMS the sequences also hold shifts by register by a chosen
 * amount (0, 1, 2, 31, 32, 33, 64, 255 or any byte), jumps through the pc
 * (ADD pc, r6; ADR and MOV pc, r6; ADR, PUSH and POP {pc}), BL pairs with
 * lr kept on the stack around them, visits to ARM code (BX r6 there,
 * flag-setting ARM ALU operations, ADD r6, pc, #1 and BX r6 back), and
 * IME switched off and on again inside a sequence, so that interrupts are
 * also taken inside a block, at the store that enables them. */
#include "kelvash_guest.h"

#define SEQUENCES 64
#define SEQUENCE_INSTRUCTIONS 40
/* Room for the longest sequence: three halfwords per instruction at most,
 * plus the return. */
#define SEQUENCE_HALFWORDS (3 * SEQUENCE_INSTRUCTIONS + 2)
#ifdef REGENERATE
#define ROUNDS 128
#else
#define ROUNDS 160
#endif
/* Other periods for a sweep by hand: -DTIMER_PERIOD=n. */
#ifndef TIMER_PERIOD
#define TIMER_PERIOD 3351
#endif
#define BUFFER_BYTES 128
/* Words below the state block that pushes may use, words from it upward
 * that sp-relative transfers may reach. */
#define STACK_BELOW_WORDS 24
#define STATE_ABOVE_WORDS 48
/* The IRQ dispatcher keeps the interrupted pc + 4 as the sixth word below
 * the top of the IRQ stack (0x027E3F80). */
#ifdef KELVASH_ARM7
#define IRQ_SAVED_LR REG32(0x0380FF7C)
#else
#define IRQ_SAVED_LR REG32(0x027E3F7C)
#endif

extern void thumb_random_run(u32 *state, u32 return_address);

/* Literal loads read up to 1020 bytes past their sequence: the rows after
 * the last one keep those reads inside the array. */
#define PADDING_ROWS (1024 / (2 * SEQUENCE_HALFWORDS) + 1)
/* Everything a sequence can read an address of sits at a fixed address:
 * its code, the buffer, the stack words sp points into and the return
 * stub lr points to. The hashes then stay the same when this program's
 * own layout changes. */
#ifdef KELVASH_ARM7
#define CODE_ADDRESS 0x03804000u
#define DATA_ADDRESS 0x03808400u
#elif defined(DATA_IN_DTCM)
#define CODE_ADDRESS 0x02300000u
#define DATA_ADDRESS 0x027E1000u
#elif defined(SEQUENCES_IN_ITCM)
#define CODE_ADDRESS 0x01FF8000u
#define DATA_ADDRESS 0x02310000u
#else
#define CODE_ADDRESS 0x02300000u
#define DATA_ADDRESS 0x02310000u
#endif
#define code ((u16(*)[SEQUENCE_HALFWORDS])CODE_ADDRESS)
#define CODE_BYTES ((SEQUENCES + PADDING_ROWS) * SEQUENCE_HALFWORDS * 2)
#define buffer ((u32 *)DATA_ADDRESS)
#define area ((u32 *)(DATA_ADDRESS + 0x200))
/* LDR pc, [pc, #-4], then the address of thumb_random_back. */
#define return_stub ((u32 *)(DATA_ADDRESS + 0x400))

extern char thumb_random_back[];

#ifdef SEQUENCES_IN_ITCM
__attribute__((target("arm"), noinline)) static void itcm_on(void) {
  u32 control;
  __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(control));
  control |= 1u << 18;
  __asm__ volatile("mcr p15, 0, %0, c1, c0, 0" : : "r"(control));
}
#else
static void itcm_on(void) {}
#endif
static u32 reference_hash[SEQUENCES];
static u32 reference_r0[SEQUENCES];
static u32 random_state = 0x2545F491;

static volatile u32 interrupts, interrupts_inside, interrupts_past_start, interrupts_at_ime;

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
/* r12 counts the passes of a loop while its body runs. */
static u32 in_loop;

/* r0-r6 and r8-r12 (r8-r11 in a loop body): never r7, sp, lr or pc. */
static u32 any_destination(void) {
  u32 r = pick(in_loop ? 11 : 12);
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
  switch (pick(13)) {
    case 9: /* word at sp + imm8 * 4: sp is the state pointer (see run_sequence) */
      put(writer, 0x9000 | (pick(2) << 11) | (rd << 8) | pick(STATE_ABOVE_WORDS));
      return;
    case 10: /* literal word at pc + imm8 * 4, ADD Rd, pc or sp, #imm8 * 4 */
      if (pick(2))
        put(writer, 0x4800 | (rd << 8) | pick(256));
      else
        put(writer, 0xA000 | (pick(2) << 11) | (rd << 8) | pick(256));
      return;
    case 11: { /* STMIA/LDMIA r6!, {r0-r5 some} at r7 + a word offset */
      u32 list = 1 + pick(63);
      put(writer, 0x2600 | (pick(BUFFER_BYTES / 4 - 6) * 4));
      put(writer, 0x19F6); /* ADDS r6, r6, r7 */
      put(writer, 0xC000 | (pick(2) << 11) | (6 << 8) | list);
      return;
    }
    case 12: /* hi-register reads of sp, lr and pc */
      put(writer, 0x4400 | (pick(3) << 8) | (1 << 6) | ((5 + pick(3)) << 3) | rd);
      return;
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
        if (op != 1 && in_loop && d == 12) d = 0;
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

/* PUSH {some of r0-r6, maybe lr}, one or two plain instructions, then POP
 * of as many of r0-r6, or SUB sp, #n ... ADD sp, #n: sp comes back where
 * it was. */
static u32 put_stack_pair(writer_struct *writer) {
  u32 between = 1 + pick(2);
  if (pick(3)) {
    u32 list = 1 + pick(127), with_lr = pick(2);
    if (list == 0x7F) with_lr = 0; /* at most seven to pop into r0-r6 */
    u32 count = __builtin_popcount(list) + with_lr, popped = 0;
    put(writer, 0xB400 | (with_lr << 8) | list);
    for (u32 k = 0; k < between; k++) put_plain(writer);
    /* The same number of registers, chosen afresh. */
    while (__builtin_popcount(popped) < count) popped |= 1u << pick(7);
    put(writer, 0xBC00 | popped);
  } else {
    u32 words = 1 + pick(STACK_BELOW_WORDS - 9);
    put(writer, 0xB080 | words);
    for (u32 k = 0; k < between; k++) put_plain(writer);
    put(writer, 0xB000 | words);
  }
  return between + 2;
}

/* A loop run two to five times: MOVS r6, #passes; MOV r12, r6; the body;
 * MOV r6, r12; SUBS r6, #1; MOV r12, r6; BNE to the body. Its head is a
 * branch target, so the code there starts a block of its own and the
 * interrupts can come with the body's registers and flags live. */
static u32 put_loop(writer_struct *writer) {
  u32 body = 2 + pick(3);
  put(writer, 0x2600 | (2 + pick(4)));
  put(writer, 0x46B4);
  u16 *head = writer->at;
  in_loop = 1;
  for (u32 k = 0; k < body; k++) put_plain(writer);
  in_loop = 0;
  put(writer, 0x4666);
  put(writer, 0x3E01);
  put(writer, 0x46B4);
  u32 offset = (u32)(head - writer->at) - 2;
  put(writer, 0xD100 | (offset & 0xFF));
  return body + 6;
}

#ifdef WIDE_FORMS
/* Halfwords that are never run (code a jump passes over). */
static void put_skipped(writer_struct *writer) { put(writer, 0x2000 | (pick(7) << 8) | pick(256)); }

static void put_skipped_to_word(writer_struct *writer) {
  if ((u32)writer->at & 2) put_skipped(writer);
}

/* ADR r6 at *adr to the current (word-aligned) address. */
static void aim_adr(writer_struct *writer, u16 *adr) {
  u32 base = ((u32)adr + 4) & ~3u;
  *adr = (u16)(0xA600 | (((u32)writer->at - base) >> 2));
}

/* A shift by register with a chosen amount in r6: 0, 1, 31, 32, 33 or
 * above, or any byte. */
static u32 put_register_shift(writer_struct *writer) {
  static const u8 amounts[8] = {0, 1, 2, 31, 32, 33, 64, 255};
  static const u8 ops[4] = {2, 3, 4, 7}; /* LSL LSR ASR ROR */
  u32 amount = pick(3) ? amounts[pick(8)] : pick(256);
  put(writer, 0x2600 | amount);
  put(writer, 0x4000 | (ops[pick(4)] << 6) | (6 << 3) | low_destination() % 6);
  return 1;
}

/* Jumps through the pc: MOVS r6, #d; ADD pc, r6 over d / 2 + 1
 * halfwords; ADR r6 and MOV pc, r6; ADR r6, ADDS r6, #1, PUSH {r6} and
 * POP {pc}. */
static u32 put_pc_jump(writer_struct *writer) {
  u32 form = pick(3);
  if (form == 0) {
    u32 skipped = 1 + pick(3);
    put(writer, 0x2600 | (2 * (skipped - 1)));
    put(writer, 0x44B7);
    for (u32 k = 0; k < skipped; k++) put_skipped(writer);
    return 2;
  }
  u16 *adr = writer->at++;
  if (form == 1) {
    put(writer, 0x46B7);
  } else {
    put(writer, 0x3601);
    put(writer, 0xB440);
    put(writer, 0xBD00);
  }
  put_skipped(writer);
  put_skipped_to_word(writer);
  aim_adr(writer, adr);
  return 2;
}

/* BL over one to three halfwords, lr kept on the stack around it: PUSH
 * {lr}; BL; ...; MOV r6, lr; POP {r6}; MOV lr, r6. */
static u32 put_bl(writer_struct *writer) {
  put(writer, 0xB500);
  u16 *bl = writer->at;
  writer->at += 2;
  for (u32 k = 1 + pick(3); k > 0; k--) put_skipped(writer);
  u32 offset = ((u32)writer->at - ((u32)bl + 4)) >> 1;
  bl[0] = (u16)(0xF000 | ((offset >> 11) & 0x7FF));
  bl[1] = (u16)(0xF800 | (offset & 0x7FF));
  put(writer, 0x4676);
  put(writer, 0xBC40);
  put(writer, 0x46B6);
  return 3;
}

/* A flag-setting ARM data-processing instruction on r0-r5. */
static u32 arm_alu(void) {
  u32 op = pick(16), rn = pick(6), rd = pick(6);
  if (op == 13 || op == 15) rn = 0;
  if (op >= 8 && op <= 11) rd = 0;
  u32 word = 0xE0100000 | (op << 21) | (rn << 16) | (rd << 12);
  switch (pick(3)) {
    case 0: return word | 0x02000000 | (pick(16) << 8) | pick(256);
    case 1: return word | (pick(32) << 7) | (pick(4) << 5) | pick(6);
    default: return word | (pick(6) << 8) | (pick(4) << 5) | 0x10 | pick(6);
  }
}

static void put_word(writer_struct *writer, u32 word) {
  put(writer, word & 0xFFFF);
  put(writer, word >> 16);
}

/* ADR r6; BX r6 into ARM code (one or two ALU operations), then ADD r6,
 * pc, #1 and BX r6 back. */
static u32 put_arm_visit(writer_struct *writer) {
  u16 *adr = writer->at++;
  put(writer, 0x4730);
  put_skipped_to_word(writer);
  aim_adr(writer, adr);
  for (u32 k = 1 + pick(2); k > 0; k--) put_word(writer, arm_alu());
  put_word(writer, 0xE28F6001);
  put_word(writer, 0xE12FFF16);
  return 4;
}

/* LDR r6 of a word from a pool that a B passes over. */
static void put_literal_r6(writer_struct *writer, u32 value) {
  u16 *load = writer->at++;
  u16 *branch = writer->at++;
  put_skipped_to_word(writer);
  u32 pool = (u32)writer->at;
  put_word(writer, value);
  *load = (u16)(0x4E00 | ((pool - (((u32)load + 4) & ~3u)) >> 2));
  *branch = (u16)(0xE000 | ((writer->at - branch - 2) & 0x7FF));
}

/* IME off (the address's bit 0 is clear), a plain instruction, then IME
 * on from r5 (kept on the stack): an interrupt that came meanwhile is
 * taken inside the block, right after the store, with the sequence's
 * registers and flags live. */
static u32 put_ime_window(writer_struct *writer) {
  put_literal_r6(writer, 0x04000208);
  put(writer, 0x6036); /* STR r6, [r6] */
  put_plain(writer);
  put_literal_r6(writer, 0x04000208);
  put(writer, 0xB420); /* PUSH {r5} */
  put(writer, 0x2501); /* MOVS r5, #1 */
  put(writer, 0x6035); /* STR r5, [r6] */
  put(writer, 0xBC20); /* POP {r5} */
  return 6;
}

static u32 put_wide(writer_struct *writer) {
  switch (pick(5)) {
    case 0: return put_register_shift(writer);
    case 1: return put_pc_jump(writer);
    case 2: return put_bl(writer);
    case 3: return put_ime_window(writer);
    default: return put_arm_visit(writer);
  }
}
#endif

static void generate(u16 *sequence) {
  writer_struct writer = {sequence};
  for (u32 i = 0; i < SEQUENCE_INSTRUCTIONS;) {
#ifdef WIDE_FORMS
    if (pick(4) == 0 && i + 6 <= SEQUENCE_INSTRUCTIONS) {
      i += put_wide(&writer);
      continue;
    }
#endif
    if (pick(5) == 0 && i + 10 <= SEQUENCE_INSTRUCTIONS) {
      i += put_loop(&writer);
    } else if (pick(6) == 0 && i + 4 <= SEQUENCE_INSTRUCTIONS) {
      i += put_stack_pair(&writer);
    } else if (pick(6) == 0 && i + 4 <= SEQUENCE_INSTRUCTIONS) {
      /* B<cond> over the next one to three instructions. */
      u16 *branch = writer.at++;
      u32 skipped = 1 + pick(3);
      for (u32 k = 0; k < skipped; k++) put_plain(&writer);
      u32 offset = (u32)(writer.at - branch) - 2;
      /* Condition 14 stands for B: the code after it starts a block. */
      u32 condition = pick(15);
      if (condition == 14)
        *branch = (u16)(0xE000 | offset);
      else
        *branch = (u16)(0xD000 | (condition << 8) | offset);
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

/* The sticky Q flag of the ARMv5 core: set on entry to sequences 16-31
 * and 48-63. No sequence changes it, so it must come back as it went in:
 * an interrupt saves it in the SPSR and its return gives it back, as for
 * the other flags. The ARMv4 core has no Q flag. */
#ifdef KELVASH_ARM9
#define ENTRY_Q(n) (((n) & 16) << 23)
#else
#define ENTRY_Q(n) 0
#endif

/* Runs sequence n from its fixed start; returns the hash of what it left. */
static u32 run_sequence(u32 n, u32 *r0) {
  /* The sequence runs with sp at state: pushes go below it, sp-relative
   * words reach above it. */
  u32 *state = area + STACK_BELOW_WORDS;
  for (u32 i = 0; i < STACK_BELOW_WORDS + STATE_ABOVE_WORDS; i++)
    area[i] = 0x7F4A7C15u * (i + 3) ^ (n << 12);
  for (u32 i = 0; i < BUFFER_BYTES / 4; i++)
    buffer[i] = 0x9E3779B9u * (i + 1) ^ (n << 8);
  for (u32 i = 0; i < 13; i++)
    state[i] = 0x01010101u * (i + 1) + n * 0x1234567u;
  state[7] = (u32)buffer;
  state[12] = (u32)code[n] | 1;
  state[13] = (n << 28) | ENTRY_Q(n);
  thumb_random_run(state, (u32)return_stub);
  *r0 = state[0];
  state[13] &= 0xF800003F; /* flags (Q too), T and the mode */
  state[7] = 0;
  u32 hash = hash_words(0x811C9DC5, area, STACK_BELOW_WORDS + STATE_ABOVE_WORDS);
  return hash_words(hash, buffer, BUFFER_BYTES / 4);
}

/* ARM code unless asked otherwise: the BIOS enters the handler with LDR
 * pc, which stays in ARM state on the ARM7. */
#ifdef THUMB_HANDLER
__attribute__((noinline)) static void irq_handler(void) {
#else
__attribute__((target("arm"), noinline)) static void irq_handler(void) {
#endif
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  interrupts++;
  u32 pc = IRQ_SAVED_LR - 4;
  if (pc >= (u32)code && pc < (u32)code + CODE_BYTES) {
    interrupts_inside++;
    if ((pc - (u32)code) % (2 * SEQUENCE_HALFWORDS)) interrupts_past_start++;
    /* Right after the STR r5, [r6] that enables IME, before its POP. */
    if (((u16 *)pc)[-1] == 0x6035 && ((u16 *)pc)[0] == 0xBC20) interrupts_at_ime++;
  }
}

int main(void) {
  result_begin(KELVASH_PROGRAM_THUMB_RANDOM);
  itcm_on();
  return_stub[0] = 0xE51FF004;
  return_stub[1] = (u32)thumb_random_back;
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
#ifdef REGENERATE
    REG_IME = 0;
    random_state = 0x2545F491 + (round + 1) * 0x9E3779B9u;
    for (u32 n = 0; n < SEQUENCES; n++)
      generate(code[n]);
    for (u32 n = 0; n < SEQUENCES; n++)
      reference_hash[n] = run_sequence(n, &reference_r0[n]);
    REG_IME = 1;
#endif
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
  result_value(interrupts_past_start);
  result_value(interrupts_at_ime);
  result_check(wrong == 0);
  result_check(interrupts_inside > 100);
  result_end();
  for (;;)
    bios_vblank_intr_wait();
}
