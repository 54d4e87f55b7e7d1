// Unconditional single stores of either CPU, translated in place: the
// page-table test (the ARM9: the low view's test) and the host store stay
// inline with the guest registers where the allocator has them, the
// runtime's store routine behind them. Also the stores of a loop that
// borrows host r9 and r12, the stores of a loop's later copies that skip
// the address test, and the pads a loop's stores return to.
#include "cpu_translate_memory_inline.h"

#include "arm_runtime_memory.h"
#include "cpu_translate_memory.h"
#include "low_view_plain_stores.h"
#include "low_view_store_sites.h"
#include "memory.h"
#include "signal_handlers.h"

using namespace cpu_translate_memory_inline;

namespace {

arm_address_type loop_changed_slot() {
  return arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * CPU_SAVE_SPACE_LOOP_CHANGED);
}

void *store_routine(u32 arm9, u32 byte, u32 halfword) {
  if (!arm9) {
    void (*routine)() = arm_store_memory32_arm7;
    if (byte) routine = arm_store_memory8_arm7;
    if (halfword) routine = arm_store_memory16_arm7;
    return reinterpret_cast<void *>(routine);
  }
  void (*routine)() = arm_store_memory32_arm9;
  if (byte) routine = arm_store_memory8_arm9;
  if (halfword) routine = arm_store_memory16_arm9;
  return reinterpret_cast<void *>(routine);
}

void emit_host_store(u32 *&ptr, arm_reg_enum value, arm_address_type address, u32 byte, u32 halfword,
                     arm_condition_enum condition) {
  if (byte) arm_emit_strb(ptr, value, address, condition);
  else if (halfword) arm_emit_strh(ptr, value, address, condition);
  else arm_emit_str(ptr, value, address, condition);
}

// Every home register holds its own guest register: what the runtime's
// call bracket stores and reloads is then the guest state.
u32 homes_in_place(cpu_translate_struct *cpu_translate) {
  for (u32 reg = 0; reg < 16; reg++) {
    arm_native_reg_struct *native = &cpu_translate->reg_alloc.native_regs[reg];
    if (native->static_mapping != ARM_REG_NONE && native->mapped_reg != native->static_mapping) return 0;
  }
  return 1;
}

// The guest registers held in host r0, r1 and r14 go to their reg entries
// before the store routine's call (which may leave the block) and come
// back after it.
void emit_keep_guest_registers(cpu_translate_struct *cpu_translate, u32 load_back) {
  for (arm_reg_enum reg : clobbered_by_call) {
    u8 owner = cpu_translate->reg_alloc.native_regs[reg].mapped_reg;
    if (owner >= 15) continue;
    arm_address_type slot = arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(owner));
    if (load_back) arm_emit_ldr(cpu_translate->translation_ptr, reg, slot);
    else arm_emit_str(cpu_translate->translation_ptr, reg, slot);
  }
}

// r0 = address, r1 = value, whichever host registers they are in.
void emit_store_arguments(u32 *&ptr, arm_reg_enum address, arm_reg_enum value) {
  if (value == ARM_REG_R0 && address == ARM_REG_R1) {
    arm_emit_mov(ptr, ARM_REG_R14, arm_lsl(ARM_REG_R0, 0));
    arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(ARM_REG_R1, 0));
    arm_emit_mov(ptr, ARM_REG_R1, arm_lsl(ARM_REG_R14, 0));
  } else if (value == ARM_REG_R0) {
    arm_emit_mov(ptr, ARM_REG_R1, arm_lsl(ARM_REG_R0, 0));
    if (address != ARM_REG_R0) arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(address, 0));
  } else {
    if (address != ARM_REG_R0) arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(address, 0));
    if (value != ARM_REG_R1) arm_emit_mov(ptr, ARM_REG_R1, arm_lsl(value, 0));
  }
}

template <size_t count>
u32 guest_registers_in(cpu_translate_struct *cpu_translate, const arm_reg_enum (&regs)[count]) {
  for (arm_reg_enum reg : regs)
    if (cpu_translate->reg_alloc.native_regs[reg].mapped_reg < 15) return 1;
  return 0;
}

// A stub below translation_ptr_b: the words of code, then B to the
// routine.
u32 *place_stub(cpu_translate_struct *cpu_translate, const u32 *code, u32 words, const void *routine) {
  u32 *stub = cpu_translate->translation_ptr_b - (words + 1);
  cpu_translate->translation_ptr_b = stub;
  memcpy(stub, code, words * sizeof(u32));
  u32 *branch = stub + words;
  arm_emit_b(branch, routine);
  cpu_translate_note_written(stub, branch);
  return stub;
}

// BLLS to a stub below translation_ptr_b: r0 and r1 set, then B to the
// routine, whose return address is the main code after the BLLS (where the
// PC-metadata word finds the guest pc).
void emit_store_stub_call(cpu_translate_struct *cpu_translate, arm_reg_enum address, arm_reg_enum value,
                          void *routine) {
  u32 moves[4];
  u32 *p = moves;
  emit_store_arguments(p, address, value);
  u32 *stub = place_stub(cpu_translate, moves, static_cast<u32>(p - moves), routine);
  arm_emit_bl(cpu_translate->translation_ptr, stub, ARM_COND_LS);
}

// The page-table test of a store (address in a host register, page a
// temporary): with bit 30 (a store that needs the runtime) flipped, the
// shift puts "direct" in C and a missing host page in Z, so HI means store
// to the host page at address + page; V, the guest's, stays as it is.
// The console ignores the ARM9's byte stores into VRAM: for those
// (vram_bytes) the page word stays 6 (the address's top byte), which the
// shift turns into "not direct", so the runtime gets them and drops them.
// TEQ leaves C and V. The ARM7's byte stores keep the page table's answer.
void emit_page_flags(u32 *&ptr, arm_reg_enum address, arm_reg_enum page, u32 vram_bytes) {
  arm_condition_enum page_cond = ARM_COND_AL;
  if (vram_bytes) {
    arm_emit_mov(ptr, page, arm_shift_imm(address, ARM_SHIFT_LSR, 24));
    arm_emit_teq(ptr, page, imm_of(0x06));
    page_cond = ARM_COND_NE;
  }
  arm_emit_mov(ptr, page, arm_shift_imm(address, ARM_SHIFT_LSR, 11), page_cond);
  arm_emit_ldr(ptr, page, arm_addr_reg(ARM_REG_CPU, arm_lsl(page, 2)), page_cond);
  arm_emit_eor(ptr, page, page, imm_of(0x40000000), page_cond);
  arm_emit_movs(ptr, page, arm_lsl(page, 2));
}

