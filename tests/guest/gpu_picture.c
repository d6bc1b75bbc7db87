/* Sets up a 320 x 240 display and draws a picture through GP0 by CPU stores:
   a background fill, a flat triangle, a rectangle, a line, and a sprite from
   a texture loaded through GP0 and repeated by the texture window.

   When the test puts a non-zero word at results[4] before the run, the
   program goes on frame after frame: at each vblank it writes a small
   square's packets into RAM with CPU stores (a square, and a smaller one
   over it) and sends them by DMA in a linked list behind a node of no words,
   then sets the draw mode by a CPU store. */
#include "guest.h"

#define GP0 (*(volatile u32*)0x1F801810)
#define GP1 (*(volatile u32*)0x1F801814)
#define REG(a) (*(volatile u32*)(a))
#define I_STAT REG(0x1F801070)
#define DPCR REG(0x1F8010F0)
#define MADR2 REG(0x1F8010A0)
#define BCR2 REG(0x1F8010A4)
#define CHCR2 REG(0x1F8010A8)

static u32 empty_node[1];
static u32 square_node[7];

static u32 xy(u32 x, u32 y) { return (y << 16) | x; }

static void repeat_frames(void)
{
    u32 frame;
    DPCR |= 0x800;                                  /* channel 2 on */
    GP1 = 0x04000002;                               /* DMA from RAM to GP0 */
    for (frame = 0;; frame++) {
        while (!(I_STAT & 1))
            ;
        I_STAT = ~1u;                               /* vblank seen */
        guest_results[5] = frame;
        empty_node[0] = ((u32)square_node & 0xFFFFFF);
        square_node[0] = 6 << 24 | 0xFFFFFF;
        square_node[1] = 0x60000000 | (frame & 0xFF) << 8 | 0xFF;
        square_node[2] = xy(280, 100);
        square_node[3] = xy(20, 20);
        square_node[4] = 0x60FF0000;                /* a blue square over it */
        square_node[5] = xy(290, 110);
        square_node[6] = xy(10, 10);
        MADR2 = (u32)empty_node & 0xFFFFFF;
        BCR2 = 0;
        CHCR2 = 0x01000401;
        while (CHCR2 & 0x01000000)
            ;
        GP0 = 0xE1000000 | 8 | (2 << 7);
    }
}

int main(void)
{
    u32 i;
    GP1 = 0x00000000;                               /* reset */
    GP1 = 0x08000001;                               /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x05000000;                               /* display start 0, 0 */
    GP1 = 0x06000000 | (0xC60 << 12) | 0x260;       /* 320 pixels per row */
    GP1 = 0x07000000 | (256 << 10) | 16;            /* 240 lines */
    GP1 = 0x03000000;                               /* display on */

    GP0 = 0xE3000000;                               /* drawing area 0,0 - 319,239 */
    GP0 = 0xE4000000 | (239 << 10) | 319;
    GP0 = 0xE5000000;                               /* no offset */

    GP0 = 0x02400000;                               /* dark blue background */
    GP0 = xy(0, 0);
    GP0 = xy(320, 240);

    GP0 = 0x200000F8;                               /* red triangle */
    GP0 = xy(20, 20);
    GP0 = xy(120, 20);
    GP0 = xy(20, 120);

    GP0 = 0x6000F800;                               /* green rectangle 80 x 60 */
    GP0 = xy(200, 30);
    GP0 = xy(80, 60);

    GP0 = 0x40F8F8F8;                               /* white line */
    GP0 = xy(10, 200);
    GP0 = xy(310, 200);

    /* An 8 x 8 checker of white and red (red with STP) at (512, 0). */
    GP0 = 0xA0000000;
    GP0 = xy(512, 0);
    GP0 = xy(8, 8);
    for (i = 0; i < 32; i++) {
        u32 y = i / 4, x = (i % 4) * 2;
        u32 a = ((x ^ y) & 1) ? 0x7FFF : 0x801F;
        u32 b = (((x + 1) ^ y) & 1) ? 0x7FFF : 0x801F;
        GP0 = a | (b << 16);
    }
    GP0 = 0xE1000000 | 8 | (2 << 7);                /* 15-bit page at x 512 */
    GP0 = 0xE20003FF;                               /* 8 x 8 texture window */
    GP0 = 0x65000000;                               /* raw sprite 32 x 32 */
    GP0 = xy(150, 150);
    GP0 = 0;
    GP0 = xy(32, 32);
    if (guest_results[4])
        repeat_frames();
    return 0x600D;
}
