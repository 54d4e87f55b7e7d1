// The cycle event scheduler and the display timing that lives in its line
// callbacks. The list links the 16 fixed slots of event_storage; each entry
// holds its delay relative to the entry before it, so the head's delay is the
// length of the next CPU time slice.
#include "event.h"

#include "system.h"
#include "audio.h"
#include "backup.h"
#include "cheat.h"
#include "dma.h"
#include "interim_services.h"
#include "mem_file.h"
#include "video_3d.h"

#define DISPSTAT_OFFSET 0x004
#define VCOUNT_OFFSET 0x006
#define IME_OFFSET 0x208
#define IE_OFFSET 0x210
#define IF_OFFSET 0x214

#define DISPSTAT_VBLANK 0x01
#define DISPSTAT_HBLANK 0x02
#define DISPSTAT_VCOUNT_MATCH 0x04
#define DISPSTAT_VBLANK_IRQ 0x08
#define DISPSTAT_HBLANK_IRQ 0x10
#define DISPSTAT_VCOUNT_IRQ 0x20

#define SCANLINE_VBLANK_START 192
#define SCANLINE_FRAME_SYNC 215
#define SCANLINE_VBLANK_CLEAR 262

// The save-state section holds room for every slot but the clock's.
#define EVENT_SAVESTATE_SLOTS 16
// States older than version 4 had no DMA completion slots.
#define EVENT_SAVESTATE_SLOTS_V3 11

static u16 *io16(u8 *io_registers, u32 offset) {
  return reinterpret_cast<u16 *>(io_registers + offset);
}


void initialize_event(event_list_struct *event_list, u32 event_type,
                      event_callback_type callback, void *data) {
  event_struct *event = &event_list->event_storage[event_type];
  event->callback = callback;
  event->data = data;
  event->type = event_type;
}

void initialize_event_list(event_list_struct *event_list, system_struct *system) {
  initialize_event(event_list, EVENT_TYPE_HBLANK_START, event_hblank_start_function, system);
  initialize_event(event_list, EVENT_TYPE_SCANLINE_START, event_scanline_start_function, system);
  initialize_event(event_list, EVENT_TYPE_FORCE_TASK_SWITCH, event_force_task_switch_function,
                   nullptr);
  initialize_event(event_list, EVENT_TYPE_GAMECARD_IRQ, event_gamecard_irq_function,
                   &system->gamecard);
  initialize_event(event_list, EVENT_TYPE_RTC_INTERRUPT, rtc_interrupt_event_function,
                   &system->rtc);
  reset_event_list(event_list);
}

void reset_event_list(event_list_struct *event_list) {
  event_list->base = nullptr;
  for (event_struct &event : event_list->event_storage) {
    event.next = nullptr;
    event.previous = nullptr;
  }
}

// A slot is linked when it is the head or has an entry before it; unlinking
// clears its links, so an idle slot never looks pending.
static bool event_is_pending(event_list_struct *event_list, event_struct *event) {
  return event_list->base == event || event->previous != nullptr;
}

void schedule_event(event_list_struct *event_list, u32 cycles_forward, u32 event_type) {
  event_struct *event = &event_list->event_storage[event_type];
  // Linking a pending slot a second time would loop the list.
  if (event_is_pending(event_list, event)) remove_event(event_list, event_type);

  event_struct *previous = nullptr;
  event_struct *current = event_list->base;

  // A new event goes before events due at the same cycle.
  while (current != nullptr && current->cycles_forward < cycles_forward) {
    cycles_forward -= current->cycles_forward;
    previous = current;
    current = current->next;
  }

  event->cycles_forward = cycles_forward;
  event->previous = previous;
  event->next = current;
  if (previous != nullptr)
    previous->next = event;
  else
    event_list->base = event;
  if (current != nullptr) {
    current->previous = event;
    current->cycles_forward -= cycles_forward;
  }
}

void remove_event(event_list_struct *event_list, u32 event_type) {
  event_struct *event = &event_list->event_storage[event_type];
  if (!event_is_pending(event_list, event)) return;
  event_struct *next = event->next;
  event_struct *previous = event->previous;

  if (previous != nullptr)
    previous->next = next;
  else
    event_list->base = next;
  if (next != nullptr) {
    next->previous = previous;
    next->cycles_forward += event->cycles_forward;
  }
  event->next = nullptr;
  event->previous = nullptr;
}