// The test above and the host store under HI.
void emit_page_test_store(u32 *&ptr, arm_reg_enum address, arm_reg_enum page, arm_reg_enum value,
                          u32 byte, u32 halfword, u32 vram_bytes) {
  emit_page_flags(ptr, address, page, vram_bytes);
  emit_host_store(ptr, value, arm_addr_reg(address, arm_lsl(page, 0)), byte, halfword, ARM_COND_HI);
}

// The range test a site storing beside code may be patched onto (see
// low_view_store_sites.h): the fault handler fills in the two literal words
// and the shift. Until then nothing branches here.
//   LDR page, [pc, #-16]       the stretch's first guest address
//   SUB page, address, page
//   MOVS page, page, LSR #k    Z: inside [first, first + 2^k); V kept
//   LDREQ page, [pc, #-24]     main RAM's host address less the mirror base
//   STR<size>EQ value, [address, page]
//   BEQ after the site's call
void emit_range_test_template(u32 *&q, arm_reg_enum address, arm_reg_enum page, arm_reg_enum value, u32 byte,
                              u32 halfword, u32 *rejoin) {
  arm_emit_word(q, 0);
  arm_emit_word(q, 0);
  arm_emit_ldr(q, page, arm_addr_imm(ARM_REG_PC, -16));
  arm_emit_sub(q, page, address, arm_lsl(page, 0));
  arm_emit_movs(q, page, arm_shift_imm(page, ARM_SHIFT_LSR, 1));
  arm_emit_ldr(q, page, arm_addr_imm(ARM_REG_PC, -24), ARM_COND_EQ);
  emit_host_store(q, value, arm_addr_reg(address, arm_lsl(page, 0)), byte, halfword, ARM_COND_EQ);
  arm_emit_b(q, rejoin, ARM_COND_EQ);
}

// ARM9 stores go straight to the low view when the fixed low view is in use
// and its pages with translated code are write-protected. The low view is
// the ARM9's map: the ARM7's stores always make the page-table test.
u32 low_view_stores(cpu_translate_struct *cpu_translate) {
  return cpu_translate->cpu_type == ARM_CPU_TYPE_v5 && !cpu_translate->memory_map_offset &&
         cpu_translate->current_cpu->memory->low_view_code_protection;
}

// Addresses below 0x04000000 are stored to in the low view with no page
// test:
//   B: TST address, #0xFC000000
//   C: STR<size>EQ value, [address]
//   D: BLNE stub
// There only main RAM (0x02000000-0x02FFFFFF) and DTCM windows are writable;
// main RAM's pages that hold translated code, and everything else (ITCM,
// shared WRAM, the unused rest), are read-only, so a store there faults.
// The fault handler (signal_handlers.cpp, which knows these sequences)
// completes a store beside code in main RAM, or sends any other to D by
// clearing Z. Every address from 0x04000000 up takes the call at D. The
// stub below translation_ptr_b makes the page-table test (direct to any
// page without code) and otherwise goes on to the routine, which returns
// after D. A site that keeps faulting (data beside code, ITCM or WRAM data)
// is patched by the handler onto the page-table test: B becomes B to the
// test placed just before the stub (LOW_VIEW_STORE_CHECKED_WORDS long),
// which stores to a direct page and rejoins after D, or else sets r14 to
// the return address D's call would have and goes on to the stub's argument
// moves. A site storing beside code goes to the range test placed before
// that (LOW_VIEW_STORE_RANGE_WORDS, see low_view_store_sites.h) instead,
// which stores into the code-free stretch around it and falls through to
// the page-table test for anything else.
// With guest registers to keep across the call, or r14 in use, the site
// tests main RAM alone and skips a call in line:
//   A: EOR page, address, #0x02000000
//   B: TST page, #0xFF000000
//   C: STR<size>EQ value, [address]
//   D: BEQ over the call
// and the handler patches B to MOVS page, #1 (the site always takes the
// call).
// The stub's test runs after the BLNE has set r14: the call form needs the
// address and the page temporary elsewhere, and no guest register in r0,
// r1 or r14.
u32 low_view_call_form(cpu_translate_struct *cpu_translate, arm_reg_enum address, arm_reg_enum page) {
  return !guest_registers_in(cpu_translate, clobbered_by_call) && address != ARM_REG_R14 &&
         page != ARM_REG_R14;
}

// base += write_back (a post-indexed store's update), in one instruction.
void emit_write_back(u32 *&ptr, arm_reg_enum base, s32 write_back,
                     arm_condition_enum condition = ARM_COND_AL) {
  if (write_back > 0) arm_emit_add(ptr, base, base, imm_of(static_cast<u32>(write_back)), condition);
  else arm_emit_sub(ptr, base, base, imm_of(static_cast<u32>(-write_back)), condition);
}

// A fresh pad record for the store at hand, with no passes to give back
// (as a first copy's store whose test later copies rely on has: its
// routine returns there, and the pad goes on to the site's way back).
cpu_translate_store_pad_struct *establishing_pad(cpu_translate_struct *cpu_translate) {
  cpu_translate_store_pad_struct *pad = &cpu_translate->store_pads[cpu_translate->store_pad_count++];
  memset(pad, 0, sizeof(*pad));
  pad->pc = cpu_translate->current_pc;
  return pad;
}

// The pad record of a store site in a loop's copy with passes not charged
// yet (null with none, or in the borrowing copy, whose stores have their
// own pads). With no record left the deferral is given up.
cpu_translate_store_pad_struct *deferral_pad(cpu_translate_struct *cpu_translate) {
  if (!cpu_translate->deferred_cycles || cpu_translate->loop_head) return nullptr;
  if (cpu_translate->store_pad_count == CPU_TRANSLATE_STORE_PADS) {
    cpu_translate->loop_deferral_broken = 1;
    return nullptr;
  }
  cpu_translate_store_pad_struct *pad = establishing_pad(cpu_translate);
  pad->deferred = cpu_translate->deferred_cycles;
  return pad;
}

