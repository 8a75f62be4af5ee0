/* CP932.COM, for the DOSBox test: stays resident and answers int 21h AX=6601h (get the global code page)
 * with 932, as a Japanese DOS or DOS/V does; every other call goes on to DOS. DOSBox itself knows no DBCS
 * code page, so this is how the test shows the extractor a Japanese system. */
    .code16
    .text
    .globl _start
_start:
    jmp install
old21:
    .long 0
handler:
    cmpw $0x6601, %ax
    jne 1f
    movw $932, %bx
    movw $932, %dx
    clc
    lret $2
1:
    ljmp *%cs:old21
install:
    movw $0x3521, %ax
    int $0x21
    movw %bx, old21
    movw %es, old21 + 2
    movw $0x2521, %ax
    movw $handler, %dx
    int $0x21
    /* Keep the PSP and everything up to here. */
    movw $install + 15, %dx
    shrw $4, %dx
    movw $0x3100, %ax
    int $0x21

    .section .note.GNU-stack, "", @progbits
