// Guest CPU state, modes and banked registers, exception and interrupt entry,
// halting and waking. Guest instructions run only as translated code; the
// runtime reaches the fields below through host r11, which points at
// memory_interface, so that member stays last (see arm/cpu_offsets.h).
#ifndef CPU_H
#define CPU_H

#include "common.h"
#include "debug.h"
#include "memory_bus.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct memory_struct;
struct coprocessor_struct;
struct translation_cache_struct;
struct geometry_struct;
struct mem_file_struct;
struct cpu_struct;

typedef void (*cpu_next_action_callback_type)(system_struct *system);

enum arm_cpu_type_enum {
  ARM_CPU_TYPE_v4 = 0,
  ARM_CPU_TYPE_v5 = 1
};

enum arm_cpu_mode_enum {
  ARM_CPU_MODE_USER = 0,
  ARM_CPU_MODE_SYSTEM = 0,
  ARM_CPU_MODE_FIQ = 1,
  ARM_CPU_MODE_IRQ = 2,
  ARM_CPU_MODE_SUPERVISOR = 3,
  ARM_CPU_MODE_ABORT = 4,
  ARM_CPU_MODE_UNDEFINED = 5,
  ARM_CPU_MODE_INVALID = 6
};

#define ARM_CPU_MODE_COUNT 7

enum arm_cpu_state_enum {
  ARM_CPU_STATE_ACTIVE = 0,
  ARM_CPU_STATE_HALTED = 1,
  ARM_CPU_STATE_SLEEP = 2,
  ARM_CPU_STATE_GEOMETRY_STALL = 4
};

enum arm_cpu_exception_enum {
  ARM_CPU_EXCEPTION_RESET = 0,
  ARM_CPU_EXCEPTION_UNDEFINED_INSTRUCTION = 1,
  ARM_CPU_EXCEPTION_SOFTWARE_INTERRUPT = 2,
  ARM_CPU_EXCEPTION_PREFETCH_ABORT = 3,
  ARM_CPU_EXCEPTION_DATA_ABORT = 4,
  ARM_CPU_EXCEPTION_RESERVED = 5,
  ARM_CPU_EXCEPTION_INTERRUPT = 6,
  ARM_CPU_EXCEPTION_FAST_INTERRUPT = 7
};

enum cpu_alert_enum {
  CPU_ALERT_NONE = 0,
  CPU_ALERT_DMA_MODIFIED_CODE = 0x01,
  CPU_ALERT_CHECK_INTERRUPTS = 0x02,
  CPU_ALERT_EARLY_EXIT_ARM9 = 0x04,
  CPU_ALERT_INTERRUPTED = 0x08,
  CPU_ALERT_HALT = 0x10
};

// Interrupt request bits of IE and IF.
enum arm_cpu_irq_enum {
  ARM_CPU_IRQ_VBLANK = 0x1,
  ARM_CPU_IRQ_HBLANK = 0x2,
  ARM_CPU_IRQ_VCOUNT = 0x4,
  ARM_CPU_IRQ_TIMER0 = 0x8,
  ARM_CPU_IRQ_TIMER1 = 0x10,
  ARM_CPU_IRQ_TIMER2 = 0x20,
  ARM_CPU_IRQ_TIMER3 = 0x40,
  ARM_CPU_IRQ_SERIAL = 0x80,
  ARM_CPU_IRQ_DMA0 = 0x100,
  ARM_CPU_IRQ_DMA1 = 0x200,
  ARM_CPU_IRQ_DMA2 = 0x400,
  ARM_CPU_IRQ_DMA3 = 0x800,
  ARM_CPU_IRQ_KEYPAD = 0x1000,
  ARM_CPU_IRQ_GBA_SLOT = 0x2000,
  ARM_CPU_IRQ_IPC_SYNC = 0x10000,
  ARM_CPU_IRQ_IPC_SEND_FIFO_EMPTY = 0x20000,
  ARM_CPU_IRQ_IPC_RECEIVE_FIFO_NOT_EMPTY = 0x40000,
  ARM_CPU_IRQ_GAMECARD_TRANSFER_COMPLETE = 0x80000,
  ARM_CPU_IRQ_GAMECARD_IREQ_MC = 0x100000,
  ARM_CPU_IRQ_GEOMETRY_FIFO = 0x200000,
  ARM_CPU_IRQ_SCREEN_UNFOLD = 0x400000,
  ARM_CPU_IRQ_SPI = 0x800000,
  ARM_CPU_IRQ_WIFI = 0x1000000
};

#define ARM_CPSR_T_BIT 0x20u
// The sticky saturation flag (ARMv5E; reserved, reading zero, on the ARM7).
#define ARM_CPSR_Q_BIT 0x08000000u
#define ARM_CPSR_F_BIT 0x40u
#define ARM_CPSR_I_BIT 0x80u
#define ARM_CPSR_MODE_MASK 0x1Fu

