/* The guest test-program kit: hardware registers, BIOS calls and result
 * reporting for our ARM9 and ARM7 programs. Compile with KELVASH_ARM9 or
 * KELVASH_ARM7 defined. */
#ifndef KELVASH_GUEST_H
#define KELVASH_GUEST_H

#include <stdint.h>
#include "kelvash_guest_result.h"

#if defined(KELVASH_ARM9) == defined(KELVASH_ARM7)
#error "compile with exactly one of KELVASH_ARM9 and KELVASH_ARM7"
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t s32;

#define REG8(address) (*(volatile u8 *)(address))
#define REG16(address) (*(volatile u16 *)(address))
#define REG32(address) (*(volatile u32 *)(address))

#define REG_DISPCNT REG32(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_VCOUNT REG16(0x04000006)
#define REG_KEYINPUT REG16(0x04000130)
/* Game card and slot ownership. */
#define REG_AUXSPICNT REG16(0x040001A0)
#define REG_ROMCTRL REG32(0x040001A4)
#define REG_CARD_COMMAND0 REG32(0x040001A8)
#define REG_CARD_COMMAND1 REG32(0x040001AC)
#define REG_CARD_DATA REG32(0x04100010)
#define REG_EXMEMCNT REG16(0x04000204)

#define REG_DMA3SAD REG32(0x040000D4)
#define REG_DMA3DAD REG32(0x040000D8)
#define REG_DMA3CNT REG32(0x040000DC)
#define REG_TM0CNT_L REG16(0x04000100)
#define REG_TM0CNT_H REG16(0x04000102)
#define REG_IPCSYNC REG16(0x04000180)
#define REG_IPCFIFOCNT REG16(0x04000184)
#define REG_IPCFIFOSEND REG32(0x04000188)
#define REG_IPCFIFORECV REG32(0x04100000)
#define REG_IME REG32(0x04000208)
#define REG_IE REG32(0x04000210)
#define REG_IF REG32(0x04000214)
#define REG_POSTFLG REG8(0x04000300)
#define REG_SOUNDBIAS REG16(0x04000504)

#define DISPSTAT_VBLANK_IRQ (1 << 3)
#define DISPSTAT_IN_VBLANK (1 << 0)
#define DISPSTAT_IN_HBLANK (1 << 1)
#define IRQ_VBLANK (1 << 0)
#define IRQ_TIMER0 (1 << 3)

/* Timer control: running, interrupt on overflow; prescaler F/1 (the 33 MHz
 * bus clock, half the ARM9's). */
#define TIMER_ENABLE (1 << 7)
#define TIMER_IRQ (1 << 6)
#define TIMER_PRESCALER_1 0

/* DMA control word: enable, 32-bit units, start at once (both CPUs). */
#define DMA_ENABLE (1u << 31)
#define DMA_32BIT (1u << 26)

#define IPCFIFOCNT_SEND_FULL (1 << 1)
#define IPCFIFOCNT_SEND_CLEAR (1 << 3)
#define IPCFIFOCNT_RECV_EMPTY (1 << 8)
#define IPCFIFOCNT_ERROR (1 << 14)
#define IPCFIFOCNT_ENABLE (1 << 15)

#ifdef KELVASH_ARM9
#define KELVASH_DTCM_BASE 0x027E0000u
#define KELVASH_IRQ_HANDLER REG32(KELVASH_DTCM_BASE + 0x3FFC)
#define KELVASH_IRQ_FLAGS REG32(KELVASH_DTCM_BASE + 0x3FF8)
#define KELVASH_RESULT ((volatile kelvash_result_struct *)KELVASH_RESULT_ARM9_ADDRESS)
#else
#define KELVASH_IRQ_HANDLER REG32(0x0380FFFC)
#define KELVASH_IRQ_FLAGS REG32(0x0380FFF8)
#define KELVASH_RESULT ((volatile kelvash_result_struct *)KELVASH_RESULT_ARM7_ADDRESS)
#endif

/* Result reporting (kit/result.c). */
void result_begin(u32 program_id);
/* Counts one check; records a failure when ok is 0. Returns ok. */
int result_check(int ok);
void result_value(u32 value);
void result_progress(u32 progress);
/* PASS when no check failed, else FAIL. */
void result_end(void);

/* Interrupts (kit/start_*.S): CPSR I bit off / on. */
void irq_enable_cpsr(void);
void irq_disable_cpsr(void);

/* kit/vblank.c: irq_start installs the handler the BIOS calls (in ARM
 * state), enables the given interrupts (with the VBlank request in DISPSTAT
 * when asked) and unmasks them; vblank_irq_start counts VBlank interrupts in
 * vblank_count from here on. */
void irq_start(void (*handler)(void), u32 enabled);
extern volatile u32 vblank_count;
void vblank_irq_start(void);

/* BIOS calls (kit/bios_calls.S); outputs the C ABI cannot return come back
 * through pointers. */
typedef struct bios_div_result_struct {
  s32 quotient, remainder;
  u32 magnitude;
} bios_div_result_struct;

typedef struct bios_callbacks_struct {
  s32 (*open)(const u8 *source, void *dest, u32 parameter);
  s32 (*close)(const u8 *source);
  u8 (*get8)(const u8 *source);
  u16 (*get16)(const u8 *source);
  u32 (*get32)(const u8 *source);
} bios_callbacks_struct;

typedef struct bios_unpack_struct {
  u16 source_length;
  u8 source_width;
  u8 dest_width;
  u32 offset;  /* bit 31: add the offset to zero units too */
} bios_unpack_struct;

void bios_soft_reset(void);
void bios_wait_by_loop(s32 count);
void bios_intr_wait(u32 discard_old, u32 flags);
void bios_vblank_intr_wait(void);
void bios_halt(void);
void bios_div(s32 numerator, s32 denominator, bios_div_result_struct *result);
void bios_cpu_set(const void *source, void *dest, u32 control);
void bios_cpu_fast_set(const void *source, void *dest, u32 control);
u32 bios_sqrt(u32 value);
/* Returns the CRC; *last_halfword gets r3. */
u16 bios_get_crc16(u32 crc, const void *data, u32 length, u32 *last_halfword);
u32 bios_is_debugger(void);
void bios_bit_unpack(const void *source, void *dest, const bios_unpack_struct *info);
void bios_lz77_wram(const void *source, void *dest);
s32 bios_lz77_callback_vram(const void *source, void *dest, u32 parameter,
                            const bios_callbacks_struct *callbacks);
s32 bios_huffman_callback(const void *source, void *dest, void *tree_buffer,
                          const bios_callbacks_struct *callbacks);
void bios_rle_wram(const void *source, void *dest);
s32 bios_rle_callback_vram(const void *source, void *dest, u32 parameter,
                           const bios_callbacks_struct *callbacks);
#ifdef KELVASH_ARM9
void bios_diff8_unfilter(const void *source, void *dest);
void bios_diff16_unfilter(const void *source, void *dest);
void bios_custom_post(u32 value);
#else
void bios_sleep(void);
void bios_sound_bias(u32 level, u32 delay);
u32 bios_get_sine_table(u32 index);
u32 bios_get_pitch_table(u32 index);
u32 bios_get_volume_table(u32 index);
void bios_custom_halt(u32 haltcnt);
#endif

#endif