void execute_events(system_struct *system) {
  event_list_struct *event_list = &system->event_list;
  u32 slice = system->cycles_to_next_event;
  event_struct *event = event_list->base;

  system->global_cycles += slice;
  if (event == nullptr) return;

  // The recompiler ended the slice before the head fell due.
  if (slice < event->cycles_forward) {
    event->cycles_forward -= slice;
    return;
  }

  // While both CPUs run, nearly every slice ends at the forced task switch,
  // which re-arms itself at the next multiple of 128. When the entry after
  // it is due no sooner than that, rescheduling puts it back at the head:
  // only the two delays change, as unlinking and scheduling would leave them.
  if (event == &event_list->event_storage[EVENT_TYPE_FORCE_TASK_SWITCH]) {
    event_struct *next = event->next;
    u32 cycles = EVENT_FORCE_TASK_SWITCH_CYCLES -
                 (u32)(system->global_cycles & (EVENT_FORCE_TASK_SWITCH_CYCLES - 1));
    if (next != nullptr && next->cycles_forward >= cycles) {
      event->cycles_forward = cycles;
      next->cycles_forward -= cycles;
      return;
    }
  }

  // The head is unlinked completely before its callback runs, so that the
  // callback may schedule or remove any slot, its own included.
  do {
    event_list->base = event->next;
    if (event->next != nullptr) event->next->previous = nullptr;
    event->next = nullptr;
    event->callback(system, event->data);
    event = event_list->base;
  } while (event != nullptr && event->cycles_forward == 0);
}

void trigger_event_dma(dma_struct *dma, u32 start_type) {
  for (u32 i = 0; i < 4; i++) {
    dma_channel_struct *channel = &dma->channels[i];
    if ((channel->control & 0x80000000) && channel->start_type == start_type)
      dma_transfer(dma, i);
  }
}

static void event_set_hblank(cpu_struct *cpu) {
  u16 *dispstat = io16((cpu)->io_region, DISPSTAT_OFFSET);
  *dispstat |= DISPSTAT_HBLANK;
  if (*dispstat & DISPSTAT_HBLANK_IRQ) cpu_raise_interrupt(cpu, ARM_CPU_IRQ_HBLANK);
}

// HBlank DMAs that write 2D VRAM need the lines up to this one drawn first.
static void event_hblank_dma(system_struct *system) {
  dma_struct *dma = &system->memory.dma_arm9;
  for (u32 i = 0; i < 4; i++) {
    dma_channel_struct *channel = &dma->channels[i];
    if (!(channel->control & 0x80000000) || channel->start_type != DMA_START_TYPE_ARM9_HBLANK)
      continue;
    if (channel->dest_address - 0x06000000 < 0x800000)
      video_render_scanlines(&system->video, system->scanline_number);
    dma_transfer(dma, i);
  }
}

// The slot serves both CPUs' hblank starts, the ARM9's first: its hblank
// flag, cleared at every line start, tells which one is due.
void event_hblank_start_function(system_struct *system, void *data) {
  if (*io16(system->cpu_arm9.io_region, DISPSTAT_OFFSET) & DISPSTAT_HBLANK) {
    event_set_hblank(&system->cpu_arm7);
    schedule_event(&system->event_list, EVENT_HBLANK_LENGTH_CYCLES, EVENT_TYPE_SCANLINE_START);
    return;
  }
  event_set_hblank(&system->cpu_arm9);

  if (system->scanline_number < SCANLINE_VBLANK_START) {
    if ((system->video.video_2d_engine[0].display_control & (1 << 17)) ||
        system->force_undeferred_2d)
      video_render_scanlines(&system->video, system->scanline_number);
    event_hblank_dma(system);
    if (system->vcount_edge_hack && system->scanline_number == 191) {
      *io16((&system->cpu_arm9)->io_region, VCOUNT_OFFSET) = 192;
      *io16((&system->cpu_arm7)->io_region, VCOUNT_OFFSET) = 192;
    }
  }
  schedule_event(&system->event_list, EVENT_HBLANK_ARM7_DELAY_CYCLES, EVENT_TYPE_HBLANK_START);
}

