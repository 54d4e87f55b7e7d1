// Guest CPU state, exceptions and interrupt entry.
#ifndef CPU_H
#define CPU_H

#include "common.h"

struct system_struct;

struct cpu_struct {
  u32 unused;
};

void initialize_cpu(cpu_struct *cpu, system_struct *system, u32 cpu_type, cpu_struct *alternate_cpu);
void reset_cpu(cpu_struct *cpu);
void execute_arm_trigger_interrupts(cpu_struct *cpu);

#endif
