/* Plays an XA audio stream from the disc: switches the SPU on with CD audio
   at full volume, then sends Getstat, Setmode 0xC0 (double speed, XA-ADPCM
   to the SPU), Setloc 00:02:16 (LBA 16) and ReadS, waiting for each answer
   (the handler, cdrom_vector.S, counts them in results[1]). results[0] is
   0x600D once the read runs; the program then idles while the stream
   plays. */
#include "cdrom_commands.h"

#define REG16(a) (*(volatile unsigned short*)(a))
#define SPU(n) REG16(0x1F801C00 + (n))

int main(void)
{
    volatile u32* results = guest_results;
    static const u8 mode[1] = {0xC0};
    static const u8 target[3] = {0x00, 0x02, 0x16};
    results[1] = 0;
    SPU(0x180) = 0x3FFF; /* main volume */
    SPU(0x182) = 0x3FFF;
    SPU(0x1B0) = 0x7FFF; /* CD volume */
    SPU(0x1B2) = 0x7FFF;
    SPU(0x1AA) = 0xC001; /* on, voices unmuted, CD audio in */
    I_STAT = ~4u;
    I_MASK = 4;
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x00400401));
    enable_cdrom_interrupts();

    send(0x01, 0, 0); /* Getstat */
    if (!wait_answers(1))
        goto fail;
    send(0x0E, mode, 1); /* Setmode */
    if (!wait_answers(2))
        goto fail;
    send(0x02, target, 3); /* Setloc */
    if (!wait_answers(3))
        goto fail;
    send(0x1B, 0, 0); /* ReadS: the acknowledge; audio sectors answer nothing */
    if (!wait_answers(4))
        goto fail;
    results[0] = 0x600D;
    for (;;)
        ;
fail:
    results[0] = 0xBAD;
    for (;;)
        ;
}
