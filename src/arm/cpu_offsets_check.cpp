// Compiles the offset pins of cpu_offsets.h into the library so that any
// layout change that breaks the assembly runtime fails the build.
#include "cpu_offsets.h"
