// The ARM9's I/O register map. Every register keeps its value in
// arm9_io_registers; the handlers add what a load or store does beyond that.
// Wider stores without a case of their own fall back to two narrower ones,
// so the byte handler is the last level of every store.
#include "cpu.h"
#include "divider.h"
#include "dma.h"
#include "gamecard.h"
#include "geometry.h"
#include "interrupt.h"
#include "io_access.h"
#include "io_internal.h"
#include "ipc.h"
#include "memory.h"
#include "system.h"
#include "texture_cache.h"
#include "timer.h"
#include "video.h"

#define IO_DISP3DCNT 0x060
#define IO_VRAMCNT_A 0x240
#define IO_WRAMCNT 0x247
#define IO_POWCNT1 0x304
#define IO_EDGE_COLOR 0x330
#define IO_ALPHA_TEST_REF 0x340
#define IO_CLEAR_COLOR 0x350
#define IO_CLEAR_DEPTH 0x354
#define IO_CLEAR_IMAGE_OFFSET 0x356
#define IO_FOG_COLOR 0x358
#define IO_FOG_OFFSET 0x35C
#define IO_FOG_TABLE 0x360
#define IO_TOON_TABLE 0x380
#define IO_GXFIFO 0x400
#define IO_GXSTAT 0x600
#define IO_RAM_COUNT 0x604
#define IO_DISP_1DOT_DEPTH 0x610
#define IO_CLIPMTX_RESULT 0x640
#define IO_VECMTX_RESULT 0x680

#define ARM7_IO_VRAMSTAT 0x240
#define ARM7_IO_WRAMSTAT 0x241
#define IRQ_GEOMETRY_FIFO 0x200000

// The ARM9 mirrors its I/O area every 8 MB; the runtime hands offsets
// masked with 0xFFFFFF, the region table with 0x7FFFFF.
#define IO_ARM9_OFFSET_MASK 0x7FFFFF

static u8 *arm9_io(memory_struct *memory) {
  return memory->arm9_io_registers;
}

static u8 *vram_bank_pointer(memory_struct *memory, u32 bank) {
  u8 *banks[9] = {memory->vram_a, memory->vram_b, memory->vram_c, memory->vram_d, memory->vram_e,
                  memory->vram_f, memory->vram_g, memory->vram_h, memory->vram_i};
  return banks[bank];
}

// ---- stores ----

// Guest code may run from VRAM. Once a bank moves, blocks translated from
// the addresses it left or now covers are stale; when any VRAM code was
// translated, the ARM9 drops the translations through the same alert as
// a DMA over code, at the end of the store.
static void drop_vram_translations(memory_struct *memory) {
  for (u32 word : memory->vram_code_bitmap_coarse) {
    if (word) {
      io_cpu_arm9(memory)->alert_flags |= CPU_ALERT_DMA_MODIFIED_CODE;
      return;
    }
  }
}

// The ARM7 reads in VRAMSTAT which of banks C and D are its own: enabled
// with MST 2, whatever the offset.
static void update_vramstat(memory_struct *memory) {
  u8 *io = arm9_io(memory);
  u8 status = 0;
  for (u32 bit = 0; bit < 2; bit++) {
    if ((io_read8(io, IO_VRAMCNT_A + 2 + bit) & 0x87) == 0x82) status |= 1u << bit;
  }
  io_write8(memory->arm7_io_registers, ARM7_IO_VRAMSTAT, status);
}

static void store_wramcnt(memory_struct *memory, u32 value) {
  u8 *io = arm9_io(memory);
  u8 old_value = io_read8(io, IO_WRAMCNT);
  u8 new_value = value & 3;

  io_write8(io, IO_WRAMCNT, new_value);
  if (new_value != old_value) {
    io_write8(memory->arm7_io_registers, ARM7_IO_WRAMSTAT, new_value);
    remap_wram_on_store(memory);
  }
}

static void store_gxstat_irq_mode(memory_struct *memory, u32 value) {
  cpu_struct *cpu = io_cpu_arm9(memory);
  u32 mode = (value >> 6) & 3;

  io_write8(arm9_io(memory), IO_GXSTAT + 3, (u8)mode);
  if (mode == 1 || mode == 2) {
    cpu_raise_interrupt(cpu, IRQ_GEOMETRY_FIFO);
    if (cpu->active_interrupts != 0)
      cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
  } else {
    io_write32(cpu->io_region, IO_IF, io_read32(cpu->io_region, IO_IF) & ~(u32)IRQ_GEOMETRY_FIFO);
    cpu->active_interrupts &= ~(u32)IRQ_GEOMETRY_FIFO;
  }
}

