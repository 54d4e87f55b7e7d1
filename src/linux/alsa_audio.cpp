// ALSA playback and microphone capture. There is no audio thread: each
// frame's samples go to the device with one blocking write at vertical
// blank, which holds emulation to the audio rate. A device that did not open
// is never touched again.
#include "audio.h"

#include <alsa/asoundlib.h>

#define AUDIO_REQUESTED_BUFFER_FRAMES 8192
#define AUDIO_REQUESTED_PERIOD_FRAMES 2048
// Both limits count free frames, so a higher number means less sound queued. In a buffer of 8192,
// more than 7168 free leaves under 1024 frames to play, and more than 5120 free leaves under 3072.
#define AUDIO_CRITICAL_FREE_FRAMES 7168
#define AUDIO_HIGH_FREE_FRAMES 5120
// Reads of one microphone drain; a device that always has input must not
// hold the menu for ever.
#define AUDIO_CAPTURE_FLUSH_READS 16

// Card 0, device 1, opened directly without ALSA's conversion layer, so the hardware itself must
// offer the format, rate and channels asked for.
static const char audio_capture_device[] = "hw:0,1";

// Null means not open, for both handles; the functions below test this before they use the device.
static snd_pcm_t *pcm_handle;
static snd_pcm_t *capture_handle;

