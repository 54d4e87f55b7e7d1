@ The recompiler's memory routines: guest loads and stores that leave the
@ inline path, block transfers and the CP15 writes (alerts and halt are the
@ runtime core's, in arm_runtime.S).
@ Same register contract as arm_runtime.S: r2-r8 guest r0-r6, r9 guest r12,
@ r12 guest sp, r13 guest lr, r10 cycles, r11 the CPU's memory_interface,
@ r0/r1/r14 scratch, guest V in host V.
@ Fast paths read one page-table word and make one host access; everything
@ else is an ordinary function in arm_runtime_memory_support.cpp.

#include "arm_runtime_offsets.h"
#include "arm_runtime_macros.inc"

        .syntax unified
        .arm
        .text
        .align 4

        .global arm_runtime_memory_start
arm_runtime_memory_start:

@ Host r2, r3 and r12 in save_space slots 0-2 and back, with \scratch as
@ the base.
.macro save_r2_r3_r12 scratch
        sub \scratch, r11, #(-CPU_SLOT_R2)
        stm \scratch, {r2, r3, r12}
.endm

.macro load_r2_r3_r12 scratch
        sub \scratch, r11, #(-CPU_SLOT_R2)
        ldm \scratch, {r2, r3, r12}
.endm

@ Guest registers that the C calling convention may clobber (host r2, r3,
@ r12) go to save_space 0-2; guest lr and the return address to 28 and 30,
@ guest V (and Q) to 31. The function runs on the emulation thread's stack
@ with (memory_interface, r0, r1); its result comes back in r0, and the
@ guest's registers and V are back in place.
.macro call_light function
        str r14, [r11, #CPU_SLOT_RETURN]
        save_r2_r3_r12 r14
        str r13, [r11, #CPU_SLOT_GUEST_LR]
        mrs r14, APSR
        and r14, r14, #0x18000000
        str r14, [r11, #CPU_SLOT_GUEST_V]
        str r10, [r11, #CPU_OFFSET_CYCLES_REMAINING]
        ldr sp, [r11, #CPU_SLOT_HOST_STACK]
        mov r2, r1
        mov r1, r0
        mov r0, r11
        bl \function
        ldr r13, [r11, #CPU_SLOT_GUEST_LR]
        ldr r14, [r11, #CPU_SLOT_GUEST_V]
        msr APSR_nzcvq, r14
        load_r2_r3_r12 r14
        ldr r14, [r11, #CPU_SLOT_RETURN]
.endm

@ The same, returning to translated code.
.macro call_keep function
        call_light \function
        bx r14
.endm

@ Page-table word of r0 into r1 as a host offset (0: no direct access).
.macro page_offset
        lsr r1, r0, #11
        ldr r1, [r11, r1, lsl #2]
        lsls r1, r1, #2
.endm

@ Guest loops poll a few I/O registers (VCOUNT, DISPSTAT, DMA control,
@ IPCSYNC and IPCFIFOCNT, KEYINPUT) tens of thousands of times a frame. On
@ both CPUs 0x04000000-0x040000FF, 0x04000130-0x04000133 (KEYINPUT, KEYCNT)
@ and 0x04000180-0x04000187 read back exactly what the CPU's I/O array holds
@ (no side effect, nothing computed on read), so an aligned load there is
@ answered from the array without the call bracket; the registers that do
@ something on read (timers from 0x04000100, the ARM7's RCNT at 0x04000134,
@ DIV and SQRT, the FIFO's receive port) are outside these ranges and keep
@ going through their handlers. Only r0 and r1 change; TEQ and LSRS leave V
@ alone.
@ Returns from the routine on a hit, falls through otherwise. With a
@ label in \hit, a hit branches there with the address in r0 instead.
@ Branches to \miss unless r0 lies in 0x04000130-0x04000133.
.macro key_range_test miss
        eor r1, r0, #0x04000000
        eor r1, r1, #0x130
        lsrs r1, r1, #2
        bne \miss
.endm

.macro io_array_load instruction, align_mask, hit=
.if \align_mask
        tst r0, #\align_mask
        bne 3f
.endif
        lsr r1, r0, #8
        teq r1, #0x40000
        beq 2f
        eor r1, r0, #0x04000000
        eor r1, r1, #0x180
        lsrs r1, r1, #3
        beq 2f
        key_range_test 3f
2:
.ifnb \hit
        b \hit
.else
        ldr r1, [r11, #CPU_OFFSET_IO_REGION]
        sub r0, r0, #0x04000000
        \instruction r0, [r1, r0]
        bx lr
.endif
3:
.endm

@ The ARM7's loads call the routines below, which try the page table
@ first: right for RAM, but a poll of an I/O register then pays the page
@ lookup before the array read. A load site that reads a polled register
@ (or the FIFO's receive port) once is re-pointed at the routine's I/O-first
@ twin (arm_load_io*), which tries the polled ranges first and the page
@ table after them: both orders give the same value for every address, as
@ no page of 0x04xxxxxx is a direct one. The site's BL is rewritten (and
@ its cache line cleaned) by arm_runtime_patch_load_site, under the light
@ bracket (r1 = the address, which picks the twin); the load then goes on
@ in the twin (r0 = the address).
.macro patch_load_site twin
        str r0, [r11, #CPU_SLOT(4)]
        mov r1, r0
        mov r0, lr
        call_light arm_runtime_patch_load_site
        ldr r0, [r11, #CPU_SLOT(4)]
        b \twin
.endm

@ Loads (r0 = guest address, result in r0). LSLS sets only N, Z and C.
        .global arm_load_memory32_unsigned
        .type arm_load_memory32_unsigned, %function
arm_load_memory32_unsigned:
        tst r0, #3
        bne 1f
        page_offset
        ldrne r0, [r0, r1]
        bxne lr
        teq r0, #0x04100000
        beq 5f
        io_array_load ldr, 0, 4f
arm_load_memory32_slow:
1:      call_keep arm_runtime_load32
5:      ldrb r1, [r11, #CPU_OFFSET_TYPE]
        teq r1, #CPU_TYPE_ARM9
        beq fifo_receive_ARM9
4:      patch_load_site arm_load_io32_unsigned

@ Only the ARM7's sites are re-pointed here (the ARM9 reaches
@ arm_load_memory32_unsigned from a swap alone, and keeps it).
        .global arm_load_io32_unsigned
        .type arm_load_io32_unsigned, %function
arm_load_io32_unsigned:
        tst r0, #3
        bne arm_load_memory32_slow
        teq r0, #0x04100000
        beq fifo_receive_ARM7
        io_array_load ldr, 0
        page_offset
        ldrne r0, [r0, r1]
        bxne lr
        b arm_load_memory32_slow

        .global arm_load_memory16_unsigned
        .type arm_load_memory16_unsigned, %function
arm_load_memory16_unsigned:
        bic r0, r0, #1
        page_offset
        ldrhne r0, [r0, r1]
        bxne lr
        io_array_load ldrh, 0, 4f
        call_keep arm_runtime_load16
4:      patch_load_site arm_load_io16_unsigned

@ The halfword twin answers 0x04000000-0x040000FF (VCOUNT, DISPSTAT, DMA
@ control) in six instructions; LSRS leaves V alone.
        .global arm_load_io16_unsigned
        .type arm_load_io16_unsigned, %function
arm_load_io16_unsigned:
        bic r0, r0, #1
        sub r1, r0, #0x04000000
        lsrs r0, r1, #8
        ldreq r0, [r11, #CPU_OFFSET_IO_REGION]
        ldrheq r0, [r0, r1]
        bxeq lr
        add r0, r1, #0x04000000
        io_array_load ldrh, 0
        page_offset
        ldrhne r0, [r0, r1]
        bxne lr
        call_keep arm_runtime_load16

@ IPC-first twins: the halfword loads of a site that has read IPCSYNC or
@ IPCFIFOCNT, which a loop trading words through the FIFO polls more than
@ anything else. The 0x04000180-0x04000187 block is tried before the
@ other polled range; every other address goes on in the I/O-first routine
@ (ARM7) or the I/O load (ARM9), which give the same values. The ARM7's
@ keeps the block offset (0-7) in r1 and gives the address back on a miss.
        .global arm_load_ipc16_unsigned
        .type arm_load_ipc16_unsigned, %function
arm_load_ipc16_unsigned:
        bic r0, r0, #1
        eor r1, r0, #0x04000000
        eor r1, r1, #0x180
        lsrs r0, r1, #3
        ldreq r0, [r11, #CPU_OFFSET_IO_REGION]
        addeq r0, r0, #0x180
        ldrheq r0, [r0, r1]
        bxeq lr
        eor r0, r1, #0x04000000
        eor r0, r0, #0x180
        b arm_load_io16_unsigned

@ The ARM9's twin takes no unaligned halfword: clearing bits 1-2 of the
@ I/O offset leaves 0x180 for the four aligned halfwords of the block only.
        .global arm_load_ext_ipc16_unsigned
        .type arm_load_ext_ipc16_unsigned, %function
arm_load_ext_ipc16_unsigned:
        eor r1, r0, #0x04000000
        bic r1, r1, #6
        teq r1, #0x180
        bne arm_load_ext16_unsigned
        ldr r1, [r11, #CPU_OFFSET_IO_REGION]
        sub r0, r0, #0x04000000
        ldrh r0, [r1, r0]
        bx lr

        .global arm_load_memory16_signed
        .type arm_load_memory16_signed, %function
arm_load_memory16_signed:
        bic r0, r0, #1
        page_offset
        ldrshne r0, [r0, r1]
        bxne lr
        call_keep arm_runtime_load16_signed

        .global arm_load_memory8_unsigned
        .type arm_load_memory8_unsigned, %function
arm_load_memory8_unsigned:
        page_offset
        ldrbne r0, [r0, r1]
        bxne lr
        io_array_load ldrb, 0, 4f
        call_keep arm_runtime_load8
4:      patch_load_site arm_load_io8_unsigned

        .global arm_load_io8_unsigned
        .type arm_load_io8_unsigned, %function
arm_load_io8_unsigned:
        io_array_load ldrb, 0
        page_offset
        ldrbne r0, [r0, r1]
        bxne lr
        call_keep arm_runtime_load8

        .global arm_load_memory8_signed
        .type arm_load_memory8_signed, %function
arm_load_memory8_signed:
        page_offset
        ldrsbne r0, [r0, r1]
        bxne lr
        call_keep arm_runtime_load8_signed

@ r0 = word at the address, r1 = word at address + 4.
        .global arm_load_memory64
        .type arm_load_memory64, %function
arm_load_memory64:
        call_keep arm_runtime_load64

@ The ARM9's out-of-line loads: the inline test failed (unaligned, or at
@ 0x04000000 and above); I/O is read without the page table.
        .global arm_load_ext32_unsigned
        .type arm_load_ext32_unsigned, %function
arm_load_ext32_unsigned:
        teq r0, #0x04100000
        beq fifo_receive_ARM9
        io_array_load ldr, 3
arm_load_ext32_slow:
        call_keep arm_runtime_load_ext32
        .global arm_load_ext16_unsigned
        .type arm_load_ext16_unsigned, %function
arm_load_ext16_unsigned:
        tst r0, #1
        bne 3f
        lsr r1, r0, #8
        teq r1, #0x40000
        beq 2f
        eor r1, r0, #0x04000000
        eor r1, r1, #0x180
        lsrs r1, r1, #3
        beq 5f
        key_range_test 3f
        b 2f
3:      call_keep arm_runtime_load_ext16
2:      ldr r1, [r11, #CPU_OFFSET_IO_REGION]
        sub r0, r0, #0x04000000
        ldrh r0, [r1, r0]
        bx lr
5:      patch_load_site arm_load_ext_ipc16_unsigned
        .global arm_load_ext16_signed
        .type arm_load_ext16_signed, %function
arm_load_ext16_signed:
        call_keep arm_runtime_load_ext16_signed
        .global arm_load_ext8_unsigned
        .type arm_load_ext8_unsigned, %function
arm_load_ext8_unsigned:
        io_array_load ldrb, 0
        call_keep arm_runtime_load_ext8
        .global arm_load_ext8_signed
        .type arm_load_ext8_signed, %function
arm_load_ext8_signed:
        call_keep arm_runtime_load_ext8_signed

@ The IPC FIFO ports. Guest loops trade thousands of words a frame through
@ them; a word that only moves through the ring is handled here, without a
@ call: what ipc_send and ipc_receive do then is a ring update and the two
@ IPCFIFOCNT bytes. Everything else goes to the handlers untouched: an
@ empty receive ring or a full send ring (the error bit), a send that fills
@ the ring (it is reported), a ring whose slow_paths bit says a FIFO is
@ disabled or an interrupt could be raised, and, for a send, alert bits
@ already pending (the store path acts on them after the register store).
@ One word of the ring holds both positions, the status and slow_paths, so
@ a single load answers every test. The other CPU's IPCFIFOCNT lies a fixed
@ distance from the CPU's own in the memory record. Only r0, r1, r14 and
@ (for a read) host r2 through its save slot change; TST and TEQ leave V
@ alone.

@ \reg = the CPU's memory record + offset: two immediates (the assembler
@ refuses an offset that does not split so).
.macro ipc_ring reg, offset
        ldr \reg, [r11, #CPU_OFFSET_MEMORY]
        add \reg, \reg, #((\offset) & 0xFFF000)
        add \reg, \reg, #((\offset) & 0xFFF)
.endm

@ IPCFIFORECV, 32 bits, from the CPU's receive ring (\ring) into r0: the
@ word at the read position; the ring is emptied when the position meets
@ the write position, and both IPCFIFOCNT bytes (own receive side, the
@ sender's send side) get "full" cleared and "empty" = emptied. \other is
@ add or sub: the way to the sender's I/O array.
.macro fifo_receive cpu, ring, other, slow
fifo_receive_\cpu:
        ipc_ring r1, (\ring + IPC_OFFSET_FIFO_DATA)
        ldr r0, [r1, #(IPC_OFFSET_READ_POSITION - IPC_OFFSET_FIFO_DATA)]
        tst r0, #(IPC_RING_EMPTY << IPC_WORD_STATUS_SHIFT)
        tsteq r0, #(IPC_SLOW_RECEIVE_BIT << IPC_WORD_SLOW_SHIFT)
        bne 8f
        str r14, [r11, #CPU_SLOT_RETURN]
        str r2, [r11, #CPU_SLOT_R2]
        and r14, r0, #0xFF
        ldr r2, [r1, r14, lsl #2]
        add r14, r14, #1
        and r14, r14, #15
        strb r14, [r1, #(IPC_OFFSET_READ_POSITION - IPC_OFFSET_FIFO_DATA)]
        ubfx r0, r0, #8, #8
        teq r14, r0
        moveq r0, #IPC_RING_EMPTY
        movne r0, #0
        strb r0, [r1, #(IPC_OFFSET_STATUS - IPC_OFFSET_FIFO_DATA)]
        ldr r1, [r11, #CPU_OFFSET_IO_REGION]
        ldrb r14, [r1, #IPC_IO_FIFOCNT_HIGH]
        bic r14, r14, #IPC_FIFOCNT_FULL
        orr r14, r14, r0
        strb r14, [r1, #IPC_IO_FIFOCNT_HIGH]
        \other r1, r1, #MEMORY_IO_REGISTERS_DISTANCE
        ldrb r14, [r1, #IPC_IO_FIFOCNT_LOW]
        bic r14, r14, #IPC_FIFOCNT_FULL
        orr r14, r14, r0
        strb r14, [r1, #IPC_IO_FIFOCNT_LOW]
        mov r0, r2
        ldr r2, [r11, #CPU_SLOT_R2]
        ldr pc, [r11, #CPU_SLOT_RETURN]
8:      mov r0, #0x04100000
        b \slow
.endm

        fifo_receive ARM9, MEMORY_OFFSET_IPC_RECEIVE_ARM9, add, arm_load_ext32_slow
        fifo_receive ARM7, MEMORY_OFFSET_IPC_RECEIVE_ARM7, sub, arm_load_memory32_slow

@ IPCFIFOSEND, 32 bits (r1 = the word): the word goes in at the write
@ position of the other CPU's ring (\ring); its receive side is no longer
@ empty, nor the sender's send side. Returns with Z set, as the store
@ routines do.
.macro fifo_send cpu, ring, other
fifo_send_\cpu:
        ldr r0, [r11, #CPU_OFFSET_ALERT_FLAGS]
        tst r0, #0xFF
        bne 9f
        str r14, [r11, #CPU_SLOT_RETURN]
        ipc_ring r14, (\ring + IPC_OFFSET_FIFO_DATA)
        ldr r0, [r14, #(IPC_OFFSET_READ_POSITION - IPC_OFFSET_FIFO_DATA)]
        tst r0, #(IPC_RING_FULL << IPC_WORD_STATUS_SHIFT)
        tsteq r0, #(IPC_SLOW_SEND_BIT << IPC_WORD_SLOW_SHIFT)
        bne 8f
        @ Not full: the slot at the write position is free, so the word may
        @ go there before the last test (the handler, should it take over,
        @ stores it there again).
        ubfx r0, r0, #8, #8
        str r1, [r14, r0, lsl #2]
        ldrb r1, [r14, #(IPC_OFFSET_READ_POSITION - IPC_OFFSET_FIFO_DATA)]
        add r0, r0, #1
        and r0, r0, #15
        teq r0, r1
        beq 8f
        strb r0, [r14, #(IPC_OFFSET_WRITE_POSITION - IPC_OFFSET_FIFO_DATA)]
        mov r0, #0
        strb r0, [r14, #(IPC_OFFSET_STATUS - IPC_OFFSET_FIFO_DATA)]
        ldr r0, [r11, #CPU_OFFSET_IO_REGION]
        ldrb r1, [r0, #IPC_IO_FIFOCNT_LOW]
        bic r1, r1, #IPC_FIFOCNT_EMPTY
        strb r1, [r0, #IPC_IO_FIFOCNT_LOW]
        \other r0, r0, #MEMORY_IO_REGISTERS_DISTANCE
        ldrb r1, [r0, #IPC_IO_FIFOCNT_HIGH]
        bic r1, r1, #IPC_FIFOCNT_EMPTY
        strb r1, [r0, #IPC_IO_FIFOCNT_HIGH]
        teq r0, r0
        ldr pc, [r11, #CPU_SLOT_RETURN]
8:      ldr r14, [r11, #CPU_SLOT_RETURN]
9:      mov r0, #0x04000000
        orr r0, r0, #IPC_IO_FIFOSEND
        ldr r1, [r11, #CPU_SLOT(3)]
        b fifo_send_slow_\cpu
.endm

        fifo_send ARM9, MEMORY_OFFSET_IPC_RECEIVE_ARM7, add
        fifo_send ARM7, MEMORY_OFFSET_IPC_RECEIVE_ARM9, sub

@ r1 = the word of the fine code bitmap at \bitmap in memory_struct for
@ r0, a guest address inside the region of 2^\size bytes at \base (its
@ bitmap has 2^\bits words), the store's host address (r0 plus r1, its
@ host offset) in slot 5; 4f when r0 lies outside. LSRS leaves V alone.
@ The bitmap's offset is split into an ADD of its high part (an ARM
@ immediate: the assembler says so when a new layout makes it none) and the
@ load's own offset, one instruction fewer than MOVW and MOVT.
.macro fine_bitmap_word base, size, bits, bitmap
        add r1, r0, r1
        str r1, [r11, #CPU_SLOT(5)]
        eor r0, r0, #\base
        lsrs r1, r0, #\size
        bne 4f
        ubfx r0, r0, #6, #\bits
        ldr r1, [r11, #CPU_OFFSET_MEMORY]
        add r1, r1, #(\bitmap & ~0xFFF)
        add r1, r1, r0, lsl #2
        ldr r1, [r1, #(\bitmap & 0xFFF)]
.endm

@ Stores (r0 = address, r1 = value): the direct page first; I/O registers
@ under the light bracket (the full one only when the store leaves alert
@ bits to act on); bus handlers and pages with translated code in the
@ support functions. A
@ direct page that holds translated code somewhere goes first to a check
@ under the light call bracket (most such stores miss the code, or store
@ what is already there); only a store that hits code takes the full one.
@ That check returns with Z set and C clear, as every return here has N,
@ Z or C such that HI fails (translated code relies on it).
@ With drop_vram, a store into 0x06000000-0x06FFFFFF returns at once: the
@ console ignores the ARM9's byte stores into VRAM (TEQ leaves V alone).
.macro store_routine name, size, instruction, align_mask, slow, code_page, io, drop_vram=0, fifo_cpu=, fine_check=0
        .global \name
        .type \name, %function
\name:
        bic r0, r0, #\align_mask
        str r1, [r11, #CPU_SLOT(3)]
.if \drop_vram
        lsr r1, r0, #24
        teq r1, #6
        bxeq lr
.endif
        lsr r1, r0, #11
        ldr r1, [r11, r1, lsl #2]
        tst r1, #0x40000000
        bne 1f
        lsls r1, r1, #2
        beq 2f
        add r0, r0, r1
        ldr r1, [r11, #CPU_SLOT(3)]
        \instruction r1, [r0]
        bx lr
1:      tst r1, #0x80000000
        beq 2f
        lsls r1, r1, #2
        beq 2f
        str r0, [r11, #CPU_SLOT(4)]
.if \fine_check
        @ Main RAM (ARM9) or the ARM7's own WRAM (r1 = the host offset): a
        @ store into 64 bytes that hold no translated code (their word of the
        @ region's fine code bitmap is 0) is made here, with Z set; the others
        @ go to the check below.
.if \fine_check == 1
        fine_bitmap_word 0x02000000, 24, 16, MEMORY_OFFSET_MAIN_RAM_CODE_BITMAP_FINE
.else
        fine_bitmap_word 0x03800000, 23, 10, MEMORY_OFFSET_ARM7_WRAM_CODE_BITMAP_FINE
.endif
        teq r1, #0
        beq 5f
        @ Code in the 64 bytes: the store's own halfwords (one bit each; a
        @ word store is aligned, its two bits start at an even bit) decide,
        @ as in cpu_block_fine_hit.
        ldr r0, [r11, #CPU_SLOT(4)]
        ubfx r0, r0, #1, #5
        lsr r1, r1, r0
.if \size == 32
        tst r1, #3
.else
        tst r1, #1
.endif
        bne 4f
5:      ldr r0, [r11, #CPU_SLOT(5)]
        ldr r1, [r11, #CPU_SLOT(3)]
        \instruction r1, [r0]
        bx lr
4:      ldr r0, [r11, #CPU_SLOT(4)]
.endif
        ldr r1, [r11, #CPU_SLOT(3)]
        call_light \code_page
        teq r0, #0
        bxeq lr
        ldr r0, [r11, #CPU_SLOT(4)]
2:
.ifnb \fifo_cpu
        @ The FIFO's send port first: a guest trading words stores there
        @ thousands of times a frame.
        eor r1, r0, #0x04000000
        teq r1, #IPC_IO_FIFOSEND
        ldreq r1, [r11, #CPU_SLOT(3)]
        beq fifo_send_\fifo_cpu
.endif
        lsr r1, r0, #24
        teq r1, #4
        beq 3f
        ldr r1, [r11, #CPU_SLOT(3)]
        call_out \slow
.ifnb \fifo_cpu
fifo_send_slow_\fifo_cpu:
.endif
3:      ldr r1, [r11, #CPU_SLOT(3)]
        call_light \io
        ldr r10, [r11, #CPU_OFFSET_CYCLES_REMAINING]
        teq r0, #0
        bxeq lr
        b handle_cpu_alerts
.endm

        store_routine arm_store_memory32_arm9, 32, str, 3, arm_runtime_store32_arm9, arm_runtime_store_code_page32, arm_runtime_store_io32_arm9, 0, ARM9, 1
        store_routine arm_store_memory16_arm9, 16, strh, 1, arm_runtime_store16_arm9, arm_runtime_store_code_page16, arm_runtime_store_io16_arm9, 0, , 1
        store_routine arm_store_memory8_arm9, 8, strb, 0, arm_runtime_store8_arm9, arm_runtime_store_code_page8, arm_runtime_store_io8_arm9, 1, , 1
        store_routine arm_store_memory32_arm7, 32, str, 3, arm_runtime_store32_arm7, arm_runtime_store_code_page32, arm_runtime_store_io32_arm7, 0, ARM7, 2
        store_routine arm_store_memory16_arm7, 16, strh, 1, arm_runtime_store16_arm7, arm_runtime_store_code_page16, arm_runtime_store_io16_arm7, 0, , 2
        store_routine arm_store_memory8_arm7, 8, strb, 0, arm_runtime_store8_arm7, arm_runtime_store_code_page8, arm_runtime_store_io8_arm7, 0, , 2

@ Block transfers of \count words from r0 (aligned here). Pushes and pops
@ of a stack in main RAM or DTCM, and most other block transfers, stay in
@ one 2 KB page that the page table maps directly: those are made here
@ without the call bracket. A transfer that crosses a page, or reaches a
@ page without a direct mapping (I/O, VRAM banks, pages holding
@ translated code for a store), goes to the support functions, which take
@ each page through its own mapping. Only r0 and r1 change; LSRS, LSLS and
@ TST leave V alone.
@ 1f when the words do not lie in one page, else r1 = the page's word.
.macro block_page_word count
        bic r0, r0, #3
        add r1, r0, #(4 * \count - 4)
        eor r1, r1, r0
        lsrs r1, r1, #11
        bne 1f
        lsr r1, r0, #11
        ldr r1, [r11, r1, lsl #2]
.endm

@ Block loads: the words are read where r0 points on return: in guest
@ memory itself on a direct page (nothing is stored before translated code
@ has read them all), else in block_memory_transfer.
.macro load_block count
        .global arm_load_block\count
        .type arm_load_block\count, %function
arm_load_block\count:
        block_page_word \count
        lsls r1, r1, #2
        addne r0, r0, r1
        bxne lr
1:      mov r1, #\count
        b arm_load_block_common
.endm

arm_load_block_common:
        call_keep arm_runtime_load_block

@ Block stores: the words are in block_memory_transfer; both CPUs share
@ one routine per count. A direct page for stores (bit 30 clear) holds no
@ translated code, so the words are copied with no code check. The return
@ leaves Z and C clear (LSLS of a word with bit 30 clear and a nonzero
@ offset), as the call bracket's return leaves Z set: HI fails after both.
.macro store_block count
        .global arm_store_block\count\()_arm9
        .type arm_store_block\count\()_arm9, %function
        .global arm_store_block\count\()_arm7
        .type arm_store_block\count\()_arm7, %function
arm_store_block\count\()_arm9:
arm_store_block\count\()_arm7:
        block_page_word \count
        tst r1, #0x40000000
        bne 1f
        lsls r1, r1, #2
        beq 1f
        add r0, r0, r1
        .set word_index, 0
        .rept \count
        ldr r1, [r11, #(CPU_OFFSET_BLOCK_MEMORY_TRANSFER + 4 * word_index)]
        str r1, [r0, #(4 * word_index)]
        .set word_index, word_index + 1
        .endr
        bx lr
1:      mov r1, #\count
        b arm_store_block_common
.endm

arm_store_block_common:
        call_out arm_runtime_store_block

        load_block 1
        load_block 2
        load_block 3
        load_block 4
        load_block 5
        load_block 6
        load_block 7
        load_block 8
        load_block 9
        load_block 10
        load_block 11
        load_block 12
        load_block 13
        load_block 14
        load_block 15
        load_block 16
        store_block 1
        store_block 2
        store_block 3
        store_block 4
        store_block 5
        store_block 6
        store_block 7
        store_block 8
        store_block 9
        store_block 10
        store_block 11
        store_block 12
        store_block 13
        store_block 14
        store_block 15
        store_block 16

@ Tables of routine addresses: in a position-independent program they are
@ relocated at load time, so they live in .data.rel.ro (made read-only after
@ relocation), not in .rodata, which lld merges and leaves unrelocated.
        .section .data.rel.ro, "aw"
        .align 2
        .global arm_load_block_unrolled
arm_load_block_unrolled:
        .word arm_load_block1, arm_load_block2, arm_load_block3, arm_load_block4
        .word arm_load_block5, arm_load_block6, arm_load_block7, arm_load_block8
        .word arm_load_block9, arm_load_block10, arm_load_block11, arm_load_block12
        .word arm_load_block13, arm_load_block14, arm_load_block15, arm_load_block16
        .global arm_store_block_unrolled
arm_store_block_unrolled:
        .word arm_store_block1_arm7, arm_store_block2_arm7, arm_store_block3_arm7
        .word arm_store_block4_arm7, arm_store_block5_arm7, arm_store_block6_arm7
        .word arm_store_block7_arm7, arm_store_block8_arm7, arm_store_block9_arm7
        .word arm_store_block10_arm7, arm_store_block11_arm7, arm_store_block12_arm7
        .word arm_store_block13_arm7, arm_store_block14_arm7, arm_store_block15_arm7
        .word arm_store_block16_arm7
        .word arm_store_block1_arm9, arm_store_block2_arm9, arm_store_block3_arm9
        .word arm_store_block4_arm9, arm_store_block5_arm9, arm_store_block6_arm9
        .word arm_store_block7_arm9, arm_store_block8_arm9, arm_store_block9_arm9
        .word arm_store_block10_arm9, arm_store_block11_arm9, arm_store_block12_arm9
        .word arm_store_block13_arm9, arm_store_block14_arm9, arm_store_block15_arm9
        .word arm_store_block16_arm9
        .text

@ CP15 writes (r1 = value). Control and DTCM changes may move the vectors
@ or the TCMs and then flush and leave the block.
        .global arm_update_coprocessor_control
        .type arm_update_coprocessor_control, %function
arm_update_coprocessor_control:
        call_out arm_runtime_update_coprocessor_control
        .global arm_update_coprocessor_dtcm_control
        .type arm_update_coprocessor_dtcm_control, %function
arm_update_coprocessor_dtcm_control:
        call_out arm_runtime_update_coprocessor_dtcm_control
        .global arm_update_coprocessor_itcm_control
        .type arm_update_coprocessor_itcm_control, %function
arm_update_coprocessor_itcm_control:
        call_out arm_runtime_update_coprocessor_itcm_control

        .global arm_runtime_memory_end
arm_runtime_memory_end:
        .word 0

        .section .note.GNU-stack,"",%progbits
