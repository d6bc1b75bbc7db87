/* The EE's half of the PS2 test image: a mailbox word to the IOP and its
   answer back through the SIF, "PASS" on the debug console, then an idle
   loop that timer 0 and the GS's vsync interrupt. Results in EE RAM:
   [0] 1 passed, 2 failed; [1] the IOP's answer; [2] MSFLG and [3] SMFLG as
   the EE read them after the exchange. */
#include "ps2.h"

extern const char ee_vector_start[], ee_vector_end[];

static void print(const char* s)
{
    while (*s)
        EE_CONSOLE = (u8)*s++;
}

static void enable_interrupts(void)
{
    u32 status;
    memcpy((void*)0x80000200, ee_vector_start, (unsigned)(ee_vector_end - ee_vector_start));
    EE_TIMER0_COMP = EE_TIMER0_PERIOD;
    EE_TIMER0_COUNT = 0;
    EE_TIMER0_MODE = EE_TIMER0_RUNNING;
    /* Timer 0 and VBON; I_MASK bits flip where written as 1. */
    EE_I_MASK = EE_I_MASK ^ ((1u << 9) | (1u << 2));
    __asm__ volatile("mfc0 %0, $12" : "=r"(status));
    /* INT0 in the mask, EIE and IE. */
    status |= 0x10401;
    __asm__ volatile("mtc0 %0, $12\n\tsync.p" : : "r"(status));
}

void ee_main(void)
{
    u32 answer, msflg, smflg, ok;
    guest_results[0] = 0;
    EE_SIF(SIF_MSCOM) = 0x12345678;
    EE_SIF(SIF_MSFLG) = 0x10000;
    while (!(EE_SIF(SIF_SMFLG) & 1))
        ;
    answer = EE_SIF(SIF_SMCOM);
    msflg = EE_SIF(SIF_MSFLG);
    /* An EE write clears SMFLG bits. */
    EE_SIF(SIF_SMFLG) = 1;
    smflg = EE_SIF(SIF_SMFLG);
    guest_results[1] = answer;
    guest_results[2] = msflg;
    guest_results[3] = smflg;
    ok = answer == 0x12345679 && msflg == 0 && smflg == 0;
    print(ok ? "PASS\n" : "FAIL\n");
    guest_results[0] = ok ? 1 : 2;
    enable_interrupts();
    for (;;)
        guest_results[4]++;
}
