/* The guest's runtime, linked at 0x200000 and preloaded into guest RAM.
   Entered from the boot sector with CS=0x08 (flat 32-bit code), PE=1, no
   paging. It does what an operating system does before a process runs
   vector code: CR4.OSFXSR|OSXMMEXCPT|OSXSAVE and XCR0 (the value the driver
   asks for: with or without the opmask and zmm states), an IDT that records
   any exception and stops, then a cdecl call of the test program's entry
   with the stack the driver built. Magic breakpoints (xchg bx,bx) mark the
   start and the end for the debugger that reads the results back. */
        .set MBOX,      0x201000
        .set M_ENTRY,   MBOX+0x04   /* address of the function to call */
        .set M_ESP,     MBOX+0x08   /* ESP for the call; frame built by the driver */
        .set M_XCR0,    MBOX+0x0c   /* XCR0 to set */
        .set M_STATUS,  MBOX+0x10   /* 1 = returned, 2 = exception */
        .set M_VEC,     MBOX+0x14
        .set M_ERR,     MBOX+0x18
        .set M_EIP,     MBOX+0x1c
        .set M_EAX,     MBOX+0x20
        .set M_CPUID7,  MBOX+0x24   /* ebx, ecx, edx of leaf 7.0 */
        .set M_CPUID1,  MBOX+0x30   /* ecx, edx of leaf 1 */
        .set M_XCR0_SET, MBOX+0x38  /* XCR0 as read back */

        .code32
        .globl _start
_start:
        mov     $0x10, %ax
        mov     %ax, %ds
        lgdt    gdtr
        ljmp    $0x08, $1f
1:      mov     $0x10, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %fs
        mov     %ax, %gs
        mov     %ax, %ss
        mov     $0x1f0000, %esp
        lidt    idtr
        mov     %cr4, %eax
        or      $((1<<9)|(1<<10)|(1<<18)), %eax
        mov     %eax, %cr4
        xor     %ecx, %ecx
        xor     %edx, %edx
        mov     M_XCR0, %eax
        xsetbv
        xor     %ecx, %ecx
        xgetbv
        mov     %eax, M_XCR0_SET
        mov     $7, %eax
        xor     %ecx, %ecx
        cpuid
        mov     %ebx, M_CPUID7
        mov     %ecx, M_CPUID7+4
        mov     %edx, M_CPUID7+8
        mov     $1, %eax
        cpuid
        mov     %ecx, M_CPUID1
        mov     %edx, M_CPUID1+4
        xchg    %bx, %bx                /* magic break #1 (start) */
        mov     M_ESP, %esp
        jmp     *M_ENTRY

        .globl stop32
stop32: /* the return address of the driver-built frame */
        mov     %eax, M_EAX
        movl    $1, M_STATUS
        xchg    %bx, %bx                /* magic break #2 (end) */
2:      hlt
        jmp     2b

        .macro  EXC vec
exc\vec:
        .if (\vec == 8) || ((\vec >= 10) && (\vec <= 14)) || (\vec == 17) || (\vec == 21)
        .else
        pushl   $0
        .endif
        pushl   $\vec
        jmp     exc_common
        .endm
        .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        EXC     \v
        .endr
exc_common:
        mov     $0x10, %ax
        mov     %ax, %ds
        popl    M_VEC
        popl    M_ERR
        popl    M_EIP
        movl    $2, M_STATUS
        xchg    %bx, %bx                /* magic break #2 (end, with a fault) */
3:      hlt
        jmp     3b

        .p2align 3
gdt:    .quad 0
        .quad 0x00cf9a000000ffff        /* 0x08 code32: base 0, limit 4G, D=1 */
        .quad 0x00cf92000000ffff        /* 0x10 data32 flat */
gdtr:   .word gdtr - gdt - 1
        .long gdt
        .p2align 3
idt:
        .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        .word   (exc\v - _start + 0x200000) & 0xffff
        .word   0x08
        .word   0x8e00
        .word   ((exc\v - _start + 0x200000) >> 16) & 0xffff
        .endr
idt_end:
idtr:   .word idt_end - idt - 1
        .long idt
