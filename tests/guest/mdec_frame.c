/* Decodes one frame with the MDEC three times: by DMA in 24 bits and in 15
   bits, then in 15 bits word by word through its registers, feeding the
   stream a word at a time and reading output whenever status bit 31 says a
   word is waiting. Register reads give each macroblock area by area (8 x 8
   pixels each: top left, top right, bottom left, bottom right); the program
   puts them back into the picture's rows. The test leaves the tables, the
   stream and its sizes in RAM and compares the three pictures. */
#include "guest.h"

#define REG(a) (*(volatile u32*)(a))
#define MDEC_DATA REG(0x1F801820)
#define MDEC_STATUS REG(0x1F801824) /* reads the status, writes the control */
#define MADR(ch) REG(0x1F801080 + 0x10 * (ch))
#define BCR(ch) REG(0x1F801084 + 0x10 * (ch))
#define CHCR(ch) REG(0x1F801088 + 0x10 * (ch))

#define STREAM_WORDS (*(volatile u32*)0x80001100) /* a multiple of 32 */
#define MACROBLOCKS (*(volatile u32*)0x80001104)
#define QUANT ((u32*)0x80001200)                  /* 32 words */
#define IDCT ((u32*)0x80001300)                   /* 32 words */
#define STREAM ((u32*)0x80040000)
#define OUT_15 ((u32*)0x80080000)
#define OUT_REGISTER ((u16*)0x800C0000)
#define OUT_24 ((u32*)0x80100000)

#define STATUS_NO_OUTPUT 0x80000000u
#define POLL_LIMIT 100000

static void wait_channel(int ch)
{
    while (CHCR(ch) & 0x01000000)
        ;
}

/* Channel 0 in blocks of 32 words, from RAM. */
static void send(u32 command, const u32* words, u32 count)
{
    MDEC_DATA = command;
    MADR(0) = (u32)words;
    BCR(0) = (count >> 5) << 16 | 32;
    CHCR(0) = 0x01000201;
    wait_channel(0);
}

static void receive(u32* out, u32 count)
{
    MADR(1) = (u32)out;
    BCR(1) = (count >> 5) << 16 | 32;
    CHCR(1) = 0x01000200;
    wait_channel(1);
}

/* Output word n of the frame read by register: pixels 2n and 2n + 1 of their
   macroblock's areas, stored where the picture's rows have them. */
static void take_word(u32 n, u32 word)
{
    u32 p = (n & 127) << 1, area = p >> 6;
    u32 row = ((area >> 1) << 3) + ((p >> 3) & 7), column = ((area & 1) << 3) + (p & 7);
    u16* at = OUT_REGISTER + ((n >> 7) << 8) + (row << 4) + column;
    at[0] = (u16)word;
    at[1] = (u16)(word >> 16);
}

int main(void)
{
    volatile u32* results = guest_results;
    u32 words = STREAM_WORDS, total = MACROBLOCKS << 7, got = 0, i;
    u32 polls = 0, early = 0;

    REG(0x1F8010F0) |= 0x00000088; /* DPCR: channels 0 and 1 enabled */
    MDEC_STATUS = 0x80000000; /* reset */
    MDEC_STATUS = 0x60000000; /* data-in and data-out requests */
    send(0x40000001, QUANT, 32);
    send(0x60000000, IDCT, 32);
    results[1] = MDEC_STATUS;

    send(0x30000000 | words, STREAM, words);
    receive(OUT_24, MACROBLOCKS * 192);
    send(0x38000000 | words, STREAM, words);
    receive(OUT_15, total);

    /* Word by word: whatever output is waiting after each input word is read
       at once, the rest once all input is in. */
    MDEC_DATA = 0x38000000 | words;
    results[2] = MDEC_STATUS;
    for (i = 0; i < words; i++) {
        MDEC_DATA = STREAM[i];
        while (got < total && !(MDEC_STATUS & STATUS_NO_OUTPUT)) {
            take_word(got++, MDEC_DATA);
            early++;
        }
    }
    while (got < total) {
        u32 n = 0;
        while (MDEC_STATUS & STATUS_NO_OUTPUT)
            if (++n == POLL_LIMIT)
                return 0xBAD;
        polls += n;
        take_word(got++, MDEC_DATA);
    }
    results[3] = early;
    results[4] = polls;
    results[5] = MDEC_STATUS;
    return 0x600D;
}
