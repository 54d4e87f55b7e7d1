// Shared set-up for tests that need guest memory: a temporary root with
// stand-in system files, start-up of the memory record, and running a body
// in a child process with its output captured.
#ifndef MEMORY_SUPPORT_H
#define MEMORY_SUPPORT_H

#include <functional>
#include <string>

// Creates a fresh root directory with a "system" directory holding the
// given files, each filled with a byte pattern of the given size.
std::string make_test_root(const std::initializer_list<std::pair<const char *, size_t>> &files);
std::string make_test_root_with_free_bios();

// initialize_cpu for both CPUs, initialize_memory, then reset_memory and
// reset_cpu. Returns initialize_memory's result.
// memory_map_offset 0xFFFFFFFF asks for a dynamically chosen offset.
int start_test_machine(const std::string &root, unsigned memory_map_offset = 0);

// Runs body in a forked child; returns its exit status (or 128 + signal)
// and, when output is given, everything the child printed.
int run_in_child(const std::function<int()> &body, std::string *output);

#endif
