/* The serial port as a program drives it: /CS, one byte at a time, the
   acknowledge interrupt counted by sio_vector.S. */
#ifndef KEL_SIO_GUEST_H
#define KEL_SIO_GUEST_H

#include "guest.h"

#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG(a) (*(volatile u32*)(a))
#define JOY_DATA REG8(0x1F801040)
#define JOY_STAT REG16(0x1F801044)
#define JOY_MODE REG16(0x1F801048)
#define JOY_CTRL REG16(0x1F80104A)
#define JOY_BAUD REG16(0x1F80104E)
#define I_STAT REG(0x1F801070)
#define I_MASK REG(0x1F801074)

#define SIO_ACKS ((volatile u32*)(GUEST_RESULTS + 0x3F0))
#define VBLANKS ((volatile u32*)(GUEST_RESULTS + 0x3F4))

static void sio_start(void)
{
    *SIO_ACKS = 0;
    *VBLANKS = 0;
    I_STAT = 0;
    I_MASK = 0x81;
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x00400401));
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0;
}

static void wait_vblank(void)
{
    u32 seen = *VBLANKS;
    while (*VBLANKS == seen)
        ;
}

/* Sends a byte and waits for its acknowledge; answers 1 when it came, 0 when
   the device gave none (its last byte, or nobody answered). */
static int sio_exchange(u8 byte, u8* reply)
{
    u32 before = *SIO_ACKS;
    JOY_DATA = byte;
    for (int i = 0; i < 2000; i++)
        if (*SIO_ACKS != before) {
            *reply = JOY_DATA;
            JOY_CTRL = JOY_CTRL | 0x0010;
            return 1;
        }
    *reply = JOY_DATA;
    return 0;
}

#endif
