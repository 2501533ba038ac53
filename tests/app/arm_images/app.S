@ A tiny ARM program for the end-to-end tests: a vector table, a loop that sums a
@ table, the table itself and, after a gap, a block of text.
    .syntax unified
    .section .vectors, "ax"
    .global _start
_start:
    b reset
    b .
    b .
    b .
    b .
    nop
    b .
    b .
reset:
    ldr r0, =table
    ldr r1, =table_end
    mov r2, #0
1:  ldrb r3, [r0], #1
    add r2, r2, r3
    cmp r0, r1
    blo 1b
    ldr r4, =result
    str r2, [r4]
    b .
    .ltorg

    .section .rodata
table:
    .set i, 0
    .rept 96
    .word 0x01234567 + i * 0x00010203
    .set i, i + 1
    .endr
table_end:
    .ascii "ARM end-to-end image, little and big endian alike.\0"
    .balign 4

    .section .text2, "ax"
    .set i, 0
    .rept 300
    .word 0xE1A00000 + i
    .set i, i + 4
    .endr
    .ascii "second run\0"

    .equ result, 0x40001000
