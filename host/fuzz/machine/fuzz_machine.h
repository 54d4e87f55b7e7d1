// The machine the armhf fuzz targets load states into, and the form of their
// inputs. A state's machine sections hold 4.7 MB of plain RAM (main RAM, the
// TCMs, both WRAMs and the VRAM banks) that loading copies and never
// interprets; an input is the rest: one byte that gives the header's version
// word, then the sections with that stretch left out. The stretch comes back
// from the running machine's own state, as does whatever the input is too
// short to give, and the body is wrapped in a header with the running game's
// code and its BIOS flags, so that every input gets past the file checks to
// the sections themselves.
#ifndef FUZZ_MACHINE_H
#define FUZZ_MACHINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common.h"

// Starts the headless machine (events only, no recompiler) running a blank
// game in the fuzz targets' private directory, once per process.
void fuzz_machine_start();
// Keeps qemu-arm's later mappings inside the space the address checker
// covers (see fuzz_machine.cpp); every target calls it before the machine
// starts.
void fuzz_machine_hold_addresses();
// Writes the running machine's sections at the current version into `image`
// (SAVESTATE_IMAGE_SIZE bytes); returns their length.
u32 fuzz_machine_store(u8 *image);
// Writes the state file an input gives (uncompressed, without a CRC-32) and
// returns its path.
const char *fuzz_machine_write_state(const uint8_t *data, size_t size);
// The input that gives back the machine sections `machine` of `version`.
std::vector<u8> fuzz_machine_input(u32 version, const u8 *machine, size_t size);

#endif
