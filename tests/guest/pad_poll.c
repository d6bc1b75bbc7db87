/* Polls the pad of port 0 once after each vblank for 60 frames: /CS, 0x01,
   0x42 and three more bytes, each waited for through the acknowledge
   interrupt. results[2 + n] holds poll n as (identity << 16 | buttons),
   results[64 + n] which of its five bytes were acknowledged (bit i for byte
   i), results[1] the number of polls; results[0] is 0x600D when all 60 ran. */
#include "sio_guest.h"

int main(void)
{
    volatile u32* results = guest_results;
    sio_start();
    for (u32 n = 0; n < 60; n++) {
        wait_vblank();
        u8 reply[5];
        u32 acks = 0;
        static const u8 send[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
        JOY_CTRL = 0x1003;
        for (int i = 0; i < 5; i++)
            if (sio_exchange(send[i], &reply[i]))
                acks |= 1u << i;
        JOY_CTRL = 0;
        results[2 + n] = (u32)reply[1] << 16 | (u32)reply[4] << 8 | reply[3];
        results[64 + n] = acks | (u32)reply[2] << 8;
        results[1] = n + 1;
    }
    return 0x600D;
}
