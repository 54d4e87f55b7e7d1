@ ARM7 checksum of a linear congruential sequence (ARMv4 instructions only).
        .arm
        .text
start:
        mov r0, #0              @ checksum
        mov r1, #0x1200         @ seed
        orr r1, r1, #0x34
        mov r4, #0x41000000     @ multiplier 0x41C64E6D
        orr r4, r4, #0x00C60000
        orr r4, r4, #0x00004E00
        orr r4, r4, #0x6D
        mov r5, #0x3000         @ increment 0x3039
        orr r5, r5, #0x39
        mov r2, #3072           @ count
loop:
        mul r3, r1, r4
        add r1, r3, r5
        eor r0, r0, r1, lsr #7
        add r0, r0, r1, ror #13
        umull r6, r7, r1, r4
        eor r0, r0, r7
        adds r8, r0, r6
        adc r0, r0, #0
        subs r2, r2, #1
        bne loop
finish:
        b finish
