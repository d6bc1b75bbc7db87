/* Guest programs start at the reset vector like a BIOS image. Code and
   read-only data stay in the image; .ramtext (code that must run from RAM),
   .data and .bss live in RAM from 0x80010000 and crt0 sets them up. */
OUTPUT_ARCH(mips)
ENTRY(_start)
MEMORY
{
    rom (rx) : ORIGIN = 0xBFC00000, LENGTH = 512K
    ram (rwx) : ORIGIN = 0x80010000, LENGTH = 1984K
}
SECTIONS
{
    .text : { KEEP(*(.text.reset)) . = 0x180; KEEP(*(.text.vector)) *(.text .text.*) *(.rodata .rodata.*) } > rom
    .ramtext : { __ramtext_start = .; *(.ramtext .ramtext.*) . = ALIGN(4); __ramtext_end = .; } > ram AT > rom
    __ramtext_load = LOADADDR(.ramtext);
    .data : { __data_start = .; *(.data .data.* .sdata .sdata.*) . = ALIGN(4); __data_end = .; } > ram AT > rom
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* .sbss .sbss.* COMMON) . = ALIGN(4); __bss_end = .; } > ram
    __stack_top = 0x801FFF00;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
