/* Reads one sector through the CD-ROM controller's registers: Getstat,
   Setloc 00:02:16 (LBA 16), ReadN, and Pause once the first sector is ready.
   The handler (cdrom_vector.S) takes each answer; the program copies the
   sector's first four data bytes with the CPU (two 16-bit reads) into
   GUEST_RESULTS + 0x100 and the other 2044 with DMA channel 3 into RAM at
   0x2000. results[0] is 0x600D when it got that far, results[1] the number
   of answers, results[2] onwards (type << 8 | first byte) of each, and
   results[40] what the data register answers once the FIFO is empty. */
#include "cdrom_commands.h"

#define DPCR REG(0x1F8010F0)
#define MADR3 REG(0x1F8010B0)
#define BCR3 REG(0x1F8010B4)
#define CHCR3 REG(0x1F8010B8)

int main(void)
{
    volatile u32* results = guest_results;
    static const u8 target[3] = {0x00, 0x02, 0x16};
    results[1] = 0;
    I_STAT = ~4u;
    I_MASK = 4;
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x00400401));
    enable_cdrom_interrupts();

    send(0x01, 0, 0); /* Getstat */
    if (!wait_answers(1))
        goto fail;
    send(0x02, target, 3); /* Setloc */
    if (!wait_answers(2))
        goto fail;
    send(0x06, 0, 0); /* ReadN: the acknowledge, then data ready */
    if (!wait_answers(4))
        goto fail;
    send(0x09, 0, 0); /* Pause */

    volatile u16* first = (volatile u16*)(GUEST_RESULTS + 0x100);
    first[0] = *(volatile u16*)0x1F801802;
    first[1] = *(volatile u16*)0x1F801802;
    DPCR = DPCR | 0x8000;
    MADR3 = 0x80002000;
    BCR3 = 0x000101FF;
    CHCR3 = 0x11000000;
    while (CHCR3 & 0x01000000)
        ;
    results[40] = CD(2);
    if (!wait_answers(6))
        goto fail;
    results[0] = 0x600D;
    for (;;)
        ;
fail:
    results[0] = 0xBAD;
    for (;;)
        ;
}