static void event_set_vblank(cpu_struct *cpu) {
  u16 *dispstat = io16((cpu)->io_region, DISPSTAT_OFFSET);
  *dispstat |= DISPSTAT_VBLANK;
  if (*dispstat & DISPSTAT_VBLANK_IRQ) cpu_raise_interrupt(cpu, ARM_CPU_IRQ_VBLANK);
}

static void event_vblank_audio(system_struct *system) {
  config_struct *config = &system->config;
  audio_struct *audio = &system->spu.audio;

  update_spu(system);
  if (system->microphone_status == 1) {
    initialize_audio_capture(audio);
    system->microphone_status = 2;
  }
  u32 non_blocking = (config->fast_forward || config->frame_interval) ? 1 : 0;
  audio_synchronous_update(audio, non_blocking, system->microphone_status != 0);
}

// Everything the machine does once a frame, at the start of vertical blank.
static void event_vblank_start(system_struct *system) {
  gamecard_struct *gamecard = &system->gamecard;
  memory_struct *memory = &system->memory;

  event_set_vblank(&system->cpu_arm9);
  event_set_vblank(&system->cpu_arm7);
  update_frame(&system->video);
  update_input(&system->input);
  benchmark_step(&system->benchmark);
  backup_auto_save_step(&gamecard->backup);
  gba_backup_auto_save_step(&gamecard->gba_gamepak);

  // Cheats run once a frame, whatever the CPUs are doing: a game spends most
  // of its frames with the ARM7 halted in the BIOS's IntrWait, interrupts
  // masked, and the cheats must not wait for a moment that never comes.
  if (system->config.enable_cheats)
    process_cheats(system, &gamecard->cheat_directory, (u32)system->frame_number);

  system->spu.capture_cycles = system->global_cycles;
  if (!(system->benchmark.disable & BENCHMARK_PHASE_NO_AUDIO))
    event_vblank_audio(system);

  trigger_event_dma(&memory->dma_arm9, DMA_START_TYPE_ARM9_VBLANK);
  trigger_event_dma(&memory->dma_arm7, DMA_START_TYPE_ARM7_VBLANK);
  system->frame_number++;
}

// The end of line 214: real-time pacing, then the 3D image of the page that
// was completed at this vertical blank.
static void event_frame_sync(system_struct *system) {
  system_frame_sync(system);
  u32 skip = system->skip_current_frame;
  if (system->benchmark.disable & BENCHMARK_PHASE_NO_VIDEO_3D) skip = 1;
  if (system->config.threaded_3d)
    video_3d_start_rendering(&system->video, skip);
  else
    update_frame_3d(&system->video, skip);
}

static void event_vcount_match(cpu_struct *cpu, u32 line) {
  u16 *dispstat = io16((cpu)->io_region, DISPSTAT_OFFSET);
  u32 match_line = (*dispstat >> 8) | ((*dispstat & 0x80) << 1);
  if (line == match_line) {
    *dispstat |= DISPSTAT_VCOUNT_MATCH;
    if (*dispstat & DISPSTAT_VCOUNT_IRQ) cpu_raise_interrupt(cpu, ARM_CPU_IRQ_VCOUNT);
  } else {
    *dispstat &= ~DISPSTAT_VCOUNT_MATCH;
  }
}

static void event_line_registers(system_struct *system, u32 line) {
  u8 *io_arm9 = (&system->cpu_arm9)->io_region;
  u8 *io_arm7 = (&system->cpu_arm7)->io_region;

  event_vcount_match(&system->cpu_arm9, line);
  event_vcount_match(&system->cpu_arm7, line);
  *io16(io_arm9, VCOUNT_OFFSET) = line;
  *io16(io_arm7, VCOUNT_OFFSET) = line;
  *io16(io_arm9, DISPSTAT_OFFSET) &= ~DISPSTAT_HBLANK;
  *io16(io_arm7, DISPSTAT_OFFSET) &= ~DISPSTAT_HBLANK;
}

