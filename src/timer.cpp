// Hardware timers: reload, prescaler, count-up chaining and overflow events.
#include "timer.h"

#include "cpu.h"
#include "event.h"
#include "interrupt.h"
#include "io_access.h"
#include "spu.h"
#include "system.h"

#define TIMER_CONTROL_COUNT_UP 0x04
#define TIMER_CONTROL_IRQ 0x40
#define TIMER_CONTROL_ENABLE 0x80

static u32 timer_io_offset(timer_struct *timer) {
  return IO_TIMER_BASE + timer->number * 4;
}

u32 timer_event_type(timer_struct *timer) {
  u32 first =
      (timer->cpu->type == ARM_CPU_TYPE_v5) ? EVENT_TYPE_TIMER_ARM9_0 : EVENT_TYPE_TIMER_ARM7_0;
  return first + timer->number;
}

// The array's TMxCNT_L holds what the count runs from: for a running timer
// the reload value in effect since its last start or overflow, for a
// count-up timer the count itself, for a stopped timer the count it stopped
// at (0 before its first start). A reload value written meanwhile waits in
// reload_value: the counter takes it only when the timer starts (enable
// going from 0 to 1) or overflows. Timer 0 has no neighbour to count and
// always counts time.
static u32 timer_counts_up(timer_struct *timer) {
  return timer->number > 0 && (timer->control & TIMER_CONTROL_COUNT_UP);
}

u16 memory_timer_count(timer_struct *timer) {
  if (timer_counts_up(timer) || !(timer->control & TIMER_CONTROL_ENABLE))
    return io_read16(timer->cpu->io_region, timer_io_offset(timer));

  u16 start = io_read16(timer->cpu->io_region, timer_io_offset(timer));
  u64 elapsed = cpu_current_cycles(timer->cpu) - timer->reload_timestamp;
  return (u16)(start + (elapsed >> timer->prescale));
}

void timer_store_reload(timer_struct *timer, u32 value) {
  timer->reload_value = (u16)value;
}

static void timer_start(timer_struct *timer) {
  cpu_struct *cpu = timer->cpu;
  system_struct *system = cpu->system;
  u32 event_type = timer_event_type(timer);

  timer->reload_timestamp = cpu_current_cycles(cpu);
  if (timer->event_pending)
    remove_event(&system->event_list, event_type);

  // Events count from the running slice's start; an overflow due before the
  // slice ends is taken at its end, when events run.
  s64 delay = cpu_slice_position(cpu) + timer->reload_cycles;
  if (delay < (s64)system->cycles_to_next_event)
    delay = system->cycles_to_next_event;
  schedule_event(&system->event_list, (u32)delay, event_type);
  timer->event_pending = 1;
}

void timer_store_control(timer_struct *timer, u32 value) {
  u32 setting = value & 3;
  u32 was_running = timer->control & TIMER_CONTROL_ENABLE;

  // A stop keeps the count reached, read with the prescaler it ran at.
  if (was_running && !(value & TIMER_CONTROL_ENABLE))
    io_write16(timer->cpu->io_region, timer_io_offset(timer), memory_timer_count(timer));

  timer->prescale = (setting == 0) ? 1 : (u8)(setting * 2 + 5);
  timer->reload_cycles = (0x10000 - timer->reload_value) << timer->prescale;
  timer->control = (u16)value;
  io_write16(timer->cpu->io_region, timer_io_offset(timer) + 2, (u16)value);

  if (!(value & TIMER_CONTROL_ENABLE)) {
    if (timer->event_pending) {
      remove_event(&timer->cpu->system->event_list, timer_event_type(timer));
      timer->event_pending = 0;
    }
  } else if (!was_running) {
    // A start loads the count from the reload value.
    io_write16(timer->cpu->io_region, timer_io_offset(timer), timer->reload_value);
    if (!timer_counts_up(timer))
      timer_start(timer);
  }
}

static void timer_overflow(timer_struct *timer);

// A count-up timer counts its neighbour's overflows and overflows itself
// when its count wraps.
static void timer_count_up(timer_struct *timer) {
  u32 offset = timer_io_offset(timer);
  u16 count = (u16)(io_read16(timer->cpu->io_region, offset) + 1);
  if (count != 0) {
    io_write16(timer->cpu->io_region, offset, count);
    return;
  }
  timer_overflow(timer);
}

// Any overflow: the count starts again from the reload value written last,
// the interrupt is raised when enabled, and a running count-up neighbour
// counts it. Runs between slices (from the event list), so it sets no alert.
static void timer_overflow(timer_struct *timer) {
  cpu_struct *cpu = timer->cpu;
  io_write16(cpu->io_region, timer_io_offset(timer), timer->reload_value);

  if (timer->number < 3) {
    timer_struct *next = &cpu->timers[timer->number + 1];
    if ((next->control & (TIMER_CONTROL_COUNT_UP | TIMER_CONTROL_ENABLE)) ==
        (TIMER_CONTROL_COUNT_UP | TIMER_CONTROL_ENABLE))
      timer_count_up(next);
  }

  if (timer->control & TIMER_CONTROL_IRQ)
    cpu_raise_interrupt(cpu, timer->irq_mask);
}

void event_timer_overflow_function(system_struct *system, timer_struct *timer) {
  cpu_struct *cpu = timer->cpu;

  // The sound unit renders what is due whenever ARM7 timer 1 overflows: the
  // games' sound drivers pace themselves on it.
  if (cpu->type == ARM_CPU_TYPE_v4 && timer->number == 1 && system->config.enable_sound &&
      !(system->benchmark.disable & 0x40))
    update_spu(system);

  timer_overflow(timer);

  // The next period runs from the reload value now in effect.
  timer->reload_cycles = (0x10000 - timer->reload_value) << timer->prescale;
  timer->reload_timestamp = system->global_cycles;
  schedule_event(&system->event_list, timer->reload_cycles, timer_event_type(timer));
}
