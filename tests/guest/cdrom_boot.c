/* The CD-ROM command sequence of a BIOS and the CD libraries at start-up,
   with the controller's interrupt polled in I_STAT (the processor takes no
   interrupt). Each answer is recorded as four words at results[4 + 4n]: its
   type | (byte count << 8), its first eight bytes, and the status register
   read before it was acknowledged; results[1] counts them. Answers are
   acknowledged in turn with 0x1F, 0x07 and 0x5F. The word at GUEST_RESULTS +
   0x300 chooses the sequence: 0 the whole boot (Getstat, Init, Test 0x20,
   GetID, Setmode, ReadTOC, GetTN, GetTD, Setloc, SeekL, ReadN of one sector
   read by 16-bit FIFO reads into RAM at 0x2000, Pause, Stop and the unknown
   command 0x17); 1 the identification only (Getstat, Init, Test, GetID).
   results[0] is 0x600D at the end, or 0xBAD0 + the step that got no answer. */
#include "guest.h"

#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG(a) (*(volatile u32*)(a))
#define CD(n) REG8(0x1F801800 + (n))
#define I_STAT REG(0x1F801070)

static u32 answers;
static const u8 acks[3] = {0x1F, 0x07, 0x5F};

static void send(u8 command, const u8* params, int count)
{
    CD(0) = 0;
    for (int i = 0; i < count; i++)
        CD(2) = params[i];
    CD(1) = command;
}

/* Takes the next answer; its type, or 0 when none came. */
static u32 take(void)
{
    volatile u32* results = guest_results;
    u32 i;
    for (i = 0; i < 20000000; i++)
        if (I_STAT & 4)
            break;
    if (!(I_STAT & 4))
        return 0;
    I_STAT = ~4u;
    CD(0) = 1;
    u32 type = CD(3) & 7;
    u8 bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    u32 count = 0;
    u32 status = CD(0);
    while ((CD(0) & 0x20) && count < 16) {
        u8 b = CD(1);
        if (count < 8)
            bytes[count] = b;
        count++;
    }
    volatile u32* slot = results + 4 + 4 * (answers & 63);
    slot[0] = type | count << 8;
    slot[1] = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (u32)bytes[3] << 24;
    slot[2] = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | (u32)bytes[7] << 24;
    slot[3] = status;
    CD(3) = acks[answers % 3];
    CD(0) = 0;
    answers++;
    results[1] = answers;
    return type;
}

static int step(u32 n, u32 answer_count)
{
    for (u32 i = 0; i < answer_count; i++)
        if (!take()) {
            guest_results[0] = 0xBAD0 + n;
            return 0;
        }
    return 1;
}

int main(void)
{
    volatile u32* results = guest_results;
    static const u8 test_version[1] = {0x20};
    static const u8 track1[1] = {0x01};
    static const u8 target[3] = {0x00, 0x02, 0x16};
    static const u8 double_speed[1] = {0x80};
    u32 sequence = REG(GUEST_RESULTS + 0x300);
    answers = 0;
    results[1] = 0;
    /* The interrupt enable: every type; an answer left from before (the lid
       opening) is acknowledged, and so is its interrupt. */
    CD(0) = 1;
    CD(2) = 0x1F;
    CD(3) = 0x5F;
    CD(0) = 0;
    I_STAT = ~4u;

    send(0x01, 0, 0); /* Getstat */
    if (!step(1, 1))
        goto end;
    send(0x0A, 0, 0); /* Init: INT3, then INT2 */
    if (!step(2, 2))
        goto end;
    send(0x19, test_version, 1); /* Test 0x20: the controller's version */
    if (!step(3, 1))
        goto end;
    send(0x1A, 0, 0); /* GetID: INT3 then INT2 or INT5, or one INT5 */
    if (!step(4, 1))
        goto end;
    if ((results[4 + 4 * (answers - 1)] & 0xFF) == 3 && !step(5, 1))
        goto end;
    if (sequence == 1)
        goto done;

    send(0x0E, double_speed, 1); /* Setmode */
    if (!step(6, 1))
        goto end;
    send(0x1E, 0, 0); /* ReadTOC: INT3, INT2 */
    if (!step(7, 2))
        goto end;
    send(0x13, 0, 0); /* GetTN */
    if (!step(8, 1))
        goto end;
    send(0x14, track1, 1); /* GetTD */
    if (!step(9, 1))
        goto end;
    send(0x02, target, 3); /* Setloc */
    if (!step(10, 1))
        goto end;
    send(0x15, 0, 0); /* SeekL: INT3, INT2 */
    if (!step(11, 2))
        goto end;
    send(0x02, target, 3);
    if (!step(12, 1))
        goto end;
    send(0x06, 0, 0); /* ReadN: INT3, then INT1 */
    if (!step(13, 2))
        goto end;
    volatile u16* data = (volatile u16*)0x80002000;
    for (int i = 0; i < 1024; i++)
        data[i] = REG16(0x1F801802);
    results[2] = CD(2); /* past the end */
    send(0x09, 0, 0); /* Pause: INT3, INT2 */
    if (!step(14, 2))
        goto end;
    send(0x08, 0, 0); /* Stop: INT3, INT2 */
    if (!step(15, 2))
        goto end;
    send(0x17, 0, 0); /* no such command: INT5 */
    if (!step(16, 1))
        goto end;
done:
    results[0] = 0x600D;
end:
    for (;;)
        ;
}
