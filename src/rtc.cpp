// The real-time clock: its time base, reset, /INT line and save-state
// section; the serial protocol and the registers are in rtc_bus.cpp.
#include "rtc.h"

#include "mem_file.h"
#include "system.h"

void initialize_rtc(rtc_struct *rtc, system_struct *system) { rtc->system = system; }

// The registers a game writes, the clock's offset and the /INT line, as at
// power-on; also what a state older than version 15 leaves them at.
static void rtc_reset_registers(rtc_struct *rtc) {
  rtc->last_select = 0;
  memset(rtc->alarm1, 0, sizeof(rtc->alarm1));
  memset(rtc->alarm2, 0, sizeof(rtc->alarm2));
  rtc->clock_adjust = 0;
  rtc->free_register = 0;
  rtc->day_of_week_offset = 0;
  rtc->interrupt_low = 0;
  rtc->time_offset = 0;
}

void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time) {
  rtc->status1 = 2;
  rtc->status2 = 0;
  rtc->state = RTC_STATE_IDLE;
  rtc->last_output_bit = 0;
  rtc->shift_register = 0;
  rtc->shift_register_position = 0;
  rtc->parameter_buffer_position = 0;
  rtc->last_clock = 0;
  // A new start of the program goes back to the host clock: what a date or
  // time write set lives only as long as this run (and its save states).
  rtc_reset_registers(rtc);
  if (use_custom_time) {
    time_t custom = (time_t)(s32)custom_time;
    printf("Using custom RTC time: %s", ctime(&custom));
    rtc->base_time = (s32)custom_time;
  } else {
    rtc->base_time = (s32)time(nullptr);
  }
  // The machine's time starts again at 0.
  rtc->last_minute = (u32)(rtc_clock_seconds_at_tick(rtc, 0) / 60);
}

// Split at whole seconds so that the products stay far inside 64 bits.
u64 rtc_ticks_at(u64 cycles) {
  u64 seconds = cycles / RTC_ARM9_CYCLES_PER_SECOND;
  u64 rest = cycles % RTC_ARM9_CYCLES_PER_SECOND;
  return seconds * RTC_TICKS_PER_SECOND + rest * RTC_TICKS_PER_SECOND / RTC_ARM9_CYCLES_PER_SECOND;
}

u64 rtc_first_cycle_of_tick(u64 tick) {
  u64 seconds = tick / RTC_TICKS_PER_SECOND;
  u64 rest = tick % RTC_TICKS_PER_SECOND;
  return seconds * RTC_ARM9_CYCLES_PER_SECOND +
         (rest * RTC_ARM9_CYCLES_PER_SECOND + RTC_TICKS_PER_SECOND - 1) / RTC_TICKS_PER_SECOND;
}

// The clock's seconds come from its own oscillator, not from display frames
// (a frame is 1/59.8261 s): its 1 Hz edge and its seconds register move
// together.
static time_t rtc_emulated_time(rtc_struct *rtc, u64 tick) {
  return (time_t)rtc->base_time + (time_t)(tick / RTC_TICKS_PER_SECOND);
}

time_t rtc_current_time(rtc_struct *rtc) {
  system_struct *system = rtc->system;
  if (system->config.rtc_system_time) return time(nullptr);
  return rtc_emulated_time(rtc, rtc_ticks_at(system->global_cycles));
}

static s64 rtc_local_seconds(rtc_struct *rtc, time_t now) {
  struct tm local;
  localtime_r(&now, &local);
  return (s64)timegm(&local) + rtc->time_offset;
}

s64 rtc_clock_seconds(rtc_struct *rtc) { return rtc_local_seconds(rtc, rtc_current_time(rtc)); }

s64 rtc_clock_seconds_at_tick(rtc_struct *rtc, u64 tick) {
  return rtc_local_seconds(rtc, rtc_emulated_time(rtc, tick));
}

u32 hex_to_bcd(u32 value) { return (value / 10) * 16 + value % 10; }

u32 bcd_to_hex(u32 value) { return (value >> 4) * 10 + (value & 0xF); }

