/* Bitmap sprites on engine A (include/kelvash_guest_obj_bitmaps.h): the
 * same sprites under each bitmap OBJ mapping, one phase each, their data
 * written with halfword stores as the phase's mapping lays it out; then the
 * affine, mosaic and edge-crossing forms under each mapping, and a mapping
 * written in the middle of every frame. The host test compares each phase's
 * screen with the picture it computes. */
#include "kelvash_guest.h"
#include "kelvash_guest_obj_bitmaps.h"
#include "kelvash_guest_phases.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))
#define DISPSTAT_VCOUNT_IRQ (1u << 5)
#define IRQ_VCOUNT (1u << 2)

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
  u32 engine_b = kelvash_obj_bitmaps_engine_b(phase);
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

static void hide_all(volatile u16 *oam) {
  for (u32 i = 0; i < 128; i++) oam[i * 4] = 0x0200;
}

/* The forms' data by word stores (two texels a store; rows start on even
 * texels, so a pair never straddles a row), the affine groups and OAM, with
 * the engine showing no sprite meanwhile. */
static void set_forms_phase(u32 phase) {
  u32 engine_b = kelvash_obj_bitmaps_engine_b(phase);
  u32 mapping = kelvash_obj_bitmaps_mapping(phase);
  u32 io = engine_b ? 0x04001000 : 0x04000000;
  u32 vram = engine_b ? 0x06600000 : 0x06400000;
  volatile u16 *oam = (volatile u16 *)(engine_b ? 0x07000400 : 0x07000000);
  if (engine_b) {
    *(volatile u16 *)0x05000400 = KELVASH_OBJ_BITMAPS_BACKDROP;
    REG_POWCNT1 = 0x0203; /* engine B on the upper screen */
  } else {
    REG_POWCNT1 = 0x8203;
  }
  REG32(io) = 0x00010000u;
  for (u32 i = 0; i < 0x10000 / 4; i++) ((volatile u32 *)vram)[i] = 0;
  hide_all(oam);
  for (u32 g = 0; g < 6; g++)
    for (u32 k = 0; k < 4; k++) oam[g * 16 + k * 4 + 3] = (u16)kelvash_obj_bitmaps_groups[g][k];
  for (u32 n = 0; n < KELVASH_OBJ_BITMAPS_FORMS; n++) {
    const kelvash_obj_bitmaps_form_struct *s = &kelvash_obj_bitmaps_forms[n];
    u32 w = kelvash_obj_bitmaps_sizes[s->shape][s->size][0];
    u32 h = kelvash_obj_bitmaps_sizes[s->shape][s->size][1];
    u32 texels = KELVASH_OBJ_BITMAPS_SPRITES + n;
    for (u32 y = 0; y < h; y++)
      for (u32 x = 0; x < w; x += 2)
        *(volatile u32 *)(vram + kelvash_obj_bitmaps_form_offset(mapping, n, x, y)) =
            kelvash_obj_bitmaps_texel(texels, x, y) | (u32)kelvash_obj_bitmaps_texel(texels, x + 1, y) << 16;
    u32 affine = s->flags & KELVASH_OBJ_BITMAPS_AFFINE;
    u32 double_size = (s->flags & KELVASH_OBJ_BITMAPS_DOUBLE) != 0;
    u32 mosaic = (s->flags & KELVASH_OBJ_BITMAPS_MOSAIC) != 0;
    u32 flips = ((s->flags & KELVASH_OBJ_BITMAPS_HFLIP) ? 1u << 12 : 0) |
                ((s->flags & KELVASH_OBJ_BITMAPS_VFLIP) ? 1u << 13 : 0);
    oam[n * 4] = (u16)(s->y | (affine ? 1u << 8 | double_size << 9 : 0) | 3u << 10 | mosaic << 12 |
                       (u32)s->shape << 14);
    oam[n * 4 + 1] = (u16)(((u32)s->x & 0x1FF) | (affine ? (u32)s->group << 9 : flips) | (u32)s->size << 14);
    oam[n * 4 + 2] = (u16)(kelvash_obj_bitmaps_form_tile(mapping, n) | (u32)s->alpha << 12);
  }
  REG16(io + 0x4C) = KELVASH_OBJ_BITMAPS_MOSAIC_VALUE;
  REG32(io) = kelvash_obj_bitmaps_dispcnt[phase];
}

/* Every frame from the mid-frame phase on: the 2D mapping from the VBlank,
 * the phase's own from line 2. Otherwise the kit's handler. */
static void __attribute__((target("arm"))) midframe_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  if (flags & IRQ_VBLANK) {
    REG_DISPCNT = KELVASH_OBJ_BITMAPS_VBLANK_DISPCNT;
    vblank_count++;
  }
  if (flags & IRQ_VCOUNT) REG_DISPCNT = kelvash_obj_bitmaps_dispcnt[KELVASH_OBJ_BITMAPS_MIDFRAME_PHASE];
  KELVASH_IRQ_FLAGS |= flags;
}

static void set_midframe_phase(u32 phase) {
  REG_POWCNT1 = 0x8203;
  REG_DISPCNT = 0x00010000u;
  volatile u16 *oam = (volatile u16 *)0x07000000;
  hide_all(oam);
  for (u32 n = 0; n < KELVASH_OBJ_BITMAPS_SPRITES; n++) {
    write_sprite(phase, n);
    oam_entry((u16 *)oam, phase, n);
  }
  REG_DISPCNT = KELVASH_OBJ_BITMAPS_VBLANK_DISPCNT;
  REG_DISPSTAT = (u16)((REG_DISPSTAT & 0x18) | DISPSTAT_VCOUNT_IRQ | KELVASH_OBJ_BITMAPS_MIDFRAME_LINE << 8);
  irq_start(midframe_irq_handler, IRQ_VBLANK | IRQ_VCOUNT);
}

static void set_phase(u32 phase) {
  if (kelvash_obj_bitmaps_forms_phase(phase)) {
    set_forms_phase(phase);
    return;
  }
  if (phase == KELVASH_OBJ_BITMAPS_MIDFRAME_PHASE) {
    set_midframe_phase(phase);
    return;
  }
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
