// Guest CPU state changes that happen outside translated code: bank
// switches, exception and IRQ entry, halting, waking and interrupt raising.
#include "cpu.h"

#include "coprocessor.h"
#include "cpu_translate_conventions.h"
#include "mem_file.h"
#include "memory.h"
#include "system.h"

const u32 cpu_modes_cpsr[ARM_CPU_MODE_COUNT] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
u8 bit_count[256];
static bool bit_count_built;

static void build_bit_count() {
  for (u32 i = 0; i < 256; i++) bit_count[i] = (u8)__builtin_popcount(i);
  bit_count_built = true;
}

void initialize_cpu(cpu_struct *cpu, system_struct *system, u32 cpu_type,
                    cpu_struct *alternate_cpu) {
  if (!bit_count_built) build_bit_count();
  cpu->type = (u8)cpu_type;
  cpu->alternate_cpu = alternate_cpu;
  cpu->memory = &system->memory;
  cpu->system = system;
  cpu->translation_cache = &system->translation_cache;
  // The geometry engine and the ITCM lookup tables are bound by their owners
  // once those records exist.
  cpu->geometry = nullptr;
  initialize_debug(&cpu->debug, cpu);
  for (u32 i = 0; i < 4; i++) {
    timer_struct *timer = &cpu->timers[i];
    timer->cpu = cpu;
    timer->irq_mask = (u32)ARM_CPU_IRQ_TIMER0 << i;
    timer->number = (u8)i;
    initialize_event(&system->event_list, EVENT_TYPE_TIMER_ARM7_0 + 4 * cpu_type + i,
                     (event_callback_type)event_timer_overflow_function, timer);
  }
}

// The interrupt and supervisor stacks the console's boot leaves behind when
// it starts a game card. Games normally set their own, but one that takes
// an interrupt or a software interrupt before doing so must not push to
// address 0.
// The system-mode stack likewise: the ARM9's lies in shared WRAM, the
// ARM7's in its own WRAM, both clear of the header copy at the top of main
// RAM.
static const u32 reset_stack_irq[2] = {0x0380FF80, 0x03003F80};  // ARM7, ARM9
static const u32 reset_stack_supervisor[2] = {0x0380FFC0, 0x03003FC0};
static const u32 reset_stack_system[2] = {0x0380FD80, 0x03002F7C};

void reset_cpu(cpu_struct *cpu) {
  memset(cpu->reg, 0, sizeof(cpu->reg));
  u32 arm9 = cpu->type == ARM_CPU_TYPE_v5;
  cpu->reg[13] = reset_stack_system[arm9];
  cpu->banked_reg[ARM_CPU_MODE_IRQ][0] = reset_stack_irq[arm9];
  cpu->banked_reg[ARM_CPU_MODE_SUPERVISOR][0] = reset_stack_supervisor[arm9];
  cpu->cpsr = 0x1F;
  cpu->pc = 0;
  cpu->state = ARM_CPU_STATE_ACTIVE;
  cpu->mode = ARM_CPU_MODE_USER;
  cpu->active_interrupts = 0;
  cpu->cycles_remaining = -1;
  cpu->alert_flags = 0;
  cpu->native_flags = 0;
  // Translated code takes V and Q from here: the run before the reset must
  // not leave its flags to the next.
  cpu->save_space[CPU_SAVE_SPACE_GUEST_V] = 0;
  for (u32 i = 0; i < 4; i++) {
    timer_struct *timer = &cpu->timers[i];
    timer->reload_value = 0;
    timer->control = 0;
    timer->prescale = 0;
    timer->event_pending = 0;
    timer->reload_cycles = 0x10000;
  }
  reset_debug(&cpu->debug);
}

u32 arm_get_cpu_mode_from_psr(u32 psr) {
  switch (psr & ARM_CPSR_MODE_MASK) {
    case 0x10: return ARM_CPU_MODE_USER;
    case 0x11: return ARM_CPU_MODE_FIQ;
    case 0x12: return ARM_CPU_MODE_IRQ;
    case 0x13: return ARM_CPU_MODE_SUPERVISOR;
    case 0x17: return ARM_CPU_MODE_ABORT;
    case 0x1B: return ARM_CPU_MODE_UNDEFINED;
    case 0x1F: return ARM_CPU_MODE_SYSTEM;
    default: return ARM_CPU_MODE_INVALID;
  }
}

