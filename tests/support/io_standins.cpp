// Test stand-ins for the CPU, event list, bus, video, card and peripheral
// calls that the I/O side makes, until those units are merged in. Each call
// is logged so that tests can check which side effects a register had.
#include <cstdarg>
#include <string>

#include "gamecard.h"
#include "io_access.h"
#include "io_machine.h"
#include "rtc.h"
#include "spi_peripherals.h"
#include "system.h"
#include "video.h"

static void log_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void log_call(const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Cuts a line to 255 characters plus the terminator, so longer calls are logged shortened.
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  io_machine_log.push_back(line);
}

// CPU.
void cpu_raise_interrupt(cpu_struct *cpu, u32 irq_bits) {
  // The request bits are latched at 0x214 first, so a CPU that is asleep or stalled keeps the
  // request although its active set is left unchanged. Otherwise the active set is enable (0x210)
  // AND request (0x214), or 0 while bit 0 of 0x208 is clear: enable 0x8 with requests 0x108 gives
  // 0x8.
  u8 *io = cpu->io_region;
  io_write32(io, 0x214, io_read32(io, 0x214) | irq_bits);
  if (cpu->state & (ARM_CPU_STATE_SLEEP | ARM_CPU_STATE_GEOMETRY_STALL))
    return;
  cpu->active_interrupts = (io_read32(io, 0x208) & 1) ? io_read32(io, 0x210) & io_read32(io, 0x214) : 0;
}

void execute_arm_halt_cpu_arm7(cpu_struct *cpu) {
  // A plain assignment: any other state bits the CPU had are dropped.
  cpu->state = ARM_CPU_STATE_HALTED;
  log_call("halt_arm7");
}

// Event list: relative delays, a new event before others due at the same time.
void initialize_event(event_list_struct *event_list, u32 event_type, event_callback_type callback,
                      void *data) {
  // Each type owns one storage node, so a type can be pending only once at a time. The links and
  // the delay are left as they were.
  event_struct *event = &event_list->event_storage[event_type];
  event->callback = callback;
  event->data = data;
  event->type = (u8)event_type;
}

void schedule_event(event_list_struct *event_list, u32 cycles_forward, u32 event_type) {
  event_struct *event = &event_list->event_storage[event_type];
  event_struct *previous = nullptr;
  event_struct *current = event_list->base;

  // Each node holds its delay after the node before it, so the walk subtracts the delays it
  // passes. With delays 100 and 50 pending (due at 100 and 150), scheduling 120 leaves 20 after
  // the first node. The strict comparison stops at an equal delay, which puts the new event ahead
  // of one due at the same time.
  while (current != nullptr && current->cycles_forward < cycles_forward) {
    cycles_forward -= current->cycles_forward;
    previous = current;
    current = current->next;
  }
  event->cycles_forward = cycles_forward;
  event->previous = previous;
  event->next = current;
  if (current != nullptr) {
    // The follower now counts from the new event: in that example its 50 becomes 30, so it is
    // still due at 150.
    current->cycles_forward -= cycles_forward;
    current->previous = event;
  }
  if (previous != nullptr)
    previous->next = event;
  else
    event_list->base = event;
}

// The event must be in the list, because a node without a predecessor is taken for the head.
void remove_event(event_list_struct *event_list, u32 event_type) {
  event_struct *event = &event_list->event_storage[event_type];
  if (event->next != nullptr) {
    // The follower takes over the removed delay and keeps its due time: removing the middle of
    // 100, 20, 30 leaves 100, 50.
    event->next->cycles_forward += event->cycles_forward;
    event->next->previous = event->previous;
  }
  if (event->previous != nullptr)
    event->previous->next = event->next;
  else
    event_list->base = event->next;
  event->next = nullptr;
  event->previous = nullptr;
}

void event_dma_complete_function(system_struct *system, void *data) {
  dma_channel_struct *channel = (dma_channel_struct *)data;
  // A one-shot channel drops its enable bit both in the cached control word and in the guest's
  // register, so the two agree. A repeating channel stays enabled.
  if (!(channel->control & DMA_CONTROL_REPEAT)) {
    channel->control &= ~DMA_CONTROL_ENABLE;
    u8 *reg = (u8 *)channel->io_region + 8;
    io_write32(reg, 0, io_read32(reg, 0) & ~DMA_CONTROL_ENABLE);
  }
  if (channel->control & DMA_CONTROL_IRQ)
    cpu_raise_interrupt(channel->cpu, 0x100u << channel->channel_number);
  channel->event_scheduled = 0;
  log_call("dma_complete_event %u at %llu", channel->channel_number,
           (unsigned long long)system->global_cycles);
}

