@ ARM9 sieve of Eratosthenes over a 32-bit register bitmap, repeated with a
@ running checksum; uses memory-resident guest registers r7-r11 on purpose.
        .arm
        .text
start:
        mov r12, #150           @ repetitions
        mov r11, #0             @ checksum
outer:
        mvn r0, #3              @ candidates 2..31
        mov r8, #2              @ p
loop_p:
        mul r9, r8, r8          @ p * p
        cmp r9, #32
        bhs done_sieve
        mov r10, #1
        tst r0, r10, lsl r8
        beq next_p
mark:
        bic r0, r0, r10, lsl r9
        add r9, r9, r8
        cmp r9, #32
        blo mark
next_p:
        add r8, r8, #1
        b loop_p
done_sieve:
        eor r11, r11, r0, ror r12
        add r11, r11, r12
        clz r7, r11
        add r11, r11, r7
        subs r12, r12, #1
        bne outer
        mov r1, r0
finish:
        b finish
