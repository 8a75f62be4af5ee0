/* Entry of the DOS extractor. DOS starts it with CS = the PSP's segment (the MZ header asks for that) and
 * IP = 0x100; the whole program, its data and its stack live in that one 64 KB segment. */
    .code16gcc
    .section .text.start, "ax"
    .globl _start
_start:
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
