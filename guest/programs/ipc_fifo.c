/* The IPC FIFO between the two CPUs, word by word, with IPCFIFOCNT read on
 * both sides after every step: filling the 16-word ring (full flag, then
 * the error bit for a 17th word), emptying it (the error bit for a read of
 * an empty ring), the receive interrupt and the send-empty interrupt (IF
 * polled, IME 0), a disabled FIFO dropping a word, a halfword read of the
 * ARM9's receive port, and then rounds of 1 to 8 words echoed by the ARM7
 * (word ^ 0xA5A5A5A5), so that both rings wrap many times. The CPUs step
 * together through IPCSYNC. values[0] = checks; a failure adds its check
 * number and the value read. */
#include "kelvash_guest.h"

#define FIFOCNT_SEND_EMPTY (1 << 0)
#define FIFOCNT_SEND_EMPTY_IRQ (1 << 2)
#define FIFOCNT_RECV_IRQ (1 << 10)
#define IRQ_IPC_SEND_EMPTY (1u << 17)
#define IRQ_IPC_RECV (1u << 18)
#define ECHO_ROUNDS 300
#define ECHO_MASK 0xA5A5A5A5u

/* Enabled, both sides empty. */
#define FIFOCNT_IDLE 0x8101
#define REG_IPCFIFORECV16 REG16(0x04100000)

static void expect(int ok, u32 value) {
  if (!result_check(ok)) {
    result_value(KELVASH_RESULT->checks_run - 1);
    result_value(value);
  }
}

static void expect_fifocnt(u32 wanted) {
  u32 value = REG_IPCFIFOCNT;
  expect(value == wanted, value);
}

/* Both CPUs show `step` in IPCSYNC and go on once the other has reached
 * it (it may already show the next one). */
static void barrier(u32 step) {
  REG_IPCSYNC = step << 8;
  while ((REG_IPCSYNC & 0xF) < step)
    ;
}

static u32 fill_word(u32 i) { return 0x01010101u * i + 0x10u; }

#ifdef KELVASH_ARM9
static void fill_and_overflow(void) {
  expect_fifocnt(FIFOCNT_IDLE);
  for (u32 i = 0; i < 15; i++) {
    REG_IPCFIFOSEND = fill_word(i);
    expect_fifocnt(0x8100);
  }
  REG_IPCFIFOSEND = fill_word(15);
  expect_fifocnt(0x8102);
  REG_IPCFIFOSEND = 0xBAD0BAD0u;
  expect_fifocnt(0xC102);
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_ERROR;
  expect_fifocnt(0x8102);
}

