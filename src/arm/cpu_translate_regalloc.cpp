// The generator's register allocator: guest r0-r6, r12, r13 and r14 have
// static homes in host registers; everything else (guest r7-r11, r15,
// temporaries, constants) is placed greedily in whatever host register is
// free, with write-back on eviction. Every block boundary and internal
// branch target sees the static assignment again (normalization).
#include "cpu_translate.h"

namespace {

// The allocator's state is a two-way map: native_regs says what each host register holds,
// emulated_reg_maps_to where each guest register is. Code that changes one side must change the
// other, or a later lookup returns a register that holds something else.
arm_native_reg_struct *native_reg(cpu_translate_struct *cpu_translate, u32 reg) {
  return &cpu_translate->reg_alloc.native_regs[reg];
}

// Owners below 16 are guest registers; the markers for temporaries, constants and empty registers
// must lie above that range.
u32 is_guest_owner(u8 owner) { return owner < 16; }

u32 is_locked(cpu_translate_struct *cpu_translate, u32 reg) {
  return (cpu_translate->reg_alloc.locked_regs >> reg) & 1;
}

// Writes a guest register held in a host register back to the CPU record
// when memory may be stale and somebody still reads it.
void write_back(cpu_translate_struct *cpu_translate, u32 reg) {
  arm_native_reg_struct *native = native_reg(cpu_translate, reg);
  u8 owner = native->mapped_reg;
  // A guest r15 operand is built as a constant from next_pc, so there is no register value to
  // store for it.
  if (!is_guest_owner(owner) || owner == 15) return;
  if (native->dirty && cpu_translate_guest_reg_live(cpu_translate, owner))
    arm_emit_str(cpu_translate->translation_ptr, static_cast<arm_reg_enum>(reg),
                 arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(owner)));
}

// Takes whatever the host register holds away from it (writing a guest
// owner back first).
void evict(cpu_translate_struct *cpu_translate, u32 reg) {
  arm_native_reg_struct *native = native_reg(cpu_translate, reg);
  u8 owner = native->mapped_reg;
  // Only the bookkeeping changes and at most a store is emitted, so the host register itself still
  // holds the old value afterwards; cpu_translate_load_reg_fixed relies on that.
  if (is_guest_owner(owner)) {
    write_back(cpu_translate, reg);
    cpu_translate->reg_alloc.emulated_reg_maps_to[owner] = ARM_REG_NONE;
  }
  native->mapped_reg = ARM_REG_NONE;
}

// Round robin over the sixteen host registers from just after *position;
// the first unlocked register that matches becomes the new position.
template <typename match_type>
s32 round_robin(cpu_translate_struct *cpu_translate, u32 *position, match_type match) {
  // From position 3 this tries 4 to 15, then 0 to 3, so the last pick comes up again only when
  // nothing else matches. Register 15 is visited too: a register that must not be handed out has
  // to be in the lock mask.
  for (u32 i = 1; i <= 16; i++) {
    u32 reg = (*position + i) & 15;
    if (is_locked(cpu_translate, reg)) continue;
    if (match(native_reg(cpu_translate, reg), reg)) {
      *position = reg;
      return static_cast<s32>(reg);
    }
  }
  return -1;
}

// Picks the cheapest victim first and changes no ownership; the caller evicts. Returns -1 when
// every candidate is locked.
s32 find_register(cpu_translate_struct *cpu_translate) {
  cpu_translate_register_allocation_struct *reg_alloc = &cpu_translate->reg_alloc;
  // Empty registers and unlocked temporaries hold nothing that has to be kept.
  for (u32 reg = 0; reg < 15; reg++) {
    u8 owner = reg_alloc->native_regs[reg].mapped_reg;
    if (!is_locked(cpu_translate, reg) && (owner == ARM_REG_TEMP || owner == ARM_REG_NONE))
      return static_cast<s32>(reg);
  }
  // Constants come next, since dropping one needs no store.
  s32 reg = round_robin(cpu_translate, &reg_alloc->allocate_pos_const,
                        [](arm_native_reg_struct *native, u32) {
                          return native->mapped_reg == ARM_REG_CONST;
                        });
  if (reg >= 0) return reg;
  // Taking a register without a static home spares normalization from having to refill a home.
  reg = round_robin(cpu_translate, &reg_alloc->allocate_pos_non_static,
                    [](arm_native_reg_struct *native, u32) {
                      return native->static_mapping == ARM_REG_NONE;
                    });
  if (reg >= 0) return reg;
  // A dead guest register is evicted without a store, because write_back skips it.
  reg = round_robin(cpu_translate, &reg_alloc->allocate_pos_dead,
                    [cpu_translate](arm_native_reg_struct *native, u32) {
                      return is_guest_owner(native->mapped_reg) &&
                             !cpu_translate_guest_reg_live(cpu_translate, native->mapped_reg);
                    });
  if (reg >= 0) return reg;
  // Last resort: a home whose guest register is still live, which may cost a store now and a
  // reload later.
  for (s32 candidate = 14; candidate >= 0; candidate--)
    if (!is_locked(cpu_translate, static_cast<u32>(candidate))) return candidate;
  return -1;
}

