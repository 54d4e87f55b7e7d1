// CP15 of the ARM9. The TCM region registers move the ITCM and DTCM windows
// of the ARM9 page table and of the fixed low view; the control register
// picks the exception vector base that IRQ and exception entry use and
// switches the DTCM's load mode (bit 17: the window reads what lies beneath
// it, stores still go to the DTCM). The ITCM's load mode (bit 19) is kept
// but not acted on.
#include "coprocessor.h"

#include "cpu.h"
#include "mem_file.h"
#include "memory.h"

// Guest accesses arrive at coprocessor_register_load and coprocessor_register_store. A store to a
// control or TCM register masks the value into its raw word, then runs the matching apply
// function, which derives the enable bits, offsets and sizes and remaps memory where needed.
// Savestates hold raw words only, so loading one runs the same apply functions again.
// initialize_coprocessor must come first, after the CPU has its memory pointer, because the remaps
// go through it.
#define CP15_MAIN_ID 0x41009561u
#define CP15_CACHE_TYPE 0x0F0D2112u
#define CP15_TCM_SIZE 0x00140180u
// Bits 0, 2, 7 and 12 to 19; the mask in store_control that keeps old bits is the exact
// complement, so change both together.
#define CP15_CONTROL_WRITABLE 0x000FF085u
#define CP15_CONTROL_VECTOR_BIT 0x2000u

// Bits 1 to 5 of the region value are the size field: 0x027E000A gives 5, so 512 << 5 = 0x4000
// bytes. The shift is done in 64 bits because a field of 23 or more passes 32 bits.
u32 coprocessor_tcm_virtual_size(u32 base, u32 region_value) {
  u64 size = (u64)512 << ((region_value >> 1) & 0x1F);
  if (size < 4096) size = 4096;
  // The window end must fit in 32 bits, so the last 4 KB page of the space
  // stays outside every window.
  u64 limit = 0xFFFFF000ull - (base & 0xFFFFF000u);
  // Clipping comes after the 4 KB minimum, so a base of 0xFFFFF000 leaves a size of 0.
  if (size > limit) size = limit;
  return (u32)size;
}

static u32 vector_base_from_control(u32 control) {
  return (control & CP15_CONTROL_VECTOR_BIT) ? 0xFFFF0000u : 0;
}

static u8 dtcm_window_in_mapped_memory(coprocessor_struct *coprocessor) {
  // The window's end must lie strictly below 0x04000000: the reset window ends at 0x027E4000 and
  // counts as mapped, while one ending exactly at the limit does not.
  return (u64)coprocessor->dtcm_offset + coprocessor->dtcm_virtual_size < 0x04000000ull;
}

void initialize_coprocessor(coprocessor_struct *coprocessor, cpu_struct *cpu) {
  coprocessor->cpu = cpu;
  coprocessor->memory = cpu->memory;
}

// Derives the TCM bits and the vector base; returns 1 when the base moved.
static u32 apply_control(coprocessor_struct *coprocessor) {
  u32 control = coprocessor->control;
  coprocessor->dtcm_enable = (control >> 16) & 1;
  u32 dtcm_mode = (control >> 17) & 1;
  // The load mode is remapped only when bit 17 really changes, so rewriting the same control value
  // costs no remap.
  if (dtcm_mode != coprocessor->dtcm_mode) {
    coprocessor->dtcm_mode = dtcm_mode;
    remap_dtcm_load_mode(coprocessor->memory);
  }
  coprocessor->itcm_enable = (control >> 18) & 1;
  coprocessor->itcm_mode = (control >> 19) & 1;
  u32 base = vector_base_from_control(control);
  if (base == coprocessor->exception_vector_offset) return 0;
  printf("Changing exception vector offset from %08x to %08x\n",
         coprocessor->exception_vector_offset, base);
  coprocessor->exception_vector_offset = base;
  return 1;
}

// Returns 1 when the DTCM moved into or out of the fixed low view.
static u32 check_dtcm_mapped(coprocessor_struct *coprocessor) {
  u8 in_mapped = dtcm_window_in_mapped_memory(coprocessor);
  if (in_mapped == coprocessor->dtcm_in_mapped_memory) return 0;
  coprocessor->dtcm_in_mapped_memory = in_mapped;
  printf("DTCM in mapped memory status changed (to %d)\n", in_mapped);
  return 1;
}

static void apply_itcm_control(coprocessor_struct *coprocessor) {
  // The ITCM window is sized from base 0, as its register supplies only a size: the reset value
  // 0x20 gives field 16, or 32 MB.
  coprocessor->itcm_virtual_size = coprocessor_tcm_virtual_size(0, coprocessor->itcm_control);
  remap_itcm(coprocessor->memory, coprocessor->itcm_virtual_size);
}

static u32 apply_dtcm_control(coprocessor_struct *coprocessor) {
  u32 value = coprocessor->dtcm_control;
  coprocessor->dtcm_offset = value & 0xFFFFF000u;
  coprocessor->dtcm_virtual_size = coprocessor_tcm_virtual_size(coprocessor->dtcm_offset, value);
  // Offset and size are stored before the remap, and check_dtcm_mapped afterwards judges the new
  // window from those fields.
  remap_dtcm(coprocessor->memory, coprocessor->dtcm_offset, coprocessor->dtcm_virtual_size);
  return check_dtcm_mapped(coprocessor);
}

