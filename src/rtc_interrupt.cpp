// The real-time clock's /INT line. The clock derives every interrupt signal
// from its 32,768 Hz oscillator, so /INT can change only at a few known
// ticks: the half periods of the selected frequencies, the minute carry,
// the half minute, the end of the short per-minute pulse. Between them
// nothing is worked out; one scheduled event waits for the next such tick.
//
// INT1 (status 2 bits 0-3):
// - selected frequencies (1-16 Hz, INT1's one-byte register): each a square
//   wave low for the first half of its period, counted from the start of
//   the second; /INT is low while any selected one is low;
// - per-minute steady 1: low for the first 30 seconds of every minute;
// - per-minute steady 2: low for the first 256 ticks (7.8 ms) of a minute;
// - per-minute edge and alarm 1: the minute carry (for the alarm, one that
//   matches its day, hour and minute) sets the INT1 flag and /INT stays low
//   with it, until a read of status 1 clears the flag or the mode changes.
// INT2 (status 2 bit 6): alarm 2 as alarm 1, with the INT2 flag.
// The 32 kHz output is not a signal a program can count edges of; it is
// left out.
#include "rtc.h"

#include "cpu.h"
#include "interrupt.h"
#include "system.h"

#define RTC_STATUS1_INT1_FLAG 0x10
#define RTC_STATUS1_INT2_FLAG 0x20
#define RTC_STATUS2_INT2_ENABLE 0x40
#define RTC_STEADY2_PULSE_TICKS 256u
// A minute of ticks: the longest wait for an edge, 4.0e9 ARM9 cycles, still
// fits an event's 32-bit delay.
#define RTC_TICKS_PER_MINUTE (60ull * RTC_TICKS_PER_SECOND)

enum rtc_int1_mode_enum : u8 {
  RTC_INT1_OFF,
  RTC_INT1_FREQUENCY,
  RTC_INT1_MINUTE_EDGE,
  RTC_INT1_MINUTE_STEADY_30S,
  RTC_INT1_ALARM,
  RTC_INT1_MINUTE_STEADY_PULSE,
  RTC_INT1_32KHZ,
};

static rtc_int1_mode_enum rtc_int1_mode(rtc_struct *rtc) {
  u32 mode = rtc->status2 & 0x0F;
  if (mode & 0x08) return RTC_INT1_32KHZ;
  if ((mode & 0x0B) == 0x01) return RTC_INT1_FREQUENCY;
  if ((mode & 0x0B) == 0x02) return RTC_INT1_MINUTE_EDGE;
  if (mode == 0x03) return RTC_INT1_MINUTE_STEADY_30S;
  if (mode == 0x04) return RTC_INT1_ALARM;
  if (mode == 0x07) return RTC_INT1_MINUTE_STEADY_PULSE;
  return RTC_INT1_OFF;
}

// The clock at one tick: its seconds (local fields counted as seconds, as
// the registers read), the tick within the second and the broken-down date.
struct rtc_moment_struct {
  u64 tick;
  s64 seconds;
  u32 second_of_minute;
  u32 tick_of_second;
  struct tm fields;
};

static rtc_moment_struct rtc_moment(rtc_struct *rtc, u64 tick) {
  rtc_moment_struct moment;
  moment.tick = tick;
  moment.seconds = rtc_clock_seconds_at_tick(rtc, tick);
  moment.second_of_minute = (u32)(((moment.seconds % 60) + 60) % 60);
  moment.tick_of_second = (u32)(tick % RTC_TICKS_PER_SECOND);
  time_t clock_time = (time_t)moment.seconds;
  gmtime_r(&clock_time, &moment.fields);
  moment.fields.tm_wday = (moment.fields.tm_wday + rtc->day_of_week_offset) % 7;
  return moment;
}

static u64 rtc_second_start(const rtc_moment_struct &moment) {
  return moment.tick - moment.tick_of_second;
}

static u64 rtc_next_minute_start(const rtc_moment_struct &moment) {
  return rtc_second_start(moment) + (60 - moment.second_of_minute) * (u64)RTC_TICKS_PER_SECOND;
}

