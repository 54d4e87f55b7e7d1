// Shared between the hosted guest test and its BIOS call shims.
#ifndef HOSTED_BIOS_H
#define HOSTED_BIOS_H

#include "bios_image.h"

// The image the shims call into; the test loads and maps it.
extern bios_image_struct hosted_bios;

extern "C" int guest_bios_calls_main(void);

#endif
