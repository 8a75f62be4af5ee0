/* SFXLNX.BIN's segments. The first loadable one holds only the ELF header and the program headers (and
   one byte, which gives that segment its address), so that the maker can put the archive right behind
   them and move everything else by whole pages (archivers/libraries/kit/maker_layout.h). What the loader
   reads besides (the interpreter's name, the notes, the dynamic-link tables) goes with the read-only data,
   behind the code. Unwind tables are dropped: the module is C that never unwinds. */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(_start)

PHDRS
{
  phdr    PT_PHDR PHDRS;
  headers PT_LOAD FILEHDR PHDRS FLAGS(4);
  text    PT_LOAD FLAGS(5);
  rodata  PT_LOAD FLAGS(4);
  data    PT_LOAD FLAGS(6);
  interp  PT_INTERP;
  dynamic PT_DYNAMIC;
  note    PT_NOTE;
  abinote PT_NOTE;
  property 0x6474e553; /* PT_GNU_PROPERTY */
  stack   PT_GNU_STACK FLAGS(6);
}

SECTIONS
{
  . = 0x400000 + SIZEOF_HEADERS;
  .headers        : { BYTE(0) } :headers
  . = ALIGN(0x1000);
  .init           : { KEEP (*(SORT_NONE(.init))) } :text
  .plt            : { *(.plt) *(.iplt) }
  .plt.got        : { *(.plt.got) }
  .plt.sec        : { *(.plt.sec) }
  .text           :
  {
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text.exit .text.exit.*)
    *(.text.startup .text.startup.*)
    *(.text.hot .text.hot.*)
    *(SORT(.text.sorted.*))
    *(.text .stub .text.*)
  }
  .fini           : { KEEP (*(SORT_NONE(.fini))) }
  PROVIDE (__etext = .);
  PROVIDE (_etext = .);
  PROVIDE (etext = .);

  . = ALIGN(0x1000);
  .interp         : { *(.interp) } :rodata :interp
  .note.gnu.property : { *(.note.gnu.property) } :rodata :note :property
  .note.ABI-tag   : { *(.note.ABI-tag) } :rodata :abinote
  .gnu.hash       : { *(.gnu.hash) } :rodata
  .dynsym         : { *(.dynsym) }
  .dynstr         : { *(.dynstr) }
  .gnu.version    : { *(.gnu.version) }
  .gnu.version_r  : { *(.gnu.version_r) }
  .rela.dyn       : { *(.rela.init) *(.rela.text .rela.text.*) *(.rela.rodata .rela.rodata.*)
                      *(.rela.got) *(.rela.bss .rela.bss.*) *(.rela.ifunc) }
  .rela.plt       : { *(.rela.plt) PROVIDE_HIDDEN (__rela_iplt_start = .); *(.rela.iplt) PROVIDE_HIDDEN (__rela_iplt_end = .); }
  .rodata         : { *(.rodata .rodata.*) }
  .rodata1        : { *(.rodata1) }

  . = ALIGN(0x1000) + (. & (0x1000 - 1));
  .preinit_array  : { PROVIDE_HIDDEN (__preinit_array_start = .); KEEP (*(.preinit_array)); PROVIDE_HIDDEN (__preinit_array_end = .); } :data
  .init_array     : { PROVIDE_HIDDEN (__init_array_start = .); KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP (*(.init_array)); PROVIDE_HIDDEN (__init_array_end = .); }
  .fini_array     : { PROVIDE_HIDDEN (__fini_array_start = .); KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*))) KEEP (*(.fini_array)); PROVIDE_HIDDEN (__fini_array_end = .); }
  .data.rel.ro    : { *(.data.rel.ro.local .data.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.*) }
  .dynamic        : { *(.dynamic) } :data :dynamic
  .got            : { *(.got) *(.igot) } :data
  .got.plt        : { *(.got.plt) *(.igot.plt) }
  .data           : { *(.data .data.*) }
  _edata = .; PROVIDE (edata = .);
  __bss_start = .;
  .bss            : { *(.dynbss) *(.bss .bss.*) *(COMMON) }
  _end = .; PROVIDE (end = .);
  .comment 0      : { *(.comment) } :NONE
  /DISCARD/       : { *(.eh_frame) *(.eh_frame_hdr) *(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) }
}
