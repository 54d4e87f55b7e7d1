// A whole machine for tests that run translated code: guest memory at its
// guest addresses (translated loads and stores reach it directly), our
// BIOS images, the translation cache within the runtime's reach and the
// fault handler installed.
#ifndef TEST_TRANSLATING_MACHINE_H
#define TEST_TRANSLATING_MACHINE_H

// Reports failures through gtest; call it inside ASSERT_NO_FATAL_FAILURE.
void start_translating_test_machine();

#endif