static void store_powcnt1_high(memory_struct *memory, u32 value) {
  u8 *io = arm9_io(memory);
  u8 old_value = io_read8(io, IO_POWCNT1 + 1);

  io_write8(io, IO_POWCNT1 + 1, (u8)value);
  if ((old_value ^ value) & 0x02) remap_palette_power(memory);
  // The display swap bit changes which screen each engine draws: a change
  // during the visible lines must reach both engines in line order.
  if (memory->system->scanline_number < 192 && ((old_value ^ value) & 0x80)) {
    io_video_2d_write(memory, 0, IO_POWCNT1 + 1, value & 0xFF, 1);
    io_video_2d_write(memory, 1, IO_POWCNT1 + 1, value & 0xFF, 1);
  }
}

// The ports of a unit without power are read-only: 2D engine A's
// 008h-05Fh (POWCNT1 bit 1), the 3D rendering engine's 320h-3FFh (bit 2),
// the geometry engine's 400h-6FFh (bit 3) and 2D engine B's 1008h-105Fh
// (bit 9). DISPCNT, DISPSTAT and the capture and brightness registers
// stay writable.
static bool store_to_unpowered_port(const u8 *io, u32 offset) {
  u32 power = io_read16(io, IO_POWCNT1);
  if (offset - 0x008 < 0x58) return !(power & 0x0002);
  if (offset - 0x1008 < 0x58) return !(power & 0x0200);
  if (offset - 0x320 < 0xE0) return !(power & 0x0004);
  if (offset - 0x400 < 0x300) return !(power & 0x0008);
  return false;
}

