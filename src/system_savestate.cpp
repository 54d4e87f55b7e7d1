// The whole machine in a save state. Every device appends its own section;
// this file fixes their order, which loading repeats exactly, and rebuilds
// what a state does not hold (translations, resume points, pacing clocks).
#include "system_savestate.h"

#include <cstddef>

#include "benchmark.h"
#include "cpu_translate_conventions.h"
#include "mem_file.h"
#include "savestate.h"
#include "system.h"

static constexpr u32 system_savestate_nzc_bits = 0xE0000000;
static constexpr u32 system_savestate_vq_bits = CPU_SAVE_SPACE_GUEST_VQ_BITS;

// Translated code keeps the guest N, Z and C flags in native_flags and V and
// Q in a save slot (from the host's flags); the cpsr's flag bits are stale
// while a CPU is switched out.
static void system_savestate_merge_flags(cpu_struct *cpu) {
  cpu->cpsr = (cpu->cpsr & ~(system_savestate_nzc_bits | system_savestate_vq_bits)) |
              (cpu->native_flags & system_savestate_nzc_bits) |
              (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & system_savestate_vq_bits);
}

// After loading, the flags go back where translated code reads them.
static void system_savestate_split_flags(cpu_struct *cpu) {
  cpu->native_flags = cpu->cpsr & system_savestate_nzc_bits;
  cpu->save_space[CPU_SAVE_SPACE_GUEST_V] = cpu->cpsr & system_savestate_vq_bits;
}

// Not in the state, derived from it: the enabled requests (a sleeping or
// stalled CPU takes no new request until it runs again) and the alerts, which
// only live during a guest store.
static void system_savestate_derive_interrupts(cpu_struct *cpu) {
  if (cpu->state & (ARM_CPU_STATE_SLEEP | ARM_CPU_STATE_GEOMETRY_STALL))
    cpu->active_interrupts = 0;
  else
    cpu_update_active_interrupts(cpu);
  cpu->alert_flags = 0;
}

// Timer prescaler shifts: stopped (0), then 1, 64, 256 and 1024 cycles.
static bool system_savestate_prescale_is_valid(u8 prescale) {
  return prescale == 0 || prescale == 1 || prescale == 7 || prescale == 9 || prescale == 11;
}

// A CPU carries at most a frame's cycles from one slice into the next; more
// would run it for minutes before the next event.
static constexpr s32 system_savestate_cycle_carry_limit =
    EVENT_SCANLINE_CYCLES * EVENT_SCANLINES_PER_FRAME;

static s32 system_check_cpu(const cpu_struct *cpu, const char *name) {
  u32 mode = arm_get_cpu_mode_from_psr(cpu->cpsr);
  if (mode == ARM_CPU_MODE_INVALID || cpu->mode != mode) {
    printf("ERROR: Savestate %s mode (cpsr %08x, mode %u) is no CPU mode.\n", name, cpu->cpsr,
           cpu->mode);
    return -1;
  }
  // ARM code sits on words; Thumb state is pc bit 0.
  if ((cpu->pc & 3) == 2) {
    printf("ERROR: Savestate %s pc %08x is no instruction address.\n", name, cpu->pc);
    return -1;
  }
  if (cpu->state & ~(u32)(ARM_CPU_STATE_HALTED | ARM_CPU_STATE_SLEEP |
                          ARM_CPU_STATE_GEOMETRY_STALL)) {
    printf("ERROR: Savestate %s run state %x is unknown.\n", name, cpu->state);
    return -1;
  }
  if (cpu->cycles_remaining > system_savestate_cycle_carry_limit ||
      cpu->cycles_remaining < -system_savestate_cycle_carry_limit) {
    printf("ERROR: Savestate %s carries %d cycles.\n", name, cpu->cycles_remaining);
    return -1;
  }
  for (const timer_struct &timer : cpu->timers) {
    if (!system_savestate_prescale_is_valid(timer.prescale)) {
      printf("ERROR: Savestate %s timer %u has prescaler shift %u.\n", name, timer.number,
             timer.prescale);
      return -1;
    }
  }
  return 0;
}

// The CPU fields before the memory interface: all a CPU's section gives and
// all its check reads, without the 8 MB page table behind them.
static constexpr size_t system_savestate_cpu_fields_size = offsetof(cpu_struct, memory_interface);
static_assert(sizeof(cpu_struct) - system_savestate_cpu_fields_size -
                  sizeof(memory_interface_struct) < alignof(cpu_struct),
              "the memory interface is the CPU's last field");

s32 system_check_savestate_cpus(system_struct *system, const u8 *machine) {
  // The sections are read into a copy, so the machine stays as it is. The
  // copy is made once; of its page table no page is ever touched.
  static cpu_struct *scratch = static_cast<cpu_struct *>(calloc(1, sizeof(cpu_struct)));
  if (scratch == nullptr) return -1;
  mem_file_struct stream = {nullptr, nullptr, 0, const_cast<u8 *>(machine),
                            const_cast<u8 *>(machine)};
  s32 result = 0;
  cpu_struct *cpus[2] = {&system->cpu_arm9, &system->cpu_arm7};
  const char *names[2] = {"ARM9", "ARM7"};
  for (u32 i = 0; i < 2 && result == 0; i++) {
    memcpy(scratch, cpus[i], system_savestate_cpu_fields_size);
    cpu_load_savestate(scratch, &stream);
    result = system_check_cpu(scratch, names[i]);
  }
  return result;
}

