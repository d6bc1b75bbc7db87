/* Keeps every part of the machine busy for the save-state tests, one round
   per vblank: it draws through an ordering table sent by DMA channels 6 and 2,
   reads the CD continuously from LBA 16 (restarting the read every 8
   rounds), runs root counter 2 with an interrupt at its target, and folds the
   counters' values into a running hash in RAM, so that any difference in
   timing shows in memory. The handler (busy_vector.S) takes the interrupts:
   results[8 + line] counts each line, results[1] the CD-ROM answers.
   results[0] counts the rounds, results[2] holds the hash. */
#include "cdrom_commands.h"

#define GP1 REG(0x1F801814)
#define DPCR REG(0x1F8010F0)
#define DICR REG(0x1F8010F4)
#define MADR(ch) REG(0x1F801080 + 0x10 * (ch))
#define BCR(ch) REG(0x1F801084 + 0x10 * (ch))
#define CHCR(ch) REG(0x1F801088 + 0x10 * (ch))
#define T2_COUNT REG(0x1F801120)
#define T2_MODE REG(0x1F801124)
#define T2_TARGET REG(0x1F801128)

#define OT_LEN 8
static u32 ot[OT_LEN];
static u32 setup[5] = {4 << 24, 0xE1000000, 0xE3000000, 0xE4000000 | 239 << 10 | 319, 0xE5000000};
static u32 fill[4] = {3 << 24, 0x02000000, 0, 240 << 16 | 320};
static u32 triangle[5] = {4 << 24, 0x200000FF, 0, 10, 10 << 16};
static u32 quad[6] = {5 << 24, 0x28FF0000, 0, 0, 0, 0};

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

static void draw(u32 round)
{
    MADR(6) = (u32)&ot[OT_LEN - 1];
    BCR(6) = OT_LEN;
    CHCR(6) = 0x11000002;
    wait_channel(6);
    fill[1] = 0x02000000 | (round * 0x010203 & 0xFFFFFF);
    u32 x = round % 280, y = (round * 3) % 200;
    triangle[2] = y << 16 | x;
    triangle[3] = y << 16 | (x + 40);
    triangle[4] = (y + 40) << 16 | x;
    quad[2] = y << 16 | (300 - x);
    quad[3] = y << 16 | (310 - x);
    quad[4] = (y + 10) << 16 | (300 - x);
    quad[5] = (y + 10) << 16 | (310 - x);
    add_packet(OT_LEN - 1, setup);
    add_packet(OT_LEN - 2, fill);
    add_packet(3, triangle);
    add_packet(1, quad);
    GP1 = 0x04000002;
    MADR(2) = (u32)&ot[OT_LEN - 1];
    BCR(2) = 0;
    CHCR(2) = 0x01000401;
    wait_channel(2);
}

int main(void)
{
    static const u8 start[3] = {0x00, 0x02, 0x16};
    volatile u32* results = guest_results;
    for (int i = 0; i < 40; i++)
        results[i] = 0;
    GP1 = 0x03000000;
    GP1 = 0x08000001;
    DPCR = 0x08008800;
    DICR = 1 << 18 | 1 << 23;
    T2_TARGET = 0x4000;
    T2_MODE = 1 << 3 | 1 << 4 | 1 << 6 | 2 << 8;
    I_STAT = 0;
    I_MASK = 0x01 | 0x04 | 0x08 | 0x40;
    enable_cdrom_interrupts();
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x00400401));

    u32 hash = 2166136261u;
    for (u32 round = 0;; round++) {
        u32 vblanks = results[8];
        while (results[8] == vblanks)
            hash = (hash ^ T2_COUNT) * 16777619u;
        if (round % 8 == 0) {
            send(0x02, start, 3); /* Setloc 00:02:16 */
            send(0x06, 0, 0);     /* ReadN */
        }
        draw(round);
        results[0] = round + 1;
        results[2] = hash;
    }
}
