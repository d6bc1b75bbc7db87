/* The EE's half of the PS2 sprite image: a DMA chain to VIF1 that sets the
   GS up through DIRECT, loads a VU1 microprogram by MPG, and per sprite
   UNPACKs its colour and corners and starts the microprogram with MSCAL; the
   microprogram copies them into a GIF packet in its data memory and kicks it
   to the GS. Then the display shows the frame buffer, and "PASS" goes to the
   debug console. Results in EE RAM: [0] 1 done, [1] D_STAT after the chain,
   [2] VIF1's STAT, [3] words of the chain. */
#include "ps2.h"

#define D1_CHCR REG32(0xB0009000)
#define D1_QWC REG32(0xB0009020)
#define D1_TADR REG32(0xB0009030)
#define D_STAT REG32(0xB000E010)
#define VIF1_STAT REG32(0xB0003C00)

/* The chain in EE RAM, 16-byte aligned. */
#define CHAIN ((volatile u32*)0x80100000)
#define CHAIN_PHYSICAL 0x00100000

/* VIFcodes. */
#define VIF(cmd, num, imm) ((u32)(cmd) << 24 | (u32)(num) << 16 | (u32)(imm))
#define VIF_NOP 0
#define VIF_STCYCL(cl, wl) VIF(0x01, 0, (wl) << 8 | (cl))
#define VIF_FLUSH VIF(0x11, 0, 0)
#define VIF_MSCAL(address) VIF(0x14, 0, (address) / 8)
#define VIF_MPG(num, address) VIF(0x4A, num, (address) / 8)
#define VIF_DIRECT(quadwords) VIF(0x50, 0, quadwords)
#define VIF_UNPACK_V4_32(num, addr) VIF(0x6C, num, addr)

/* VU1 micro code: the lower words as their field tables lay them out. */
#define DEST_XYZW (15u << 21)
#define VU_LQ(ft, is, imm) (0x00u << 25 | DEST_XYZW | (ft) << 16 | (is) << 11 | (imm))
#define VU_SQ(it, fs, imm) (0x01u << 25 | DEST_XYZW | (it) << 16 | (fs) << 11 | (imm))
#define VU_IADDIU(it, is, imm) (0x08u << 25 | (it) << 16 | (is) << 11 | (imm))
#define VU_XGKICK(is) (0x40u << 25 | (is) << 11 | 0x6FC)
#define VU_LOWER_NOP 0x8000033Cu
#define VU_UPPER_NOP 0x000002FFu
#define VU_E_BIT 0x40000000u

/* Data memory quadwords: the sprite's input at 0-2, the packet at 16-19. */
#define INPUT 0
#define PACKET 16

/* GS registers. */
#define GS_PRIM 0x00
#define GS_RGBAQ 0x01
#define GS_XYZ2 0x05
#define GS_PRMODECONT 0x1A
#define GS_SCISSOR_1 0x40
#define GS_FRAME_1 0x4C
#define GS_ZBUF_1 0x4E

static const u32 microprogram[] = {
    VU_LQ(1, 0, INPUT),      VU_UPPER_NOP,
    VU_LQ(2, 0, INPUT + 1),  VU_UPPER_NOP,
    VU_LQ(3, 0, INPUT + 2),  VU_UPPER_NOP,
    VU_SQ(0, 1, PACKET + 1), VU_UPPER_NOP,
    VU_SQ(0, 2, PACKET + 2), VU_UPPER_NOP,
    VU_SQ(0, 3, PACKET + 3), VU_UPPER_NOP,
    VU_IADDIU(1, 0, PACKET), VU_UPPER_NOP,
    VU_XGKICK(1),            VU_UPPER_NOP | VU_E_BIT,
    VU_LOWER_NOP,            VU_UPPER_NOP,
};

struct sprite {
    u32 rgba;
    u32 x0, y0, x1, y1;
};

static const struct sprite sprites[] = {
    {0x80008000, 0, 0, 640, 480},     /* green ground */
    {0x800000FF, 100, 100, 300, 200}, /* red */
    {0x80FF0000, 400, 250, 600, 400}, /* blue */
};

static u32 at;

static void put(u32 a, u32 b, u32 c, u32 d)
{
    CHAIN[at++] = a;
    CHAIN[at++] = b;
    CHAIN[at++] = c;
    CHAIN[at++] = d;
}

