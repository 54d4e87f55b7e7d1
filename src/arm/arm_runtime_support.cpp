// The parts of the runtime that are ordinary functions: the assembly routines
// in arm_runtime.S store the guest registers, switch to the host stack and
// call these; a nonzero result is a block entry to jump to, zero returns to
// the translated code that called.
#include "arm_runtime.h"

#include <csignal>
#include <cstddef>

#include "arm_runtime_offsets.h"
#include "cpu.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "cpu_translate_conventions.h"
#include "event.h"
#include "system.h"

static_assert(offsetof(cpu_struct, memory_interface) == CPU_MEMORY_INTERFACE_OFFSET);
static_assert(static_cast<int>(offsetof(cpu_struct, block_lookup_mini_hash)) -
                  static_cast<int>(offsetof(cpu_struct, memory_interface)) ==
              CPU_OFFSET_MINI_HASH);
static_assert(offsetof(system_struct, cycles_to_next_event) == SYSTEM_OFFSET_CYCLES_TO_NEXT_EVENT);
static_assert(offsetof(system_struct, global_cycles) == SYSTEM_OFFSET_GLOBAL_CYCLES);
static_assert(offsetof(system_struct, event_list) + offsetof(event_list_struct, base) ==
              SYSTEM_OFFSET_EVENT_BASE);
static_assert(offsetof(system_struct, event_list) + offsetof(event_list_struct, event_storage) +
                  EVENT_TYPE_FORCE_TASK_SWITCH * sizeof(event_struct) ==
              SYSTEM_OFFSET_TASK_SWITCH_EVENT);
static_assert(offsetof(event_struct, cycles_forward) == EVENT_OFFSET_CYCLES_FORWARD);
static_assert(offsetof(event_struct, next) == EVENT_OFFSET_NEXT);
static_assert(EVENT_FORCE_TASK_SWITCH_CYCLES == TASK_SWITCH_CYCLES);
static_assert(ARM_CPU_STATE_ACTIVE == CPU_STATE_ACTIVE);

namespace {

// Guest N, Z, C from native_flags, V and Q from where they live while the
// CPU is switched out; the flag bits of cpsr are stale while code runs. An
// interrupt or abort entry copies the result into the SPSR, so a flag left
// out here would come back wrong at the handler's return.
void merge_flags(cpu_struct *cpu) {
  constexpr u32 nzc = ARM_NATIVE_FLAGS_N | ARM_NATIVE_FLAGS_Z | ARM_NATIVE_FLAGS_C;
  cpu->cpsr = (cpu->cpsr & ~(nzc | CPU_SAVE_SPACE_GUEST_VQ_BITS)) | (cpu->native_flags & nzc) |
              (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & CPU_SAVE_SPACE_GUEST_VQ_BITS);
}

// A halted CPU's next action ends its slice; the loop head wakes it.
u8 *halt_at(cpu_struct *cpu, u32 pc) {
  cpu->pc = pc;
  merge_flags(cpu);
  cpu->block_resume_ptr = nullptr;
  cpu->cycles_remaining = -1;
  cpu->save_space[CPU_SAVE_SPACE_HOST_R14] = 0;
  return reinterpret_cast<u8 *>(cpu->next_action_callback);
}

// The block to continue at pc. Where no block can be made the fetch
// aborts; a CPU that cannot even reach its abort vector stops there, with
// its slice ended, so that frames go on.
u8 *lookup_for_jump(cpu_struct *cpu, u32 pc) {
  u8 *entry = cpu_block_lookup_base(cpu, pc);
  if (!entry) {
    merge_flags(cpu);
    entry = cpu_block_prefetch_abort(cpu, pc);
    if (!entry) {
      printf("No code at the %s prefetch abort vector %x: the CPU stops.\n",
             cpu->type == ARM_CPU_TYPE_v5 ? "ARM9" : "ARM7", cpu->pc);
      cpu->state = ARM_CPU_STATE_HALTED;
      return halt_at(cpu, cpu->pc);
    }
  }
  cpu_translate_check_cleaned(entry);
  return entry;
}

u8 *take_interrupt(cpu_struct *cpu, u32 pc) {
  cpu->pc = pc;
  merge_flags(cpu);
  execute_arm_raise_interrupt(cpu);
  return cpu->irq_block_ptr;
}

u32 interrupt_can_be_taken(cpu_struct *cpu) {
  return cpu->active_interrupts != 0 && !(cpu->cpsr & ARM_CPSR_I_BIT);
}

// Step 2 and 3 of the loop head for one CPU.
// A halt that ends without an interrupt taken (CPSR I set, or IME 0 under
// the ARM7's HALTCNT) goes on at the instruction after it.
void check_interrupts_between_slices(system_struct *system, cpu_struct *cpu) {
  // Most slices: nothing pending and running (a halt or sleep test needs both).
  if (!cpu->active_interrupts && cpu->state == ARM_CPU_STATE_ACTIVE) return;
  if (!cpu->active_interrupts && !cpu_halt_ends_without_ime(cpu)) return;
  u32 is_arm7 = cpu->type == ARM_CPU_TYPE_v4;
  if (is_arm7 && cpu->state != ARM_CPU_STATE_ACTIVE) {
    event_force_task_switch_function(system, nullptr);
    if (cpu->state & ARM_CPU_STATE_SLEEP) cpu_leave_sleep(cpu);
  }
  if (cpu->active_interrupts && !(cpu->cpsr & ARM_CPSR_I_BIT)) {
    if (cpu->block_resume_ptr) cpu->pc = cpu_block_metadata_of_entry(cpu->block_resume_ptr - 8)->pc;
    merge_flags(cpu);
    execute_arm_raise_interrupt(cpu);
    cpu->block_resume_ptr = cpu->irq_block_ptr + 8;
    cpu->state = ARM_CPU_STATE_ACTIVE;
  } else if (cpu->state != ARM_CPU_STATE_ACTIVE) {
    cpu->state = ARM_CPU_STATE_ACTIVE;
    u8 *entry = cpu_block_lookup_base(cpu, cpu->pc);
    if (!entry) {
      merge_flags(cpu);
      entry = cpu_block_prefetch_abort(cpu, cpu->pc);
    }
    if (!entry) cpu->state = ARM_CPU_STATE_HALTED;
    cpu->block_resume_ptr = entry ? entry + 8 : nullptr;
  }
}

alignas(16) u8 emulation_signal_stack[65536];

}  // namespace

