/* Writes frame 0x123 of the card in port 0 and reads it back, each byte
   waited for through the acknowledge interrupt. results[1] is the write's
   end byte, results[2] the FLAG byte before the write, results[3] the FLAG
   byte of the read, results[4] the read's end byte, results[5] its checksum,
   results[6] the count of unacknowledged bytes of the write (1: its end
   byte); the frame read back is at GUEST_RESULTS + 0x100. results[0] is
   0x600D when it got that far. */
#include "sio_guest.h"

#define FRAME 0x123

static u8 frame_byte(int i)
{
    return (u8)(i * 7 + 3);
}

int main(void)
{
    volatile u32* results = guest_results;
    volatile u8* back = (volatile u8*)(GUEST_RESULTS + 0x100);
    u8 r;
    sio_start();

    JOY_CTRL = 0x1003;
    u32 missing = 0;
    u8 sum = (FRAME >> 8) ^ (FRAME & 0xFF);
    missing += !sio_exchange(0x81, &r);
    missing += !sio_exchange('W', &r);
    results[2] = r;
    missing += !sio_exchange(0, &r);
    missing += !sio_exchange(0, &r);
    missing += !sio_exchange(FRAME >> 8, &r);
    missing += !sio_exchange(FRAME & 0xFF, &r);
    for (int i = 0; i < 128; i++) {
        missing += !sio_exchange(frame_byte(i), &r);
        sum ^= frame_byte(i);
    }
    missing += !sio_exchange(sum, &r);
    missing += !sio_exchange(0, &r);
    missing += !sio_exchange(0, &r);
    missing += !sio_exchange(0, &r);
    results[1] = r;
    results[6] = missing;
    JOY_CTRL = 0;

    JOY_CTRL = 0x1003;
    sio_exchange(0x81, &r);
    sio_exchange('R', &r);
    results[3] = r;
    sio_exchange(0, &r);
    sio_exchange(0, &r);
    sio_exchange(FRAME >> 8, &r);
    sio_exchange(FRAME & 0xFF, &r);
    for (int i = 0; i < 4; i++) /* 5C 5D and the confirmed address */
        sio_exchange(0, &r);
    for (int i = 0; i < 128; i++) {
        sio_exchange(0, &r);
        back[i] = r;
    }
    sio_exchange(0, &r);
    results[5] = r;
    sio_exchange(0, &r);
    results[4] = r;
    JOY_CTRL = 0;
    return 0x600D;
}
