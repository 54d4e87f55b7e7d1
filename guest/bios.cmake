# Our BIOS images (into system/), built with Debian's bare-metal arm-none-eabi
# tools: part of the normal build (guest/CMakeLists.txt) and of the armhf
# fuzz build, whose machine runs them. Adds the images and their symbol
# listings to KELVASH_GUEST_OUTPUTS.
find_program(KELVASH_GUEST_CC arm-none-eabi-gcc REQUIRED)
find_program(KELVASH_GUEST_LD arm-none-eabi-ld REQUIRED)
find_program(KELVASH_GUEST_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(KELVASH_GUEST_NM arm-none-eabi-nm REQUIRED)

set(BIOS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/bios)
set(BIOS_OUT ${CMAKE_BINARY_DIR}/guest)
set(BIOS_SYSTEM_OUT ${CMAKE_BINARY_DIR}/system)
file(MAKE_DIRECTORY ${BIOS_OUT} ${BIOS_SYSTEM_OUT})

set(BIOS_SOURCES bios_entry bios_functions bios_decompress)
set(BIOS_DEPENDS ${BIOS_SOURCE_DIR}/bios_defs.h ${BIOS_SOURCE_DIR}/bios_sound_tables.inc
  ${BIOS_SOURCE_DIR}/bios.ld)

function(kelvash_bios cpu base size pad_to output)
  set(objects "")
  foreach(source ${BIOS_SOURCES})
    set(object ${BIOS_OUT}/bios/${source}_${cpu}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${BIOS_OUT}/bios
      COMMAND ${KELVASH_GUEST_CC} -c -x assembler-with-cpp -DBIOS_${cpu}
        -I${BIOS_SOURCE_DIR} ${BIOS_SOURCE_DIR}/${source}.S -o ${object}
      DEPENDS ${BIOS_SOURCE_DIR}/${source}.S ${BIOS_DEPENDS} VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(elf ${BIOS_OUT}/bios/kelvash_bios_${cpu}.elf)
  string(TOLOWER ${cpu} lower)
  set(symbols ${BIOS_OUT}/kelvash_bios_${lower}.sym)
  add_custom_command(OUTPUT ${output} ${symbols}
    COMMAND ${KELVASH_GUEST_LD} -T ${BIOS_SOURCE_DIR}/bios.ld
      --defsym=BIOS_BASE=${base} --defsym=BIOS_SIZE=${size} -o ${elf} ${objects}
    COMMAND ${KELVASH_GUEST_OBJCOPY} -O binary --gap-fill 0 --pad-to ${pad_to} ${elf} ${output}
    COMMAND sh -c "${KELVASH_GUEST_NM} -n ${elf} > ${symbols}"
    DEPENDS ${objects} ${BIOS_SOURCE_DIR}/bios.ld VERBATIM)
  set(KELVASH_GUEST_OUTPUTS ${KELVASH_GUEST_OUTPUTS} ${output} ${symbols} PARENT_SCOPE)
endfunction()

kelvash_bios(ARM9 0xFFFF0000 0x1000 0xFFFF1000 ${BIOS_SYSTEM_OUT}/kelvash_bios_arm9.bin)
kelvash_bios(ARM7 0x00000000 0x4000 0x00004000 ${BIOS_SYSTEM_OUT}/kelvash_bios_arm7.bin)
