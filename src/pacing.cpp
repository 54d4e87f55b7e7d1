// Frame pacing: a real clock and a virtual clock in thirds of a microsecond,
// the audio output's fill level as feedback, and the frame-skip decision.
#include <climits>

#include "pacing.h"
#include "platform.h"
#include "savestate.h"
#include "system.h"

namespace {

void default_quit(system_struct *system) {
  quit(system);
}

const pacing_services_struct default_pacing_services = {
  get_ticks_us, delay_us, audio_buffer_state, audio_buffer_force_feed,
  load_state_index, default_quit,
};

const u32 io_dispcapcnt = 0x064;
const u32 dispcapcnt_enable = 0x80000000;

u32 frame_interval(system_struct *system) {
  u32 interval = system->config.frame_interval;
  return interval ? interval : PACING_DEFAULT_FRAME_INTERVAL;
}

u64 pacing_now(system_struct *system) {
  u64 ticks;
  pacing_services.get_ticks_us(&ticks);
  return ticks * 3;
}

// How far the virtual clock is ahead of real time (negative: behind).
s32 pacing_difference(system_struct *system, u64 *real) {
  s64 difference = static_cast<s64>(system->virtual_frame_ticks - *real);
  if ((difference > INT32_MAX) || (difference < INT32_MIN)) {
    // After a long pause (the menu) the clocks are minutes apart; the 32-bit
    // difference would wrap and look like a long way ahead. Start again from
    // now instead.
    system->real_frame_ticks_base += *real;
    system->virtual_frame_ticks = 0;
    *real = 0;
    return 0;
  }
  return static_cast<s32>(difference);
}

// Moves the virtual clock to within one interval before or at real time.
void pacing_drop_backlog(system_struct *system, s32 difference, u32 interval) {
  s64 intervals = difference / static_cast<s64>(interval);
  if ((difference > 0) && ((difference % static_cast<s64>(interval)) != 0))
    intervals++;
  system->virtual_frame_ticks -= intervals * interval;
}

// Sleeps when ahead; returns true when the frame is late.
bool pacing_normal(s32 difference) {
  if (difference > 0) {
    pacing_services.delay_us(difference / 3);
    return false;
  }
  if (difference < -PACING_LATE_TICKS) {
    pacing_services.delay_us(0);
    return true;
  }
  return false;
}

bool pacing_critical(s32 difference) {
  if ((difference > 0) || (difference < -PACING_LATE_TICKS))
    pacing_services.delay_us(0);
  return true;
}

bool pacing_with_audio_feedback(system_struct *system, u32 buffer_state, u64 *real,
                                s32 *difference, u32 interval) {
  bool rebase = false;

  if (system->audio_critical) {
    if (system->audio_critical_count == PACING_AUDIO_CRITICAL_FRAMES) {
      pacing_services.audio_buffer_force_feed(&system->spu.audio);
      rebase = true;
    } else if (buffer_state != AUDIO_BUFFER_STATE_OK) {
      system->audio_critical_count++;
      return pacing_critical(*difference);
    } else {
      rebase = true;
    }
  } else if (buffer_state == AUDIO_BUFFER_STATE_CRITICAL) {
    system->audio_critical_count = 0;
    system->audio_critical = 1;
    return pacing_critical(*difference);
  }

  if (rebase) {
    system->audio_critical = 0;
    pacing_drop_backlog(system, *difference, interval);
    *difference = pacing_difference(system, real);
  }
  return pacing_normal(*difference);
}

void frameskip_manual(system_struct *system) {
  system->skip_current_frame = (system->frameskip_count != 0);
  system->frameskip_count++;
  if (system->frameskip_count == system->config.frameskip_value + 1)
    system->frameskip_count = 0;
}

void frameskip_auto(system_struct *system, bool late, s32 difference, u32 interval) {
  u32 dispcapcnt;
  memcpy(&dispcapcnt, system->memory.arm9_io_registers + io_dispcapcnt, sizeof(dispcapcnt));

  system->skip_alternate ^= 1;
  if (dispcapcnt & dispcapcnt_enable) {
    // Both frames of a capture pair are drawn or skipped together.
    if (system->skip_alternate)
      return;
    u32 captureless_count = system->captureless_count;
    system->captureless_count = 0;
    if (captureless_count > 120) {
      system->skip_current_frame = 0;
      return;
    }
  } else if (system->captureless_count < 255) {
    system->captureless_count++;
  }

  system->skip_current_frame = 0;
  if (!late) {
    system->frameskip_count = 0;
    return;
  }

  system->frameskip_count++;
  if (system->frameskip_count == system->config.frameskip_value + 1) {
    // Enough frames skipped in a row: draw this one and forget the backlog.
    system->frameskip_count = 0;
    system->audio_critical = 0;
    pacing_drop_backlog(system, difference, interval);
  } else {
    system->skip_current_frame = 1;
  }
}

}  // namespace

pacing_services_struct pacing_services = default_pacing_services;

void pacing_use_default_services() {
  pacing_services = default_pacing_services;
}

void system_initialize_frame_sync_counters(system_struct *system) {
  screen_wait_for_vsync();
  system->real_frame_ticks_base = pacing_now(system);
  system->virtual_frame_ticks = 0;
  system->frameskip_count = 0;
  system->skip_current_frame = 0;
  system->skip_alternate = 0;
  system->captureless_count = 0;
  system->audio_critical = 0;
}

void system_frame_sync(system_struct *system) {
  u32 interval = frame_interval(system);
  u32 buffer_state = pacing_services.audio_buffer_state(&system->spu.audio);
  u64 real = pacing_now(system) - system->real_frame_ticks_base;

  system->virtual_frame_ticks += interval;
  if (system->config.fast_forward)
    system->virtual_frame_ticks = real;

  s32 difference = pacing_difference(system, &real);
  bool late = pacing_with_audio_feedback(system, buffer_state, &real, &difference, interval);

  switch (system->config.frameskip_type) {
    case FRAMESKIP_TYPE_NONE:
      system->skip_current_frame = 0;
      break;
    case FRAMESKIP_TYPE_MANUAL:
      frameskip_manual(system);
      break;
    case FRAMESKIP_TYPE_AUTO:
      frameskip_auto(system, late, difference, interval);
      break;
    default:
      break;
  }
}