// While translated code runs, host sp holds guest lr: a signal delivered on
// the thread's own stack would write over guest memory or fault. The
// emulation thread gets an alternate signal stack (unless it has one), and
// every handler installed so far is made to run on it.
void arm_runtime_prepare_signals() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t stack = {};
    stack.ss_sp = emulation_signal_stack;
    stack.ss_size = sizeof(emulation_signal_stack);
    if (sigaltstack(&stack, nullptr) != 0) printf("Could not set the emulation signal stack.\n");
  }
  for (int signal_number = 1; signal_number < NSIG; signal_number++) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    struct sigaction action;
    if (sigaction(signal_number, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) continue;
    if (action.sa_flags & SA_ONSTACK) continue;
    action.sa_flags |= SA_ONSTACK;
    sigaction(signal_number, &action, nullptr);
  }
}

extern "C" {

void arm_runtime_entry_prepare(system_struct *system, u32 host_stack) {
  arm_runtime_prepare_signals();
  system->cpu_arm9.save_space[CPU_SAVE_SPACE_HOST_STACK] = host_stack;
  system->cpu_arm7.save_space[CPU_SAVE_SPACE_HOST_STACK] = host_stack;
}

cpu_struct *arm_runtime_loop_head(system_struct *system) {
  execute_events(system);
  check_interrupts_between_slices(system, &system->cpu_arm9);
  check_interrupts_between_slices(system, &system->cpu_arm7);
  system->cycles_to_next_event = system->event_list.base->cycles_forward;
  return &system->cpu_arm9;
}

u8 *arm_runtime_lookup(cpu_struct *cpu, u32 pc) { return lookup_for_jump(cpu, pc); }

u8 *arm_runtime_guard_miss(cpu_struct *cpu, u32 pc, u32 failing_entry) {
  u8 *entry = cpu_block_guard_miss(cpu, pc, reinterpret_cast<u8 *>(static_cast<uintptr_t>(failing_entry)));
  if (entry) return entry;
  // No translation of the word could be made beside the others: they all
  // go, and the plain lookup builds what the word holds now.
  cpu_block_flush(cpu, pc & ~1u);
  return lookup_for_jump(cpu, pc);
}

u8 *arm_runtime_set_cpu_mode(cpu_struct *cpu, u32, u32 mode) {
  execute_arm_set_cpu_mode(cpu, mode);
  return nullptr;
}

u8 *arm_runtime_check_interrupts(cpu_struct *cpu, u32, u32, u8 *return_address) {
  if (!interrupt_can_be_taken(cpu)) return nullptr;
  return take_interrupt(cpu, cpu_translate_get_pc(return_address));
}

u8 *arm_runtime_msr_cpsr_low(cpu_struct *cpu, u32 value, u32, u8 *return_address) {
  u32 old_mode = cpu->cpsr & ARM_CPSR_MODE_MASK;
  cpu->cpsr = (cpu->cpsr & ~0xFFu) | (value & 0xFF);
  if ((cpu->cpsr & ARM_CPSR_MODE_MASK) != old_mode) execute_arm_set_cpu_mode_from_cpsr(cpu);
  return arm_runtime_check_interrupts(cpu, 0, 0, return_address);
}

// Exception return: the CPSR, all its flags (V and the sticky Q included)
// and the state come back from the SPSR of the current mode.
u8 *arm_runtime_spsr_restore(cpu_struct *cpu, u32 pc) {
  u32 value = cpu->spsr[cpu->mode];
  if (value & ARM_CPSR_T_BIT) {
    value &= ~ARM_CPSR_T_BIT;
    pc |= 1;
  } else {
    pc &= ~3u;
  }
  cpu->cpsr = value;
  cpu->native_flags = value;
  cpu->save_space[CPU_SAVE_SPACE_GUEST_V] = value & CPU_SAVE_SPACE_GUEST_VQ_BITS;
  cpu->pc = pc;
  execute_arm_set_cpu_mode_from_cpsr(cpu);
  if (interrupt_can_be_taken(cpu)) {
    execute_arm_raise_interrupt(cpu);
    return cpu->irq_block_ptr;
  }
  return lookup_for_jump(cpu, pc);
}

// Halt: the CPU stops where it is; its next action ends the slice with no
// resume point and the loop head wakes it at pc.
u8 *arm_runtime_block_halt(cpu_struct *cpu, u32 pc) { return halt_at(cpu, pc); }

// Alert bits set by device code during a guest store (r0 = alert_flags).
u8 *arm_runtime_handle_alerts(cpu_struct *cpu, u32 alert_flags, u32, u8 *return_address) {
  cpu->alert_flags = 0;
  if (alert_flags & CPU_ALERT_HALT)
    return arm_runtime_block_halt(cpu, cpu_translate_get_pc(return_address));
  if ((alert_flags & CPU_ALERT_EARLY_EXIT_ARM9) && cpu->cycles_remaining >= 0) {
    cpu->system->cycles_to_next_event -= static_cast<u32>(cpu->cycles_remaining);
    cpu->cycles_remaining = 0;
  }
  u32 modified_code = alert_flags & CPU_ALERT_DMA_MODIFIED_CODE;
  if (!(alert_flags & CPU_ALERT_CHECK_INTERRUPTS) && !modified_code) return nullptr;
  u32 pc = cpu_translate_get_pc(return_address);
  if ((alert_flags & CPU_ALERT_CHECK_INTERRUPTS) && interrupt_can_be_taken(cpu)) {
    take_interrupt(cpu, pc);
    if (!modified_code) return cpu->irq_block_ptr;
    // The flush takes the vector block with it: look the vector up again.
    cpu_block_flush(cpu, 0xFFFFFFFF);
    return lookup_for_jump(cpu, cpu->pc);
  }
  if (!modified_code) return nullptr;
  cpu_block_flush(cpu, 0xFFFFFFFF);
  return lookup_for_jump(cpu, pc);
}

u8 *arm_runtime_alerts_fixed(cpu_struct *cpu, u32 alert_bits, u32, u8 *return_address) {
  return arm_runtime_handle_alerts(cpu, alert_bits, 0, return_address);
}

}  // extern "C"

s32 arm_runtime_check_reach(translation_cache_struct *translation_cache) {
  if (translation_cache_check_branch_reach(translation_cache, arm_runtime_start) != 0 ||
      translation_cache_check_branch_reach(translation_cache, arm_runtime_end) != 0 ||
      translation_cache_check_branch_reach(translation_cache, arm_runtime_memory_start) != 0 ||
      translation_cache_check_branch_reach(translation_cache, arm_runtime_memory_end) != 0) {
    printf("FATAL: the recompiler's runtime routines at %p are out of branch range of the "
           "translation cache at %p.\n",
           static_cast<const void *>(arm_runtime_start), static_cast<void *>(translation_cache));
    fflush(stdout);
    return -1;
  }
  return 0;
}
