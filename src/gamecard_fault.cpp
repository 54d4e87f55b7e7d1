// A ".nds" file is mapped, and a page of it that its file system cannot
// supply when it is touched (a file cut short by another program, a failing
// disk or network file system) raises SIGBUS in the middle of a boot or a
// card read. Such a fault ends the emulator with a line naming the file
// instead of a crash.
#include "gamecard.h"

#include <signal.h>
#include <unistd.h>

#include "nds_file.h"

static gamecard_struct *gamecard_fault_card;
// The file's path as loaded, kept apart: the handler may not build it.
static char gamecard_fault_path[1024];

static void gamecard_fault_write(const char *text) {
  ssize_t written = write(STDERR_FILENO, text, strlen(text));
  (void)written;
}

static void gamecard_bus_error(int signal_number, siginfo_t *info, void *context) {
  const nds_file_struct *file = gamecard_fault_card ? gamecard_fault_card->nds_file : nullptr;
  const u8 *at = static_cast<const u8 *>(info->si_addr);
  if (file && file->mapped_memory && at >= file->data && at < file->data + file->size_trimmed) {
    gamecard_fault_write("ERROR: Could not read the game file ");
    gamecard_fault_write(gamecard_fault_path);
    gamecard_fault_write(": its file system could not supply the data (the file was cut "
                         "short, or the disk failed). Kelvash stops.\n");
    _exit(1);
  }
  // Not the game file: the fault is reported as the crash it is (the signal
  // stays blocked until the handler returns, then ends the process).
  signal(SIGBUS, SIG_DFL);
  raise(signal_number);
}

void gamecard_watch_file_faults(gamecard_struct *gamecard, const char *file_name) {
  snprintf(gamecard_fault_path, sizeof(gamecard_fault_path), "%s", file_name);
  if (gamecard_fault_card == gamecard) return;
  gamecard_fault_card = gamecard;
  struct sigaction action = {};
  action.sa_sigaction = gamecard_bus_error;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}