// Alarm registers: day of week, hour, minute, each compared only when its
// bit 7 asks for it. Hours compare as the hour register would read.
static bool rtc_alarm_matches(rtc_struct *rtc, const u8 *alarm, const struct tm *clock) {
  u32 hour_register = rtc_hour_register(rtc, (u32)clock->tm_hour);
  if ((alarm[0] & 0x80) && (u32)(alarm[0] & 7) != (u32)clock->tm_wday) return false;
  if ((alarm[1] & 0x80) && (alarm[1] & 0x7F) != (hour_register & 0x7F)) return false;
  if ((alarm[2] & 0x80) && (alarm[2] & 0x7F) != hex_to_bcd((u32)clock->tm_min)) return false;
  return true;
}

// The highest selected frequency's bit (16 Hz is bit 4), or -1.
static s32 rtc_fastest_frequency(rtc_struct *rtc) {
  u32 selected = rtc->alarm1[2] & 0x1F;
  for (s32 bit = 4; bit >= 0; bit--)
    if (selected & (1u << bit)) return bit;
  return -1;
}

static bool rtc_frequency_low(rtc_struct *rtc, const rtc_moment_struct &moment) {
  for (u32 bit = 0; bit < 5; bit++) {
    if (!((rtc->alarm1[2] >> bit) & 1)) continue;
    u32 period = RTC_TICKS_PER_SECOND >> bit;
    if (moment.tick_of_second % period < period / 2) return true;
  }
  return false;
}

static bool rtc_int1_low(rtc_struct *rtc, const rtc_moment_struct &moment) {
  switch (rtc_int1_mode(rtc)) {
    case RTC_INT1_FREQUENCY: return rtc_frequency_low(rtc, moment);
    case RTC_INT1_MINUTE_STEADY_30S: return moment.second_of_minute < 30;
    case RTC_INT1_MINUTE_STEADY_PULSE:
      return moment.second_of_minute == 0 && moment.tick_of_second < RTC_STEADY2_PULSE_TICKS;
    case RTC_INT1_MINUTE_EDGE:
    case RTC_INT1_ALARM: return (rtc->status1 & RTC_STATUS1_INT1_FLAG) != 0;
    default: return false;
  }
}

static bool rtc_int2_low(rtc_struct *rtc) {
  return (rtc->status2 & RTC_STATUS2_INT2_ENABLE) && (rtc->status1 & RTC_STATUS1_INT2_FLAG);
}

// The minute carry: the edge and alarm interrupts latch their flags.
static void rtc_minute_carry(rtc_struct *rtc, const rtc_moment_struct &moment) {
  rtc_int1_mode_enum mode = rtc_int1_mode(rtc);
  if (mode == RTC_INT1_MINUTE_EDGE ||
      (mode == RTC_INT1_ALARM && rtc_alarm_matches(rtc, rtc->alarm1, &moment.fields)))
    rtc->status1 |= RTC_STATUS1_INT1_FLAG;
  if ((rtc->status2 & RTC_STATUS2_INT2_ENABLE) &&
      rtc_alarm_matches(rtc, rtc->alarm2, &moment.fields))
    rtc->status1 |= RTC_STATUS1_INT2_FLAG;
}

// The first tick after `moment` at which INT1 may change; 0 when never.
static u64 rtc_int1_next_change(rtc_struct *rtc, const rtc_moment_struct &moment) {
  switch (rtc_int1_mode(rtc)) {
    case RTC_INT1_FREQUENCY: {
      s32 bit = rtc_fastest_frequency(rtc);
      if (bit < 0) return 0;
      u64 half_period = (RTC_TICKS_PER_SECOND / 2) >> bit;
      return (moment.tick / half_period + 1) * half_period;
    }
    case RTC_INT1_MINUTE_STEADY_30S:
      return rtc_second_start(moment) +
             (30 - moment.second_of_minute % 30) * (u64)RTC_TICKS_PER_SECOND;
    case RTC_INT1_MINUTE_STEADY_PULSE:
      if (moment.second_of_minute == 0 && moment.tick_of_second < RTC_STEADY2_PULSE_TICKS)
        return rtc_second_start(moment) + RTC_STEADY2_PULSE_TICKS;
      return rtc_next_minute_start(moment);
    case RTC_INT1_MINUTE_EDGE:
    case RTC_INT1_ALARM: return rtc_next_minute_start(moment);
    default: return 0;
  }
}