// Reset writes the derived fields by hand instead of calling apply_control, so they must agree
// with the raw words: control 0x00012078 has bits 13 and 16 set, hence the high vector base and an
// enabled DTCM with load mode off.
void reset_coprocessor(coprocessor_struct *coprocessor) {
  coprocessor->dtcm_in_mapped_memory = 1;
  coprocessor->exception_vector_offset = 0xFFFF0000u;
  coprocessor->control = 0x00012078;
  coprocessor->dtcm_control = 0x027E000A;
  coprocessor->itcm_control = 0x00000020;
  coprocessor->dtcm_offset = 0x027E0000;
  coprocessor->dtcm_enable = 1;
  coprocessor->dtcm_mode = 0;
  coprocessor->dtcm_virtual_size = 0x4000;
  coprocessor->itcm_enable = 0;
  coprocessor->itcm_mode = 0;
  coprocessor->trace_process_id = 0;
  remap_dtcm(coprocessor->memory, 0x027E0000, 0x4000);
  check_dtcm_mapped(coprocessor);
  apply_itcm_control(coprocessor);
}

// Derives the state again from the control word already in the record; 1 means the exception
// vector base moved.
u32 update_coprocessor_control(coprocessor_struct *coprocessor) {
  return apply_control(coprocessor);
}

u32 update_coprocessor_dtcm_control(coprocessor_struct *coprocessor) {
  return apply_dtcm_control(coprocessor);
}

void update_coprocessor_itcm_control(coprocessor_struct *coprocessor) {
  apply_itcm_control(coprocessor);
}

u32 coprocessor_register_load(coprocessor_struct *coprocessor, u32 cn, u32 cm, u32 operation) {
  if (cn == 0) {
    if (cm != 0) return 0;
    if (operation == 1) return CP15_CACHE_TYPE;
    if (operation == 2) return CP15_TCM_SIZE;
    // Any other operation number under C0,C0 also reads as the main ID.
    return CP15_MAIN_ID;
  }
  if (cn == 1 && cm == 0 && operation == 0) return coprocessor->control;
  if (cn == 9 && cm == 1) {
    if (operation == 0) return coprocessor->dtcm_control;
    if (operation == 1) return coprocessor->itcm_control;
  }
  if (coprocessor_is_trace_process_id(cn, cm, operation)) return coprocessor->trace_process_id;
  return 0;
}

static void store_control(coprocessor_struct *coprocessor, u32 value) {
  // The comparison needs the old control word, so it must precede the assignment below.
  if ((value ^ coprocessor->control) & CP15_CONTROL_VECTOR_BIT)
    printf("Changing coprocessor exception vector offset to %x\n", vector_base_from_control(value));
  // Bits outside the writable mask keep their old value: storing 0xFFFFFFFF over the reset value
  // 0x00012078 gives 0x000FF0FD.
  coprocessor->control =
      (coprocessor->control & 0xFFF00F7Au) | (value & CP15_CONTROL_WRITABLE);
  apply_control(coprocessor);
}

void coprocessor_register_store(coprocessor_struct *coprocessor, u32 cn, u32 cm, u32 operation,
                                u32 value) {
  if (cn == 1 && cm == 0 && operation == 0) {
    store_control(coprocessor, value);
  } else if (cn == 7) {
    // These two C7 operations are wait-for-interrupt; the value is ignored, and other C7
    // operations have no effect here. execute_arm_trigger_interrupts makes the CPU active again.
    if ((cm == 0 && operation == 4) || (cm == 8 && operation == 2))
      coprocessor->cpu->state = ARM_CPU_STATE_HALTED;
  } else if (cn == 9 && cm == 1 && operation == 0) {
    // Clears bit 0 and bits 6 to 11, leaving the 4 KB-aligned base and the size field.
    coprocessor->dtcm_control = value & ~0xFC1u;
    apply_dtcm_control(coprocessor);
  } else if (cn == 9 && cm == 1 && operation == 1) {
    coprocessor->itcm_control = value & 0x3E;
    apply_itcm_control(coprocessor);
  } else if (coprocessor_is_trace_process_id(cn, cm, operation)) {
    coprocessor->trace_process_id = value;
  }
}

void coprocessor_store_savestate(coprocessor_struct *coprocessor, mem_file_struct *savestate_file,
                                 u32 version) {
  // The three words make up the 12 bytes of COPROCESSOR_SAVESTATE_SIZE; their order must match the
  // reads in coprocessor_load_savestate.
  mem_file_write(savestate_file, &coprocessor->control, sizeof(coprocessor->control));
  mem_file_write(savestate_file, &coprocessor->dtcm_control, sizeof(coprocessor->dtcm_control));
  mem_file_write(savestate_file, &coprocessor->itcm_control, sizeof(coprocessor->itcm_control));
  if (version >= COPROCESSOR_SAVESTATE_TRACE_VERSION)
    mem_file_write(savestate_file, &coprocessor->trace_process_id,
                   sizeof(coprocessor->trace_process_id));
}

void coprocessor_load_savestate(coprocessor_struct *coprocessor, mem_file_struct *savestate_file,
                                u32 version) {
  mem_file_read(savestate_file, &coprocessor->control, sizeof(coprocessor->control));
  mem_file_read(savestate_file, &coprocessor->dtcm_control, sizeof(coprocessor->dtcm_control));
  mem_file_read(savestate_file, &coprocessor->itcm_control, sizeof(coprocessor->itcm_control));
  // States older than the trace version carry no such word, so it takes its reset value rather
  // than keeping the running game's.
  coprocessor->trace_process_id = 0;
  if (version >= COPROCESSOR_SAVESTATE_TRACE_VERSION)
    mem_file_read(savestate_file, &coprocessor->trace_process_id,
                  sizeof(coprocessor->trace_process_id));
  // All raw words must be read by now, since these calls rebuild every derived field and the TCM
  // windows from them.
  apply_control(coprocessor);
  apply_itcm_control(coprocessor);
  apply_dtcm_control(coprocessor);
}
