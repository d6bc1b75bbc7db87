/* The IOP's half of a PS2 test image whose work is all on the EE: it counts
   in IOP RAM ([0]) for ever. */
#include "ps2.h"

void iop_main(void)
{
    for (;;)
        guest_results[0]++;
}
