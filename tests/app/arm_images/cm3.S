@ A tiny Cortex-M3 program for the end-to-end tests: the vector table, a Thumb-2
@ loop and a table; after a gap, a second block.
    .syntax unified
    .thumb
    .section .vectors, "ax"
    .word 0x20002000
    .word reset + 1
    .rept 14
    .word fault + 1
    .endr
    .text
    .thumb_func
reset:
    ldr r0, =table
    ldr r1, =table + 256
    movs r2, #0
1:  ldrb r3, [r0], #1
    add r2, r3
    cmp r0, r1
    bcc 1b
    b .
    .thumb_func
fault:
    b fault
    .ltorg
    .balign 4
table:
    .set i, 0
    .rept 64
    .word 0x89ABCDEF - i * 0x01010101
    .set i, i + 1
    .endr
    .section .text2, "ax"
    .set i, 0
    .rept 200
    .word 0xBF00BF00 ^ i
    .set i, i + 4
    .endr
