// A record of the guest-visible machine in named parts (memory, I/O, both
// CPUs as the guest sees them between slices, the counters and both
// screens), so that two runs can be compared and a difference says where.
#ifndef GUEST_MACHINE_RECORD_H
#define GUEST_MACHINE_RECORD_H

#include <string>
#include <vector>

#include "common.h"

struct machine_part_struct {
  std::string name;
  std::vector<u8> bytes;
};

typedef std::vector<machine_part_struct> machine_record_type;

// With live_flags_only (runs that may have translated different blocks),
// the CPUs' flags count only where their resume block reads them.
machine_record_type record_machine(u32 live_flags_only = 1);
// The names of the parts that differ ("" when none does); a state does not
// hold the pictures on the screens, so `with_screens` 0 leaves them out.
std::string differing_parts(const machine_record_type &a, const machine_record_type &b,
                            u32 with_screens = 1);

#endif
