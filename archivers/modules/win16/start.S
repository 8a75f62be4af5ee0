/* Start-up of the Win16 extractor, its calls into Windows and its window procedure's entry.
 *
 * The C code is 32-bit code with operand-size prefixes (gcc -m16) that addresses its stack through ESP and
 * EBP, so the high half of ESP must be zero whenever C code runs. On a 16-bit stack segment the processor
 * only keeps SP for pushes, pops and calls, and Windows 3.x / 9x may return to us with anything in ESP's
 * high half, so every way into C code (start, window procedure, return from a call into Windows) clears
 * it. Windows keeps SI, DI, BP, DS and SS across a call; it may change AX, BX, CX, DX, ES, FS, GS and the
 * high halves of all registers, so the call thunk saves what the C code expects to keep and sets ES = DS
 * again. FS and GS hold the two far blocks (decoder window, name table): they are reloaded after every call,
 * which also refreshes their cached descriptors should Windows have moved a block. */
    .code16
    .section .w16slots, "aw"
    .globl w16_slots
w16_slots:
#define X(mod, ord, name) .long 0;
#include "w16_imports.h"
    W16_IMPORTS(X)
#undef X

    .section .text.start, "ax"
    .globl _start
_start:
    /* Windows starts a task with DS = SS = DGROUP, ES = the PSP, DI = hInstance, SI = hPrevInstance. */
    lcall *w16_slots + 4 * 0 /* InitTask */
    test %ax, %ax
    jz .Lfail
    movw %di, w16_instance
    movw %dx, w16_show
    /* The command tail lives in the PSP, which the C code reads in its own segment. */
    pushw %ds
    pushw %es
    popw %ds
    popw %es
    xorw %si, %si
    movw $qm_psp, %di
    movw $128, %cx
    cld
    rep movsw
    pushw %es
    popw %ds
    pushw $0
    lcall *w16_slots + 4 * 1 /* WaitEvent(0) */
    pushw w16_instance
    lcall *w16_slots + 4 * 2 /* InitApp(hInstance) */
    test %ax, %ax
    jz .Lfail
    /* The C code needs a 386: ask Windows before any 32-bit instruction runs (8086-safe code up to here). */
    lcall *w16_slots + 4 * 3 /* GetWinFlags */
    test $0x000C, %ax /* WF_CPU386 | WF_CPU486 (set on later processors too) */
    jnz .L386
    xorw %ax, %ax
    pushw %ax
    pushw %ds
    movw $.Lneed386, %ax
    pushw %ax
    pushw %ds
    movw $.Lneed386_title, %ax
    pushw %ax
    movw $0x0010, %ax /* MB_ICONSTOP */
    pushw %ax
    lcall *w16_slots + 4 * 9 /* MessageBox */
    movw $0x4c02, %ax
    int $0x21
.L386:
    pushw %ds
    popw %es
    movzwl %sp, %esp
    xorl %ebp, %ebp
    calll w16_main
    movb $0x4c, %ah
    int $0x21
.Lfail:
    movw $0x4cff, %ax
    int $0x21

    /* uint32_t w16_call(unsigned slot, unsigned nwords, const uint16_t* words) (regparm: EAX, EDX, ECX).
     * Pushes the words in order (the Pascal order: first argument first; a far pointer or a long as its
     * high word, then its low word), calls the slot's function far, returns DX:AX in EAX. */
    .text
    .globl w16_call
w16_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %fs
    pushw %gs
    movw %ax, %bx
    shlw $2, %bx
    movw %cx, %si
    movw %dx, %cx
    jcxz 2f
1:  pushw (%si)
    addw $2, %si
    loop 1b
2:  lcall *w16_slots(%bx)
    movzwl %sp, %esp
    pushw %ds
    popw %es
    shll $16, %edx
    movw %ax, %dx
    movl %edx, %eax
    popw %gs
    popw %fs
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    /* The window procedure, called far by Windows: (hwnd, msg, wParam, lParam) in Pascal order, so
     * [BP+6] lParam, [BP+10] wParam, [BP+12] msg, [BP+14] hwnd. Windows calls it on our own stack, so SS is
     * DGROUP: DS comes from SS and needs no export or instance thunk. */
    .globl w16_wndproc
w16_wndproc:
    pushw %bp
    movw %sp, %bp
    pushw %ds
    pushw %es
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp
    pushw %fs
    pushw %gs
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movw w16_fs, %fs
    movw w16_gs, %gs
    movzwl %sp, %esp
    movzwl %bp, %ebp
    movzwl 14(%bp), %eax
    movzwl 12(%bp), %edx
    movzwl 10(%bp), %ecx
    pushl 6(%bp)
    calll w16_window_proc
    addw $4, %sp
    movl %eax, %edx
    shrl $16, %edx
    popw %gs
    popw %fs
    popl %ebp
    popl %edi
    popl %esi
    popl %ebx
    popw %es
    popw %ds
    popw %bp
    lret $10

    /* dos.c can point int 23h here; under Windows the extractor does not (Windows has no Ctrl-C break). */
    .globl qm_break_handler
qm_break_handler:
    iret

    .section .rodata
.Lneed386:
    .asciz "This program needs an 80386 or later processor."
.Lneed386_title:
    .asciz "Self-extracting archive"

    .bss
    .globl qm_psp, w16_instance, w16_show, w16_fs, w16_gs
qm_psp:
    .space 256
w16_instance:
    .space 2
w16_show:
    .space 2
w16_fs:
    .space 2
w16_gs:
    .space 2
