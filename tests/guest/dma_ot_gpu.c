/* Builds an ordering table with DMA channel 6, hangs GPU packets into it and
   sends it to the GPU with channel 2 in linked-list mode. Both channels have
   their interrupt enabled; the handler (dma_vector.S) counts the DMA
   interrupts in results[1]. */
#include "guest.h"

#define REG(a) (*(volatile u32*)(a))
#define GP1 REG(0x1F801814)
#define I_MASK REG(0x1F801074)
#define DICR REG(0x1F8010F4)
#define MADR(ch) REG(0x1F801080 + 0x10 * (ch))
#define BCR(ch) REG(0x1F801084 + 0x10 * (ch))
#define CHCR(ch) REG(0x1F801088 + 0x10 * (ch))

#define OT_LEN 8
static u32 ot[OT_LEN];

/* Packets: a header word {word count << 24 | next link}, then the words. */
static u32 setup[5] = {4 << 24, 0xE1000000, 0xE3000000, 0xE4000000 | 511 << 10 | 1023, 0xE5000000};
static u32 fill[4] = {3 << 24, 0x0200FF00, 32 << 16 | 64, 16 << 16 | 32};
static u32 triangle[5] = {4 << 24, 0x200000FF, 0, 10, 10 << 16};
static u32 quad[6] = {5 << 24, 0x28FF0000, 100 << 16 | 100, 100 << 16 | 120, 120 << 16 | 100, 120 << 16 | 120};

static void add_packet(int entry, u32* packet)
{
    packet[0] = (packet[0] & 0xFF000000) | (ot[entry] & 0xFFFFFF);
    ot[entry] = (ot[entry] & 0xFF000000) | ((u32)packet & 0xFFFFFF);
}

static void wait_channel(int ch)
{
    while (CHCR(ch) & 0x01000000)
        ;
}

int main(void)
{
    volatile u32* results = guest_results;
    results[1] = 0;
    I_MASK = 8;
    REG(0x1F8010F0) |= 0x08000800; /* DPCR: channels 2 and 6 enabled */
    DICR = 1 << 18 | 1 << 22 | 1 << 23;
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x00400401));

    MADR(6) = (u32)&ot[OT_LEN - 1];
    BCR(6) = OT_LEN;
    CHCR(6) = 0x11000002;
    wait_channel(6);
    results[2] = ot[OT_LEN - 1];
    results[3] = ot[0];

    add_packet(OT_LEN - 1, setup);
    add_packet(OT_LEN - 2, fill);
    add_packet(3, triangle);
    add_packet(1, quad);

    GP1 = 0x04000002; /* DMA from RAM to GP0 */
    MADR(2) = (u32)&ot[OT_LEN - 1];
    BCR(2) = 0;
    CHCR(2) = 0x01000401;
    wait_channel(2);

    for (int i = 0; i < 100000 && results[1] < 2; i++)
        ;
    return results[1] == 2 ? 0x600D : 0xBAD;
}
