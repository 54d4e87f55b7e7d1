/* Busy-game benchmark workload: neither CPU ever halts. Round after round,
 * the ARM9 copies a block of main RAM with DMA 3 and trades a batch of words
 * with the ARM7 through the IPC FIFO (the ARM7 answers each word with the
 * word + 1); the ARM7 copies a block of its WRAM with its own DMA 3 every
 * few answers. Both notice a new frame by VCOUNT going back to a smaller
 * line. The work per frame is whatever the CPUs' cycles allow, so the
 * benchmark figure is the cost of a frame in which both CPUs run all the
 * time.
 * ARM9: progress = frames, values[0] = rounds, [1] = FIFO answers that were
 * wrong, [2] = DMA copies that were wrong. ARM7: progress = frames,
 * values[0] = words answered, [1] = DMA copies that were wrong. PASS on a
 * CPU once its first frame ended without a wrong answer or copy. */
#include "kelvash_guest.h"

#ifdef KELVASH_ARM9
#define BUSY_COPY_WORDS 2048   /* 8 KB of main RAM a round */
#define BUSY_FIFO_WORDS 32     /* words traded a round */
#else
#define BUSY_COPY_WORDS 256    /* 1 KB of ARM7 WRAM every BUSY_COPY_EVERY answers */
#define BUSY_COPY_EVERY 32
#endif

static u32 copy_source[BUSY_COPY_WORDS];
static u32 copy_dest[BUSY_COPY_WORDS];

/* Stamps the source, copies it with DMA 3 started at once and waits for the
 * channel to finish; returns 1 when the copy holds the stamp. */
/* The DMA reads and writes memory behind the compiler's back: without the
 * barriers it may move the stamp stores past the start and read the copy
 * before the channel ran. */
#define BUSY_MEMORY_BARRIER() __asm__ volatile("" : : : "memory")

static int busy_dma_copy(u32 stamp) {
  copy_source[0] = stamp;
  copy_source[BUSY_COPY_WORDS - 1] = ~stamp;
  BUSY_MEMORY_BARRIER();
  REG_DMA3SAD = (u32)copy_source;
  REG_DMA3DAD = (u32)copy_dest;
  REG_DMA3CNT = DMA_ENABLE | DMA_32BIT | BUSY_COPY_WORDS;
  while (REG_DMA3CNT & DMA_ENABLE)
    ;
  BUSY_MEMORY_BARRIER();
  return (copy_dest[0] == stamp) && (copy_dest[BUSY_COPY_WORDS - 1] == ~stamp);
}

static void busy_fifo_start(void) {
  REG_IPCFIFOCNT = IPCFIFOCNT_ENABLE | IPCFIFOCNT_SEND_CLEAR | IPCFIFOCNT_ERROR;
}

static void busy_fifo_send(u32 value) {
  while (REG_IPCFIFOCNT & IPCFIFOCNT_SEND_FULL)
    ;
  REG_IPCFIFOSEND = value;
}

/* Counts frames by VCOUNT wrapping from line 262 back to 0; returns 1 at the
 * first poll of a new frame. */
static u32 last_vcount;
static u32 frames;

static int busy_new_frame(void) {
  u32 vcount = REG_VCOUNT;
  int wrapped = vcount < last_vcount;
  last_vcount = vcount;
  if (wrapped) {
    frames++;
    result_progress(frames);
  }
  return wrapped;
}

static void busy_report_first_frame(u32 errors) {
  if (frames == 1) {
    result_check(errors == 0);
    result_end();
  }
}

#ifdef KELVASH_ARM9
int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_BUSY);
  result_value(0);
  result_value(0);
  result_value(0);
  busy_fifo_start();
  /* The ARM7 raises its IPCSYNC output to 1 once its FIFO is ready. */
  while ((REG_IPCSYNC & 0xF) != 1)
    ;
  volatile kelvash_result_struct *result = KELVASH_RESULT;
  u32 value = 0;
  for (u32 rounds = 1;; rounds++) {
    if (!busy_dma_copy(rounds))
      result->values[2]++;
    for (u32 i = 0; i < BUSY_FIFO_WORDS; i++, value++) {
      busy_fifo_send(value);
      while (REG_IPCFIFOCNT & IPCFIFOCNT_RECV_EMPTY)
        ;
      if (REG_IPCFIFORECV != value + 1)
        result->values[1]++;
    }
    result->values[0] = rounds;
    if (busy_new_frame())
      busy_report_first_frame(result->values[1] + result->values[2]);
  }
}
#else
int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_BUSY);
  result_value(0);
  result_value(0);
  busy_fifo_start();
  REG_IPCSYNC = 1 << 8;
  volatile kelvash_result_struct *result = KELVASH_RESULT;
  for (u32 answered = 0;;) {
    if (!(REG_IPCFIFOCNT & IPCFIFOCNT_RECV_EMPTY)) {
      busy_fifo_send(REG_IPCFIFORECV + 1);
      answered++;
      result->values[0] = answered;
      if (((answered % BUSY_COPY_EVERY) == 0) && !busy_dma_copy(answered))
        result->values[1]++;
    }
    if (busy_new_frame())
      busy_report_first_frame(result->values[1]);
  }
}
#endif
