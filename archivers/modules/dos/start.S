/* Entry of the DOS extractor. DOS starts it with CS = the PSP's segment (the MZ header asks for that) and
 * IP = 0x100; the whole program, its data and its stack live in that one 64 KB segment. */
    .section .text.start, "ax"
    .globl _start
    .code16
_start:
    /* The C code uses 32-bit registers: refuse an 8086 or a 286 with a message instead of hanging. On an
     * 8086 the top four FLAGS bits cannot be cleared; on a 286 in real mode they cannot be set. */
    pushf
    pop %cx
    mov %cx, %ax
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je .Lnot386
    mov %cx, %ax
    or $0xF000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %cx
    popf
    test $0xF000, %ax
    jnz .Lis386
.Lnot386:
    mov $.Lneed386, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4c02, %ax
    int $0x21
.Lneed386:
    .ascii "This program needs a 386 or later processor.\r\n$"

    .code16gcc
.Lis386:
    mov %cs, %ax
    mov %ax, %ds
    mov %ax, %es
    cli
    mov %ax, %ss
    /* The compiler's 32-bit addressing needs the upper halves clear. */
    xorl %esp, %esp
    mov $__stack_top, %sp
    sti
    xorl %ebp, %ebp
    /* DOS does not clear the memory past the loaded image. */
    cld
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    calll qm_main
    mov $0x4c, %ah
    int $0x21

    /* Ctrl-C / Ctrl-Break: note it and let DOS go on; the program stops at its next check and cleans up. */
    .code16
    .globl qm_break_handler
qm_break_handler:
    movb $1, %cs:dos_break
    iret

    .section .note.GNU-stack, "", @progbits
