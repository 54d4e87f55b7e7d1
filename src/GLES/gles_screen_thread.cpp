// Creating and stopping the presenter, synchronously on the emulation thread
// or on the screen thread, which then owns SDL's video, EGL and every GL call.
#include "gles_screen.h"

#include "SDL_input.h"
#include "platform.h"
#include "system.h"

#include <unistd.h>

static const u32 screen_sdl_flags = SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_NOPARACHUTE;

// Starts SDL; with no display at all there is nothing to present on, and the
// emulator stops here with one line instead of failing deeper down.
static void screen_start_sdl() {
  if (SDL_Init(screen_sdl_flags) != 0) {
    printf("No display: %s\n", SDL_GetError());
    fflush(stdout);
    _exit(1);
  }
}

// The seconds between two microsecond times as a divisor: whole seconds,
// never zero (a run shorter than a second counts as one).
static double screen_elapsed_seconds(u64 start, u64 end) {
  u64 seconds = (end - start) / 1000000;
  return seconds ? (double)seconds : 1.0;
}

static void screen_thread_present(screen_state_struct *state, u32 menu_active) {
  if (!menu_active) {
    gles_update_screen();
  } else {
    gles_update_menu();
  }
}

static void *screen_thread_function(void *arg) {
  screen_state_struct *state = &screen_state;
  // Named so that profilers and `top -H` tell the threads apart.
  pthread_setname_np(pthread_self(), "screen");
  screen_start_sdl();
  platform_initialize_input();
  init_egl(state);
  init_gles(state);
  gles_set_screen_menu_on();
  u64 start, end, wakeups = 0;
  get_ticks_us(&start);
  pthread_mutex_lock(&state->screen_mutex);
  state->screen_ready = 1;
  pthread_cond_broadcast(&state->screen_cv);
  pthread_mutex_unlock(&state->screen_mutex);

  while (true) {
    pthread_mutex_lock(&state->screen_mutex);
    while (state->screen_active && !state->screen_request_pending)
      pthread_cond_wait(&state->screen_cv, &state->screen_mutex);
    state->screen_request_pending = 0;
    u32 active = state->screen_active;
    u32 action = state->screen_action;
    u32 menu_active = state->menu_active;
    pthread_mutex_unlock(&state->screen_mutex);
    wakeups++;
    if (!active) break;
    if (action != SCREEN_ACTION_NONE) {
      if (action == SCREEN_ACTION_MENU_ON)
        gles_set_screen_menu_on();
      else
        gles_set_screen_menu_off();
      pthread_mutex_lock(&state->screen_mutex);
      state->screen_action = SCREEN_ACTION_NONE;
      pthread_cond_broadcast(&state->screen_cv);
      pthread_mutex_unlock(&state->screen_mutex);
    }
    screen_thread_present(state, menu_active);
  }

  get_ticks_us(&end);
  printf("Avg. GLES fps: %4.2f\n", (double)wakeups / screen_elapsed_seconds(start, end));
  SDL_ShowCursor(1);
  SDL_WM_GrabInput(SDL_GRAB_OFF);
  screen_deinit(state);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  return nullptr;
}

static void screen_init_synchronous(screen_state_struct *state) {
  state->async_mode = 0;
  printf("GLES: synchronous mode\n");
  screen_point_buffers(state, 1);
  if (screen_headless) return;
  screen_start_sdl();
  init_egl(state);
  init_gles(state);
}

static void screen_init_asynchronous(screen_state_struct *state) {
  printf("GLES: asynchronous mode\n");
  state->async_mode = 1;
  state->screen_active = 1;
  state->screen_action = SCREEN_ACTION_NONE;
  screen_point_buffers(state, 2);
  pthread_mutex_init(&state->screen_mutex, nullptr);
  pthread_cond_init(&state->screen_cv, nullptr);
  pthread_attr_init(&state->screen_thread_attr);
  pthread_attr_setdetachstate(&state->screen_thread_attr, PTHREAD_CREATE_JOINABLE);
  if (pthread_create(&state->screen_thread, &state->screen_thread_attr, screen_thread_function,
                     nullptr) != 0) {
    // Without the thread the emulation thread presents, as in synchronous
    // mode, rather than showing nothing.
    printf("GLES: could not create the screen thread\n");
    pthread_attr_destroy(&state->screen_thread_attr);
    pthread_cond_destroy(&state->screen_cv);
    pthread_mutex_destroy(&state->screen_mutex);
    state->screen_active = 0;
    screen_init_synchronous(state);
    return;
  }
  pthread_mutex_lock(&state->screen_mutex);
  while (!state->screen_ready) pthread_cond_wait(&state->screen_cv, &state->screen_mutex);
  pthread_mutex_unlock(&state->screen_mutex);
}

u32 screen_async_requested(const char *value) {
  return value != nullptr && strcmp(value, "1") == 0;
}

void screen_init(system_struct *system) {
  screen_state_struct *state = &screen_state;
  memset(state, 0, sizeof(*state));
  bool asynchronous = screen_async_requested(getenv("SCREEN_ASYNC")) && !screen_headless;
  for (u32 slot = 0; slot < 2; slot++) {
    state->ds_screen_width[slot] = 256;
    state->ds_screen_height[slot] = 192;
  }
  state->system = system;
  state->menu_active = 1;
  state->scale_factor = 1;
  state->color_depth = 32;
  state->orientation = SCREEN_ORIENTATION_VERTICAL;
  state->update_scale_factor = -1;
  state->update_orientation = -1;
  screen_forget_rows(state);
  if (asynchronous)
    screen_init_asynchronous(state);
  else
    screen_init_synchronous(state);
}

void screen_quit() {
  screen_state_struct *state = &screen_state;
  if (state->async_mode) {
    pthread_mutex_lock(&state->screen_mutex);
    state->screen_active = 0;
    pthread_cond_signal(&state->screen_cv);
    pthread_mutex_unlock(&state->screen_mutex);
    printf("Waiting for screen thread\n");
    pthread_join(state->screen_thread, nullptr);
    pthread_attr_destroy(&state->screen_thread_attr);
    pthread_mutex_destroy(&state->screen_mutex);
    pthread_cond_destroy(&state->screen_cv);
    state->async_mode = 0;
  } else if (!screen_headless) {
    SDL_ShowCursor(1);
    SDL_WM_GrabInput(SDL_GRAB_OFF);
    screen_deinit(state);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  // Floating-point throughout: a run that presented no frame reports 0.
  double average = state->frames_rendered
                       ? (double)(state->update_time_total / 1000) / (double)state->frames_rendered
                       : 0.0;
  printf("Avg. GLES update %4.2fms\n", average);
}
