/* Layout of both BIOS images; BIOS_BASE and BIOS_SIZE come from the build
 * (ARM9: 0xFFFF0000, 4 KB; ARM7: 0x00000000, 16 KB). The fixed sections hold
 * code whose addresses save states may record: they stay where they are,
 * and the linker fails when one outgrows its slot. 0x20-0xBD is the slot
 * the boot overwrites with the game's logo on the ARM9; nothing goes there
 * on either CPU so both images share one layout. */
OUTPUT_ARCH(arm)
ENTRY(bios_vectors)

SECTIONS
{
  .bios.vectors BIOS_BASE + 0x000 : { KEEP(*(.bios.vectors)) }
  ASSERT(SIZEOF(.bios.vectors) == 0x20, "vector table must be 8 words")
  .bios.irq     BIOS_BASE + 0x0C0 : { KEEP(*(.bios.irq)) }
  ASSERT(SIZEOF(.bios.irq) <= 0x40, "IRQ dispatcher outgrew its slot")
  .bios.swi     BIOS_BASE + 0x100 : { KEEP(*(.bios.swi)) }
  ASSERT(SIZEOF(.bios.swi) <= 0x80, "SWI dispatcher outgrew its slot")
  .bios.halt    BIOS_BASE + 0x180 : { KEEP(*(.bios.halt)) }
  ASSERT(SIZEOF(.bios.halt) <= 0x100, "halt sites outgrew their slot")
  .text         BIOS_BASE + 0x280 : { *(.text*) *(.rodata*) }
  ASSERT(. <= BIOS_BASE + BIOS_SIZE, "BIOS image too large")
  /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.note*) }
}
