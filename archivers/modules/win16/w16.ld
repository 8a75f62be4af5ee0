/* The Win16 extractor's image for qm_mkne: a 16-byte record of sizes, the code segment, the data segment.
 * Both segments start at offset 0 of their own selector. The data segment begins with the 16 bytes
 * Windows keeps for the task (InitTask fills them in), then the import slots (w16_imports.h order). */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS {
  .info 0 : AT(0) {
    LONG(__code_end)
    LONG(__data_file_end)
    LONG(__data_end)
    LONG(_start)
  }
  .text 0 : AT(16) { *(.text.start) *(.text .text.*) __code_end = .; }
  .data 0 : AT(16 + SIZEOF(.text)) {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.w16slots)
    *(.rodata .rodata.*) *(.data .data.*)
    __data_file_end = .;
  }
  .bss : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; __data_end = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.note.GNU-stack) }
}
