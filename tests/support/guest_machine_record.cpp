#include "guest_machine_record.h"

#include "cpu_translate_conventions.h"
#include "headless_runner.h"
#include "platform.h"

static void add_part(machine_record_type &record, const std::string &name, const void *data,
                     size_t size) {
  const u8 *bytes = static_cast<const u8 *>(data);
  record.push_back({name, std::vector<u8>(bytes, bytes + size)});
}

template <typename value_type>
static void append(std::vector<u8> &bytes, const value_type &value) {
  const u8 *raw = reinterpret_cast<const u8 *>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof(value));
}

// A CPU as the guest sees it between slices: the pc is its resume block's,
// and the flags live in native_flags and the host V slot while code runs.
static std::vector<u8> cpu_bytes(const cpu_struct *cpu, u32 live_flags_only) {
  std::vector<u8> bytes;
  u32 pc = cpu->pc;
  u32 flags =
      (cpu->native_flags & 0xE0000000) | (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & 0x18000000);
  if (cpu->block_resume_ptr != nullptr) {
    const cpu_block_metadata_struct *resume_block =
        *(cpu_block_metadata_struct **)(cpu->block_resume_ptr - 12);
    pc = resume_block->pc;
    // A flag the resume block sets before it reads it is dead there: a
    // loop's back edge need not store it, so it may hold anything. Q stays.
    if (live_flags_only) flags &= (u32)(resume_block->base_live_flags & 0xF) << 28 | 0x08000000;
  }
  append(bytes, pc);
  append(bytes, (cpu->cpsr & 0x07FFFFDF) | flags);
  append(bytes, cpu->reg);
  append(bytes, cpu->spsr);
  append(bytes, cpu->banked_reg);
  append(bytes, cpu->banked_reg_fiq);
  append(bytes, cpu->mode);
  append(bytes, cpu->state);
  append(bytes, cpu->cycles_remaining);
  append(bytes, cpu->active_interrupts);
  for (const timer_struct &timer : cpu->timers) {
    append(bytes, timer.reload_timestamp);
    append(bytes, timer.reload_value);
    append(bytes, timer.control);
    append(bytes, timer.event_pending);
  }
  return bytes;
}

static std::vector<u8> screen_bytes(u32 screen_number) {
  std::vector<u8> bytes;
  const u8 *screen = headless_screen(screen_number);
  u32 pitch = get_screen_pitch(screen_number);
  for (u32 y = 0; y < 192; y++)
    bytes.insert(bytes.end(), screen + y * pitch, screen + y * pitch + 256 * 4);
  return bytes;
}

// With live_flags_only (runs that may have translated different blocks),
// the CPUs' flags count only where their resume block reads them.
machine_record_type record_machine(u32 live_flags_only) {
  memory_struct *memory = &nds_system.memory;
  machine_record_type record;
  add_part(record, "main RAM", memory->main_ram, 0x400000);
  add_part(record, "ITCM", memory->itcm, 0x8000);
  add_part(record, "shared WRAM", memory->wram, 0x8000);
  add_part(record, "DTCM", memory->dtcm, 0x4000);
  add_part(record, "ARM7 WRAM", memory->arm7_wram, sizeof(memory->arm7_wram));
  add_part(record, "VRAM", memory->vram_a, memory->vram_i + 0x4000 - memory->vram_a);
  add_part(record, "palette", memory->palette_ram, sizeof(memory->palette_ram));
  add_part(record, "OAM", memory->oam_ram, sizeof(memory->oam_ram));
  add_part(record, "ARM9 I/O", memory->arm9_io_registers, sizeof(memory->arm9_io_registers));
  add_part(record, "ARM7 I/O", memory->arm7_io_registers, sizeof(memory->arm7_io_registers));
  record.push_back({"ARM9 CPU", cpu_bytes(&nds_system.cpu_arm9, live_flags_only)});
  record.push_back({"ARM7 CPU", cpu_bytes(&nds_system.cpu_arm7, live_flags_only)});
  std::vector<u8> clock;
  append(clock, nds_system.frame_number);
  append(clock, nds_system.global_cycles);
  append(clock, nds_system.scanline_number);
  record.push_back({"frame and cycle counters", clock});
  record.push_back({"top screen", screen_bytes(0)});
  record.push_back({"bottom screen", screen_bytes(1)});
  return record;
}

static bool is_screen(const machine_part_struct &part) {
  return part.name.find("screen") != std::string::npos;
}

// The names of the parts that differ ("" when none does); a state does not
// hold the pictures on the screens, so `with_screens` 0 leaves them out.
std::string differing_parts(const machine_record_type &a, const machine_record_type &b,
                            u32 with_screens) {
  std::string names;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (!with_screens && is_screen(a[i])) continue;
    if (a[i].bytes == b[i].bytes) continue;
    // The first differing byte tells which field it is.
    size_t at = 0;
    while (at < a[i].bytes.size() && at < b[i].bytes.size() && a[i].bytes[at] == b[i].bytes[at]) at++;
    names += (names.empty() ? "" : ", ") + a[i].name + " (from byte " + std::to_string(at) + ")";
  }
  return names;
}