/* A PACKED A+D quadword. */
static void put_ad(u32 reg, u32 low, u32 high)
{
    put(low, high, reg, 0);
}

/* 64-bit stores of the GS's privileged registers: ld and sd as words, which
   the 32-bit ABI would split. */
static void gs_write64(u32 address, const u32* value)
{
    __asm__ volatile(".set push\n\t.set noreorder\n\t"
                     "move $4, %0\n\tmove $5, %1\n\t"
                     ".word 0xDC880000\n\t" /* ld $8, 0($4) */
                     ".word 0xFCA80000\n\t" /* sd $8, 0($5) */
                     ".set pop"
                     : : "r"(value), "r"(address) : "$4", "$5", "$8", "memory");
}

static void print(const char* s)
{
    while (*s)
        EE_CONSOLE = (u8)*s++;
}

void ee_main(void)
{
    unsigned k;
    static u32 display[2][2] __attribute__((aligned(8)));
    guest_results[0] = 0;
    at = 4; /* the cnt tag goes in front once the length is known */
    /* The drawing environment, through path 2. */
    put(VIF_NOP, VIF_NOP, VIF_NOP, VIF_DIRECT(5));
    put(4 | 1u << 15, 0x10000000, 0xE, 0); /* NLOOP 4, EOP, PACKED, one A+D */
    put_ad(GS_PRMODECONT, 1, 0);
    put_ad(GS_FRAME_1, 10u << 16, 0);
    put_ad(GS_SCISSOR_1, 639u << 16, 479u << 16);
    put_ad(GS_ZBUF_1, 0, 1);
    /* The microprogram. */
    CHAIN[at++] = VIF_NOP;
    CHAIN[at++] = VIF_MPG(sizeof microprogram / 8, 0);
    for (k = 0; k < sizeof microprogram / 4; k++)
        CHAIN[at++] = microprogram[k];
    while (at % 4)
        CHAIN[at++] = VIF_NOP;
    /* The packet's GIFtag: PRE with a sprite, RGBAQ and two XYZ2. */
    put(VIF_NOP, VIF_NOP, VIF_STCYCL(1, 1), VIF_UNPACK_V4_32(1, PACKET));
    put(1 | 1u << 15, 1u << 14 | 6u << 15 | 3u << 28, 0x551, 0);
    for (k = 0; k < sizeof sprites / sizeof sprites[0]; k++) {
        const struct sprite* s = &sprites[k];
        put(VIF_NOP, VIF_NOP, VIF_FLUSH, VIF_UNPACK_V4_32(3, INPUT));
        put(s->rgba & 0xFF, s->rgba >> 8 & 0xFF, s->rgba >> 16 & 0xFF, s->rgba >> 24);
        put(s->x0 * 16, s->y0 * 16, 0, 0);
        put(s->x1 * 16, s->y1 * 16, 0, 0);
        put(VIF_MSCAL(0), VIF_NOP, VIF_NOP, VIF_NOP);
    }
    CHAIN[0] = (at / 4 - 1) | 1u << 28; /* cnt */
    CHAIN[1] = CHAIN[2] = CHAIN[3] = 0;
    put(7u << 28, 0, 0, 0); /* end */
    guest_results[3] = at;

    D1_QWC = 0;
    D1_TADR = CHAIN_PHYSICAL;
    D1_CHCR = 0x105; /* STR, chain, from memory */
    while (D1_CHCR & 0x100)
        ;
    guest_results[1] = D_STAT;
    guest_results[2] = VIF1_STAT;

    /* Circuit 1 shows the 640 x 480 frame buffer. */
    display[0][0] = 1; /* PMODE: EN1 */
    display[0][1] = 0;
    gs_write64(0xB2000000, display[0]);
    display[0][0] = 1; /* SMODE2: interlaced */
    gs_write64(0xB2000020, display[0]);
    display[0][0] = 10u << 9; /* DISPFB1: FBW 10 */
    gs_write64(0xB2000070, display[0]);
    display[1][0] = 636 | 50u << 12 | 3u << 23; /* DISPLAY1: DX, DY, MAGH */
    display[1][1] = 2559 | 479u << 12;           /* DW, DH */
    gs_write64(0xB2000080, display[1]);

    print("PASS\n");
    guest_results[0] = 1;
    for (;;)
        guest_results[4]++;
}