// With establish (the call form, no passes deferred, a pad record free), every
// way of the store that does not go on in line goes on through one B after
// the site's call, placed below translation_ptr_b and returned: the way
// back a checked copy may take over (cpu_translate_join_checked_copy).
u32 *emit_low_view_store(cpu_translate_struct *cpu_translate, arm_reg_enum address, arm_reg_enum page,
                         arm_reg_enum value, u32 byte, u32 halfword, s32 write_back = 0, u32 establish = 0) {
  u32 *&ptr = cpu_translate->translation_ptr;
  void *routine = store_routine(1, byte, halfword);
  if (low_view_call_form(cpu_translate, address, page)) {
    u32 *call = ptr + 2;  // D, after the TST and the host store
    u32 *way_back = nullptr;
    if (establish) {
      way_back = --cpu_translate->translation_ptr_b;
      u32 *w = way_back;
      arm_emit_b(w, call + 1);
      cpu_translate_note_written(way_back, w);
    }
    u32 *rejoin = establish ? way_back : call + 1;
    // With write_back (a post-indexed store, address its base register)
    // the host store updates the base itself; where it does not run (NE,
    // or a fault, after which the host has not updated it either) the
    // stub, the checked test and their way to the routine see the old base
    // and write the new one back.
    arm_emit_tst(ptr, address, imm_of(0xFC000000));
    emit_host_store(ptr, value, arm_addr_imm(address, write_back, write_back ? ARM_INDEX_POST : ARM_INDEX_OFFSET),
                    byte, halfword, ARM_COND_EQ);
    u32 stub_code[24];
    u32 *p = stub_code;
    // The direct store's BX returns to the way back.
    if (establish) arm_emit_movw_movt(p, ARM_REG_R14, static_cast<u32>(reinterpret_cast<uintptr_t>(rejoin)));
    emit_page_test_store(p, address, page, value, byte, halfword, byte);
    if (write_back) emit_write_back(p, address, write_back, ARM_COND_HI);
    arm_emit_bx(p, ARM_REG_R14, ARM_COND_HI);
    u32 *arguments_start = p;
    // In a loop's copy the routine sees the budget with the passes not
    // charged yet and returns to a pad that gives them back (the pad is
    // written after the copies, see cpu_translate_emit_store_pads).
    cpu_translate_store_pad_struct *pad = establish ? establishing_pad(cpu_translate) : deferral_pad(cpu_translate);
    if (pad && pad->deferred)
      arm_emit_sub(p, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(pad->deferred), 0));
    emit_store_arguments(p, address, value);
    if (write_back) emit_write_back(p, address, write_back);
    u32 *return_words = p;
    if (pad) {
      // Both halves always: the pad's address is written over them.
      arm_emit_movw(p, ARM_REG_R14, 0);
      arm_emit_movt(p, ARM_REG_R14, 0);
    }
    u32 stub_count = static_cast<u32>(p - stub_code);
    u32 tail_count = write_back ? 2 : 0;
    u32 checked_count = LOW_VIEW_STORE_CHECKED_WORDS(byte);
    u32 *range = cpu_translate->translation_ptr_b -
                 (LOW_VIEW_STORE_RANGE_WORDS + checked_count + stub_count + 1 + tail_count);
    u32 *checked = range + LOW_VIEW_STORE_RANGE_WORDS;
    u32 *stub = checked + checked_count;
    u32 *tail = stub + stub_count + 1;
    cpu_translate->translation_ptr_b = range;
    if (call != ptr) abort();
    u32 *q = range;
    emit_range_test_template(q, address, page, value, byte, halfword, write_back ? tail : rejoin);
    emit_page_test_store(q, address, page, value, byte, halfword, byte);
    arm_emit_b(q, write_back ? tail : rejoin, ARM_COND_HI);
    // Not direct: on to the routine as if called from D (its return
    // address, after D, is where the guest pc is found; with a pad, the
    // arguments' moves set the pad instead).
    arm_emit_movw_movt(q, ARM_REG_R14, static_cast<u32>(reinterpret_cast<uintptr_t>(call + 1)));
    u32 *arguments = stub + (stub_count - static_cast<u32>(p - arguments_start));
    arm_emit_b(q, arguments);
    if (q != stub) {
      printf("FATAL: the checked store is %d words, not %u\n", static_cast<int>(q - checked), checked_count);
      fflush(stdout);
      abort();
    }
    if (pad) {
      pad->return_words = q + (return_words - stub_code);
      pad->rejoin = rejoin;
    }
    for (u32 i = 0; i < stub_count; i++) *q++ = stub_code[i];
    arm_emit_b(q, routine);
    if (write_back) {
      // The range and page-table tests' direct stores rejoin here.
      emit_write_back(q, address, write_back);
      arm_emit_b(q, rejoin);
    }
    cpu_translate_note_written(range, q);
    arm_emit_bl(ptr, stub, ARM_COND_NE);
    cpu_translate_store_pc_metadata(cpu_translate);
    cpu_translate->store_told = 1;
    return way_back;
  }
  arm_emit_eor(ptr, page, address, imm_of(0x02000000));
  arm_emit_tst(ptr, page, imm_of(0xFF000000));
  emit_host_store(ptr, value, arm_addr_imm(address, 0), byte, halfword, ARM_COND_EQ);
  u32 *done = ptr;
  arm_emit_b(ptr, done, ARM_COND_EQ);
  emit_keep_guest_registers(cpu_translate, 0);
  emit_store_arguments(ptr, address, value);
  arm_emit_bl(ptr, routine);
  cpu_translate_store_pc_metadata(cpu_translate);
  emit_keep_guest_registers(cpu_translate, 1);
  arm_patch_branch(done, ptr);
  return nullptr;
}