// I/O offsets of the interrupt registers in each CPU's array.
#define CPU_IO_IME 0x208
#define CPU_IO_IE 0x210
#define CPU_IO_IF 0x214

#define CPU_SAVESTATE_SIZE 269

struct timer_struct {
  cpu_struct *cpu;
  u64 reload_timestamp;
  u32 irq_mask;
  u32 reload_cycles;
  u16 reload_value;
  u16 control;
  u8 prescale;
  u8 number;
  u8 event_pending;
};

struct cpu_struct {
  timer_struct timers[4];
  u32 block_lookup_mini_hash[2048];
  u8 *io_region;
  translation_cache_struct *translation_cache;
  u32 banked_reg[ARM_CPU_MODE_COUNT][2];
  u32 banked_reg_fiq[8];
  u32 spsr[ARM_CPU_MODE_COUNT];
  u32 mode;
  u32 active_interrupts;
  u8 type;
  u8 state;
  debug_struct debug;
  u32 save_space[32];
  u32 block_memory_transfer[16];
  u32 native_flags;
  coprocessor_struct *coprocessor;
  system_struct *system;
  memory_struct *memory;
  geometry_struct *geometry;
  u8 **block_lookup_itcm_arm;
  u8 **block_lookup_itcm_thumb;
  u8 *irq_block_ptr;
  u8 *swi_block_ptr;
  u32 pc;
  u32 cpsr;
  u32 reg[16];
  s32 cycles_remaining;
  u8 *block_resume_ptr;
  cpu_next_action_callback_type next_action_callback;
  cpu_struct *alternate_cpu;
  u32 alert_flags;
  memory_interface_struct memory_interface;
};

extern const u32 cpu_modes_cpsr[ARM_CPU_MODE_COUNT];
extern u8 bit_count[256];

void initialize_cpu(cpu_struct *cpu, system_struct *system, u32 cpu_type,
                    cpu_struct *alternate_cpu);
void reset_cpu(cpu_struct *cpu);
u32 arm_get_cpu_mode_from_cpsr(cpu_struct *cpu);
u32 arm_get_cpu_mode_from_psr(u32 psr);
void execute_arm_set_cpu_mode(cpu_struct *cpu, u32 new_mode);
void execute_arm_set_cpu_mode_from_cpsr(cpu_struct *cpu);
void execute_arm_set_cpsr(cpu_struct *cpu, u32 value);
void execute_arm_spsr_restore(cpu_struct *cpu);
void execute_arm_raise_exception(cpu_struct *cpu, u32 exception_type);
void execute_arm_raise_interrupt(cpu_struct *cpu);
void execute_arm_trigger_interrupts(cpu_struct *cpu);
void execute_arm_halt_cpu_arm7(cpu_struct *cpu);

// IE & IF while IME is set, else 0.
void cpu_update_active_interrupts(cpu_struct *cpu);
// What ends the ARM7's sleep (HALTCNT 3), as far as IE enables it, IME 0
// or not: the sources that keep running while the console sleeps (the
// real-time clock, keypad, the GBA slot, the card's IREQ_MC) and opening
// the lid.
#define CPU_SLEEP_WAKE_SOURCES                                                    \
  (ARM_CPU_IRQ_SERIAL | ARM_CPU_IRQ_KEYPAD | ARM_CPU_IRQ_GBA_SLOT |               \
   ARM_CPU_IRQ_GAMECARD_IREQ_MC | ARM_CPU_IRQ_SCREEN_UNFOLD)

// A halted ARM7 whose (IE AND IF) is non-zero, or a sleeping one whose
// (IE AND IF) holds a wake-up source, IME 0 or not.
bool cpu_halt_ends_without_ime(cpu_struct *cpu);
// The ARM7 wakes from sleep: the ARM9 runs again, and the requests raised
// during the sleep count.
void cpu_leave_sleep(cpu_struct *cpu);
// The general rule: IF gets the bits; active_interrupts follows unless the
// CPU is asleep or stalled by the geometry engine.
void cpu_raise_interrupt(cpu_struct *cpu, u32 irq_bits);
// Keypad and lid requests: active_interrupts follows unless the CPU is
// stalled by the geometry engine (a sleeping CPU must see them to wake).
void cpu_raise_interrupt_unless_stalled(cpu_struct *cpu, u32 irq_bits);

void cpu_store_savestate(cpu_struct *cpu, mem_file_struct *savestate_file);
void cpu_load_savestate(cpu_struct *cpu, mem_file_struct *savestate_file);

#pragma GCC visibility pop
#endif