// Byte stores into 16-bit table entries replace the addressed byte only.
static u32 replace_byte(u32 entry, u32 offset, u32 value) {
  u32 shift = (offset & 1) * 8;
  return (entry & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
}

static bool store_arm9_3d_8(memory_struct *memory, u32 offset, u32 value) {
  geometry_struct *geometry = memory->geometry;
  // Without a geometry engine bound the 3D registers only keep their values.
  if (geometry == nullptr)
    return false;

  if (offset >= IO_EDGE_COLOR && offset < IO_EDGE_COLOR + 16) {
    u32 index = (offset - IO_EDGE_COLOR) / 2;
    u32 entry = geometry_load_edge_color_entry(geometry, index);
    geometry_store_edge_color_entry(geometry, index, replace_byte(entry, offset, value));
  } else if (offset == IO_DISP3DCNT || offset == IO_DISP3DCNT + 1) {
    u32 control = replace_byte(geometry->display_3d_control & 0xFFFF, offset, value);
    // The other byte's flags are not being acknowledged.
    u32 acknowledged = control & ((offset & 1) ? GEOMETRY_DISPLAY_3D_FLAGS : 0);
    geometry_store_display_3d_control(geometry, (control & ~GEOMETRY_DISPLAY_3D_FLAGS) | acknowledged);
    io_write16(arm9_io(memory), IO_DISP3DCNT, (u16)geometry->display_3d_control);
    return true;
  } else if (offset == IO_ALPHA_TEST_REF) {
    geometry->alpha_test_reference = (u8)value;
  } else if (offset >= IO_FOG_TABLE && offset < IO_FOG_TABLE + 32) {
    geometry_store_fog_table_entry(geometry, offset - IO_FOG_TABLE, value & 0xFF);
  } else if (offset >= IO_TOON_TABLE && offset < IO_TOON_TABLE + 64) {
    u32 index = (offset - IO_TOON_TABLE) / 2;
    u32 entry = geometry_load_toon_table_entry(geometry, index);
    geometry_store_toon_table_entry(geometry, index, replace_byte(entry, offset, value));
  } else {
    return false;
  }
  io_write8(arm9_io(memory), offset, (u8)value);
  return true;
}

void store_io_register_arm9_8(memory_struct *memory, u32 offset, u32 value) {
  u8 *io = arm9_io(memory);
  offset &= IO_ARM9_OFFSET_MASK;
  value &= 0xFF;

  // Ports and unused space above the register block: a byte store has no
  // register to reach there, and must not land on the mirrored array.
  if (offset >= IO_PORT_AREA || store_to_unpowered_port(io, offset))
    return;

  s32 engine = io_video_2d_engine(offset);
  if (engine >= 0) {
    io_write8(io, offset, (u8)value);
    io_video_2d_write(memory, (u32)engine, offset, value, 1);
    return;
  }
  if (io_dma_channel(offset, 2) >= 0 || io_dma_channel(offset, 3) >= 0) {
    io_dma_store_control_part(memory, io, 1, offset, value, 1);
    return;
  }
  if (store_arm9_3d_8(memory, offset, value))
    return;

  switch (offset) {
    case IO_DISPSTAT:
      io_store_dispstat_low(io, value);
      return;
    case IO_VCOUNT:
    case IO_VCOUNT + 1:
      io_store_vcount(memory, io, offset, value, 1);
      return;
    case IO_POSTFLG:
      io_store_postflg_arm9(io, value);
      return;
    case 0x130:
    case 0x131:
    case IO_IPCSYNC:
    case IO_IME + 1 ... IO_IME + 3:
      return;
    case IO_IPCSYNC + 1:
      ipc_store_sync(&memory->ipc_receive_arm9, value);
      return;
    case IO_IPCFIFOCNT:
      ipc_store_fifo_control_low(&memory->ipc_receive_arm9, value);
      return;
    case IO_IPCFIFOCNT + 1:
      ipc_store_fifo_control_high(&memory->ipc_receive_arm9, value);
      return;
    case IO_IPCFIFOSEND ... IO_IPCFIFOSEND + 3:
      ipc_send(&memory->ipc_receive_arm9, io_narrow_fifo_word(value, 1));
      return;
    case IO_AUXSPICNT ... IO_CARD_COMMAND + 7:
      io_store_card_registers(memory, false, offset, value, 1);
      return;
    case IO_IME:
    case IO_IE ... IO_IE + 3:
    case IO_IF ... IO_IF + 3:
      io_store_interrupt8(io_cpu_arm9(memory), offset, value);
      return;
    case IO_VRAMCNT_A ... IO_VRAMCNT_A + 6:
    case IO_VRAMCNT_A + 8:
    case IO_VRAMCNT_A + 9: {
      u32 bank = offset - IO_VRAMCNT_A;
      if (bank > 6)
        bank--;
      u32 old_setting = memory->video->vram_bank_maps[bank].map_setting;
      remap_vram(memory->video, vram_bank_pointer(memory, bank), bank, value);
      io_write8(io, offset, (u8)value);
      if (old_setting != (value & 0xFF)) drop_vram_translations(memory);
      if (bank == 2 || bank == 3) update_vramstat(memory);
      return;
    }
    case IO_WRAMCNT:
      store_wramcnt(memory, value);
      return;
    case IO_DIVCNT + 1:
      value &= 0x3F;  // the unit never reads busy; bit 14 follows DIV_DENOM
      [[fallthrough]];
    case IO_DIVCNT:
    case IO_DIVCNT + 2 ... IO_DIV_DENOM + 7:
      memory->divide_result_available = 0;
      io_write8(io, offset, (u8)value);
      divider_update_status(io);
      return;
    case IO_SQRTCNT + 1:
      value &= 0x7F;
      [[fallthrough]];
    case IO_SQRTCNT:
    case IO_SQRTCNT + 2 ... IO_SQRTCNT + 3:
    case IO_SQRT_PARAM ... IO_SQRT_PARAM + 7:
      memory->sqrt_result_available = 0;
      io_write8(io, offset, (u8)value);
      return;
    case IO_POWCNT1: {
      u8 old_value = io_read8(io, IO_POWCNT1);
      io_write8(io, IO_POWCNT1, (u8)value);
      if ((old_value ^ value) & 0x02) remap_palette_power(memory);
      return;
    }
    case IO_POWCNT1 + 1:
      store_powcnt1_high(memory, value);
      return;
    case IO_EXMEMCNT: {
      u8 old_value = io_read8(io, IO_EXMEMCNT);
      io_write8(io, IO_EXMEMCNT, (u8)value);
      if ((old_value ^ value) & 0x80) memory_map_slot2(memory);
      return;
    }
    case IO_GXSTAT + 1:
      if ((value & 0x80) && memory->geometry != nullptr)
        geometry_acknowledge_matrix_stack_error(memory->geometry);
      return;
    case IO_GXSTAT + 3:
      store_gxstat_irq_mode(memory, value);
      return;
    default:
      io_write8(io, offset & IO_ARRAY_MASK, (u8)value);
      return;
  }
}

static bool store_arm9_3d_16(memory_struct *memory, u32 offset, u32 value) {
  geometry_struct *geometry = memory->geometry;
  // Without a geometry engine bound the 3D registers only keep their values.
  if (geometry == nullptr)
    return false;

  if (offset >= IO_EDGE_COLOR && offset < IO_EDGE_COLOR + 16)
    geometry_store_edge_color_entry(geometry, (offset - IO_EDGE_COLOR) / 2, value);
  else if (offset >= IO_TOON_TABLE && offset < IO_TOON_TABLE + 64)
    geometry_store_toon_table_entry(geometry, (offset - IO_TOON_TABLE) / 2, value);
  else if (offset == IO_DISP3DCNT) {
    geometry_store_display_3d_control(geometry, value);
    value = geometry->display_3d_control;
  } else if (offset == IO_CLEAR_COLOR)
    geometry->clear_color = (geometry->clear_color & 0xFFFF0000) | value;
  else if (offset == IO_CLEAR_COLOR + 2)
    geometry->clear_color = (geometry->clear_color & 0xFFFF) | (value << 16);
  else if (offset == IO_CLEAR_DEPTH)
    geometry->clear_depth = (u16)value;
  else if (offset == IO_CLEAR_IMAGE_OFFSET)
    geometry->clear_image_offset = (u16)value;
  else if (offset == IO_FOG_OFFSET)
    geometry->fog_offset = (u16)value;
  else if (offset == IO_DISP_1DOT_DEPTH)
    geometry->display_dot_depth = (u16)value;
  else
    return false;
  io_write16(arm9_io(memory), offset, (u16)value);
  return true;
}

void store_io_register_arm9_16(memory_struct *memory, u32 offset, u32 value) {
  u8 *io = arm9_io(memory);
  offset &= IO_ARM9_OFFSET_MASK;
  value &= 0xFFFF;

  if (offset >= IO_PORT_AREA || store_to_unpowered_port(io, offset))
    return;

  s32 engine = io_video_2d_engine(offset);
  if (engine >= 0) {
    io_write16(io, offset, (u16)value);
    io_video_2d_write(memory, (u32)engine, offset, value, 2);
    return;
  }
  if (io_dma_channel(offset, 2) >= 0) {
    io_dma_store_control_part(memory, io, 1, offset, value, 2);
    return;
  }
  s32 timer = io_timer_number(offset, 0);
  if (timer >= 0) {
    timer_store_reload(&io_cpu_arm9(memory)->timers[timer], value);
    return;
  }
  timer = io_timer_number(offset, 2);
  if (timer >= 0) {
    timer_store_control(&io_cpu_arm9(memory)->timers[timer], value);
    return;
  }
  if (store_arm9_3d_16(memory, offset, value))
    return;

  switch (offset) {
    case IO_VCOUNT:
      io_store_vcount(memory, io, offset, value, 2);
      return;
    case IO_IPCFIFOSEND:
    case IO_IPCFIFOSEND + 2:
      ipc_send(&memory->ipc_receive_arm9, io_narrow_fifo_word(value, 2));
      return;
    case IO_AUXSPICNT ... IO_CARD_COMMAND + 7:
      io_store_card_registers(memory, false, offset, value, 2);
      return;
    case IO_IME:
      interrupt_store_ime(io_cpu_arm9(memory), value);
      return;
    case IO_IE:
    case IO_IE + 2:
      interrupt_store_ie(io_cpu_arm9(memory), offset - IO_IE, value, 2);
      return;
    case IO_IF:
    case IO_IF + 2:
      interrupt_store_if(io_cpu_arm9(memory), offset - IO_IF, value, 2);
      return;
    default:
      store_io_register_arm9_8(memory, offset, value & 0xFF);
      store_io_register_arm9_8(memory, offset + 1, value >> 8);
      return;
  }
}

static bool store_arm9_3d_32(memory_struct *memory, u32 offset, u32 value) {
  geometry_struct *geometry = memory->geometry;
  // Without a geometry engine bound the 3D registers only keep their values.
  if (geometry == nullptr)
    return false;

  if (offset >= IO_GXFIFO && offset < IO_GXFIFO + 0x40) {
    queue_geometry_command_packed(geometry, value);
  } else if (offset >= 0x440 && offset < 0x5CC) {
    // The ports run up to VEC_TEST (code 0x72) at 0x5C8.
    queue_geometry_command(geometry, offset >> 2, value);
  } else if (offset >= IO_EDGE_COLOR && offset < IO_EDGE_COLOR + 16) {
    geometry_store_edge_color_entry(geometry, (offset - IO_EDGE_COLOR) / 2, value & 0xFFFF);
    geometry_store_edge_color_entry(geometry, (offset - IO_EDGE_COLOR) / 2 + 1, value >> 16);
  } else if (offset >= IO_TOON_TABLE && offset < IO_TOON_TABLE + 64) {
    geometry_store_toon_table_entry(geometry, (offset - IO_TOON_TABLE) / 2, value & 0xFFFF);
    geometry_store_toon_table_entry(geometry, (offset - IO_TOON_TABLE) / 2 + 1, value >> 16);
  } else if (offset == IO_DISP3DCNT) {
    geometry_store_display_3d_control(geometry, value);
    value = geometry->display_3d_control;
  } else if (offset == IO_CLEAR_COLOR) {
    geometry->clear_color = value;
  } else if (offset == IO_CLEAR_DEPTH) {
    // One word covers both registers; each gets its half.
    geometry->clear_depth = (u16)value;
    geometry->clear_image_offset = (u16)(value >> 16);
  } else if (offset == IO_FOG_COLOR) {
    geometry->fog_color =
        texture_cache_build_pixel_custom_alpha(value & 0x7FFF, (value >> 16) & 0x1F);
  } else {
    return false;
  }
  io_write32(arm9_io(memory), offset, value);
  return true;
}

void store_io_register_arm9_32(memory_struct *memory, u32 offset, u32 value) {
  u8 *io = arm9_io(memory);
  offset &= IO_ARM9_OFFSET_MASK;

  if (offset == IO_GAMECARD_DATA) {
    if (!io_card_owned_by_arm7(memory))
      gamecard_write(memory->gamecard, value);
    return;
  }
  // Guest loops send thousands of FIFO words a frame: the send port is
  // taken before the range tests of the video, DMA and 3D registers.
  if (offset == IO_IPCFIFOSEND) {
    ipc_send(&memory->ipc_receive_arm9, value);
    return;
  }
  if (offset >= IO_PORT_AREA || store_to_unpowered_port(io, offset))
    return;
  // 3D scenes send a word to the geometry FIFO and command ports for every
  // vertex, colour and matrix: these are taken before the video and DMA
  // range tests, none of which they fall into.
  if (offset - IO_GXFIFO < 0x5CC - IO_GXFIFO && memory->geometry != nullptr) {
    store_arm9_3d_32(memory, offset, value);
    return;
  }
  // Copy loops set these for every transfer; split into halves and bytes
  // they would reach the same array bytes through two more levels.
  if (io_dma_address_word(offset)) {
    io_write32(io, offset, value);
    return;
  }

  s32 engine = io_video_2d_engine(offset);
  if (engine >= 0) {
    io_write32(io, offset, value);
    io_video_2d_write(memory, (u32)engine, offset, value, 4);
    return;
  }
  s32 channel = io_dma_channel(offset, 0);
  if (channel >= 0) {
    dma_store_control(&memory->dma_arm9, (u32)channel, value);
    return;
  }
  if (store_arm9_3d_32(memory, offset, value))
    return;

  switch (offset) {
    case IO_AUXSPICNT:
    case IO_ROMCTRL:
    case IO_CARD_COMMAND:
    case IO_CARD_COMMAND + 4:
      io_store_card_registers(memory, false, offset, value, 4);
      return;
    case IO_IME:
      interrupt_store_ime(io_cpu_arm9(memory), value);
      return;
    case IO_IE:
      interrupt_store_ie(io_cpu_arm9(memory), 0, value, 4);
      return;
    case IO_IF:
      interrupt_store_if(io_cpu_arm9(memory), 0, value, 4);
      return;
    default:
      store_io_register_arm9_16(memory, offset, value & 0xFFFF);
      store_io_register_arm9_16(memory, offset + 2, value >> 16);
      return;
  }
}

// ---- loads ----

// Matrix read-back registers: the element is also kept in the array so that
// narrower reads see the same word.
static u32 load_matrix_word(memory_struct *memory, u32 offset) {
  u32 word_offset = offset & ~3u;
  s32 value;
  if (word_offset < IO_VECMTX_RESULT)
    value =
        geometry_load_clip_matrix_element(memory->geometry, (word_offset - IO_CLIPMTX_RESULT) / 4);
  else
    value = geometry_load_direction_matrix_element(memory->geometry,
                                                   (word_offset - IO_VECMTX_RESULT) / 4);
  io_write32(arm9_io(memory), word_offset, (u32)value);
  return (u32)value;
}

// The live status bits with the FIFO interrupt mode kept in the array.
static u32 load_gxstat(memory_struct *memory) {
  return geometry_load_gxstat(memory->geometry) |
         (u32)(io_read8(arm9_io(memory), IO_GXSTAT + 3) & 3) << 30;
}

static bool is_matrix_offset(u32 offset) {
  return (offset >= IO_CLIPMTX_RESULT && offset < IO_CLIPMTX_RESULT + 64) ||
         (offset >= IO_VECMTX_RESULT && offset < IO_VECMTX_RESULT + 36);
}

u32 load_io_register_arm9_32(memory_struct *memory, u32 offset) {
  u8 *io = arm9_io(memory);
  offset &= IO_ARM9_OFFSET_MASK;

  s32 timer = io_timer_number(offset, 0);
  if (timer >= 0) {
    u32 count = memory_timer_count(&io_cpu_arm9(memory)->timers[timer]);
    return count | ((u32)io_read16(io, offset + 2) << 16);
  }
  if (is_matrix_offset(offset))
    return load_matrix_word(memory, offset);

  switch (offset) {
    case IO_ROMCTRL:
      return memory_rom_control(memory);
    case IO_EXMEMCNT:
      return (io_read16(io, IO_EXMEMCNT) & 0xE8FF) | 0x4000;
    case IO_DIV_RESULT ... IO_DIVREM_RESULT + 7:
      memory_divide(memory, offset);
      break;
    case IO_SQRT_RESULT:
      memory_sqrt(memory);
      break;
    case IO_GXSTAT:
      return load_gxstat(memory);
    case IO_RAM_COUNT:
      return geometry_load_polygon_count(memory->geometry) |
             (geometry_load_vertex_count(memory->geometry) << 16);
    case IO_IPCFIFORECV:
      return ipc_receive(&memory->ipc_receive_arm9);
    case IO_GAMECARD_DATA:
      return io_card_owned_by_arm7(memory) ? 0 : gamecard_read(memory->gamecard);
  }
  return io_read32(io, offset & IO_ARRAY_MASK & ~3u);
}

u16 load_io_register_arm9_16(memory_struct *memory, u32 offset) {
  u8 *io = arm9_io(memory);
  offset &= IO_ARM9_OFFSET_MASK;

  s32 timer = io_timer_number(offset, 0);
  if (timer >= 0)
    return memory_timer_count(&io_cpu_arm9(memory)->timers[timer]);
  if (is_matrix_offset(offset))
    return (u16)(load_matrix_word(memory, offset) >> ((offset & 2) * 8));

  switch (offset) {
    case IO_ROMCTRL + 2:
      return (u16)(memory_rom_control(memory) >> 16);
    case IO_EXMEMCNT:
      return (u16)((io_read16(io, IO_EXMEMCNT) & 0xE8FF) | 0x4000);
    case IO_DIV_RESULT ... IO_DIVREM_RESULT + 7:
      memory_divide(memory, offset);
      break;
    case IO_SQRT_RESULT ... IO_SQRT_RESULT + 3:
      memory_sqrt(memory);
      break;
    case IO_GXSTAT:
    case IO_GXSTAT + 2:
      return (u16)(load_gxstat(memory) >> ((offset & 2) * 8));
    case IO_RAM_COUNT:
      return (u16)geometry_load_polygon_count(memory->geometry);
    case IO_RAM_COUNT + 2:
      return (u16)geometry_load_vertex_count(memory->geometry);
    case IO_IPCFIFORECV:
    case IO_IPCFIFORECV + 2:
      return (u16)(ipc_receive(&memory->ipc_receive_arm9) >> ((offset & 2) * 8));
    case IO_GAMECARD_DATA:
    case IO_GAMECARD_DATA + 2:
      if (io_card_owned_by_arm7(memory))
        return 0;
      return (u16)(gamecard_read(memory->gamecard) >> ((offset & 2) * 8));
  }
  return io_read16(io, offset & IO_ARRAY_MASK & ~1u);
}

u8 load_io_register_arm9_8(memory_struct *memory, u32 offset) {
  u16 value = load_io_register_arm9_16(memory, offset & ~1u);
  return (u8)(value >> ((offset & 1) * 8));
}