// A post-indexed store of a loop's later copy whose base the first copy
// tested (an address fact): the host store alone, unconditional. Its stub
// below translation_ptr_b, which the fault handler sends it to (or which it
// calls once patched to BL), makes it through the routine: the passes not
// charged yet taken off the budget, r0 the address, r1 the value, the base
// written back, r14 a pad after the copies (ADD of the passes, B after the
// site), whose PC-metadata word names the store. 0 when no pad record or
// table slot is left.
u32 emit_plain_copy_store(cpu_translate_struct *cpu_translate, arm_reg_enum base, arm_reg_enum value, s32 write_back,
                          arm_reg_enum index = static_cast<arm_reg_enum>(ARM_REG_NONE)) {
  if (cpu_translate->store_pad_count == CPU_TRANSLATE_STORE_PADS || !low_view_plain_store_room() ||
      cpu_translate->loop_head || guest_registers_in(cpu_translate, clobbered_by_call))
    return 0;
  u32 *&ptr = cpu_translate->translation_ptr;
  cpu_translate_store_pad_struct *pad = establishing_pad(cpu_translate);
  pad->deferred = cpu_translate->deferred_cycles;
  u32 stub_code[12];
  u32 *p = stub_code;
  if (pad->deferred) arm_emit_sub(p, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(pad->deferred), 0));
  if (index != ARM_REG_NONE) {
    // [base, index]: the address into r0 (neither is r0, r1 or r14).
    arm_emit_add(p, ARM_REG_R0, base, arm_lsl(index, 0));
    emit_store_arguments(p, ARM_REG_R0, value);
  } else {
    emit_store_arguments(p, base, value);
    emit_write_back(p, base, write_back);
  }
  u32 return_offset = static_cast<u32>(p - stub_code);
  arm_emit_movw(p, ARM_REG_R14, 0);
  arm_emit_movt(p, ARM_REG_R14, 0);
  u32 *stub = place_stub(cpu_translate, stub_code, static_cast<u32>(p - stub_code), store_routine(1, 1, 0));
  pad->return_words = stub + return_offset;
  pad->plain_site = ptr;
  pad->plain_stub = stub;
  if (index != ARM_REG_NONE) emit_host_store(ptr, value, arm_addr_reg(base, arm_lsl(index, 0)), 1, 0, ARM_COND_AL);
  else emit_host_store(ptr, value, arm_addr_imm(base, write_back, ARM_INDEX_POST), 1, 0, ARM_COND_AL);
  pad->rejoin = ptr;
  cpu_translate->store_told = 1;
  return 1;
}

// The first copy's test for its later copies' bounded stores (after its
// own store): base, limit and their sum each below 0x04000000, so that
// base + any index below limit is in the low view. Its BNE goes on after
// it until a checked copy takes it over.
//   ADD page, base, limit; ORR page, page, base; ORR page, page, limit
//   TST page, #0xFC000000 (V kept); BNE
void emit_bound_test(cpu_translate_struct *cpu_translate, arm_reg_enum base, arm_reg_enum limit, arm_reg_enum page) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_add(ptr, page, base, arm_lsl(limit, 0));
  arm_emit_orr(ptr, page, page, arm_lsl(base, 0));
  arm_emit_orr(ptr, page, page, arm_lsl(limit, 0));
  arm_emit_tst(ptr, page, imm_of(0xFC000000));
  u32 *bne = ptr;
  arm_emit_b(ptr, ptr + 1, ARM_COND_NE);
  cpu_translate_record_bounded_store(cpu_translate, 1, bne);
}

// The stub of a store below its base, its words from p on (stub_code may
// hold some before): the address formed (aligned for a word), the
// page-table test (a direct store returns), else the store routine.
u32 *place_offset_store_stub(cpu_translate_struct *cpu_translate, u32 *stub_code, u32 *p, arm_reg_enum base,
                             arm_reg_enum address, arm_reg_enum page, arm_reg_enum value, u32 byte, u32 offset) {
  emit_offset(p, address, base, offset, 0);
  if (!byte) arm_emit_bic(p, address, address, imm_of(3));
  emit_page_test_store(p, address, page, value, byte, 0, byte);
  arm_emit_bx(p, ARM_REG_R14, ARM_COND_HI);
  emit_store_arguments(p, address, value);
  return place_stub(cpu_translate, stub_code, static_cast<u32>(p - stub_code), store_routine(1, byte, 0));
}

// A word or byte store below its base ([Rn, #-imm], a frame's slot from a
// pointer past it) in the low view's call form, the base carrying the test
// as the loads' does:
//   B: TST base, #0xFC000003 (a word's, alignment too) or #0xFC000000
//   C: STR<size>EQ value, [base, #-imm]
//   D: BLNE stub
// A base that passes puts the address in the low view, or for a base below
// imm past the top of the space, which no process may write: the store is
// made or it faults, and the fault handler completes one beside code or
// sends it to D as for the plain form. A site that keeps faulting gets B
// patched to TEQ r11, #0 (Z clear, V kept: always D). The stub forms the
// address (aligned, for a word) and makes the page-table test: a direct
// store returns after D, anything else goes on to the routine. Two host
// instructions fewer than the address formed and aligned apart.
u32 low_view_offset_store(cpu_translate_struct *cpu_translate, arm_reg_enum base, arm_reg_enum address,
                          arm_reg_enum page, arm_reg_enum value, u32 byte, u32 offset) {
  if (!cpu_translate_offset_stores || cpu_translate->deferred_cycles || cpu_translate->loop_head) return 0;
  if (!low_view_stores(cpu_translate) || !low_view_call_form(cpu_translate, address, page)) return 0;
  if (base == ARM_REG_R14 || address == base || page == base) return 0;
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_tst(ptr, base, imm_of(byte ? 0xFC000000 : 0xFC000003));
  emit_host_store(ptr, value, arm_addr_imm(base, -static_cast<s32>(offset)), byte, 0, ARM_COND_EQ);
  u32 stub_code[24];
  u32 *stub = place_offset_store_stub(cpu_translate, stub_code, stub_code, base, address, page, value, byte, offset);
  arm_emit_bl(ptr, stub, ARM_COND_NE);
  cpu_translate_store_pc_metadata(cpu_translate);
  // Its stub takes no passes off the budget: in a loop's copy it stands
  // only where none are deferred.
  cpu_translate->store_told = 1;
  return 1;
}

