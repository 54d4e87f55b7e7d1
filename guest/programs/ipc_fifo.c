/* The IPC FIFO between the two CPUs, word by word, with IPCFIFOCNT read on
 * both sides after every step: filling the 16-word ring (full flag, then
 * the error bit for a 17th word), emptying it (a read of an empty ring
 * gives the error bit and the word received last, or zero once the sender
 * cleared the ring), the receive interrupt and the send-empty interrupt (IF
 * polled, IME 0), a disabled FIFO dropping a word, a halfword read of the
 * ARM9's receive port, and then rounds of 1 to 8 words echoed by the ARM7
 * (word ^ 0xA5A5A5A5), so that both rings wrap many times. Last, the
 * CPUs send each other IPCSYNC requests while the other runs with
 * interrupts on: a CPU runs at most 128 ARM9 cycles before the other, so
 * the handler answers within a few of those, not at the next display
 * event. The CPUs
 * step together through IPCSYNC. values[0] = checks; a failure adds its
 * check number and the value read. */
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

/* IPCSYNC's high byte: the CPU's output in bits 0-3, a sync request in
 * bit 5, the sync interrupt enable in bit 6. Written alone, so that the
 * low byte (the other CPU's output) is never stored to. */
#define REG_IPCSYNC_HIGH REG8(0x04000181)
#define IPCSYNC_SEND_IRQ (1 << 5)
#define IPCSYNC_IRQ_ENABLE (1 << 6)
#define IRQ_IPC_SYNC (1u << 16)
#define SYNC_TRIALS 16
/* Main RAM words both CPUs see: each CPU's handler counts the requests it
 * took; the ready words say that a CPU takes them. */
#define SYNC_ANSWERS_ARM7 REG32(0x02200000)
#define SYNC_READY_ARM7 REG32(0x02200004)
#define SYNC_ANSWERS_ARM9 REG32(0x02200008)
#define SYNC_READY_ARM9 REG32(0x0220000C)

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
  REG_IPCSYNC_HIGH = step;
  while ((REG_IPCSYNC & 0xF) < step)
    ;
}

static u32 fill_word(u32 i) { return 0x01010101u * i + 0x10u; }

/* IPCSYNC requests to the other CPU, whose handler counts them in
 * *answers. Timer 0 counts at 33 MHz, a tick every two ARM9 cycles. Each
 * request waits a different time after the previous answer, so that
 * requests fall at different places in the slices and display lines. */
static void sync_requests(volatile u32 *ready, volatile u32 *answers) {
  u32 slowest = 0;
  while (*ready != 1)
    ;
  REG_TM0CNT_H = 0;
  REG_TM0CNT_L = 0;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_PRESCALER_1;
  for (u32 trial = 1; trial <= SYNC_TRIALS; trial++) {
    u32 start = REG_TM0CNT_L;
    REG_IPCSYNC_HIGH = 15 | IPCSYNC_SEND_IRQ;
    for (u32 polls = 0; *answers != trial && polls < 100000; polls++)
      ;
    u32 ticks = (REG_TM0CNT_L - start) & 0xFFFF;
    if (ticks > slowest)
      slowest = ticks;
    for (volatile u32 wait = 0; wait < trial * 37; wait++)
      ;
  }
  expect(*answers == SYNC_TRIALS, *answers);
  expect(slowest < 512, slowest);
}

static void sync_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
#ifdef KELVASH_ARM9
  if (flags & IRQ_IPC_SYNC)
    SYNC_ANSWERS_ARM9++;
#else
  if (flags & IRQ_IPC_SYNC)
    SYNC_ANSWERS_ARM7++;
#endif
}

/* Takes the other CPU's requests from here on (the CPU keeps running). */
static void take_sync_requests(volatile u32 *ready) {
  irq_start(sync_irq_handler, IRQ_IPC_SYNC);
  REG_IPCSYNC_HIGH = 15 | IPCSYNC_IRQ_ENABLE;
  *ready = 1;
}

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
  SYNC_ANSWERS_ARM7 = 0;
  SYNC_READY_ARM7 = 0;
  SYNC_ANSWERS_ARM9 = 0;
  SYNC_READY_ARM9 = 0;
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
  REG_IPCFIFOSEND = 0xDEAD0004u;
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_SEND_CLEAR;
  expect_fifocnt(FIFOCNT_IDLE);
  barrier(11); /* the ARM7 finds its ring cleared */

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
  sync_requests(&SYNC_READY_ARM7, &SYNC_ANSWERS_ARM7);
  result_end();
  take_sync_requests(&SYNC_READY_ARM9);
  for (volatile u32 busy = 0;; busy++)
    ;
}
#else
/* A read of the empty ring: the word given, the error bit, which is then
 * acknowledged. */
static void expect_empty_read(u32 wanted) {
  u32 value = REG_IPCFIFORECV;
  expect(value == wanted, value);
  expect_fifocnt(0xC101);
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_ERROR;
}

static void drain_and_underflow(void) {
  expect_fifocnt(0x8201);
  for (u32 i = 0; i < 16; i++) {
    u32 value = REG_IPCFIFORECV;
    expect(value == fill_word(i), value);
    expect_fifocnt(i < 15 ? 0x8001 : FIFOCNT_IDLE);
  }
  expect_empty_read(fill_word(15));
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
  expect_empty_read(0xCAFE0002u); /* not the dropped word */
  barrier(10);

  barrier(11); /* the ARM9 sent a word and cleared its send side */
  expect_empty_read(0);
  REG_IPCFIFOSEND = 0x12345678u;
  expect_fifocnt(0x8100);
  barrier(12);
  barrier(13); /* the ARM9 took it with a halfword read */
  expect_fifocnt(FIFOCNT_IDLE);
  barrier(14);

  echo_rounds();
  barrier(15);
  expect_fifocnt(FIFOCNT_IDLE);

  take_sync_requests(&SYNC_READY_ARM7);
  while (SYNC_ANSWERS_ARM7 != SYNC_TRIALS)
    ;
  REG_IME = 0;
  sync_requests(&SYNC_READY_ARM9, &SYNC_ANSWERS_ARM9);
  result_end();
  for (;;)
    ;
}
#endif
