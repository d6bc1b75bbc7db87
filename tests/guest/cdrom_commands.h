/* Commands to the CD-ROM controller for guest programs whose exception
   handler (cdrom_vector.S) takes the answers and counts them in
   guest_results[1]. */
#ifndef KEL_CDROM_COMMANDS_H
#define KEL_CDROM_COMMANDS_H

#include "guest.h"

#define REG8(a) (*(volatile u8*)(a))
#define REG(a) (*(volatile u32*)(a))
#define CD(n) REG8(0x1F801800 + (n))
#define I_STAT REG(0x1F801070)
#define I_MASK REG(0x1F801074)

/* The controller's interrupt enable (index 1, register 2): every type, so
   that each answer raises line 2. */
static void enable_cdrom_interrupts(void)
{
    CD(0) = 1;
    CD(2) = 0x1F;
    CD(0) = 0;
}

/* The parameters, then the command byte, through index 0. */
static void send(u8 command, const u8* params, int count)
{
    CD(0) = 0;
    for (int i = 0; i < count; i++)
        CD(2) = params[i];
    CD(1) = command;
}

/* Waits until the handler has counted n answers; 0 when they do not come. */
static int wait_answers(u32 n)
{
    for (u32 i = 0; i < 4000000; i++)
        if (guest_results[1] >= n)
            return 1;
    return 0;
}

#endif