// A word or byte store less than a page below a base that the block's
// last in-place load tested alone, of the same value number still
// (cpu_translate_below_tested_base): that test put the base in the low
// view (aligned, for a word), so the address lies there too or wraps past
// the top of the space, and the store is the host's alone:
//   STR<size> value, [base, #-imm]
// When it faults (code, ITCM, shared WRAM, a wrap), the fault handler finds
// it among the untested sites and goes on to its stub as if called: r14 the
// word after the store, the address formed (aligned) and the page-table
// test, a direct store returning there, anything else the routine. The
// load's slow path, where the base failed that test, takes the same way:
// a copy of the code between the load and the store (which must run the
// same anywhere), then the stub. 0 when the store cannot take this form.
u32 tested_base_store(cpu_translate_struct *cpu_translate, u32 rn, arm_reg_enum base, arm_reg_enum address,
                      arm_reg_enum page, arm_reg_enum value, u32 byte, u32 offset) {
  u32 covered = cpu_translate_below_tested_base(cpu_translate, rn, -static_cast<s32>(offset), byte ? 0 : 3);
  cpu_translate->tested_base = 16;
  if (!cpu_translate_tested_base_stores || !covered) return 0;
  if (!low_view_stores(cpu_translate) || !low_view_call_form(cpu_translate, address, page) ||
      !low_view_plain_store_room())
    return 0;
  if (base == ARM_REG_R14 || address == base || page == base) return 0;
  s32 words = words_since_tested_base(cpu_translate);
  if (words < 0) return 0;
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 *site = ptr;
  u32 stub_code[24];
  u32 *p = stub_code;
  arm_emit_movw_movt(p, ARM_REG_R14, static_cast<u32>(reinterpret_cast<uintptr_t>(site + 1)));
  u32 *stub = place_offset_store_stub(cpu_translate, stub_code, p, base, address, page, value, byte, offset);
  u32 *on = place_stub(cpu_translate, cpu_translate->tested_base_join, words, stub);
  send_tested_base_way_back(cpu_translate, on);
  emit_host_store(ptr, value, arm_addr_imm(base, -static_cast<s32>(offset)), byte, 0, ARM_COND_AL);
  cpu_translate_store_pc_metadata(cpu_translate);
  low_view_plain_store_add(site, stub);
  cpu_translate->store_told = 1;
  return 1;
}

}  // namespace

// Whether the host words [from, to) run the same anywhere and go on to
// the next word: data processing, the status register moves and loads and
// stores of the machine record, none of them naming pc; no branch, call
// or access of guest memory.
static u32 words_run_anywhere(const u32 *from, const u32 *to) {
  for (const u32 *word = from; word < to; word++) {
    u32 w = *word;
    u32 rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF, rs = (w >> 8) & 0xF, rm = w & 0xF;
    if ((w >> 28) == ARM_COND_NV) return 0;
    if ((w & 0x0FB0FFF0) == 0x0120F000 && rm != 15) continue;  // MSR, register
    if (rd == 15) return 0;
    if ((w & 0x0C000000) == 0x04000000) {
      // LDR or STR [r11, #imm]
      if ((w & 0x02000000) || rn != ARM_REG_CPU) return 0;
      continue;
    }
    if (w & 0x0C000000) return 0;
    if ((w & 0x0FBF0FFF) == 0x010F0000) continue;                // MRS
    if ((w & 0x0FB00000) == 0x03000000) continue;                // MOVW, MOVT
    if ((w & 0x01900000) == 0x01000000) return 0;                // BX, CLZ and the rest
    if ((w & 0x02000090) == 0x00000090 && (w & 0x60)) return 0;  // extra loads and stores
    if (rn == 15) return 0;
    if (!(w & 0x02000000) && (rm == 15 || ((w & 0x10) && rs == 15))) return 0;
  }
  return 1;
}

s32 cpu_translate_memory_inline::words_since_tested_base(const cpu_translate_struct *cpu_translate) {
  const u32 *between = cpu_translate->tested_base_join, *ptr = cpu_translate->translation_ptr;
  if (ptr < between || ptr - between > 16 || !words_run_anywhere(between, ptr)) return -1;
  return static_cast<s32>(ptr - between);
}

void cpu_translate_memory_inline::send_tested_base_way_back(cpu_translate_struct *cpu_translate, u32 *target) {
  u32 *way_back = cpu_translate->tested_base_way_back;
  arm_patch_branch(way_back, target);
  cpu_translate_note_written(way_back, way_back + 1);
}

u32 cpu_translate_offset_stores = 1;
u32 cpu_translate_tested_base_stores = 1;