u32 arm_get_cpu_mode_from_cpsr(cpu_struct *cpu) {
  return arm_get_cpu_mode_from_psr(cpu->cpsr);
}

// r8-r12 have two banks, FIQ's and everyone else's: the one not in use
// waits in the FIQ save area, so entering or leaving FIQ swaps them. sp and
// lr have one bank per mode (FIQ's included) in banked_reg.
static void swap_fiq_bank(cpu_struct *cpu) {
  for (u32 i = 0; i < 5; i++) {
    u32 value = cpu->reg[8 + i];
    cpu->reg[8 + i] = cpu->banked_reg_fiq[i];
    cpu->banked_reg_fiq[i] = value;
  }
}

void execute_arm_set_cpu_mode(cpu_struct *cpu, u32 new_mode) {
  u32 current = cpu->mode;
  if (new_mode == current) return;
  if (current >= ARM_CPU_MODE_COUNT) current = ARM_CPU_MODE_INVALID;
  cpu->banked_reg[current][0] = cpu->reg[13];
  cpu->banked_reg[current][1] = cpu->reg[14];
  if ((current == ARM_CPU_MODE_FIQ) != (new_mode == ARM_CPU_MODE_FIQ)) swap_fiq_bank(cpu);
  cpu->reg[13] = cpu->banked_reg[new_mode][0];
  cpu->reg[14] = cpu->banked_reg[new_mode][1];
  cpu->mode = new_mode;
}

void execute_arm_set_cpu_mode_from_cpsr(cpu_struct *cpu) {
  execute_arm_set_cpu_mode(cpu, arm_get_cpu_mode_from_cpsr(cpu));
}

static void check_interrupt_after_status_change(cpu_struct *cpu) {
  if (!(cpu->cpsr & ARM_CPSR_I_BIT) && cpu->active_interrupts) {
    cpu->alert_flags |= CPU_ALERT_INTERRUPTED;
    execute_arm_raise_interrupt(cpu);
  }
}

void execute_arm_set_cpsr(cpu_struct *cpu, u32 value) {
  cpu->cpsr = value;
  execute_arm_set_cpu_mode_from_cpsr(cpu);
  check_interrupt_after_status_change(cpu);
}

void execute_arm_spsr_restore(cpu_struct *cpu) {
  if ((cpu->cpsr & ARM_CPSR_MODE_MASK) == 0x10) return;
  cpu->cpsr = cpu->spsr[cpu->mode];
  execute_arm_set_cpu_mode_from_cpsr(cpu);
  check_interrupt_after_status_change(cpu);
}

static u32 cpu_vector_base(cpu_struct *cpu) {
  if (cpu->type == ARM_CPU_TYPE_v5 && cpu->coprocessor)
    return cpu->coprocessor->exception_vector_offset;
  return 0;
}

struct exception_entry_struct {
  u8 mode;
  u8 lr_kind;  // 0 unchanged, 1 pc, 2 pc - 4, 3 pc + 4
};

static const exception_entry_struct exception_entries[8] = {
    {ARM_CPU_MODE_SUPERVISOR, 0}, {ARM_CPU_MODE_UNDEFINED, 1}, {ARM_CPU_MODE_SUPERVISOR, 1},
    {ARM_CPU_MODE_ABORT, 1},      {ARM_CPU_MODE_ABORT, 2},     {0, 0},
    {ARM_CPU_MODE_IRQ, 3},        {ARM_CPU_MODE_FIQ, 3}};

// Exception entry switches banks like any mode change; r14 is then
// written by the caller (the reset vector keeps the supervisor bank's).
static void enter_exception_bank(cpu_struct *cpu, u32 target) {
  execute_arm_set_cpu_mode(cpu, target);
}