void event_scanline_start_function(system_struct *system, void *data) {
  u32 line = system->scanline_number + 1;

  if (line == SCANLINE_VBLANK_CLEAR) {
    *io16((&system->cpu_arm9)->io_region, DISPSTAT_OFFSET) &= ~DISPSTAT_VBLANK;
    *io16((&system->cpu_arm7)->io_region, DISPSTAT_OFFSET) &= ~DISPSTAT_VBLANK;
  }
  if (line == EVENT_SCANLINES_PER_FRAME) {
    trigger_event_dma(&system->memory.dma_arm9,
                    DMA_START_TYPE_ARM9_DISPLAY_START);
    start_frame(&system->video);
    line = 0;
  }
  if (line == SCANLINE_VBLANK_START) event_vblank_start(system);
  if (line == SCANLINE_FRAME_SYNC) event_frame_sync(system);

  event_line_registers(system, line);
  system->scanline_number = line;
  schedule_event(&system->event_list, EVENT_HBLANK_START_CYCLES, EVENT_TYPE_HBLANK_START);
}

#define VCOUNT_SYNC_FIRST 202
#define VCOUNT_SYNC_LAST 212

static bool event_vcount_sync_line(u32 line) {
  return line >= VCOUNT_SYNC_FIRST && line <= VCOUNT_SYNC_LAST;
}

// The new line counts from now on: the next line start goes on from it.
// Its VCOUNT match is taken as at a line start.
void event_store_vcount(system_struct *system, u32 value) {
  u32 line = value & 0x1FF;
  if (!event_vcount_sync_line(line) || !event_vcount_sync_line(system->scanline_number)) return;
  system->scanline_number = line;
  cpu_struct *cpus[2] = {&system->cpu_arm9, &system->cpu_arm7};
  for (cpu_struct *cpu : cpus) {
    *io16(cpu->io_region, VCOUNT_OFFSET) = (u16)line;
    event_vcount_match(cpu, line);
    if (cpu->active_interrupts) cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
  }
}

void event_force_task_switch_function(system_struct *system, void *data) {
  u32 cycles = EVENT_FORCE_TASK_SWITCH_CYCLES -
               (u32)(system->global_cycles & (EVENT_FORCE_TASK_SWITCH_CYCLES - 1));
  schedule_event(&system->event_list, cycles, EVENT_TYPE_FORCE_TASK_SWITCH);
}

void event_force_task_switch_function_reg_parm(system_struct *system) {
  event_force_task_switch_function(system, nullptr);
}

void event_gamecard_irq_function(system_struct *system, void *data) {
  gamecard_struct *gamecard = static_cast<gamecard_struct *>(data);
  gamecard->irq_scheduled = 0;
  // The interrupt goes to the CPU that owns the card.
  cpu_struct *cpu = gamecard_owned_by_arm7(gamecard->io_region) ? &system->cpu_arm7
                                                                : &system->cpu_arm9;
  cpu_raise_interrupt(cpu, ARM_CPU_IRQ_GAMECARD_TRANSFER_COMPLETE);
}

void event_dma_complete_function(system_struct *system, void *data) {
  dma_channel_struct *channel = static_cast<dma_channel_struct *>(data);
  if (!(channel->control & (1 << 25))) {
    channel->control &= ~0x80000000;
    channel->io_region[2] &= ~0x80000000;
  }
  if (channel->control & (1 << 30))
    cpu_raise_interrupt(channel->cpu, ARM_CPU_IRQ_DMA0 << channel->channel_number);
  channel->event_scheduled = 0;
}

static const char *event_timer_names[8] = {
    "timer ARM7 0 overflow", "timer ARM7 1 overflow", "timer ARM7 2 overflow",
    "timer ARM7 3 overflow", "timer ARM9 0 overflow", "timer ARM9 1 overflow",
    "timer ARM9 2 overflow", "timer ARM9 3 overflow"};
static const char *event_dma_names[4] = {"dma 0", "dma 1", "dma 2", "dma 3"};

