# The checking thunk of the 32-bit stand-in host (see call_check.h).
#
# The host calls hg_call_stub through a function pointer of the target's own
# convention, so ECX and the arguments are exactly as for the target. The
# stub copies the arguments to a frame whose ESP is record->misalign bytes
# past a 16-byte boundary, fills EBX/ESI/EDI/EBP with sentinels, calls the
# target, and writes down ESP and those four registers as they came back.
# It then restores the caller's registers and returns with ESP where the
# caller's convention expects it, so a target that broke the convention is
# reported instead of crashing the host. Records nest through the thread's
# own top record, in the TLS slot hg_call_tls (a window procedure runs while a
# slot is still in progress, and a render thread calls beside the window
# thread); the slot is read from the thread block as TlsGetValue does.
#
# Record layout (struct CallRecord):
#   0 target  4 nargs  8 pops  12 misalign  16 prev  20 return address
#   24 entry esp  28 ebx  32 esi  36 edi  40 ebp  44 esp at the call
#   48 esp back  52 ebx back  56 esi back  60 edi back  64 ebp back

        .text
        .globl  _hg_call_stub
        .def    _hg_call_stub; .scl 2; .type 32; .endef
_hg_call_stub:
        movl    _hg_call_tls, %eax
        movl    %fs:0xE10(,%eax,4), %eax
        popl    20(%eax)
        movl    %esp, 24(%eax)
        movl    %ebx, 28(%eax)
        movl    %esi, 32(%eax)
        movl    %edi, 36(%eax)
        movl    %ebp, 40(%eax)
        movl    4(%eax), %edx
        leal    0(,%edx,4), %esi
        movl    %esp, %edi
        subl    $256, %edi
        subl    %esi, %edi
        andl    $-16, %edi
        addl    12(%eax), %edi
        movl    24(%eax), %esi
1:      testl   %edx, %edx
        jz      2f
        decl    %edx
        movl    (%esi,%edx,4), %ebx
        movl    %ebx, (%edi,%edx,4)
        jmp     1b
2:      movl    %edi, %esp
        movl    %esp, 44(%eax)
        movl    $0x5eb10001, %ebx
        movl    $0x5eb10002, %esi
        movl    $0x5eb10003, %edi
        movl    $0x5eb10004, %ebp
        call    *(%eax)
        movl    %eax, %ecx
        movl    _hg_call_tls, %eax
        movl    %fs:0xE10(,%eax,4), %eax
        movl    %esp, 48(%eax)
        movl    %ebx, 52(%eax)
        movl    %esi, 56(%eax)
        movl    %edi, 60(%eax)
        movl    %ebp, 64(%eax)
        movl    28(%eax), %ebx
        movl    32(%eax), %esi
        movl    36(%eax), %edi
        movl    40(%eax), %ebp
        movl    24(%eax), %esp
        addl    8(%eax), %esp
        pushl   20(%eax)
        movl    %ecx, %eax
        ret

        .bss
        .align  4
        .globl  _hg_call_tls
_hg_call_tls:
        .long   0
