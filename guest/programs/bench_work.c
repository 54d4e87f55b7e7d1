/* The CPU-bound benchmark work; see bench_work.h. Built for the DS and for
 * the host with -fno-tree-loop-distribute-patterns, so that no loop turns
 * into a call of the C library's memset. */
#include "bench_work.h"

/* Runs three small CPU-bound kernels and folds each one's result into a 32-bit checksum.
   bench_work_init must run first, because the CRC kernel reads the table and buffer it fills.
   bench_work_frame then picks a kernel by number and feeds each iteration's checksum into the
   next, so the outcome depends on every iteration. The static arrays are shared by all calls,
   while the interpreter keeps its state on the C stack. */
static uint32_t bench_crc_table[256];
static uint8_t bench_crc_buffer[BENCH_CRC32_BUFFER_SIZE];
static uint8_t bench_composite[BENCH_SIEVE_LIMIT];

/* ---- CRC-32 over a buffer, table driven ---- */

static __attribute__((noinline)) uint32_t bench_crc32(uint32_t crc) {
  /* Undoes the inversion of the previous call's return, so chained calls act as one CRC over the
     buffer repeated. */
  crc = ~crc;
  for (uint32_t i = 0; i < BENCH_CRC32_BUFFER_SIZE; i++)
    crc = bench_crc_table[(crc ^ bench_crc_buffer[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

/* ---- Sieve of Eratosthenes; the limit moves with the checksum ---- */

static __attribute__((noinline)) uint32_t bench_sieve(uint32_t check) {
  /* The limit stays within 3841 to 4096, so it never passes the end of bench_composite. */
  uint32_t limit = BENCH_SIEVE_LIMIT - (check & 0xFF);
  uint32_t count = 0, sum = 0;
  /* Marks survive from the previous call and must be cleared, but only below limit, which is as
     far as this call reads. */
  for (uint32_t i = 0; i < limit; i++)
    bench_composite[i] = 0;
  for (uint32_t i = 2; i < limit; i++) {
    if (bench_composite[i])
      continue;
    count++;
    sum += i;
    /* Smaller multiples of i already have a smaller prime factor and are marked: for 5, marking
       starts at 25. */
    for (uint32_t j = i * i; j < limit; j += i)
      bench_composite[j] = 1;
  }
  return (check * 31) ^ (count << 16) ^ sum;
}

/* ---- A stack-machine interpreter running a fixed hashing loop ---- */

enum bench_op_enum {
  BENCH_OP_PUSH,   /* next byte */
  BENCH_OP_LOAD,   /* local (next byte) */
  BENCH_OP_STORE,  /* local (next byte) */
  BENCH_OP_ADD,
  BENCH_OP_SUB,
  BENCH_OP_MUL,
  BENCH_OP_XOR,
  BENCH_OP_SHR,
  BENCH_OP_DUP,
  BENCH_OP_JNZ,    /* absolute target (next byte) */
  BENCH_OP_HALT
};

/* local 0: counter (200 down to 1), local 1: accumulator (the checksum).
 *   loop: acc = (acc * 33) ^ counter; acc += acc >> 7; --counter != 0 */
static const uint8_t bench_program[] = {
  BENCH_OP_PUSH, 200, BENCH_OP_STORE, 0,
  /* 4: loop */
  BENCH_OP_LOAD, 1, BENCH_OP_PUSH, 33, BENCH_OP_MUL, BENCH_OP_LOAD, 0, BENCH_OP_XOR,
  BENCH_OP_STORE, 1,
  BENCH_OP_LOAD, 1, BENCH_OP_PUSH, 7, BENCH_OP_SHR, BENCH_OP_LOAD, 1, BENCH_OP_ADD,
  BENCH_OP_STORE, 1,
  BENCH_OP_LOAD, 0, BENCH_OP_PUSH, 1, BENCH_OP_SUB, BENCH_OP_DUP, BENCH_OP_STORE, 0,
  BENCH_OP_JNZ, 4,
  BENCH_OP_LOAD, 1, BENCH_OP_HALT,
};

static __attribute__((noinline)) uint32_t bench_bytecode(uint32_t check) {
  uint32_t stack[16];
  uint32_t locals[4] = {0, check, 0, 0};
  uint32_t sp = 0, pc = 0;
  for (;;) {
    uint32_t op = bench_program[pc++];
    switch (op) {
      case BENCH_OP_PUSH:
        stack[sp++] = bench_program[pc++];
        break;
      case BENCH_OP_LOAD:
        stack[sp++] = locals[bench_program[pc++] & 3];
        break;
      case BENCH_OP_STORE:
        locals[bench_program[pc++] & 3] = stack[--sp];
        break;
      case BENCH_OP_ADD:
        sp--;
        stack[sp - 1] += stack[sp];
        break;
      case BENCH_OP_SUB:
        sp--;
        /* The top of the stack is subtracted from the value below it, so LOAD 0, PUSH 1, SUB gives
           counter - 1. */
        stack[sp - 1] -= stack[sp];
        break;
      case BENCH_OP_MUL:
        sp--;
        stack[sp - 1] *= stack[sp];
        break;
      case BENCH_OP_XOR:
        sp--;
        stack[sp - 1] ^= stack[sp];
        break;
      case BENCH_OP_SHR:
        sp--;
        /* The mask keeps the count below 32, since a larger shift is undefined in C. */
        stack[sp - 1] >>= stack[sp] & 31;
        break;
      case BENCH_OP_DUP:
        stack[sp] = stack[sp - 1];
        sp++;
        break;
      case BENCH_OP_JNZ: {
        /* The target is read before the test, so a jump not taken resumes after the operand. */
        uint32_t target = bench_program[pc++];
        if (stack[--sp] != 0)
          pc = target;
        break;
      }
      default:
        return stack[sp - 1];
    }
    /* Bounds sp to the 16 slots; bench_program never stacks more than two values, so the mask
       leaves its sp unchanged. */
    sp &= 15;
  }
}

void bench_work_init(void) {
  for (uint32_t i = 0; i < 256; i++) {
    /* Entry 128 shifts down to 1 in seven steps, and the eighth makes it 0xEDB88320. */
    uint32_t crc = i;
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    bench_crc_table[i] = crc;
  }
  for (uint32_t i = 0; i < BENCH_CRC32_BUFFER_SIZE; i++)
    bench_crc_buffer[i] = (uint8_t)(i * 29 + 11);
}

uint32_t bench_work_iterations(uint32_t kernel) {
  switch (kernel) {
    case BENCH_KERNEL_CRC32:
      return BENCH_CRC32_ITERATIONS;
    case BENCH_KERNEL_SIEVE:
      return BENCH_SIEVE_ITERATIONS;
    case BENCH_KERNEL_BYTECODE:
      return BENCH_BYTECODE_ITERATIONS;
    default:
      /* Zero iterations make bench_work_frame return its checksum untouched. */
      return 0;
  }
}

/* These values hold only for a frame started from BENCH_WORK_SEED; changing an iteration count, a
   buffer size or a kernel's arithmetic means new constants. */
uint32_t bench_work_first_frame(uint32_t kernel) {
  switch (kernel) {
    case BENCH_KERNEL_CRC32:
      return BENCH_CRC32_FIRST_FRAME;
    case BENCH_KERNEL_SIEVE:
      return BENCH_SIEVE_FIRST_FRAME;
    case BENCH_KERNEL_BYTECODE:
      return BENCH_BYTECODE_FIRST_FRAME;
    default:
      /* A kernel without work leaves the seed as it was, so a first-frame comparison still
         matches. */
      return BENCH_WORK_SEED;
  }
}

uint32_t bench_work_frame(uint32_t kernel, uint32_t check) {
  uint32_t iterations = bench_work_iterations(kernel);
  for (uint32_t i = 0; i < iterations; i++) {
    switch (kernel) {
      case BENCH_KERNEL_CRC32:
        check = bench_crc32(check);
        break;
      case BENCH_KERNEL_SIEVE:
        check = bench_sieve(check);
        break;
      case BENCH_KERNEL_BYTECODE:
        check = bench_bytecode(check);
        break;
      default:
        return check;
    }
  }
  return check;
}
