/* The IOP's half of the PS2 device image, for the R3000: reads sector 16 of
   the disc through the CDVD into DMA channel 3, polls the pad of port 0
   through SIO2, then answers the EE's mailbox word plus one when both gave
   what they should (plus two otherwise). Results in IOP RAM: [0] 1 done,
   [1] the CDVD's interrupt seen, [2] the sector's "CD001" found, [3] the
   pad's ID byte, [4] its 0x5A byte. */
#include "ps2.h"

#define CDVD(offset) (*(volatile u8*)(0xBF402000 + (offset)))
#define SIO2(offset) REG32(0xBF808200 + (offset))
#define SIO2_BYTE(offset) (*(volatile u8*)(0xBF808200 + (offset)))
#define DMA3_MADR REG32(0xBF8010B0)
#define DMA3_BCR REG32(0xBF8010B4)
#define DMA3_CHCR REG32(0xBF8010B8)
#define DPCR REG32(0xBF8010F0)
#define IOP_I_STAT REG32(0xBF801070)

static u8 sector[2048];

static int read_sector_16(void)
{
    static const u8 read_cd[11] = {16, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0};
    unsigned i;
    for (i = 0; i < sizeof read_cd; i++)
        CDVD(0x05) = read_cd[i];
    DPCR |= 0x8000;
    DMA3_MADR = (u32)sector & 0x1FFFFF;
    DMA3_BCR = (1u << 16) | (2048 / 4);
    DMA3_CHCR = 0x41000200;
    CDVD(0x04) = 0x06;
    /* Line 2 comes after the channel has completed. */
    while (!(IOP_I_STAT & 4))
        ;
    IOP_I_STAT = ~4u;
    guest_results[1] = 1;
    return sector[1] == 'C' && sector[2] == 'D' && sector[3] == '0' && sector[4] == '0' && sector[5] == '1';
}

static void poll_pad(u8* answers)
{
    static const u8 command[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    unsigned i;
    SIO2(0x00) = 5u << 8; /* port 0, five bytes */
    SIO2(0x04) = 0;
    SIO2(0x68) = 0; /* reset */
    for (i = 0; i < 5; i++)
        SIO2_BYTE(0x60) = command[i];
    SIO2(0x68) = 1;
    for (i = 0; i < 5; i++)
        answers[i] = SIO2_BYTE(0x64);
}

void iop_main(void)
{
    u32 word, ok;
    u8 pad[5];
    guest_results[0] = 0;
    ok = read_sector_16();
    guest_results[2] = ok;
    poll_pad(pad);
    guest_results[3] = pad[1];
    guest_results[4] = pad[2];
    ok = ok && pad[1] == 0x41 && pad[2] == 0x5A;
    while (!(IOP_SIF(SIF_MSFLG) & 0x10000))
        ;
    word = IOP_SIF(SIF_MSCOM);
    IOP_SIF(SIF_SMCOM) = word + (ok ? 1 : 2);
    IOP_SIF(SIF_MSFLG) = 0x10000;
    IOP_SIF(SIF_SMFLG) = 1;
    guest_results[0] = 1;
    for (;;)
        guest_results[5]++;
}