// A lock of 0 leaves an earlier lock in place; cpu_translate_free_native_reg is what releases one.
void lock_reg(cpu_translate_struct *cpu_translate, u32 reg, u32 lock) {
  if (lock) cpu_translate->reg_alloc.locked_regs |= static_cast<u16>(1u << reg);
}

}  // namespace

// Live means read later according to the instruction's mask: with live_registers 0x0005, r0 and r2
// are live and r1 is not. Without a current instruction everything counts as live, so no value is
// lost.
u32 cpu_translate_guest_reg_live(cpu_translate_struct *cpu_translate, u32 emulated_reg) {
  cpu_instruction_struct *instruction = cpu_translate->current_instruction;
  if (!instruction) return 1;
  return (instruction->live_registers >> emulated_reg) & 1;
}

void cpu_translate_initial_reg_allocation(cpu_translate_register_allocation_struct *reg_alloc) {
  for (u32 reg = 0; reg < 16; reg++) {
    arm_native_reg_struct *native = &reg_alloc->native_regs[reg];
    native->const_value = 0;
    native->static_mapping = cpu_translate_host_static_mapping[reg];
    native->mapped_reg = native->static_mapping;
    // Homes start out dirty because their values may be newer than the CPU record; an eviction
    // must then store them while they are live.
    native->dirty = native->static_mapping != ARM_REG_NONE;
    reg_alloc->emulated_reg_maps_to[reg] = cpu_translate_guest_home_reg[reg];
  }
  reg_alloc->allocate_pos_const = 0;
  reg_alloc->allocate_pos_non_static = 0;
  reg_alloc->allocate_pos_dead = 0;
  reg_alloc->locked_regs = ARM_REG_LOCKED_MASK;
}

// Finds or makes a place for a guest register, a temporary or a constant. When fresh_allocation
// comes back 1 the register's content is whatever was there before, and loading it is the caller's
// job.
arm_reg_enum cpu_translate_allocate_reg(cpu_translate_struct *cpu_translate, u32 emulated_reg,
                                        u32 lock, u32 *fresh_allocation) {
  cpu_translate_register_allocation_struct *reg_alloc = &cpu_translate->reg_alloc;
  if (emulated_reg < 16 && reg_alloc->emulated_reg_maps_to[emulated_reg] != ARM_REG_NONE) {
    u32 reg = reg_alloc->emulated_reg_maps_to[emulated_reg];
    lock_reg(cpu_translate, reg, lock);
    *fresh_allocation = 0;
    return static_cast<arm_reg_enum>(reg);
  }
  *fresh_allocation = 1;
  s32 reg = find_register(cpu_translate);
  if (reg < 0) {
    printf("FATAL: Could not allocate register to emulated reg %d!\n", emulated_reg);
    fflush(stdout);
    return static_cast<arm_reg_enum>(ARM_REG_NONE);
  }
  // The old owner has to go before the new one is entered, or its value would never reach the CPU
  // record.
  evict(cpu_translate, static_cast<u32>(reg));
  native_reg(cpu_translate, static_cast<u32>(reg))->mapped_reg = static_cast<u8>(emulated_reg);
  // Temporaries and constants get no reverse entry, as several can exist at once; each request for
  // one is therefore a fresh allocation.
  if (emulated_reg < 16) reg_alloc->emulated_reg_maps_to[emulated_reg] = static_cast<u8>(reg);
  lock_reg(cpu_translate, static_cast<u32>(reg), lock);
  return static_cast<arm_reg_enum>(reg);
}

