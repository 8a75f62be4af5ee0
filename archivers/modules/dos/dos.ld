/* The DOS extractor as one flat image loaded at offset 0x100 of its segment (after the PSP). Only the
 * code and initialised data are in the file; the zeroed data and the stack follow it in memory. Linked as
 * ELF (so that unused sections are dropped) and copied out flat with objcopy. */
ENTRY(_start)
SECTIONS {
  qm_psp = 0;
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  __stack_top = 0xFFFE;
  ASSERT(__bss_end <= 0xF000, "the DOS extractor's data leaves less than 4 KB of stack")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.note.GNU-stack) }
}
