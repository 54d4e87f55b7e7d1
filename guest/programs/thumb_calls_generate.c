/* Random Thumb bodies of the form C compilers and hand-written libraries
 * use between ARM callers: PUSH {lr} first, POP {pc} back to the ARM
 * caller last, and in between every flag-setting ALU form, shifts by
 * immediate, MOV/ADD/CMP with r8-r10 and r12, word, halfword and byte
 * transfers through r7 (immediate and register offsets, signed loads),
 * PUSH/POP pairs of other lists, LDMIA/STMIA r7! (r7 put back from r11),
 * forward B and B<cond>, and BL to three subroutines after the body that
 * return with BX lr or MOV pc, lr. All transfers are aligned, so that an
 * ARMv7 host runs the same code to the same results. */
#include "thumb_calls_generate.h"

#define BODY_INSTRUCTIONS 140
#define SUBROUTINES 3

typedef struct {
  uint32_t random;
  uint16_t *at;
} generator_struct;

static uint32_t next_random(generator_struct *g) {
  g->random ^= g->random << 13;
  g->random ^= g->random >> 17;
  g->random ^= g->random << 5;
  return g->random;
}

static uint32_t pick(generator_struct *g, uint32_t count) { return next_random(g) % count; }

static void put(generator_struct *g, uint32_t halfword) { *g->at++ = (uint16_t)halfword; }

/* r0-r6: r7 holds the buffer's address. */
static uint32_t low(generator_struct *g) { return pick(g, 7); }

/* r0-r6, r8-r10, r12: never r7, r11 (the buffer), sp, lr or pc. */
static uint32_t any(generator_struct *g) {
  static const uint8_t regs[11] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12};
  return regs[pick(g, 11)];
}