static void echo_rounds(void) {
  u32 wrong = 0, word = 0x12345u;
  for (u32 round = 0; round < ECHO_ROUNDS; round++) {
    u32 burst = 1 + round % 8;
    u32 first = word;
    for (u32 i = 0; i < burst; i++, word += 0x9E3779B9u)
      REG_IPCFIFOSEND = word;
    for (u32 i = 0; i < burst; i++, first += 0x9E3779B9u) {
      while (REG_IPCFIFOCNT & IPCFIFOCNT_RECV_EMPTY)
        ;
      if (REG_IPCFIFORECV != (first ^ ECHO_MASK))
        wrong++;
    }
  }
  expect(wrong == 0, wrong);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_IPC_FIFO);
  REG_IME = 0;
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_SEND_CLEAR | IPCFIFOCNT_ERROR;
  REG_IF = ~0u;
  barrier(1);
  fill_and_overflow();
  barrier(2); /* the ARM7 empties the ring */
  barrier(3);
  expect_fifocnt(FIFOCNT_IDLE);

  barrier(4); /* the ARM7 enables its receive interrupt */
  REG_IPCFIFOSEND = 0xCAFE0001u;
  barrier(5);
  barrier(6); /* the ARM7 took the word */

  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | FIFOCNT_SEND_EMPTY_IRQ;
  expect((REG_IF & IRQ_IPC_SEND_EMPTY) != 0, REG_IF);
  REG_IF = IRQ_IPC_SEND_EMPTY;
  REG_IPCFIFOSEND = 0xCAFE0002u;
  expect((REG_IF & IRQ_IPC_SEND_EMPTY) == 0, REG_IF);
  barrier(7);
  barrier(8); /* the ARM7 took the word */
  expect((REG_IF & IRQ_IPC_SEND_EMPTY) != 0, REG_IF);
  expect_fifocnt(FIFOCNT_IDLE | FIFOCNT_SEND_EMPTY_IRQ);
  REG_IF = IRQ_IPC_SEND_EMPTY;
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE;

  REG_IPCFIFOCNT = 0;
  REG_IPCFIFOSEND = 0xDEAD0003u;
  barrier(9);
  barrier(10); /* the ARM7 found nothing */
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE;
  expect_fifocnt(FIFOCNT_IDLE);
  barrier(11);

  barrier(12); /* the ARM7 sent a word */
  expect_fifocnt(0x8001);
  u32 half = REG_IPCFIFORECV16;
  expect(half == 0x5678, half);
  expect_fifocnt(FIFOCNT_IDLE);
  barrier(13);
  barrier(14); /* the ARM7 saw its send side empty */

  echo_rounds();
  barrier(15);
  expect_fifocnt(FIFOCNT_IDLE);
  result_end();
  for (;;)
    ;
}
#else
static void drain_and_underflow(void) {
  expect_fifocnt(0x8201);
  for (u32 i = 0; i < 16; i++) {
    u32 value = REG_IPCFIFORECV;
    expect(value == fill_word(i), value);
    expect_fifocnt(i < 15 ? 0x8001 : FIFOCNT_IDLE);
  }
  (void)REG_IPCFIFORECV;
  expect_fifocnt(0xC101);
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_ERROR;
  expect_fifocnt(FIFOCNT_IDLE);
}

static void echo_rounds(void) {
  u32 words = 0;
  for (u32 round = 0; round < ECHO_ROUNDS; round++)
    words += 1 + round % 8;
  for (u32 i = 0; i < words; i++) {
    while (REG_IPCFIFOCNT & IPCFIFOCNT_RECV_EMPTY)
      ;
    REG_IPCFIFOSEND = REG_IPCFIFORECV ^ ECHO_MASK;
  }
}

int main(void) {
  result_begin(KELVASH_PROGRAM_IPC_FIFO);
  REG_IME = 0;
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_SEND_CLEAR | IPCFIFOCNT_ERROR;
  REG_IF = ~0u;
  barrier(1);
  barrier(2); /* the ARM9 filled the ring */
  drain_and_underflow();
  barrier(3);

  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | FIFOCNT_RECV_IRQ;
  REG_IF = IRQ_IPC_RECV;
  barrier(4);
  barrier(5); /* the ARM9 sent a word */
  expect((REG_IF & IRQ_IPC_RECV) != 0, REG_IF);
  expect_fifocnt(0x8401);
  u32 value = REG_IPCFIFORECV;
  expect(value == 0xCAFE0001u, value);
  expect_fifocnt(0x8501);
  REG_IF = IRQ_IPC_RECV;
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE;
  barrier(6);

  barrier(7); /* the ARM9 sent with its send-empty interrupt on */
  value = REG_IPCFIFORECV;
  expect(value == 0xCAFE0002u, value);
  expect_fifocnt(FIFOCNT_IDLE);
  barrier(8);

  barrier(9); /* the ARM9 sent with its FIFO off */
  expect_fifocnt(FIFOCNT_IDLE);
  barrier(10);

  barrier(11);
  REG_IPCFIFOSEND = 0x12345678u;
  expect_fifocnt(0x8100);
  barrier(12);
  barrier(13); /* the ARM9 took it with a halfword read */
  expect_fifocnt(FIFOCNT_IDLE);
  barrier(14);

  echo_rounds();
  barrier(15);
  expect_fifocnt(FIFOCNT_IDLE);
  result_end();
  for (;;)
    ;
}
#endif
