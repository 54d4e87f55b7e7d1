/* Bitmap sprites on engine A (include/kelvash_guest_obj_bitmaps.h): the
 * same sprites under each bitmap OBJ mapping, one phase each, their data
 * written with halfword stores as the phase's mapping lays it out. The host
 * test compares each phase's screen with the picture it computes. */
#include "kelvash_guest.h"
#include "kelvash_guest_obj_bitmaps.h"
#include "kelvash_guest_phases.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))

static void write_sprite(u32 phase, u32 n) {
  const kelvash_obj_bitmaps_sprite_struct *s = &kelvash_obj_bitmaps_sprites[n];
  u32 w = kelvash_obj_bitmaps_sizes[s->shape][s->size][0];
  u32 h = kelvash_obj_bitmaps_sizes[s->shape][s->size][1];
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++)
      *(volatile u16 *)(0x06400000 + kelvash_obj_bitmaps_offset(phase, n, x, y)) =
          kelvash_obj_bitmaps_texel(n, x, y);
}

static u16 oam_shadow[KELVASH_OBJ_BITMAPS_SPRITES * 4];
static u16 data_shadow[4096] __attribute__((aligned(4)));

#define REG_DMA3FILL REG32(0x040000EC)
#define DMA_SOURCE_FIXED (2u << 23)

static void dma_start(u32 destination, const volatile void *source, u32 control) {
  REG_DMA3SAD = (u32)source;
  REG_DMA3DAD = destination;
  REG_DMA3CNT = DMA_ENABLE | control;
  while (REG_DMA3CNT & DMA_ENABLE) {
  }
}

static void oam_entry(u16 *oam, u32 phase, u32 n) {
  const kelvash_obj_bitmaps_sprite_struct *s = &kelvash_obj_bitmaps_sprites[n];
  oam[n * 4] = (u16)(s->y | 3u << 10 | (u32)s->shape << 14);
  oam[n * 4 + 1] = (u16)(s->x | (u32)s->hflip << 12 | (u32)s->vflip << 13 | (u32)s->size << 14);
  oam[n * 4 + 2] = (u16)(kelvash_obj_bitmaps_tile(phase, n) | 15u << 12);
}

/* DISPCNT written first, the earlier phases' data cleared, then each
 * sprite's data built in main RAM and copied by DMA, then OAM from its
 * shadow. */
static void set_phase_by_dma(u32 phase) {
  u32 engine_b = phase == 6;
  u32 vram = engine_b ? 0x06600000 : 0x06400000;
  if (phase == 5) {
    REG_VRAMCNT(1) = 0;
    REG_VRAMCNT(0) = 0x82; /* A: engine A sprites */
  }
  if (engine_b) {
    REG_VRAMCNT(3) = 0x84; /* D: engine B sprites */
    *(volatile u16 *)0x05000400 = KELVASH_OBJ_BITMAPS_BACKDROP;
    REG32(0x04001000) = kelvash_obj_bitmaps_dispcnt[phase];
    REG_POWCNT1 = 0x0203; /* engine B on the upper screen */
  } else {
    REG_DISPCNT = kelvash_obj_bitmaps_dispcnt[phase];
  }
  for (u32 i = 0; i < 0x8000 / 4; i++) ((volatile u32 *)vram)[i] = 0;
  for (u32 n = 0; n < KELVASH_OBJ_BITMAPS_SPRITES; n++) {
    const kelvash_obj_bitmaps_sprite_struct *s = &kelvash_obj_bitmaps_sprites[n];
    u32 w = kelvash_obj_bitmaps_sizes[s->shape][s->size][0];
    u32 h = kelvash_obj_bitmaps_sizes[s->shape][s->size][1];
    u32 destination = vram + kelvash_obj_bitmaps_offset(phase, n, 0, 0);
    if (phase == 5) {
      REG_DMA3FILL = kelvash_obj_bitmaps_fill(n);
      dma_start(destination, &REG_DMA3FILL, DMA_SOURCE_FIXED | w * h);
      oam_entry(oam_shadow, phase, n);
      continue;
    }
    for (u32 i = 0; i < w * h; i++) data_shadow[i] = kelvash_obj_bitmaps_texel(n, i % w, i / w);
    dma_start(destination, data_shadow, w * h);
    oam_entry(oam_shadow, phase, n);
  }
  dma_start(engine_b ? 0x07000400 : 0x07000000, oam_shadow, DMA_32BIT | sizeof(oam_shadow) / 4);
}

static void set_phase(u32 phase) {
  if (phase >= 4) {
    set_phase_by_dma(phase);
    return;
  }
  REG_DISPCNT = 0x00010000u; /* nothing shown while the data changes */
  volatile u16 *oam = (volatile u16 *)0x07000000;
  for (u32 n = 0; n < KELVASH_OBJ_BITMAPS_SPRITES; n++) {
    write_sprite(phase, n);
    oam_entry((u16 *)oam, phase, n);
  }
  REG_DISPCNT = kelvash_obj_bitmaps_dispcnt[phase];
}

int main(void) {
  result_begin(KELVASH_PROGRAM_OBJ_BITMAPS);
  REG_POWCNT1 = 0x8203; /* LCDs, both 2D engines, engine A on top */
  REG_VRAMCNT(1) = 0x82; /* B: engine A sprites */
  *(volatile u16 *)0x05000000 = KELVASH_OBJ_BITMAPS_BACKDROP;
  volatile u16 *oam = (volatile u16 *)0x07000000;
  for (u32 i = 0; i < 256; i++) oam[i * 4] = 0x0200; /* hidden, both engines */
  show_phases(KELVASH_OBJ_BITMAPS_PHASES, set_phase);
}
