/* The PS2 test images: addresses of the EE and IOP registers they use. */
#ifndef KEL_PS2_H
#define KEL_PS2_H

#include "guest.h"

#define REG32(a) (*(volatile u32*)(a))

/* The EE's view (kseg1). */
#define EE_TIMER0_COUNT REG32(0xB0000000)
#define EE_TIMER0_MODE REG32(0xB0000010)
#define EE_TIMER0_COMP REG32(0xB0000020)
#define EE_I_STAT REG32(0xB000F000)
#define EE_I_MASK REG32(0xB000F010)
#define EE_CONSOLE (*(volatile u8*)0xB000F180)
#define EE_SIF(offset) REG32(0xB000F200 + (offset))

/* The IOP's view of the SIF (kseg1). */
#define IOP_SIF(offset) REG32(0xBD000000 + (offset))

#define SIF_MSCOM 0x00
#define SIF_SMCOM 0x10
#define SIF_MSFLG 0x20
#define SIF_SMFLG 0x30

/* What the EE's interrupt handler counts, in EE RAM beside the results. */
#define EE_INTERRUPTS REG32(0x80001100)
#define EE_TIMER_INTERRUPTS REG32(0x80001104)
#define EE_VSYNC_INTERRUPTS REG32(0x80001108)

/* Timer 0 as the image runs it: 32 EE cycles a count (CLKS 1), back to 0 at
   COMP, a compare interrupt each time; the EQUF bit of the value clears the
   flag. */
#define EE_TIMER0_RUNNING 0x5C1u
#define EE_TIMER0_PERIOD 0x4000u

void ee_main(void);
void iop_main(void);

#endif