u32 rtc_hour_register(rtc_struct *rtc, u32 hour) {
  u32 afternoon = hour >= 12 ? 0x40 : 0;
  if (!(rtc->status1 & 0x02)) hour %= 12;  // 12-hour mode: 12 o'clock is 00h
  return hex_to_bcd(hour) | afternoon;
}

struct rtc_savestate_field_struct {
  void *data;
  u32 size;
};

#define RTC_SAVESTATE_FIELDS_15 9

// The section's fields from version 15 on, in their order.
static void rtc_savestate_fields_15(rtc_struct *rtc, rtc_savestate_field_struct *fields) {
  const rtc_savestate_field_struct list[RTC_SAVESTATE_FIELDS_15] = {
      {&rtc->last_select, 1},   {rtc->alarm1, 3},       {rtc->alarm2, 3},
      {&rtc->clock_adjust, 1},  {&rtc->free_register, 1}, {&rtc->day_of_week_offset, 1},
      {&rtc->interrupt_low, 1}, {&rtc->time_offset, 4},   {&rtc->last_minute, 4}};
  for (u32 i = 0; i < RTC_SAVESTATE_FIELDS_15; i++) fields[i] = list[i];
}

void rtc_store_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version) {
  mem_file_write(savestate_file, rtc->parameter_buffer, 8);
  mem_file_write(savestate_file, &rtc->state, 1);
  mem_file_write(savestate_file, &rtc->command, 1);
  mem_file_write(savestate_file, &rtc->status1, 1);
  mem_file_write(savestate_file, &rtc->status2, 1);
  mem_file_write(savestate_file, &rtc->last_output_bit, 1);
  mem_file_write(savestate_file, &rtc->last_clock, 1);
  mem_file_write(savestate_file, &rtc->shift_register, 1);
  mem_file_write(savestate_file, &rtc->shift_register_position, 1);
  mem_file_write(savestate_file, &rtc->parameter_buffer_position, 1);
  if (version >= 9) mem_file_write(savestate_file, &rtc->base_time, 4);
  if (version >= 15) {
    rtc_savestate_field_struct fields[RTC_SAVESTATE_FIELDS_15];
    rtc_savestate_fields_15(rtc, fields);
    for (const auto &field : fields) mem_file_write(savestate_file, field.data, field.size);
  }
}

void rtc_load_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version) {
  mem_file_read(savestate_file, rtc->parameter_buffer, 8);
  mem_file_read(savestate_file, &rtc->state, 1);
  mem_file_read(savestate_file, &rtc->command, 1);
  mem_file_read(savestate_file, &rtc->status1, 1);
  mem_file_read(savestate_file, &rtc->status2, 1);
  mem_file_read(savestate_file, &rtc->last_output_bit, 1);
  mem_file_read(savestate_file, &rtc->last_clock, 1);
  mem_file_read(savestate_file, &rtc->shift_register, 1);
  mem_file_read(savestate_file, &rtc->shift_register_position, 1);
  mem_file_read(savestate_file, &rtc->parameter_buffer_position, 1);
  // A corrupt state must not index past the parameter buffer.
  rtc->command &= 7;
  rtc->shift_register_position &= 7;
  if (rtc->parameter_buffer_position > 7) rtc->parameter_buffer_position = 7;
  if (rtc->state > RTC_STATE_IGNORING) rtc->state = RTC_STATE_IDLE;
  if (version >= 9) {
    mem_file_read(savestate_file, &rtc->base_time, 4);
  } else {
    rtc->base_time = (s32)(time(nullptr) - (time_t)(rtc->system->frame_number / 60));
  }
  if (version >= 15) {
    rtc_savestate_field_struct fields[RTC_SAVESTATE_FIELDS_15];
    rtc_savestate_fields_15(rtc, fields);
    for (const auto &field : fields) mem_file_read(savestate_file, field.data, field.size);
    rtc->last_select &= 1;
    rtc->day_of_week_offset %= 7;
    rtc->interrupt_low &= 1;
  } else {
    rtc_reset_registers(rtc);
  }
  time_t loaded = rtc->base_time;
  printf("RTC: Loaded savestate time %s", ctime(&loaded));
}