void execute_arm_raise_exception(cpu_struct *cpu, u32 exception_type) {
  u32 thumb = cpu->pc & 1;
  u32 pc = cpu->pc & ~1u;
  u32 saved_cpsr = cpu->cpsr | (thumb ? ARM_CPSR_T_BIT : 0);
  exception_type &= 7;
  const exception_entry_struct *entry = &exception_entries[exception_type];
  u32 target = exception_type == ARM_CPU_EXCEPTION_RESERVED ? cpu->mode : entry->mode;

  enter_exception_bank(cpu, target);
  switch (entry->lr_kind) {
    case 1: cpu->reg[14] = pc; break;
    case 2: cpu->reg[14] = pc - 4; break;
    case 3: cpu->reg[14] = pc + 4; break;
    default: break;
  }
  cpu->spsr[target] = saved_cpsr;
  cpu->cpsr = ((cpu->cpsr & ~ARM_CPSR_MODE_MASK) | cpu_modes_cpsr[target]);
  cpu->cpsr = (cpu->cpsr & ~ARM_CPSR_T_BIT) | ARM_CPSR_I_BIT;
  cpu->pc = 4 * exception_type + cpu_vector_base(cpu);
}

void execute_arm_raise_interrupt(cpu_struct *cpu) {
  u32 thumb = cpu->pc & 1;
  cpu->pc &= ~1u;
  u32 saved_cpsr = cpu->cpsr | (thumb ? ARM_CPSR_T_BIT : 0);
  execute_arm_set_cpu_mode(cpu, ARM_CPU_MODE_IRQ);
  cpu->reg[14] = cpu->pc + 4;
  cpu->spsr[ARM_CPU_MODE_IRQ] = saved_cpsr;
  cpu->cpsr = (cpu->cpsr & ~0x3Fu) | 0x92;
  cpu->pc = 0x18 + cpu_vector_base(cpu);
}

void execute_arm_trigger_interrupts(cpu_struct *cpu) {
  if (!cpu->active_interrupts && !cpu_halt_ends_without_ime(cpu)) return;
  cpu->alert_flags = 0;
  u32 old_state = cpu->state;
  if (cpu->type == ARM_CPU_TYPE_v4 && (old_state & ARM_CPU_STATE_SLEEP)) cpu_leave_sleep(cpu);
  cpu->state = ARM_CPU_STATE_ACTIVE;
  if (cpu->active_interrupts && !(cpu->cpsr & ARM_CPSR_I_BIT)) execute_arm_raise_interrupt(cpu);
  if (cpu->type == ARM_CPU_TYPE_v4 && old_state != ARM_CPU_STATE_ACTIVE) {
    event_force_task_switch_function(cpu->system, nullptr);
  }
}

void execute_arm_halt_cpu_arm7(cpu_struct *cpu) {
  cpu->state = ARM_CPU_STATE_HALTED;
  remove_event(&cpu->system->event_list, EVENT_TYPE_FORCE_TASK_SWITCH);
}

static u32 io_read32(cpu_struct *cpu, u32 offset) {
  u32 value;
  memcpy(&value, cpu->io_region + offset, 4);
  return value;
}

// The ARM7's HALTCNT halt ends on (IE AND IF) whatever IME says; the
// ARM9's CP15 halt waits for an interrupt IME lets through. Sleep ends the
// same way, but only on a request from a source that runs while the
// console sleeps.
bool cpu_halt_ends_without_ime(cpu_struct *cpu) {
  if (cpu->type != ARM_CPU_TYPE_v4) return false;
  u32 requests = io_read32(cpu, CPU_IO_IE) & io_read32(cpu, CPU_IO_IF);
  if (cpu->state == ARM_CPU_STATE_HALTED) return requests != 0;
  if (cpu->state == ARM_CPU_STATE_SLEEP) return (requests & CPU_SLEEP_WAKE_SOURCES) != 0;
  return false;
}

void cpu_leave_sleep(cpu_struct *cpu) {
  cpu->alternate_cpu->state &= ~ARM_CPU_STATE_SLEEP;
  // Requests raised while asleep left active_interrupts alone: an IRQ
  // that IME lets through is taken on waking.
  if (!cpu->active_interrupts) cpu_update_active_interrupts(cpu);
}

void cpu_update_active_interrupts(cpu_struct *cpu) {
  if (io_read32(cpu, CPU_IO_IME) & 1)
    cpu->active_interrupts = io_read32(cpu, CPU_IO_IE) & io_read32(cpu, CPU_IO_IF);
  else
    cpu->active_interrupts = 0;
}

static void set_request_bits(cpu_struct *cpu, u32 irq_bits) {
  u32 requests = io_read32(cpu, CPU_IO_IF) | irq_bits;
  memcpy(cpu->io_region + CPU_IO_IF, &requests, 4);
}