static const char *event_name(system_struct *system, event_struct *event) {
  if (event->callback == event_hblank_start_function) return "hblank_start";
  if (event->callback == event_scanline_start_function) return "scanline_start";
  if (event->callback == event_force_task_switch_function) return "force task switch";
  if (event->callback == event_gamecard_irq_function) return "gamecard IRQ";
  if (event->callback == rtc_interrupt_event_function) return "rtc interrupt";
  if (event->callback == event_dma_complete_function) {
    dma_struct *dma = &system->memory.dma_arm9;
    for (u32 i = 0; i < 4; i++)
      if (event->data == &dma->channels[i]) return event_dma_names[i];
    return "dma";
  }
  // Timer records belong to the CPUs; each timer owns its own slot.
  if (event->type >= EVENT_TYPE_TIMER_ARM7_0 && event->type <= EVENT_TYPE_TIMER_ARM9_3 &&
      event->data != nullptr)
    return event_timer_names[event->type - EVENT_TYPE_TIMER_ARM7_0];
  return "timer (unknown)";
}

void print_event(system_struct *system, event_struct *event) {
  printf("  event %s in %d cycles", event_name(system, event), (int)event->cycles_forward);
}

void print_scheduler_state(system_struct *system) {
  u64 due = system->global_cycles;
  printf("scheduler state (%llx cycles in):\n", (unsigned long long)system->global_cycles);
  for (event_struct *event = system->event_list.base; event != nullptr; event = event->next) {
    due += event->cycles_forward;
    print_event(system, event);
    printf("  (%llx)\n", (unsigned long long)due);
    if (event->next == event) {
      printf("Found loop, terminating.\n");
      fflush(stdout);
      exit(-1);
    }
  }
}

void event_list_store_savestate(event_list_struct *event_list, mem_file_struct *savestate_file) {
  u8 count = 0;
  u8 types[EVENT_SAVESTATE_SLOTS] = {};
  u32 delays[EVENT_SAVESTATE_SLOTS] = {};
  // Slots the section has no room for are worked out again after a load;
  // their delays go to the entry after them.
  u32 skipped = 0;

  for (event_struct *event = event_list->base; event != nullptr && count < EVENT_SAVESTATE_SLOTS;
       event = event->next) {
    if (event->type >= EVENT_SAVESTATE_SLOTS) {
      skipped += event->cycles_forward;
      continue;
    }
    types[count] = event->type;
    delays[count] = event->cycles_forward + skipped;
    skipped = 0;
    count++;
  }
  mem_file_write(savestate_file, &count, sizeof(count));
  mem_file_write(savestate_file, types, sizeof(types));
  mem_file_write(savestate_file, delays, sizeof(delays));
}

// A corrupt state could name a slot twice or one that does not exist; linking
// it would loop the list or reach past the storage, so such a state leaves
// the list empty.
static s32 event_savestate_check(const u8 *types, u32 count) {
  u32 seen = 0;
  for (u32 i = 0; i < count; i++) {
    if (types[i] >= EVENT_SAVESTATE_SLOTS || (seen & (1 << types[i]))) {
      printf("ERROR: Invalid event list in save state (slot %d).\n", types[i]);
      return -1;
    }
    seen |= 1 << types[i];
  }
  return 0;
}

u32 event_list_savestate_size(u32 version) {
  u32 slots = (version < 4) ? EVENT_SAVESTATE_SLOTS_V3 : EVENT_SAVESTATE_SLOTS;
  return 1 + slots * (1 + sizeof(u32));
}

s32 event_list_load_savestate(event_list_struct *event_list, mem_file_struct *savestate_file,
                              u32 version) {
  u32 slots = (version < 4) ? EVENT_SAVESTATE_SLOTS_V3 : EVENT_SAVESTATE_SLOTS;
  u8 count;
  u8 types[EVENT_SAVESTATE_SLOTS] = {};
  u32 delays[EVENT_SAVESTATE_SLOTS] = {};

  mem_file_read(savestate_file, &count, sizeof(count));
  mem_file_read(savestate_file, types, slots);
  mem_file_read(savestate_file, delays, slots * sizeof(u32));
  if (count > slots) count = slots;

  // Slots not named by the state must not keep links from before the load.
  reset_event_list(event_list);
  if (event_savestate_check(types, count) != 0) return -1;

  event_struct *previous = nullptr;
  for (u32 i = 0; i < count; i++) {
    event_struct *event = &event_list->event_storage[types[i]];
    event->cycles_forward = delays[i];
    event->previous = previous;
    event->next = nullptr;
    if (previous != nullptr)
      previous->next = event;
    else
      event_list->base = event;
    previous = event;
  }
  return 0;
}