// A store in a loop that borrows host r9 and r12 (cpu_translate_loop.cpp):
//   B: SUB page, address, r9          r9: the stretch's first address
//   B': MOVS page, page, LSR #k       Z: inside [first, first + 2^k); V kept
//   C: STR<size>EQ value, [address, r12]   r12: main RAM less the mirror base
//   D: BLNE stub
// With no stretch yet (r9 and r12 0, k 26) this is the low view's own
// test and store, and the fault handler knows it as such; when it finds
// the stretch it writes the loop's words and every site's k (and the two
// registers of the loop it interrupted). The stub gives the guest r12 and
// r13 back, makes the page-table test (a direct store goes on to the pad)
// and takes the routine, returning (or resuming after leaving the block)
// at the site's pad, which loads the borrowed registers again and goes on
// after D. A site that keeps faulting with no stretch to give is patched
// at B' to MOVS page, #1: always the stub.
u32 cpu_translate_borrowed_store(cpu_translate_struct *cpu_translate, arm_reg_enum address,
                                 arm_reg_enum page, arm_reg_enum value, u32 byte, u32 halfword,
                                 arm_reg_enum base) {
  // The untested copies of a loop whose round's addresses its head tested
  // (cpu_translate_loop.cpp): the store through r12 alone.
  if (cpu_translate->bare_borrowed_stores) {
    if (!byte) return 0;
    emit_host_store(cpu_translate->translation_ptr, value, arm_addr_reg(address, arm_lsl(ARM_REG_R12, 0)), 1, 0,
                    ARM_COND_AL);
    cpu_translate->bare_store_count++;
    return 1;
  }
  if (guest_registers_in(cpu_translate, clobbered_by_call)) return 0;
  if (!cpu_translate->borrow_pads_left || cpu_translate->borrow_site_count == CPU_TRANSLATE_BORROW_SITES)
    return 0;
  // A folded base: the stub forms the address in r0 (and tests with r1).
  u32 folded = base != static_cast<arm_reg_enum>(ARM_REG_NONE);
  if (folded && (value == ARM_REG_R0 || value == ARM_REG_R1 || address == ARM_REG_R0 || address == ARM_REG_R1))
    return 0;
  u32 *pad = cpu_translate->borrow_pads;
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_sub(ptr, page, address, arm_lsl(ARM_REG_R9, 0));
  cpu_translate->borrow_movs[cpu_translate->borrow_site_count++] = ptr;
  arm_emit_movs(ptr, page, arm_shift_imm(page, ARM_SHIFT_LSR, LOW_VIEW_STORE_LOOP_IDLE_SHIFT));
  emit_host_store(ptr, value, arm_addr_reg(address, arm_lsl(ARM_REG_R12, 0)), byte, halfword, ARM_COND_EQ);

  // The stub's own temporary: r0 or r1, whichever does not hold the
  // address (r14 gets the pad last, after the arguments).
  arm_reg_enum stub_address = folded ? ARM_REG_R0 : address;
  arm_reg_enum stub_page = stub_address == ARM_REG_R0 ? ARM_REG_R1 : ARM_REG_R0;
  u32 stub_code[24];
  u32 *p = stub_code;
  // The routine sees the budget with the passes the copies have not
  // charged yet; the pad gives them back.
  u32 deferred = cpu_translate->deferred_cycles;
  if (deferred) arm_emit_sub(p, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(deferred), 0));
  cpu_translate_emit_borrow_restore(p);
  if (folded) arm_emit_add(p, stub_address, base, arm_lsl(address, 0));
  emit_page_test_store(p, stub_address, stub_page, value, byte, halfword, byte);
  u32 *direct = p;
  arm_emit_b(p, pad, ARM_COND_HI);
  emit_store_arguments(p, stub_address, value);
  arm_emit_movw_movt(p, ARM_REG_R14, static_cast<u32>(reinterpret_cast<uintptr_t>(pad)));
  arm_emit_b(p, store_routine(1, byte, halfword));
  u32 count = static_cast<u32>(p - stub_code);
  u32 *stub = cpu_translate->translation_ptr_b - count;
  cpu_translate->translation_ptr_b = stub;
  memcpy(stub, stub_code, count * sizeof(u32));
  // The branches were encoded for their places in the buffer.
  u32 *branch = stub + (direct - stub_code);
  arm_emit_b(branch, pad, ARM_COND_HI);
  branch = stub + count - 1;
  arm_emit_b(branch, store_routine(1, byte, halfword));
  cpu_translate_note_written(stub, stub + count);
  arm_emit_bl(ptr, stub, ARM_COND_NE);

  // The pad: the deferred passes' ADD (a resume there after leaving the
  // block makes it too: the back edge charges them again), its two loads
  // are written; the way back after D, and the PC-metadata word for the
  // routine's return address, the pad.
  if (deferred) {
    u32 *add = pad;
    arm_emit_add(add, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(deferred), 0));
  }
  u32 *back = pad + cpu_translate->borrow_pad_words - 1;
  arm_emit_b(back, ptr);
  u32 *after = ptr;
  ptr = pad;
  cpu_translate_store_pc_metadata(cpu_translate);
  ptr = after;
  cpu_translate->borrow_pads += cpu_translate->borrow_pad_words;
  cpu_translate->borrow_pads_left--;
  return 1;
}

namespace {

// In a loop that may end the slice (CPU_BLOCK_FLAG_IDLE_IF_SILENT) each
// store tells whether it changed memory. Before the call: a store that
// takes the routine counts as a change (STRLS of r11, never 0, into the
// slot), a direct one reads what its host page holds (the page test's HI).
void emit_loop_store_before(cpu_translate_struct *cpu_translate, arm_reg_enum old_value,
                            const arm_address_type &host, u32 byte, u32 halfword) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_str(ptr, ARM_REG_CPU, loop_changed_slot(), ARM_COND_LS);
  if (byte) arm_emit_ldrb(ptr, old_value, host, ARM_COND_HI);
  else if (halfword) arm_emit_ldrh(ptr, old_value, host, ARM_COND_HI);
  else arm_emit_ldr(ptr, old_value, host, ARM_COND_HI);
}

// After the host store: Z from the stored bytes against the old ones (the
// routine's return leaves HI false, and NE or a counted change), a change
// into the slot. V stays the guest's; the flags are stored already.
void emit_loop_store_after(cpu_translate_struct *cpu_translate, arm_reg_enum old_value, arm_reg_enum value,
                           u32 byte, u32 halfword) {
  u32 *&ptr = cpu_translate->translation_ptr;
  if (byte || halfword) {
    arm_emit_eor(ptr, old_value, old_value, arm_lsl(value, 0), ARM_COND_HI);
    arm_emit_movs(ptr, old_value, arm_lsl(old_value, byte ? 24 : 16), ARM_COND_HI);
  } else {
    arm_emit_eors(ptr, old_value, old_value, arm_lsl(value, 0), ARM_COND_HI);
  }
  arm_emit_str(ptr, ARM_REG_CPU, loop_changed_slot(), ARM_COND_NE);
}

// A store between a flag-setting instruction and the one that reads the
// flags (CMP; STR; BCS): the store writes the whole APSR word (V included)
// before its page test, and the host flags are loaded back from that word
// right after the store, two instructions instead of the merge with the
// host's V that a later reader of stored flags makes. Only when the host
// holds every live N, Z and C, and the next instruction is conditional.
u32 flags_read_next(cpu_translate_struct *cpu_translate) {
  u32 live = cpu_translate->current_instruction->live_flags & flags_nzc;
  if (!live || (live & ~cpu_translate->flags_cached)) return 0;
  cpu_block_struct *block = cpu_translate->cpu_block;
  const cpu_instruction_struct *next = cpu_translate->current_instruction + 1;
  if (next >= block->instructions + block->instruction_length) return 0;
  if (cpu_translate->thumb_mode) return (next->opcode & 0xF000) == 0xD000 && (next->opcode & 0x0F00) < 0x0E00;
  return (next->opcode >> 28) < ARM_COND_AL;
}