void cpu_raise_interrupt(cpu_struct *cpu, u32 irq_bits) {
  set_request_bits(cpu, irq_bits);
  if (!(cpu->state & (ARM_CPU_STATE_SLEEP | ARM_CPU_STATE_GEOMETRY_STALL)))
    cpu_update_active_interrupts(cpu);
}

void cpu_raise_interrupt_unless_stalled(cpu_struct *cpu, u32 irq_bits) {
  set_request_bits(cpu, irq_bits);
  if (!(cpu->state & ARM_CPU_STATE_GEOMETRY_STALL)) cpu_update_active_interrupts(cpu);
}

void cpu_store_savestate(cpu_struct *cpu, mem_file_struct *savestate_file) {
  for (u32 i = 0; i < 4; i++) {
    timer_struct *timer = &cpu->timers[i];
    mem_file_write(savestate_file, &timer->reload_timestamp, sizeof(timer->reload_timestamp));
    mem_file_write(savestate_file, &timer->reload_cycles, sizeof(timer->reload_cycles));
    mem_file_write(savestate_file, &timer->reload_value, sizeof(timer->reload_value));
    mem_file_write(savestate_file, &timer->control, sizeof(timer->control));
    mem_file_write(savestate_file, &timer->prescale, sizeof(timer->prescale));
    mem_file_write(savestate_file, &timer->event_pending, sizeof(timer->event_pending));
  }
  mem_file_write(savestate_file, &cpu->banked_reg, sizeof(cpu->banked_reg));
  mem_file_write(savestate_file, &cpu->banked_reg_fiq, sizeof(cpu->banked_reg_fiq));
  mem_file_write(savestate_file, &cpu->spsr, sizeof(cpu->spsr));
  mem_file_write(savestate_file, &cpu->mode, sizeof(cpu->mode));
  mem_file_write(savestate_file, &cpu->state, sizeof(cpu->state));
  mem_file_write(savestate_file, &cpu->pc, sizeof(cpu->pc));
  mem_file_write(savestate_file, &cpu->cpsr, sizeof(cpu->cpsr));
  mem_file_write(savestate_file, &cpu->reg, sizeof(cpu->reg));
  mem_file_write(savestate_file, &cpu->cycles_remaining, sizeof(cpu->cycles_remaining));
}

void cpu_load_savestate(cpu_struct *cpu, mem_file_struct *savestate_file) {
  for (u32 i = 0; i < 4; i++) {
    timer_struct *timer = &cpu->timers[i];
    mem_file_read(savestate_file, &timer->reload_timestamp, sizeof(timer->reload_timestamp));
    mem_file_read(savestate_file, &timer->reload_cycles, sizeof(timer->reload_cycles));
    mem_file_read(savestate_file, &timer->reload_value, sizeof(timer->reload_value));
    mem_file_read(savestate_file, &timer->control, sizeof(timer->control));
    mem_file_read(savestate_file, &timer->prescale, sizeof(timer->prescale));
    mem_file_read(savestate_file, &timer->event_pending, sizeof(timer->event_pending));
  }
  mem_file_read(savestate_file, &cpu->banked_reg, sizeof(cpu->banked_reg));
  mem_file_read(savestate_file, &cpu->banked_reg_fiq, sizeof(cpu->banked_reg_fiq));
  mem_file_read(savestate_file, &cpu->spsr, sizeof(cpu->spsr));
  mem_file_read(savestate_file, &cpu->mode, sizeof(cpu->mode));
  mem_file_read(savestate_file, &cpu->state, sizeof(cpu->state));
  mem_file_read(savestate_file, &cpu->pc, sizeof(cpu->pc));
  mem_file_read(savestate_file, &cpu->cpsr, sizeof(cpu->cpsr));
  mem_file_read(savestate_file, &cpu->reg, sizeof(cpu->reg));
  mem_file_read(savestate_file, &cpu->cycles_remaining, sizeof(cpu->cycles_remaining));
  // A corrupt mode word must not index past the banks.
  if (cpu->mode >= ARM_CPU_MODE_COUNT) cpu->mode = arm_get_cpu_mode_from_cpsr(cpu);
}