static void put_plain(generator_struct *g) {
  uint32_t rd = low(g), rs = low(g);
  switch (pick(g, 9)) {
    case 0: /* LSL, LSR, ASR #imm5 */
      put(g, (pick(g, 3) << 11) | (pick(g, 32) << 6) | (rs << 3) | rd);
      return;
    case 1: { /* ADD, SUB register or #imm3 */
      uint32_t op = pick(g, 4);
      put(g, 0x1800 | (op << 9) | ((op < 2 ? low(g) : pick(g, 8)) << 6) | (rs << 3) | rd);
      return;
    }
    case 2: /* MOV, CMP, ADD, SUB #imm8 */
      put(g, 0x2000 | (pick(g, 4) << 11) | (rd << 8) | pick(g, 256));
      return;
    case 3:
    case 4: /* the sixteen ALU operations */
      put(g, 0x4000 | (pick(g, 16) << 6) | (rs << 3) | rd);
      return;
    case 5: { /* ADD, CMP, MOV with a high register on one side at least */
      uint32_t op = pick(g, 3), d, s;
      do {
        d = any(g);
        s = any(g);
      } while (d < 8 && s < 8);
      put(g, 0x4400 | (op << 8) | ((d >> 3) << 7) | ((s >> 3) << 6) | ((s & 7) << 3) | (d & 7));
      return;
    }
    case 6: /* word, byte, halfword at r7 + imm5 */
      switch (pick(g, 3)) {
        case 0: put(g, 0x6000 | (pick(g, 2) << 11) | (pick(g, 32) << 6) | (7 << 3) | rd); return;
        case 1: put(g, 0x7000 | (pick(g, 2) << 11) | (pick(g, 32) << 6) | (7 << 3) | rd); return;
        default: put(g, 0x8000 | (pick(g, 2) << 11) | (pick(g, 32) << 6) | (7 << 3) | rd); return;
      }
    default: { /* MOVS r6, #offset, then STR STRH STRB LDRSB LDR LDRH LDRB LDRSH [r7, r6] */
      static const uint8_t size[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      uint32_t op = pick(g, 8);
      uint32_t offset = pick(g, 4 * THUMB_CALLS_BUFFER_WORDS / size[op]) * size[op];
      put(g, 0x2600 | offset);
      put(g, 0x5000 | (op << 9) | (6 << 6) | (7 << 3) | (rd % 6));
      return;
    }
  }
}

/* PUSH of some of r0-r6, a plain instruction or two, POP of as many. */
static void put_stack_pair(generator_struct *g) {
  uint32_t list = 1 + pick(g, 127), popped = 0;
  put(g, 0xB400 | list);
  for (uint32_t k = 1 + pick(g, 2); k > 0; k--) put_plain(g);
  while (__builtin_popcount(popped) < __builtin_popcount(list)) popped |= 1u << pick(g, 7);
  put(g, 0xBC00 | popped);
}

/* LDMIA or STMIA r7!, {some of r0-r6}, then MOV r7, r11. */
static void put_block_transfer(generator_struct *g) {
  put(g, 0xC000 | (pick(g, 2) << 11) | (7 << 8) | (1 + pick(g, 127)));
  put(g, 0x465F);
}

/* B or B<cond> over one to three plain instructions. */
static void put_forward_branch(generator_struct *g) {
  uint16_t *branch = g->at++;
  for (uint32_t k = 1 + pick(g, 3); k > 0; k--) put_plain(g);
  uint32_t offset = (uint32_t)(g->at - branch) - 2;
  uint32_t condition = pick(g, 15);
  *branch = (uint16_t)(condition == 14 ? 0xE000 | offset : 0xD000 | (condition << 8) | offset);
}

static void patch_bl(uint16_t *bl, const uint16_t *target) {
  uint32_t offset = (uint32_t)(target - (bl + 2));
  bl[0] = (uint16_t)(0xF000 | ((offset >> 11) & 0x7FF));
  bl[1] = (uint16_t)(0xF800 | (offset & 0x7FF));
}

uint32_t thumb_calls_generate(uint32_t seed, uint16_t *code) {
  generator_struct g = {0x2545F491u ^ (seed * 0x9E3779B9u), code};
  if (!g.random) g.random = 1;
  uint16_t *calls[BODY_INSTRUCTIONS];
  uint32_t callee[BODY_INSTRUCTIONS], call_count = 0;
  put(&g, 0xB500); /* PUSH {lr} */
  for (uint32_t i = 0; i < BODY_INSTRUCTIONS; i++) {
    switch (pick(&g, 12)) {
      case 0: put_stack_pair(&g); break;
      case 1: put_block_transfer(&g); break;
      case 2: put_forward_branch(&g); break;
      case 3:
        calls[call_count] = g.at;
        callee[call_count++] = pick(&g, SUBROUTINES);
        g.at += 2;
        break;
      default: put_plain(&g); break;
    }
  }
  put(&g, 0xBD00); /* POP {pc}: back to the ARM caller */
  uint16_t *subroutine[SUBROUTINES];
  for (uint32_t s = 0; s < SUBROUTINES; s++) {
    subroutine[s] = g.at;
    for (uint32_t k = 1 + pick(&g, 4); k > 0; k--) put_plain(&g);
    put(&g, pick(&g, 2) ? 0x4770 : 0x46F7); /* BX lr, MOV pc, lr */
  }
  for (uint32_t c = 0; c < call_count; c++) patch_bl(calls[c], subroutine[callee[c]]);
  return (uint32_t)(g.at - code);
}

void thumb_calls_prepare(uint32_t seed, uint32_t *state, uint32_t *buffer) {
  for (uint32_t i = 0; i < THUMB_CALLS_BUFFER_WORDS; i++)
    buffer[i] = 0x9E3779B9u * (i + 1) ^ (seed << 8);
  for (uint32_t i = 0; i < 13; i++) state[i] = 0x01010101u * (i + 1) + seed * 0x1234567u;
  state[7] = state[11] = (uint32_t)(uintptr_t)buffer;
  /* Every combination of N, Z, C and V, and Q set for half of them. */
  state[13] = (seed << 28) | ((seed & 16) << 23);
}

static uint32_t hash_word(uint32_t hash, uint32_t word) {
  hash ^= word;
  hash *= 0x01000193u;
  return hash ^ (hash >> 15);
}

uint32_t thumb_calls_hash(const uint32_t *state, const uint32_t *buffer) {
  uint32_t hash = 0x811C9DC5u;
  for (uint32_t i = 0; i < 13; i++)
    if (i != 7 && i != 11) hash = hash_word(hash, state[i]);
  hash = hash_word(hash, state[13] & 0xF8000000u);
  for (uint32_t i = 0; i < THUMB_CALLS_BUFFER_WORDS; i++) hash = hash_word(hash, buffer[i]);
  return hash;
}
