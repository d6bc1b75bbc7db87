/* Uploads a sample to sound RAM with DMA channel 4, plays it on voice 0 with
   a pitch, a volume and an envelope, keys the voice off once the sample has
   looped and waits for the release to end. The test puts the sample (SAMPLE
   blocks) at 0x80100000 and checks the sound the SPU made, and the copy the
   program reads back by DMA to 0x80120000. */
#include "guest.h"

#define SPU(o) (*(volatile u16*)(0x1F801C00 + (o)))
#define REG(a) (*(volatile u32*)(a))
#define DPCR REG(0x1F8010F0)
#define MADR4 REG(0x1F8010C0)
#define BCR4 REG(0x1F8010C4)
#define CHCR4 REG(0x1F8010C8)

#define SPUCNT 0x1AA
#define SPUSTAT 0x1AE
#define SAMPLE_BLOCKS 32

static void delay(int n)
{
    for (volatile int i = 0; i < n; i++)
        ;
}

int main(void)
{
    volatile u32* results = guest_results;
    SPU(SPUCNT) = 0;
    SPU(SPUCNT) = 0xC020; /* on, voices heard, DMA write mode */
    while ((SPU(SPUSTAT) & 0x30) != 0x20)
        ;
    SPU(0x1A6) = 0x1000 / 8;
    DPCR = DPCR | 0x00080000;
    MADR4 = 0x80100000;
    BCR4 = (SAMPLE_BLOCKS << 16) | 4; /* blocks of 4 words: one ADPCM block each */
    CHCR4 = 0x01000201;
    while (CHCR4 & 0x01000000)
        ;
    /* Read it back into RAM at 0x80120000. */
    SPU(SPUCNT) = 0xC030; /* DMA read mode */
    while ((SPU(SPUSTAT) & 0x30) != 0x30)
        ;
    SPU(0x1A6) = 0x1000 / 8;
    MADR4 = 0x80120000;
    BCR4 = (SAMPLE_BLOCKS << 16) | 4;
    CHCR4 = 0x01000200;
    while (CHCR4 & 0x01000000)
        ;
    SPU(SPUCNT) = 0xC000;

    SPU(0x00) = 0x3FFF;   /* left volume */
    SPU(0x02) = 0x2000;   /* right volume */
    SPU(0x04) = 0x1000;   /* 44.1 kHz */
    SPU(0x06) = 0x1000 / 8;
    SPU(0x08) = 0x000F;   /* fastest attack, sustain at full */
    SPU(0x0A) = 0x0008;   /* linear release */
    SPU(0x188) = 1;       /* key on */
    results[1] = SPU(0x0C);
    while (!(SPU(0x19C) & 1)) /* the loop end was reached */
        ;
    delay(300000);
    SPU(0x18C) = 1; /* key off */
    while (SPU(0x0C) != 0)
        ;
    results[2] = SPU(0x19C);
    return 0x600D;
}
