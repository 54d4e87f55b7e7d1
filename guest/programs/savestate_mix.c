/* Keeps as much of the machine moving as it can, for the save-state tests:
 * neither CPU halts; each takes a timer interrupt many times a frame and the
 * ARM9 the VBlank interrupt too; each hashes what it reads from its timer
 * counter and VCOUNT into a buffer, so that the smallest timing difference
 * shows in memory. The ARM9 also writes VRAM bank A, the backdrop colour of
 * both engines (so both screens change every frame) and its frame number to
 * IPCSYNC, which the ARM7 folds into its hash. The ARM7 half is Thumb code.
 * progress = frames (ARM9: VBlank interrupts; ARM7: VCOUNT wraps),
 * values[0] = timer interrupts, values[1] = the hash. PASS once the first
 * frame had timer interrupts. */
#include "kelvash_guest.h"

#define REG_TM0CNT_L REG16(0x04000100)
#define REG_TM0CNT_H REG16(0x04000102)
#define TIMER_ENABLE (1 << 7)
#define TIMER_IRQ (1 << 6)
#define IRQ_TIMER0 (1 << 3)

#ifdef KELVASH_ARM9
#define MIX_TIMER_RELOAD (0x10000 - 30011)
#define MIX_BUFFER_WORDS 4096
#else
#define MIX_TIMER_RELOAD (0x10000 - 17389)
#define MIX_BUFFER_WORDS 1024
#endif

static volatile u32 timer_count;
static volatile u32 frames;
static u32 buffer[MIX_BUFFER_WORDS];

/* Called by the BIOS in IRQ mode, ARM state. */
__attribute__((target("arm"))) static void irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_TIMER0)
    timer_count++;
  if (flags & IRQ_VBLANK)
    frames++;
}

static void start_interrupts(u32 enabled) {
  irq_start(irq_handler, enabled);
  REG_TM0CNT_L = MIX_TIMER_RELOAD;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ;
}

static u32 mix(u32 hash, u32 value) {
  hash ^= value;
  hash *= 0x01000193u;
  return hash ^ (hash >> 15);
}

static void report(u32 frame, u32 hash) {
  volatile kelvash_result_struct *result = KELVASH_RESULT;
  result->values[0] = timer_count;
  result->values[1] = hash;
  result_progress(frame);
  if (frame == 1) {
    result_check(timer_count > 0);
    result_end();
  }
}

#ifdef KELVASH_ARM9
#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT_A REG8(0x04000240)
#define ENGINE_B_DISPCNT REG32(0x04001000)
#define DISPCNT_GRAPHICS 0x00010000u
#define VRAM_A_LCDC ((volatile u32 *)0x06800000)
#define BG_PALETTE_A ((volatile u16 *)0x05000000)
#define BG_PALETTE_B ((volatile u16 *)0x05000400)

int main(void) {
  result_begin(KELVASH_PROGRAM_SAVESTATE_MIX);
  result_value(0);
  result_value(0);
  REG_POWCNT1 = 0x8203;
  REG_VRAMCNT_A = 0x80;
  REG_DISPCNT = DISPCNT_GRAPHICS;
  ENGINE_B_DISPCNT = DISPCNT_GRAPHICS;
  start_interrupts(IRQ_VBLANK | IRQ_TIMER0);
  u32 hash = 0x811C9DC5u;
  u32 seen = 0;
  for (u32 i = 0;; i++) {
    hash = mix(hash, REG_TM0CNT_L | ((u32)REG_VCOUNT << 16));
    buffer[i % MIX_BUFFER_WORDS] = hash;
    VRAM_A_LCDC[(i * 7) % 0x8000] = hash;
    if (frames != seen) {
      seen = frames;
      BG_PALETTE_A[0] = (u16)(seen * 0x0421);
      BG_PALETTE_B[0] = (u16)(0x7FFF - seen * 0x0401);
      REG_IPCSYNC = (seen & 0xF) << 8;
      report(seen, hash);
    }
  }
}
#else
int main(void) {
  result_begin(KELVASH_PROGRAM_SAVESTATE_MIX);
  result_value(0);
  result_value(0);
  start_interrupts(IRQ_TIMER0);
  u32 hash = 0x811C9DC5u;
  u32 last_vcount = 0;
  u32 frame = 0;
  for (u32 i = 0;; i++) {
    u32 vcount = REG_VCOUNT;
    hash = mix(hash, REG_TM0CNT_L | (vcount << 16) | ((u32)(REG_IPCSYNC & 0xF) << 28));
    buffer[i % MIX_BUFFER_WORDS] = hash;
    if (vcount < last_vcount)
      report(++frame, hash);
    last_vcount = vcount;
  }
}
#endif
