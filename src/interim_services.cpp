// Interim definitions of services whose modules are being written in other
// branches. Each block stands in for one module and goes away when the real
// module lands; they hold just enough state for start-up, reset and the
// events-only run loop to work.
#include "system.h"

#include "arm/cpu_translate.h"

#include "backup.h"
#include "dma.h"
#include "gamecard.h"
#include "rtc.h"
#include "interim_services.h"
#include "platform.h"
#include "input.h"
#include "lua_hook.h"
#include "mem_file.h"
#include "cpu_block.h"
#include "spi_peripherals.h"
#include "cpu.h"
#include "event.h"
#include "ipc.h"
#include "mem_file.h"
#include "memory.h"
#include "video.h"

// Translation cache statistics.
static interim_translation_cache_statistics_struct interim_statistics;

interim_translation_cache_statistics_struct *interim_translation_cache_statistics(
    translation_cache_struct *translation_cache) {
  return &interim_statistics;
}