// The word stored by the store above back into the host flags; the host
// then holds N, Z and C (and V) as stored.
void reload_stored_flags(cpu_translate_struct *cpu_translate, u32 reload_flags, u32 saved_cached,
                         arm_reg_enum temp) {
  if (!reload_flags) return;
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_ldr(ptr, temp, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
  arm_emit_msr(ptr, temp);
  cpu_translate->flags_cached = saved_cached | ARM_CACHED_FLAGS_V;
  cpu_translate->flags_dirty = 0;
}

}  // namespace

u32 cpu_translate_plan_stores = 1;

u32 cpu_translate_tracks_loop_stores(cpu_translate_struct *cpu_translate) {
  return (cpu_translate->cpu_block->block_flags & CPU_BLOCK_FLAG_IDLE_IF_SILENT) != 0;
}

void cpu_translate_note_loop_change(cpu_translate_struct *cpu_translate) {
  arm_emit_str(cpu_translate->translation_ptr, ARM_REG_CPU, loop_changed_slot());
}

u32 cpu_translate_store_in_place(cpu_translate_struct *cpu_translate, u32 opcode, u32 byte,
                                 u32 halfword, u32 operand_type, u32 operand_value) {
  if ((opcode >> 28) != ARM_COND_AL) return 0;
  u32 arm9 = cpu_translate->cpu_type == ARM_CPU_TYPE_v5;
  u32 vram_bytes = arm9 && byte;
  u32 rn = field(opcode, 16), rd = field(opcode, 12), rm = field(opcode, 0);
  u32 pre = (opcode >> 24) & 1, add = (opcode >> 23) & 1, writeback = ((opcode >> 21) & 1) || !pre;
  u32 immediate = operand_type == CPU_MEMORY_OPERAND_IMMEDIATE;
  if (rd == 15 || rn == 15 || (!immediate && rm == 15)) return 0;
  if (writeback && rd == rn) return 0;  // which base value is stored: the general translation
  if (!homes_in_place(cpu_translate)) return 0;

  // The allocations below may still move a guest register into a home
  // register; then everything emitted is taken back.
  u32 *start = cpu_translate->translation_ptr;
  cpu_translate_register_allocation_struct saved_allocation = cpu_translate->reg_alloc;
  u32 saved_cached = cpu_translate->flags_cached, saved_dirty = cpu_translate->flags_dirty;
  u32 *&ptr = cpu_translate->translation_ptr;

  // The slow path's call may leave the block: the flags go to memory, and
  // the LSLS of the page test may then clobber the host's copy.
  u32 reload_flags = flags_read_next(cpu_translate);
  if (reload_flags) {
    arm_reg_enum temp = cpu_translate_allocate_temp_reg(cpu_translate);
    arm_emit_mrs(ptr, temp);
    arm_emit_str(ptr, temp, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
    cpu_translate_free_native_reg(cpu_translate, temp);
    cpu_translate->flags_cached = ARM_CACHED_FLAGS_V;
    cpu_translate->flags_dirty = 0;
  } else {
    cpu_translate_store_flags(cpu_translate);
  }
  arm_reg_enum rn_reg = writeback ? updated_reg(cpu_translate, rn) : source_reg(cpu_translate, rn);
  arm_shifted_reg_type offset_reg = register_offset(cpu_translate, opcode, operand_type);
  arm_reg_enum value = source_reg(cpu_translate, rd);
  arm_reg_enum address = cpu_translate_allocate_temp_reg(cpu_translate);
  arm_reg_enum page = cpu_translate_allocate_temp_reg(cpu_translate);
  u32 tracked = cpu_translate_tracks_loop_stores(cpu_translate);
  arm_reg_enum old_value = tracked ? cpu_translate_allocate_temp_reg(cpu_translate) : ARM_REG_R0;
  if (!homes_in_place(cpu_translate)) {
    ptr = start;
    cpu_translate->reg_alloc = saved_allocation;
    cpu_translate->flags_cached = saved_cached;
    cpu_translate->flags_dirty = saved_dirty;
    return 0;
  }

  // A post-indexed byte store with a small immediate: the host's own
  // post-indexed store under the low view's test, the base its address.
  arm_imm_type write_back_encoded = arm_imm_rotated(0, 0);
  if (byte && !pre && immediate && operand_value && arm_imm_try(operand_value, &write_back_encoded) &&
      low_view_stores(cpu_translate) && low_view_call_form(cpu_translate, rn_reg, page)) {
    if (tracked) cpu_translate_note_loop_change(cpu_translate);
    s32 write_back = add ? static_cast<s32>(operand_value) : -static_cast<s32>(operand_value);
    // In a loop's later copy the first copy's test of the base may hold
    // (cpu_translate_address_facts.cpp): the host store alone.
    cpu_translate_address_plan_struct plan = {rn, 0, 0, 0, 0, 16};
    if (!tracked && cpu_translate_plan_stores)
      plan = cpu_translate_plan_address_test(cpu_translate, rn, operand_value, add, 0, 1, 1, 0);
    if (plan.skip && emit_plain_copy_store(cpu_translate, rn_reg, value, write_back)) {
      cpu_translate_record_address_test(cpu_translate, plan, rn, operand_value, 1, 0, nullptr, ptr);
      reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
      return 1;
    }
    plan.skip = 0;
    plan.establish = plan.establish && !cpu_translate->deferred_cycles && !cpu_translate->loop_head &&
                     cpu_translate->store_pad_count < CPU_TRANSLATE_STORE_PADS;
    u32 *way_back = emit_low_view_store(cpu_translate, rn_reg, page, value, byte, halfword, write_back, plan.establish);
    if (!way_back) plan.establish = 0;
    cpu_translate_record_address_test(cpu_translate, plan, rn, operand_value, 1, 0, way_back, ptr);
    reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
    return 1;
  }

  // A borrowing loop's store of [rb, rx] whose rb the borrowed registers
  // hold folded in: tested and stored through rx alone.
  if (cpu_translate->loop_head && !tracked && cpu_translate->borrow_base == rn && !immediate && pre && !writeback &&
      add && offset_reg.plain() && rn_reg == cpu_translate_guest_home_reg[rn] &&
      cpu_translate_borrowed_store(cpu_translate, offset_reg.rm(), page, value, byte, halfword, rn_reg)) {
    reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
    return 1;
  }

  // A byte store [rn, rm] whose index the loop's compare bounds: a later
  // copy's is the host store alone, the first copy tests the bound after
  // its own (cpu_translate_plan_bounded_store).
  u32 bounded = 0, limit = 0;
  if (byte && !immediate && pre && !writeback && add && !(opcode & 0xFF0) && !tracked && !reload_flags &&
      low_view_stores(cpu_translate) && !cpu_translate->loop_head)
    bounded = cpu_translate_plan_bounded_store(cpu_translate, rn, rm, &limit);
  if (bounded == 2 && emit_plain_copy_store(cpu_translate, rn_reg, value, 0, source_reg(cpu_translate, rm))) {
    cpu_translate_record_bounded_store(cpu_translate, 2, nullptr);
    return 1;
  }
  if (bounded == 1 && !low_view_call_form(cpu_translate, address, page)) bounded = 0;
  if (bounded == 2) bounded = 0;

  u32 align = byte ? 0 : halfword ? 1 : 3;
  if (immediate && pre && !writeback && !add && operand_value && !halfword && !(operand_value & align) && !tracked &&
      (tested_base_store(cpu_translate, rn, rn_reg, address, page, value, byte, operand_value) ||
       low_view_offset_store(cpu_translate, rn_reg, address, page, value, byte, operand_value))) {
    reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
    return 1;
  }
  if (immediate && pre && !writeback && !operand_value) {
    // [Rn]: every test and the store only read the address, so a byte
    // store takes the base register as it is, and a wider one aligns it
    // straight into the temporary.
    if (align) arm_emit_bic(ptr, address, rn_reg, imm_of(align));
    else address = rn_reg;
  } else {
    // The address from the base as it was, then the base written back,
    // both before the access: a store that leaves the block has updated it.
    if (immediate) emit_offset(ptr, address, rn_reg, pre ? operand_value : 0, add);
    else if (pre) emit_register_offset(ptr, address, rn_reg, offset_reg, add);
    else arm_emit_mov(ptr, address, arm_lsl(rn_reg, 0));
    if (writeback) {
      if (pre) arm_emit_mov(ptr, rn_reg, arm_lsl(address, 0));
      else if (immediate) emit_offset(ptr, rn_reg, rn_reg, operand_value, add);
      else emit_register_offset(ptr, rn_reg, rn_reg, offset_reg, add);
    }
    if (align) arm_emit_bic(ptr, address, address, imm_of(align));
  }
  if (cpu_translate->loop_head && !tracked &&
      cpu_translate_borrowed_store(cpu_translate, address, page, value, byte, halfword)) {
    reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
    return 1;
  }
  if (low_view_stores(cpu_translate)) {
    // The fault handler knows the low view's sequence as it is: the store
    // counts as a change.
    if (tracked) cpu_translate_note_loop_change(cpu_translate);
    emit_low_view_store(cpu_translate, address, page, value, byte, halfword);
    if (bounded == 1) emit_bound_test(cpu_translate, rn_reg, source_reg(cpu_translate, limit), page);
    else if (cpu_translate->checked_copy) cpu_translate_record_bounded_store(cpu_translate, 0, nullptr);
    reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
    return 1;
  }

  if (!guest_registers_in(cpu_translate, clobbered_by_call)) {
    // Nothing to keep across the call: a conditional call to a stub that
    // sets the arguments and goes on to the routine, which returns here
    // with N, Z and C clear, so that the host store after it is skipped.
    emit_page_flags(ptr, address, page, vram_bytes);
    arm_address_type host = arm_addr_reg(address, arm_lsl(page, 0));
    if (tracked) emit_loop_store_before(cpu_translate, old_value, host, byte, halfword);
    emit_store_stub_call(cpu_translate, address, value, store_routine(arm9, byte, halfword));
    cpu_translate_store_pc_metadata(cpu_translate);
    emit_host_store(ptr, value, host, byte, halfword, ARM_COND_HI);
    if (tracked) emit_loop_store_after(cpu_translate, old_value, value, byte, halfword);
    reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
    return 1;
  }
  if (tracked) cpu_translate_note_loop_change(cpu_translate);
  emit_page_test_store(ptr, address, page, value, byte, halfword, vram_bytes);
  u32 *done = ptr;
  arm_emit_b(ptr, done, ARM_COND_HI);

  emit_keep_guest_registers(cpu_translate, 0);
  emit_store_arguments(ptr, address, value);
  arm_emit_bl(ptr, store_routine(arm9, byte, halfword));
  cpu_translate_store_pc_metadata(cpu_translate);
  emit_keep_guest_registers(cpu_translate, 1);
  arm_patch_branch(done, ptr);
  reload_stored_flags(cpu_translate, reload_flags, saved_cached, page);
  return 1;
}

// After a loop's copies (their way out jumps over them): each told store's
// pad, ADD of the passes its stub took off, B after the site's call. The
// routine returns there, and a resume there after leaving the block makes
// the ADD too (the last copy's back edge charges those passes again). Its
// PC-metadata word names the store, as the site's own does.
void cpu_translate_emit_store_pads(cpu_translate_struct *cpu_translate) {
  u32 count = cpu_translate->store_pad_count;
  cpu_translate->store_pad_count = 0;
  if (!count) return;
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 *over = ptr;
  arm_emit_b(ptr, over);
  u32 pc = cpu_translate->current_pc;
  for (u32 i = 0; i < count; i++) {
    const cpu_translate_store_pad_struct &pad = cpu_translate->store_pads[i];
    u32 *start = ptr;
    cpu_translate->current_pc = pad.pc;
    cpu_translate_store_pc_metadata(cpu_translate);
    if (pad.deferred) arm_emit_add(ptr, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(pad.deferred), 0));
    arm_emit_b(ptr, pad.rejoin);
    if (pad.plain_site) low_view_plain_store_add(pad.plain_site, pad.plain_stub);
    u32 *words = pad.return_words;
    u32 address = static_cast<u32>(reinterpret_cast<uintptr_t>(start));
    arm_emit_movw(words, ARM_REG_R14, address & 0xFFFF);
    arm_emit_movt(words, ARM_REG_R14, address >> 16);
    cpu_translate_note_written(pad.return_words, words);
  }
  cpu_translate->current_pc = pc;
  arm_patch_branch(over, ptr);
  cpu_translate_note_written(over, ptr);
}
