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

u16 memory_timer_count(timer_struct *timer) {
  if (timer->control & TIMER_CONTROL_COUNT_UP)
    return io_read16(timer->cpu->io_region, timer_io_offset(timer));
  if (!(timer->control & TIMER_CONTROL_ENABLE))
    return timer->reload_value;

  u64 elapsed = cpu_current_cycles(timer->cpu) - timer->reload_timestamp;
  return (u16)(timer->reload_value + (elapsed >> timer->prescale));
}

void timer_store_reload(timer_struct *timer, u32 value) {
  timer->reload_value = (u16)value;
  io_write16(timer->cpu->io_region, timer_io_offset(timer), (u16)value);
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

  timer->prescale = (setting == 0) ? 1 : (u8)(setting * 2 + 5);
  timer->reload_cycles = (0x10000 - timer->reload_value) << timer->prescale;

  if (!(value & TIMER_CONTROL_ENABLE)) {
    if (timer->event_pending) {
      remove_event(&timer->cpu->system->event_list, timer_event_type(timer));
      timer->event_pending = 0;
    }
  } else if (!(timer->control & TIMER_CONTROL_ENABLE) && !(value & TIMER_CONTROL_COUNT_UP)) {
    timer_start(timer);
  }

  timer->control = (u16)value;
  io_write16(timer->cpu->io_region, timer_io_offset(timer) + 2, (u16)value);
}

void event_timer_overflow_function(system_struct *system, timer_struct *timer) {
  cpu_struct *cpu = timer->cpu;

  // The sound unit renders what is due whenever ARM7 timer 1 overflows: the
  // games' sound drivers pace themselves on it.
  if (cpu->type == ARM_CPU_TYPE_v4 && timer->number == 1 && system->config.enable_sound &&
      !(system->benchmark.disable & 0x40))
    update_spu(system);

  // A count-up neighbour counts this overflow; it does not overflow itself.
  if (timer->number < 3) {
    timer_struct *next = &cpu->timers[timer->number + 1];
    if (next->control & TIMER_CONTROL_COUNT_UP) {
      u32 offset = timer_io_offset(next);
      io_write16(cpu->io_region, offset, (u16)(io_read16(cpu->io_region, offset) + 1));
    }
  }

  if (timer->control & TIMER_CONTROL_IRQ)
    cpu_raise_interrupt(cpu, timer->irq_mask);

  timer->reload_timestamp = system->global_cycles;
  schedule_event(&system->event_list, timer->reload_cycles, timer_event_type(timer));
}