// MOVW clears the upper half, so MOVT is needed only above 0xFFFF: 0x1234 takes one instruction,
// 0x02001234 takes MOVW 0x1234 and MOVT 0x0200. Neither touches the flags.
void cpu_translate_load_imm32(cpu_translate_struct *cpu_translate, arm_reg_enum reg, u32 value,
                              arm_condition_enum condition) {
  arm_emit_movw(cpu_translate->translation_ptr, reg, value & 0xFFFF, condition);
  if (value > 0xFFFF) arm_emit_movt(cpu_translate->translation_ptr, reg, value >> 16, condition);
}

arm_reg_enum cpu_translate_allocate_src_reg(cpu_translate_struct *cpu_translate,
                                            u32 emulated_reg, u32 lock) {
  u32 fresh;
  // Guest r15 is known at translation time, so it is loaded as an immediate; this needs a current
  // instruction.
  if (emulated_reg == 15) {
    arm_reg_enum reg = cpu_translate_allocate_reg(cpu_translate, ARM_REG_CONST, lock, &fresh);
    u32 value = cpu_translate->current_instruction->next_pc;
    native_reg(cpu_translate, reg)->const_value = value;
    cpu_translate_load_imm32(cpu_translate, reg, value);
    return reg;
  }
  arm_reg_enum reg = cpu_translate_allocate_reg(cpu_translate, emulated_reg, lock, &fresh);
  if (fresh)
    arm_emit_ldr(cpu_translate->translation_ptr, reg,
                 arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(emulated_reg)));
  return reg;
}

arm_reg_enum cpu_translate_allocate_src_reg(cpu_translate_struct *cpu_translate,
                                            u32 emulated_reg) {
  return cpu_translate_allocate_src_reg(cpu_translate, emulated_reg, 1);
}

// Allocate an instruction's sources before its destination. An unconditional destination is not
// loaded, and a source request for the same guest register afterwards would find it mapped and
// read an undefined value.
arm_reg_enum cpu_translate_allocate_dest_reg(cpu_translate_struct *cpu_translate,
                                             u32 emulated_reg, u32 lock,
                                             arm_condition_enum condition) {
  // A result for guest r15 is formed in r0 as a temporary, whatever r0 held before; the caller
  // takes it from there.
  if (emulated_reg == 15) {
    evict(cpu_translate, ARM_REG_R0);
    native_reg(cpu_translate, ARM_REG_R0)->mapped_reg = ARM_REG_TEMP;
    lock_reg(cpu_translate, ARM_REG_R0, lock);
    return ARM_REG_R0;
  }
  u32 fresh;
  arm_reg_enum reg = cpu_translate_allocate_reg(cpu_translate, emulated_reg, lock, &fresh);
  // A skipped conditional instruction must leave the old value in place.
  if (fresh && condition != ARM_COND_AL)
    arm_emit_ldr(cpu_translate->translation_ptr, reg,
                 arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(emulated_reg)));
  native_reg(cpu_translate, reg)->dirty = 1;
  return reg;
}

// Stays locked until cpu_translate_free_native_reg, so later allocations cannot take it.
arm_reg_enum cpu_translate_allocate_temp_reg(cpu_translate_struct *cpu_translate) {
  u32 fresh;
  return cpu_translate_allocate_reg(cpu_translate, ARM_REG_TEMP, 1, &fresh);
}

void cpu_translate_free_native_reg(cpu_translate_struct *cpu_translate, arm_reg_enum native_reg_id) {
  arm_native_reg_struct *native = native_reg(cpu_translate, native_reg_id);
  // A guest register keeps its place here and merely becomes evictable; a temporary or constant is
  // forgotten.
  if (native->mapped_reg == ARM_REG_TEMP || native->mapped_reg == ARM_REG_CONST)
    native->mapped_reg = ARM_REG_NONE;
  cpu_translate->reg_alloc.locked_regs &= static_cast<u16>(~(1u << native_reg_id));
  // The permanent and borrowed locks are put back, so freeing such a register cannot make it
  // available.
  cpu_translate->reg_alloc.locked_regs |= ARM_REG_LOCKED_MASK | cpu_translate->borrowed_regs;
}

