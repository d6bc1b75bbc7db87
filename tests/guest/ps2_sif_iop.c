/* The IOP's half of the PS2 test image, for the R3000: waits for the EE's
   flag, answers its mailbox word plus one, clears the EE's flag and sets its
   own. Results in IOP RAM: [0] 1 done, [1] the word the EE sent. */
#include "ps2.h"

void iop_main(void)
{
    u32 word;
    guest_results[0] = 0;
    while (!(IOP_SIF(SIF_MSFLG) & 0x10000))
        ;
    word = IOP_SIF(SIF_MSCOM);
    IOP_SIF(SIF_SMCOM) = word + 1;
    /* An IOP write clears MSFLG bits and sets SMFLG bits. */
    IOP_SIF(SIF_MSFLG) = 0x10000;
    IOP_SIF(SIF_SMFLG) = 1;
    guest_results[1] = word;
    guest_results[0] = 1;
    for (;;)
        guest_results[2]++;
}
