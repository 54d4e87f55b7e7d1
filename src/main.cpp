#include "common.h"

int main(int argc, char *argv[]) {
  printf("Starting Kelvash (version %s)\n", KELVASH_VERSION);
  return 0;
}