// Makes a host register a locked temporary, its guest owner written back.
static void take_as_temp(cpu_translate_struct *cpu_translate, arm_reg_enum reg) {
  // The register is taken even if it is locked, so a caller must not still need it for another
  // operand.
  evict(cpu_translate, reg);
  native_reg(cpu_translate, reg)->mapped_reg = ARM_REG_TEMP;
  lock_reg(cpu_translate, reg, 1);
}

void cpu_translate_load_reg_fixed(cpu_translate_struct *cpu_translate, u32 emulated_reg,
                                  arm_reg_enum reg) {
  u32 *&ptr = cpu_translate->translation_ptr;
  // Looked up before the register is taken, since the eviction clears this entry when the value
  // already sits in the wanted register. In that case no load is needed: the eviction left the
  // value there.
  u8 held_in = emulated_reg < 16 ? cpu_translate->reg_alloc.emulated_reg_maps_to[emulated_reg]
                                 : ARM_REG_NONE;
  take_as_temp(cpu_translate, reg);
  if (emulated_reg == 15)
    cpu_translate_load_imm32(cpu_translate, reg, cpu_translate->current_instruction->next_pc);
  else if (held_in == reg)
    return;
  else if (held_in != ARM_REG_NONE)
    arm_emit_mov(ptr, reg, static_cast<arm_reg_enum>(held_in));
  else
    arm_emit_ldr(ptr, reg, arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(emulated_reg)));
}

// Any guest register held here is afterwards found only in the CPU record, and its next use loads
// it again.
void cpu_translate_map_r1_lr(cpu_translate_struct *cpu_translate) {
  take_as_temp(cpu_translate, ARM_REG_R1);
  take_as_temp(cpu_translate, ARM_REG_R14);
}

void cpu_translate_map_lr(cpu_translate_struct *cpu_translate) {
  take_as_temp(cpu_translate, ARM_REG_R14);
}

void cpu_translate_map_r0(cpu_translate_struct *cpu_translate) {
  take_as_temp(cpu_translate, ARM_REG_R0);
}

// Emits the stores, moves and loads that lead back to the static assignment, and nothing where it
// already holds. Locks are left as they are.
void cpu_translate_normalize_reg_allocation(cpu_translate_struct *cpu_translate) {
  cpu_translate_register_allocation_struct *reg_alloc = &cpu_translate->reg_alloc;
  u32 *&ptr = cpu_translate->translation_ptr;
  // Registers without a home are emptied first, so in the second pass a displaced guest register
  // can only be in another home.
  for (u32 reg = 0; reg < 15; reg++) {
    if (reg == ARM_REG_CR || reg == ARM_REG_CPU) continue;
    if (reg_alloc->native_regs[reg].static_mapping == ARM_REG_NONE) evict(cpu_translate, reg);
  }
  for (u32 reg = 0; reg < 15; reg++) {
    arm_native_reg_struct *native = &reg_alloc->native_regs[reg];
    u8 home = native->static_mapping;
    if (home == ARM_REG_NONE || native->mapped_reg == home) continue;
    // Two guest registers in each other's homes need no temporary: the first home's occupant is
    // stored and the right value moved in, then the second home is loaded from the record.
    evict(cpu_translate, reg);
    u8 held_in = reg_alloc->emulated_reg_maps_to[home];
    if (held_in != ARM_REG_NONE) {
      arm_emit_mov(ptr, static_cast<arm_reg_enum>(reg), static_cast<arm_reg_enum>(held_in));
      reg_alloc->native_regs[held_in].mapped_reg = ARM_REG_NONE;
    } else {
      arm_emit_ldr(ptr, static_cast<arm_reg_enum>(reg),
                   arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(home)));
    }
    native->mapped_reg = home;
    // Dirty even after a load, to match the state cpu_translate_initial_reg_allocation sets up.
    native->dirty = 1;
    reg_alloc->emulated_reg_maps_to[home] = static_cast<u8>(reg);
  }
  for (u32 reg = 0; reg < 16; reg++) reg_alloc->native_regs[reg].const_value = 0;
}

// Changes the records only and emits nothing: the host registers must really hold the saved
// assignment at this point of the code.
void cpu_translate_copy_reg_allocation(cpu_translate_struct *cpu_translate,
                                       const cpu_translate_register_allocation_struct *saved) {
  cpu_translate->reg_alloc = *saved;
}