static u64 rtc_next_change(rtc_struct *rtc, const rtc_moment_struct &moment) {
  u64 next = rtc_int1_next_change(rtc, moment);
  if (rtc->status2 & RTC_STATUS2_INT2_ENABLE) {
    u64 minute = rtc_next_minute_start(moment);
    if (next == 0 || minute < next) next = minute;
  }
  return next;
}

// Events count from the running slice's start. From a store inside a slice
// an edge already due is taken at the slice's end, when events run.
static void rtc_schedule_next_change(rtc_struct *rtc, const rtc_moment_struct &moment,
                                     bool inside_slice) {
  system_struct *system = rtc->system;
  u64 next = rtc_next_change(rtc, moment);
  if (next == 0) {
    remove_event(&system->event_list, EVENT_TYPE_RTC_INTERRUPT);
    return;
  }
  u64 delay = rtc_first_cycle_of_tick(next) - system->global_cycles;
  if (inside_slice && delay < system->cycles_to_next_event) delay = system->cycles_to_next_event;
  schedule_event(&system->event_list, (u32)delay, EVENT_TYPE_RTC_INTERRUPT);
}

static void rtc_falling_edge(rtc_struct *rtc, bool int1, bool inside_slice) {
  // The steady signals raise INT1's flag at each fall; the latched ones
  // raised it at the carry.
  if (int1) rtc->status1 |= RTC_STATUS1_INT1_FLAG;
  cpu_struct *arm7 = &rtc->system->cpu_arm7;
  u16 rcnt;
  memcpy(&rcnt, arm7->io_region + ARM7_IO_RCNT, 2);
  // General-purpose mode with the SI interrupt enabled.
  if ((rcnt & 0xC100) != 0x8100) return;
  cpu_raise_interrupt(arm7, RTC_INTERRUPT_BIT);
  if (inside_slice && arm7->active_interrupts) arm7->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
}

enum rtc_update_kind_enum { RTC_UPDATE_EDGE, RTC_UPDATE_ACCESS, RTC_UPDATE_RESTART };

static void rtc_update(rtc_struct *rtc, rtc_update_kind_enum kind) {
  system_struct *system = rtc->system;
  rtc_moment_struct moment = rtc_moment(rtc, rtc_ticks_at(system->global_cycles));
  u32 minute = (u32)(moment.seconds / 60);
  // Only the clock running on is a carry: a time written into a new minute
  // or a loaded state is not.
  if (kind == RTC_UPDATE_EDGE && minute != rtc->last_minute) rtc_minute_carry(rtc, moment);
  rtc->last_minute = minute;

  bool int1 = rtc_int1_low(rtc, moment);
  u8 low = (int1 || rtc_int2_low(rtc)) ? 1 : 0;
  bool inside_slice = kind == RTC_UPDATE_ACCESS;
  if (low && !rtc->interrupt_low && kind != RTC_UPDATE_RESTART)
    rtc_falling_edge(rtc, int1, inside_slice);
  rtc->interrupt_low = low;
  rtc_schedule_next_change(rtc, moment, inside_slice);
}

void rtc_interrupt_event_function(system_struct *system, void *data) {
  rtc_update(static_cast<rtc_struct *>(data), RTC_UPDATE_EDGE);
}

void rtc_interrupt_settings_changed(rtc_struct *rtc) { rtc_update(rtc, RTC_UPDATE_ACCESS); }

void rtc_interrupt_restart(rtc_struct *rtc) { rtc_update(rtc, RTC_UPDATE_RESTART); }
