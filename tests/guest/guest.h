/* Shared by guest programs: where results go and how a program ends. */
#ifndef KEL_GUEST_H
#define KEL_GUEST_H

/* Results live at 0x80001000 (RAM offset 0x1000), below the program's data at
   0x80010000, where the test reads them after the run. */
#define GUEST_RESULTS 0x80001000

/* The word that stops the emulated processor (the debugger's breakpoint). */
#define GUEST_STOP_WORD 0x4C444444

#ifndef __ASSEMBLER__
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;
#define guest_results ((volatile u32*)GUEST_RESULTS)
void* memcpy(void* d, const void* s, unsigned n);
void* memset(void* d, int c, unsigned n);
#endif

#endif
