@ The recompiler's runtime core: the loop head, the two next-action entries
@ that hand the time slice from one CPU to the other, the branch lookups and
@ the status-register and mode routines. Everything here follows the
@ translated-code register contract:
@   r2-r8 guest r0-r6, r9 guest r12, r12 guest sp, r13 guest lr,
@   r10 remaining cycles, r11 the CPU's memory_interface, r0/r1/r14 scratch,
@   guest V in host V at all times.
@ Routines that need an ordinary function store every guest register in the
@ CPU record, switch to the emulation thread's stack (save_space slot 29),
@ call, and reload; the host V flag goes through slot 31 on the way.

#include "arm_runtime_offsets.h"
#include "arm_runtime_macros.inc"

        .syntax unified
        .arm
        .text
        .align 4

        .global arm_runtime_start
arm_runtime_start:

@ Saves a CPU whose slice ends: r14 is its resume point. The host stack is
@ not reloaded: only a path that calls an ordinary function needs it.
.macro save_cpu
        str r14, [r11, #CPU_OFFSET_BLOCK_RESUME_PTR]
        save_guest_v
        store_guest_registers
        str r10, [r11, #CPU_OFFSET_CYCLES_REMAINING]
.endm

@ recompiler_entry(system): records the emulation thread's stack for both
@ CPUs and enters the loop head. Never returns (left by longjmp).
        .global recompiler_entry
        .type recompiler_entry, %function
recompiler_entry:
        mov r4, r0
        mov r1, sp
        bl arm_runtime_entry_prepare
        mov r0, r4
        @ fall through

@ The loop head: events, interrupts, then the ARM9's part of the slice.
        .global recompiler_entry_direct
        .type recompiler_entry_direct, %function
recompiler_entry_direct:
        bl arm_runtime_loop_head
        @ fall through

@ Starts a CPU's slice (r0 = its record): an active CPU adds the slice to
@ its counter; an inactive one owes the whole slice (-1). A counter that is
@ negative then (an overshoot, or an inactive CPU) goes straight to the
@ CPU's next action with its resume point kept. start_cpu_slice takes the
@ CPU's memory_interface in r11 and the slice's length in r1.
start_cpu:
        add r11, r0, #CPU_MEMORY_INTERFACE_OFFSET
        ldr r1, [r11, #CPU_OFFSET_SYSTEM]
        ldr r1, [r1, #SYSTEM_OFFSET_CYCLES_TO_NEXT_EVENT]
start_cpu_slice:
        ldrb r0, [r11, #CPU_OFFSET_STATE]
        ldr r10, [r11, #CPU_OFFSET_CYCLES_REMAINING]
        teq r0, #CPU_STATE_ACTIVE
        addeq r10, r10, r1
        mvnne r10, #0
        str r10, [r11, #CPU_OFFSET_CYCLES_REMAINING]
        ldr r0, [r11, #CPU_SLOT_GUEST_V]
        msr APSR_nzcvq, r0
        load_guest_registers
        ldr r14, [r11, #CPU_OFFSET_BLOCK_RESUME_PTR]
        tst r10, r10
        ldrmi pc, [r11, #CPU_OFFSET_NEXT_ACTION_CALLBACK]
        bx r14

        .global recompiler_cpu_next_action_arm9_to_arm7
        .type recompiler_cpu_next_action_arm9_to_arm7, %function
recompiler_cpu_next_action_arm9_to_arm7:
        save_cpu
        ldr r0, [r11, #CPU_OFFSET_ALTERNATE_CPU]
        b start_cpu

@ The end of the ARM7's part of the slice. While both CPUs run, nearly
@ every slice ends at the forced task switch with no interrupt pending:
@ then the loop head's work is the task switch re-arming itself at the
@ next multiple of 128 in front of an entry due no sooner (execute_events
@ does the same; only the two delays change), and the ARM9 starts the new
@ slice at once. Anything else goes through the loop head, on the host
@ stack (both CPUs keep the same one).
        .global recompiler_cpu_next_action_arm7_to_event_update
        .type recompiler_cpu_next_action_arm7_to_event_update, %function
recompiler_cpu_next_action_arm7_to_event_update:
        save_cpu
        ldr r0, [r11, #CPU_OFFSET_SYSTEM]
        ldr r1, [r0, #SYSTEM_OFFSET_EVENT_BASE]
        ldr r2, [r0, #SYSTEM_OFFSET_CYCLES_TO_NEXT_EVENT]
        add r3, r0, #SYSTEM_OFFSET_TASK_SWITCH_EVENT
        teq r1, r3
        bne 1f
        ldr r3, [r1, #EVENT_OFFSET_CYCLES_FORWARD]
        ldr r12, [r1, #EVENT_OFFSET_NEXT]
        teq r3, r2
        bne 1f
        teq r12, #0
        beq 1f
        ldr r4, [r11, #CPU_OFFSET_ACTIVE_INTERRUPTS]
        ldr r5, [r11, #CPU_OFFSET_ALTERNATE_CPU]
        ldrd r6, r7, [r0, #SYSTEM_OFFSET_GLOBAL_CYCLES]
        add r11, r5, #CPU_MEMORY_INTERFACE_OFFSET
        ldr r14, [r11, #CPU_OFFSET_ACTIVE_INTERRUPTS]
        ldr r8, [r12, #EVENT_OFFSET_CYCLES_FORWARD]
        orrs r4, r4, r14
        bne 1f
        add r9, r6, r2
        and r3, r9, #(TASK_SWITCH_CYCLES - 1)
        rsb r3, r3, #TASK_SWITCH_CYCLES
        cmp r8, r3
        blo 1f
        adds r6, r6, r2
        adc r7, r7, #0
        sub r8, r8, r3
        strd r6, r7, [r0, #SYSTEM_OFFSET_GLOBAL_CYCLES]
        str r3, [r1, #EVENT_OFFSET_CYCLES_FORWARD]
        str r8, [r12, #EVENT_OFFSET_CYCLES_FORWARD]
        str r3, [r0, #SYSTEM_OFFSET_CYCLES_TO_NEXT_EVENT]
        mov r1, r3
        b start_cpu_slice
1:      ldr sp, [r11, #CPU_SLOT_HOST_STACK]
        b recompiler_entry_direct

@ block_indirect_branch (r0 = target pc, bit 0 set for Thumb): the mini
@ hash first, the full lookup (which translates) otherwise. The hash keeps
@ 1024 pc words and, 4 KB above them, the 1024 matching block words (r1
@ points between the halves, so both are in LDR's reach). An empty slot
@ (pc word 0) holds block_indirect_lookup as its block, so a probe for pc 0
@ that matches it simply takes the lookup and a hit needs no test of its
@ block word: six instructions. TEQ keeps V.
        .global block_indirect_branch
        .type block_indirect_branch, %function
block_indirect_branch:
        sub r1, r11, #-(CPU_OFFSET_MINI_HASH + 2048)
        ubfx r14, r0, #2, #10
        add r1, r1, r14, lsl #2
        ldr r14, [r1, #-2048]
        teq r14, r0
        ldreq pc, [r1, #2048]
        .global block_indirect_lookup
        .type block_indirect_lookup, %function
block_indirect_lookup:
indirect_branch_lookup:
        call_out arm_runtime_lookup

@ block_guard_miss (r0 = the guarded pc, bit 0 set for Thumb; r1 = the
@ entry of the block whose comparison failed): the translation of the word
@ found there now.
        .global block_guard_miss
        .type block_guard_miss, %function
block_guard_miss:
        call_out arm_runtime_guard_miss

        .global block_itcm_branch_arm
        .type block_itcm_branch_arm, %function
block_itcm_branch_arm:
        ldr r1, [r11, #CPU_OFFSET_BLOCK_LOOKUP_ITCM_ARM]
        ubfx r14, r0, #2, #13
        ldr r1, [r1, r14, lsl #2]
        teq r1, #0
        bxne r1
        b indirect_branch_lookup

        .global block_itcm_branch_thumb
        .type block_itcm_branch_thumb, %function
block_itcm_branch_thumb:
        ldr r1, [r11, #CPU_OFFSET_BLOCK_LOOKUP_ITCM_THUMB]
        ubfx r14, r0, #1, #14
        ldr r1, [r1, r14, lsl #2]
        teq r1, #0
        bxne r1
        b indirect_branch_lookup

@ arm_set_cpu_mode (r1 = mode): banked registers switched; returns.
        .global arm_set_cpu_mode
        .type arm_set_cpu_mode, %function
arm_set_cpu_mode:
        call_out arm_runtime_set_cpu_mode

@ arm_msr_cpsr_low (r0 = new control byte): may take a pending interrupt.
        .global arm_msr_cpsr_low
        .type arm_msr_cpsr_low, %function
arm_msr_cpsr_low:
        call_out arm_runtime_msr_cpsr_low

@ arm_spsr_restore (r0 = return pc): exception return; never returns.
        .global arm_spsr_restore
        .type arm_spsr_restore, %function
arm_spsr_restore:
        call_out arm_runtime_spsr_restore

@ block_halt (r0 = pc): the CPU halts there; its next action ends the slice.
        .global block_halt
        .type block_halt, %function
block_halt:
        call_out arm_runtime_block_halt

@ handle_cpu_alerts (r0 = alert_flags, r14 = return into the store's block).
        .global handle_cpu_alerts
        .type handle_cpu_alerts, %function
handle_cpu_alerts:
        call_out arm_runtime_handle_alerts

        .global cpu_alerts_none
        .type cpu_alerts_none, %function
cpu_alerts_none:
        bx lr

        .global cpu_alerts_dma_modified_code
        .type cpu_alerts_dma_modified_code, %function
cpu_alerts_dma_modified_code:
        mov r0, #1
        call_out arm_runtime_alerts_fixed

        .global cpu_alerts_check_interrupts
        .type cpu_alerts_check_interrupts, %function
cpu_alerts_check_interrupts:
        mov r0, #2
        call_out arm_runtime_alerts_fixed

        .global cpu_alerts_dma_modified_code_and_check_interrupts
        .type cpu_alerts_dma_modified_code_and_check_interrupts, %function
cpu_alerts_dma_modified_code_and_check_interrupts:
        mov r0, #3
        call_out arm_runtime_alerts_fixed

        .section .data.rel.ro, "aw"
        .align 2
        .global cpu_alerts_jump_table
cpu_alerts_jump_table:
        .word cpu_alerts_none
        .word cpu_alerts_dma_modified_code
        .word cpu_alerts_check_interrupts
        .word cpu_alerts_dma_modified_code_and_check_interrupts
        .text

@ arm_msr_spsr (r0 = bits to set, r1 = bits to keep): the SPSR of the
@ current mode; nothing in user mode. Only N, Z, C change here.
        .global arm_msr_spsr
        .type arm_msr_spsr, %function
arm_msr_spsr:
        str r2, [r11, #CPU_SLOT_R2]
        str r3, [r11, #CPU_SLOT_R3]
        ldr r2, [r11, #CPU_OFFSET_CPSR]
        tst r2, #0xF
        beq 1f
        ldr r2, [r11, #CPU_OFFSET_MODE]
        sub r3, r11, #-CPU_OFFSET_SPSR
        add r3, r3, r2, lsl #2
        ldr r2, [r3]
        and r2, r2, r1
        orr r2, r2, r0
        str r2, [r3]
1:
        ldr r2, [r11, #CPU_SLOT_R2]
        ldr r3, [r11, #CPU_SLOT_R3]
        bx lr

@ arm_mrs_cpsr: r0 = CPSR with the flags from native_flags and host V.
        .global arm_mrs_cpsr
        .type arm_mrs_cpsr, %function
arm_mrs_cpsr:
        ldr r0, [r11, #CPU_OFFSET_CPSR]
        ldr r1, [r11, #CPU_OFFSET_NATIVE_FLAGS]
        bic r0, r0, #0xF0000000
        and r1, r1, #0xE0000000
        orr r0, r0, r1
        orrvs r0, r0, #0x10000000
        bx lr

        .global arm_runtime_end
arm_runtime_end:
        .word 0

        .section .note.GNU-stack,"",%progbits