// Bus.
u32 memory_check_code_region(u32 *coarse, u32 *fine, u32 address, u32 length) {
  // Tests whether two half-open ranges overlap; the bitmaps passed in are not consulted. With code
  // at 0x1000 to 0x1010, four bytes at 0xFFC end just short of it and give 0, while four at 0xFFE
  // give 1.
  return address < io_machine_code_end && address + length > io_machine_code_start;
}

void remap_wram(memory_struct *memory) { log_call("remap_wram"); }

u32 memory_region_block_memory_load(memory_region_struct *memory_regions, memory_struct *memory,
                                    u32 address, const u8 *source, u32 length) {
  // The mask folds main-RAM mirrors onto one 4 MB offset, so 0x02400010 lands at 0x10. Only the
  // start is folded, not the length.
  memcpy(memory->main_ram + (address & 0x3FFFFF), source, length);
  return address < io_machine_code_end && address + length > io_machine_code_start;
}

// 2D engines and VRAM.
void video_2d_queue_event(video_2d_struct *video_2d, u32 address, u32 value, u32 byte_width,
                          u32 scanline_number) {
  // The engine number comes from the pointer's position in the engine array, so `video_2d` must
  // point into that array.
  log_call("video_2d_queue_event %u 0x%x 0x%x %u line %u",
           (unsigned)(video_2d - nds_system.memory.video->video_2d_engine), address, value,
           byte_width, scanline_number);
}

void video_2d_process_event(video_2d_struct *video_2d, video_2d_event_struct *event) {
  log_call("video_2d_process_event %u 0x%x 0x%x %u",
           (unsigned)(video_2d - nds_system.memory.video->video_2d_engine), event->address,
           event->value, event->byte_width);
}

void video_render_scanlines(video_struct *video, u32 scanline_number) {
  log_call("video_render_scanlines %u", scanline_number);
}

void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region, u32 vram_map_setting) {
  log_call("remap_vram %u 0x%x", vram_region, vram_map_setting);
}

// Game card, save chips, slot 2.
static u32 card_word = 0x11223344;

void gamecard_command(gamecard_struct *gamecard, u32 value) { log_call("gamecard_command 0x%x", value); }

u32 gamecard_read(gamecard_struct *gamecard) {
  if (gamecard->receive_length == 0)
    return 0;
  // The length counts words while the address counts bytes, hence 1 against 4.
  gamecard->receive_length--;
  gamecard->receive_address += 4;
  // Only the read that empties the transfer gets here with length 0. The interrupt is logged, not
  // raised.
  if (gamecard->receive_length == 0 && (io_read16(gamecard->io_region, 0x1A0) & 0x4000))
    log_call("gamecard_read raised irq");
  // Successive words differ by one, which shows a lost or repeated read. The counter runs on from
  // one transfer to the next.
  return card_word++;
}

void gamecard_write(gamecard_struct *gamecard, u32 value) { log_call("gamecard_write 0x%x", value); }

u32 backup_transfer(backup_struct *backup, u32 value) {
  log_call("backup_transfer 0x%x", value);
  // The reply is the sent value with its low byte inverted, 0x0F giving 0xF0, so it cannot be
  // mistaken for an echo.
  return value ^ 0xFF;
}

void backup_deselect(backup_struct *backup) { log_call("backup_deselect"); }

u8 gba_backup_load(gba_gamepak_struct *gba, u32 address) {
  log_call("gba_backup_load 0x%x", address);
  return 0x5A;
}

void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value) {
  log_call("gba_backup_store 0x%x 0x%x", address, value);
}

// Clock and SPI bus.
u32 rtc_write(rtc_struct *rtc, u32 value) {
  log_call("rtc_write 0x%x", value);
  // Bit 0 is forced on, so 0x60 comes back as 0x61 and a test can tell the returned value from the
  // written one.
  return value | 1;
}

void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  log_call("spi_control_write 0x%x", value);
}

u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  log_call("spi_data_write 0x%x", value);
  return 0xA5;
}
