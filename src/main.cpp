#include "common.h"
#include "options.h"
#include "system.h"

int main(int argc, char *argv[]) {
  printf("Starting Kelvash (version %s)\n", KELVASH_VERSION);
  process_arguments(&nds_system, argc, argv);
  return 0;
}
