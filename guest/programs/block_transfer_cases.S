@ Block transfers whose result differs between ARMv5 (ARM9) and ARMv4 (ARM7):
@ the base in a loaded list with write-back, and the empty list. Each case is
@ a function (r0 = base address in a word buffer, r1 = out): it runs one
@ instruction (given as its encoding: the assembler refuses some of these
@ forms) and writes out[0-3] = r0-r3 after it, out[4] = 1 when execution
@ went on after the instruction or 2 when it went to the address the
@ instruction could load into r15 (stored first at the one word it would
@ load), out[5] = the instruction's address.

        .syntax unified
        .text

@ ---- ARM state ----
        .arm

        .macro arm_case name
        .global \name
        .type \name, %function
        .align 2
\name:
        push {r4-r11, lr}
        mov r10, r0
        mov r11, r1
        mov r4, #1
        .endm

        .macro arm_case_end
        str r0, [r11]
        str r1, [r11, #4]
        str r2, [r11, #8]
        str r3, [r11, #12]
        str r4, [r11, #16]
        pop {r4-r11, pc}
        .endm

@ One load with the base in the list: r0-r3 start as the base.
        .macro arm_load_case name, encoding
        arm_case \name
        mov r0, r10
        mov r1, r10
        mov r2, r10
        mov r3, r10
        adr r5, 1f
        str r5, [r11, #20]
1:      .word \encoding
        arm_case_end
        .endm

        arm_load_case arm_ldmia_base_only, 0xE8B00001       @ ldmia r0!, {r0}
        arm_load_case arm_ldmia_base_first, 0xE8B00003      @ ldmia r0!, {r0, r1}
        arm_load_case arm_ldmia_base_last, 0xE8B10003       @ ldmia r1!, {r0, r1}
        arm_load_case arm_ldmdb_base_middle, 0xE932000E     @ ldmdb r2!, {r1, r2, r3}
        arm_load_case arm_ldmib_base_only, 0xE9B00001       @ ldmib r0!, {r0}
        arm_load_case arm_stmia_base_second, 0xE8A10003     @ stmia r1!, {r0, r1}

@ An empty list; the word the ARM7 would load r15 from (slot, a byte
@ offset from the base) holds the landing address.
        .macro arm_empty_case name, encoding, slot
        arm_case \name
        adr r5, 2f
        str r5, [r10, #\slot]
        mov r0, r10
        mov r1, #0
        mov r2, #0
        mov r3, #0
        adr r5, 1f
        str r5, [r11, #20]
1:      .word \encoding
        b 3f
2:      mov r4, #2
3:      arm_case_end
        .endm

        arm_empty_case arm_ldmia_empty, 0xE8B00000, 0       @ ldmia r0!, {}
        arm_empty_case arm_ldmdb_empty, 0xE9300000, -0x40   @ ldmdb r0!, {}
        arm_empty_case arm_ldmia_empty_no_writeback, 0xE8900000, 0  @ ldmia r0, {}

@ An empty store list: nothing to land on; name_instruction labels the
@ instruction, whose address the ARM7 stores.
        .macro arm_empty_store_case name, encoding
        arm_case \name
        mov r0, r10
        mov r1, #0
        mov r2, #0
        mov r3, #0
        adr r5, 1f
        str r5, [r11, #20]
        .global \name\()_instruction
\name\()_instruction:
1:      .word \encoding
        arm_case_end
        .endm

        arm_empty_store_case arm_stmia_empty, 0xE8A00000    @ stmia r0!, {}
        arm_empty_store_case arm_stmda_empty, 0xE8200000    @ stmda r0!, {}

@ ---- Thumb state ----
        .thumb

        .macro thumb_case name
        .global \name
        .type \name, %function
        .thumb_func
        .align 2
\name:
        push {r4-r7, lr}
        adds r6, r0, #0
        adds r7, r1, #0
        movs r4, #1
        .endm

        .macro thumb_case_end
        str r0, [r7]
        str r1, [r7, #4]
        str r2, [r7, #8]
        str r3, [r7, #12]
        str r4, [r7, #16]
        pop {r4-r7}
        pop {r3}
        bx r3
        .endm

        .macro thumb_load_case name, encoding
        thumb_case \name
        adds r0, r6, #0
        adds r1, r6, #0
        adds r2, r6, #0
        adds r3, r6, #0
        adr r5, 1f
        str r5, [r7, #20]
        .align 2
1:      .hword \encoding
        nop
        thumb_case_end
        .ltorg
        .endm

        thumb_load_case thumb_ldmia_base_first, 0xC803      @ ldmia r0!, {r0, r1}
        thumb_load_case thumb_ldmia_base_only, 0xC801       @ ldmia r0!, {r0}
        thumb_load_case thumb_ldmia_base_last, 0xC903       @ ldmia r1!, {r0, r1}
        thumb_load_case thumb_stmia_base_second, 0xC103     @ stmia r1!, {r0, r1}

        thumb_case thumb_ldmia_empty
        ldr r5, =2f
        str r5, [r6]
        adds r0, r6, #0
        movs r1, #0
        movs r2, #0
        movs r3, #0
        adr r5, 1f
        str r5, [r7, #20]
        .align 2
1:      .hword 0xC800                                       @ ldmia r0!, {}
        b 3f
2:      movs r4, #2
3:      thumb_case_end
        .ltorg

        thumb_case thumb_stmia_empty
        adds r0, r6, #0
        movs r1, #0
        movs r2, #0
        movs r3, #0
        adr r5, 1f
        str r5, [r7, #20]
        .align 2
        .global thumb_stmia_empty_instruction
thumb_stmia_empty_instruction:
1:      .hword 0xC000                                       @ stmia r0!, {}
        nop
        thumb_case_end
        .ltorg
