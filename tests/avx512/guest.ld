/* The test program as one flat image at 0x220000, preloaded by Bochs in
   128 KB pieces; its zero-initialised data follows and is cleared by the
   driver's images (guest RAM starts zeroed). */
ENTRY(guest_main)
SECTIONS
{
    . = 0x220000;
    .text : { *(.text.guest_main) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.* COMMON) }
    _guest_end = .;
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
