/* Two runs of flash, each its own segment: the vectors, code and table from 0, the
   second block at 0x1800. */
PHDRS
{
    first PT_LOAD;
    second PT_LOAD;
}
SECTIONS
{
    . = 0;
    .text : { *(.vectors) *(.text) *(.rodata) } :first
    .text2 0x1800 : { *(.text2) } :second
    /DISCARD/ : { *(.bss) *(.data) *(.ARM.attributes) *(.comment) }
}
