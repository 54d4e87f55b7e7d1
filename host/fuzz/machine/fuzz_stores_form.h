// The form of the machine_stores fuzz target's inputs, shared with the seed
// writer: a run of 10-byte records, each one store (or one cheat code pair)
// made by the guest of either CPU, by a cheat or by a script.
//   byte 0: bits 0-1 the source (fuzz_stores_source_enum), bits 2-3 the
//           width (1, 2 or 4 bytes; 3: a cheat's raw code pair, a word for
//           the others), bits 4-5 the frame a cheat or script stores in,
//           bit 6 the CPU whose view a script uses (0 ARM9, 1 ARM7)
//   byte 1: bits 0-2 the region the address is taken in
//           (fuzz_stores_region_enum)
//   bytes 2-5: the address (little-endian), bytes 6-9: the value
// A trailing part of a record is ignored.
#ifndef FUZZ_STORES_FORM_H
#define FUZZ_STORES_FORM_H

#include <cstdint>

#define FUZZ_STORES_RECORD_SIZE 10
#define FUZZ_STORES_RECORDS_MAX 48
#define FUZZ_STORES_FRAMES 4

enum fuzz_stores_source_enum {
  FUZZ_STORES_ARM9 = 0,
  FUZZ_STORES_ARM7 = 1,
  FUZZ_STORES_CHEAT = 2,
  FUZZ_STORES_SCRIPT = 3
};

enum fuzz_stores_region_enum {
  // 0-3: the I/O registers of both engines, 0x04000000-0x04001FFF.
  FUZZ_STORES_REGION_IO = 0,
  FUZZ_STORES_REGION_IO_HIGH = 4,  // 0x04100000-0x04100FFF (FIFO, card data)
  FUZZ_STORES_REGION_MAIN = 5,     // main RAM
  FUZZ_STORES_REGION_WIFI = 6,     // 0x04800000-0x0480FFFF (ARM7 wireless)
  FUZZ_STORES_REGION_ANY = 7       // the address as it stands
};

inline uint32_t fuzz_stores_address(uint32_t region, uint32_t address) {
  switch (region & 7) {
    case FUZZ_STORES_REGION_IO_HIGH: return 0x04100000u | (address & 0xFFF);
    case FUZZ_STORES_REGION_MAIN: return 0x02000000u | (address & 0x3FFFFF);
    case FUZZ_STORES_REGION_WIFI: return 0x04800000u | (address & 0xFFFF);
    case FUZZ_STORES_REGION_ANY: return address;
    default: return 0x04000000u | (address & 0x1FFF);
  }
}

#endif