static void audio_set_output_hw_params(audio_struct *audio, snd_pcm_hw_params_t *params) {
  unsigned int rate = audio->output_frequency;
  snd_pcm_uframes_t buffer_size = AUDIO_REQUESTED_BUFFER_FRAMES;
  snd_pcm_uframes_t period_size = AUDIO_REQUESTED_PERIOD_FRAMES;

  // Starts from everything the device can do; each call after it narrows that choice. The "near"
  // calls write the value actually chosen back into their argument.
  snd_pcm_hw_params_any(pcm_handle, params);
  snd_pcm_hw_params_set_access(pcm_handle, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  snd_pcm_hw_params_set_format(pcm_handle, params, SND_PCM_FORMAT_S16_LE);
  snd_pcm_hw_params_set_rate_near(pcm_handle, params, &rate, nullptr);
  snd_pcm_hw_params_set_channels(pcm_handle, params, 2);
  snd_pcm_hw_params_set_buffer_size_near(pcm_handle, params, &buffer_size);
  snd_pcm_hw_params_set_period_size_near(pcm_handle, params, &period_size, nullptr);

  printf("ALSA output: requested rate of %d, got %d.\n", (int)audio->output_frequency, (int)rate);
  printf("ALSA output: requested buffer size of %d, got %d.\n", AUDIO_REQUESTED_BUFFER_FRAMES,
         (int)buffer_size);
  printf("ALSA output: requested period size of %d, got %d.\n", AUDIO_REQUESTED_PERIOD_FRAMES,
         (int)period_size);
  // The caller's settings now hold what the device granted. playback_buffer_size receives the
  // period size in frames, not the size of the whole buffer.
  audio->output_frequency = rate;
  audio->playback_buffer_size = (u32)period_size;
}

static void audio_install_output_params(audio_struct *audio) {
  snd_pcm_hw_params_t *hw_params;
  snd_pcm_sw_params_t *sw_params;
  int error;

  snd_pcm_hw_params_malloc(&hw_params);
  audio_set_output_hw_params(audio, hw_params);
  // The hardware parameters must be installed before the software parameters, which are read back
  // from the configured device. An error is only printed, and set-up goes on.
  error = snd_pcm_hw_params(pcm_handle, hw_params);
  if (error < 0) printf("ERROR: Audio failed to initialize HW params (%s)\n", snd_strerror(error));
  snd_pcm_hw_params_free(hw_params);

  snd_pcm_sw_params_malloc(&sw_params);
  snd_pcm_sw_params_current(pcm_handle, sw_params);
  error = snd_pcm_sw_params(pcm_handle, sw_params);
  if (error < 0) printf("ERROR: Audio failed to initialize SW params (%s)\n", snd_strerror(error));
  snd_pcm_sw_params_free(sw_params);
}

// Returns 0 even when the device does not open: the handle stays null and the program runs without
// sound. Playback is opened in blocking mode, which the pacing by writes depends on.
s32 initialize_audio(audio_struct *audio) {
  audio->pause_state = 1;
  audio->synchronize = 1;

  int error = snd_pcm_open(&pcm_handle, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (error < 0) {
    printf("ERROR: Audio device failed to open (%s)\n", snd_strerror(error));
    pcm_handle = nullptr;
    return 0;
  }
  audio_install_output_params(audio);
  snd_pcm_prepare(pcm_handle);
  snd_pcm_start(pcm_handle);

  // A quarter period of silence, one frame per write, so that the device
  // does not start empty.
  s16 silence[2] = {0, 0};
  // Relies on the period size stored by audio_install_output_params: a period of 2048 gives 512
  // writes of one stereo frame.
  for (u32 i = 0; i < audio->playback_buffer_size / 4; i++) snd_pcm_writei(pcm_handle, silence, 1);
  printf("ALSA output: Using synchronous engine.\n");
  return 0;
}

void audio_exit(audio_struct *audio) {
  if (pcm_handle != nullptr) snd_pcm_close(pcm_handle);
  pcm_handle = nullptr;
  close_audio_capture();
}

// The capture device is opened non-blocking, so a read may bring fewer frames than asked, or none;
// what it does not overwrite in capture_buffer stays from before. A negative avail, such as after
// an overrun, needs a prepare before the stream can be read again.
static void audio_read_capture(audio_struct *audio, u32 frames) {
  if (capture_handle == nullptr || frames == 0) return;
  if (snd_pcm_avail(capture_handle) < 0) snd_pcm_prepare(capture_handle);
  if (frames > AUDIO_BUFFER_FRAMES) frames = AUDIO_BUFFER_FRAMES;
  snd_pcm_readi(capture_handle, audio->capture_buffer, frames);
}

void audio_synchronous_update(audio_struct *audio, u32 non_blocking, u32 capture) {
  // buffer_index counts samples, two to a stereo frame: 1600 samples are 800 frames.
  u32 frames = audio->buffer_index / 2;

  if (pcm_handle != nullptr && frames != 0) {
    snd_pcm_sframes_t free_frames = snd_pcm_avail(pcm_handle);
    snd_pcm_uframes_t count = frames;
    // Compared unsigned: an error value writes the whole frame.
    if (non_blocking && (snd_pcm_uframes_t)free_frames < count) count = free_frames;
    if (count != 0) {
      // In non-blocking mode only what fits is written and the rest is dropped: with 800 frames
      // ready and 500 free, 300 are lost. Otherwise this call waits for room.
      snd_pcm_sframes_t written = snd_pcm_writei(pcm_handle, audio->buffer, count);
      // Brings the device back after an underrun or a suspend, without printing. The frames of the
      // failed write are not sent again.
      if (written < 0) snd_pcm_recover(pcm_handle, (int)written, 1);
    }
  }
  // Asks for as many microphone frames as the emulation just produced, which keeps input and
  // output in step.
  if (capture && audio->enable_capture) audio_read_capture(audio, frames);
  // Done even without a device or after a failed write, so the next frame fills the buffer from
  // its start.
  audio->buffer_index = 0;
}

u32 audio_buffer_state(audio_struct *audio) {
  // Without a device there is nothing to wait for: pacing sleeps instead.
  if (pcm_handle == nullptr) return AUDIO_BUFFER_STATE_OK;
  // An error is negative and passes neither limit, so it is reported as OK. With 6000 frames free
  // the state is high, with 7500 critical.
  snd_pcm_sframes_t free_frames = snd_pcm_avail(pcm_handle);
  if (free_frames > AUDIO_CRITICAL_FREE_FRAMES) return AUDIO_BUFFER_STATE_CRITICAL;
  if (free_frames > AUDIO_HIGH_FREE_FRAMES) return AUDIO_BUFFER_STATE_HIGH;
  return AUDIO_BUFFER_STATE_OK;
}

// Fills the device's free space with whatever audio->buffer holds from its start, whatever
// buffer_index says, and leaves the index as it is. It asks for no more than is free, so the write
// need not wait for room.
void audio_buffer_force_feed(audio_struct *audio) {
  if (pcm_handle == nullptr) return;
  snd_pcm_sframes_t free_frames = snd_pcm_avail(pcm_handle);
  // After an error the device is only made ready again; feeding it is left to a later call.
  if (free_frames < 0) {
    snd_pcm_prepare(pcm_handle);
    return;
  }
  if (free_frames == 0) return;
  if (free_frames > AUDIO_BUFFER_FRAMES) free_frames = AUDIO_BUFFER_FRAMES;
  if (snd_pcm_writei(pcm_handle, audio->buffer, free_frames) < 0) snd_pcm_prepare(pcm_handle);
}

static void audio_set_capture_hw_params(audio_struct *audio) {
  snd_pcm_hw_params_t *params;
  unsigned int rate = audio->capture_frequency;
  int error;

  snd_pcm_hw_params_malloc(&params);
  snd_pcm_hw_params_any(capture_handle, params);
  error = snd_pcm_hw_params_set_access(capture_handle, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error < 0)
    printf("ERROR: Could not set access type for audio capture (%s)\n", snd_strerror(error));
  error = snd_pcm_hw_params_set_format(capture_handle, params, SND_PCM_FORMAT_S16_LE);
  if (error < 0) printf("ERROR: Could not set format for audio capture (%s)\n", snd_strerror(error));
  error = snd_pcm_hw_params_set_rate_near(capture_handle, params, &rate, nullptr);
  if (error < 0)
    printf("ERROR: Could not set input rate for audio capture (%s)\n", snd_strerror(error));
  printf("ALSA capture: requested rate of %d, got %d.\n", (int)audio->capture_frequency,
         (int)rate);
  // Keeps the rate the device chose, which may differ from the one requested.
  audio->capture_frequency = rate;
  error = snd_pcm_hw_params_set_channels(capture_handle, params, 2);
  if (error < 0)
    printf("ERROR: Could not set channels for audio capture (%s)\n", snd_strerror(error));
  error = snd_pcm_hw_params(capture_handle, params);
  if (error < 0) printf("ERROR: Could not set HW params for audio capture (%s)", snd_strerror(error));
  snd_pcm_hw_params_free(params);
}

// An open device is kept as it is, so repeated calls do no harm. Like playback, a failed open
// still returns 0 and leaves the handle null.
s32 initialize_audio_capture(audio_struct *audio) {
  if (capture_handle != nullptr) return 0;
  int error = snd_pcm_open(&capture_handle, audio_capture_device, SND_PCM_STREAM_CAPTURE,
                           SND_PCM_NONBLOCK);
  if (error < 0) {
    printf("ERROR: Unable to open audio capture device %s (%s)", audio_capture_device,
           snd_strerror(error));
    capture_handle = nullptr;
    return 0;
  }
  audio_set_capture_hw_params(audio);
  // Until the first successful read, the buffer holds silence.
  memset(audio->capture_buffer, 0, sizeof(audio->capture_buffer));
  snd_pcm_prepare(capture_handle);
  snd_pcm_start(capture_handle);
  return 0;
}

void close_audio_capture() {
  if (capture_handle != nullptr) snd_pcm_close(capture_handle);
  capture_handle = nullptr;
}

// Throws away microphone input that has piled up: each read overwrites capture_buffer, until
// nothing is available, a read fails or the read limit is reached.
void audio_capture_flush(audio_struct *audio) {
  if (!audio->enable_capture || capture_handle == nullptr) return;
  for (u32 i = 0; i < AUDIO_CAPTURE_FLUSH_READS; i++) {
    if (snd_pcm_avail(capture_handle) < 0) snd_pcm_prepare(capture_handle);
    // Asked again, because a prepare just above changes the state the first answer described.
    snd_pcm_sframes_t available = snd_pcm_avail(capture_handle);
    if (available <= 0) return;
    if (available > AUDIO_BUFFER_FRAMES) available = AUDIO_BUFFER_FRAMES;
    if (snd_pcm_readi(capture_handle, audio->capture_buffer, available) <= 0) return;
  }
}

void audio_reset_buffer(audio_struct *audio) {
  audio->buffer_index = 0;
  audio->buffer_base = 0;
  memset(audio->buffer, 0, sizeof(audio->buffer));
}

// Only sets the flag; the device is not touched. The caller keeps the returned state for
// audio_revert_pause_state.
u32 audio_pause(audio_struct *audio) {
  u32 previous = audio->pause_state;
  audio->pause_state = 1;
  return previous;
}

void audio_unpause(audio_struct *audio) { audio->pause_state = 0; }

// Lets pauses nest: the outer pause got 0 and the inner one 1, so reverting the inner leaves sound
// paused and reverting the outer resumes it.
void audio_revert_pause_state(audio_struct *audio, u32 previous) {
  if (previous == 0) audio_unpause(audio);
}

// These do nothing here: samples are written by the thread that calls audio_synchronous_update, so
// there is no callback to lock out, wake or wait for.
void audio_sync_start(audio_struct *audio) {}
void audio_sync_end(audio_struct *audio) {}
void audio_unstall_callback(audio_struct *audio) {}
void audio_signal_callback(audio_struct *audio) {}
void audio_wait_callback(audio_struct *audio) {}
void audio_lock(audio_struct *audio) {}
void audio_unlock(audio_struct *audio) {}
