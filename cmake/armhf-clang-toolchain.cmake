# The armhf cross build with clang instead of GCC, for the fuzz targets that
# need the machine record (host/fuzz/machine): libFuzzer and the sanitizers
# come from clang's armhf runtime (libclang-rt-14-dev:armhf). Everything else
# is as in armhf-toolchain.cmake: Debian's multiarch armhf libraries, qemu-arm
# to run the programs, and GNU as for the assembly files (whose syntax clang's
# own assembler does not take whole).
include(${CMAKE_CURRENT_LIST_DIR}/armhf-toolchain.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)