// With the recompiler a loaded pc must lead to code: a pc where the CPU
// finds no memory gives no block to resume.
static s32 system_check_resume_blocks(system_struct *system) {
  cpu_struct *cpus[2] = {&system->cpu_arm9, &system->cpu_arm7};
  const char *names[2] = {"ARM9", "ARM7"};
  for (u32 i = 0; i < 2; i++) {
    if (cpus[i]->block_resume_ptr != nullptr) continue;
    printf("ERROR: Savestate %s pc %08x lies where the CPU has no memory to run.\n", names[i],
           cpus[i]->pc);
    return -1;
  }
  return 0;
}

void system_store_savestate(system_struct *system, mem_file_struct *savestate_file, u32 version) {
  // Translated code keeps the running pc only in its resume point.
  if (system->use_recompiler) {
    cpu_block_load_pc(&system->cpu_arm9);
    cpu_block_load_pc(&system->cpu_arm7);
    system_savestate_merge_flags(&system->cpu_arm9);
    system_savestate_merge_flags(&system->cpu_arm7);
  }
  cpu_store_savestate(&system->cpu_arm9, savestate_file);
  cpu_store_savestate(&system->cpu_arm7, savestate_file);
  memory_store_savestate(&system->memory, savestate_file, version);
  video_store_savestate(&system->video, savestate_file, version);
  spu_store_savestate(&system->spu, savestate_file);
  gamecard_store_savestate(&system->gamecard, savestate_file, version);
  spi_peripherals_store_savestate(&system->spi_peripherals, savestate_file, version);
  rtc_store_savestate(&system->rtc, savestate_file, version);
  event_list_store_savestate(&system->event_list, savestate_file);
  mem_file_write(savestate_file, &system->frame_number, sizeof(system->frame_number));
  mem_file_write(savestate_file, &system->global_cycles, sizeof(system->global_cycles));
  mem_file_write(savestate_file, &system->scanline_number, sizeof(system->scanline_number));
}

u32 system_savestate_size(system_struct *system, u32 version, u8 *scratch) {
  mem_file_struct stream = {nullptr, nullptr, 0, scratch, scratch};
  system_store_savestate(system, &stream, version);
  // Every section writes the fields of the version it is given, except the
  // event list, which always writes the current slots.
  return (u32)(stream.buffer_ptr - scratch) - event_list_savestate_size(SAVESTATE_VERSION) +
         event_list_savestate_size(version);
}

static s32 system_load_sections(system_struct *system, mem_file_struct *savestate_file,
                                u32 version) {
  cpu_load_savestate(&system->cpu_arm9, savestate_file);
  cpu_load_savestate(&system->cpu_arm7, savestate_file);
  s32 result = memory_load_savestate(&system->memory, savestate_file, version);
  result |= video_load_savestate(&system->video, savestate_file, version);
  spu_load_savestate(&system->spu, savestate_file, version);
  gamecard_load_savestate(&system->gamecard, savestate_file, version);
  spi_peripherals_load_savestate(&system->spi_peripherals, savestate_file, version);
  rtc_load_savestate(&system->rtc, savestate_file, version);
  result |= event_list_load_savestate(&system->event_list, savestate_file, version);
  mem_file_read(savestate_file, &system->frame_number, sizeof(system->frame_number));
  mem_file_read(savestate_file, &system->global_cycles, sizeof(system->global_cycles));
  mem_file_read(savestate_file, &system->scanline_number, sizeof(system->scanline_number));
  // The clock's next edge follows from its settings and the loaded time.
  if (result == 0) rtc_interrupt_restart(&system->rtc);
  // The line handlers index per-line tables with it.
  if (system->scanline_number >= EVENT_SCANLINES_PER_FRAME) {
    printf("ERROR: Invalid scanline %d in save state.\n", system->scanline_number);
    result = -1;
  }
  return result;
}

s32 system_load_savestate(system_struct *system, mem_file_struct *savestate_file, u32 version) {
  cpu_struct *arm9 = &system->cpu_arm9;
  cpu_struct *arm7 = &system->cpu_arm7;

  if (system->use_recompiler) {
    arm7->block_resume_ptr = nullptr;
    cpu_block_flush(&system->cpu_arm9, 0xFFFFFFFF);
  }
  if (system_load_sections(system, savestate_file, version) != 0) return -1;
  system_savestate_derive_interrupts(arm9);
  system_savestate_derive_interrupts(arm7);

  if (system->use_recompiler) {
    // Thumb state travels in pc bit 0; the translated blocks are chosen by it.
    arm9->cpsr &= ~0x20u;
    arm7->cpsr &= ~0x20u;
    system_savestate_split_flags(arm9);
    system_savestate_split_flags(arm7);
    reset_system_recompiler(system);
    if (system_check_resume_blocks(system) != 0) return -1;
  }
  system->cpu_arm9.debug.instruction_count = 0;
  system->cpu_arm7.debug.instruction_count = 0;
  system_initialize_frame_sync_counters(system);
  return 0;
}
