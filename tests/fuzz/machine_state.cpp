// links: kel_core_machine
// Whole save-state files, checked and loaded into a PS1 machine the way
// "Load state" does; an accepted state then runs a little, so that what the
// devices took from it is used (events fired, registers and RAM executed).

#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_dir.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "core/machine/save_state.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <cstdio>

namespace {

// The machine around a BIOS that only loops, made when none exists.
void ensure_machine()
{
    if (the_r3000)
        return;
    static scratch_dir* dir = new scratch_dir("kel_fuzz_machine_XXXXXX");
    std::uint8_t idle[0x1000] = {0xFF, 0xFF, 0x00, 0x10}; // b . (with a nop after it)
    std::string bios = dir->path + "/bios.bin";
    put_file(bios, idle, sizeof idle);
    machine_settings.bios_path[0] = bios;
    machine_settings.r3000_exec_mode = 0;
    if (!build_ps1_machine())
        std::abort();
}

} // namespace

KEL_FUZZ_TARGET(machine_state)
{
    ensure_machine();
    if (load_machine_state(data, size))
        run_r3000(4096);
}

KEL_FUZZ_SEEDS(machine_state)
{
    ensure_machine();
    run_frame();
    mem_outfile file;
    {
        chunk_outfile out(&file);
        write_machine_state(out);
    }
    return {{file.start, file.start + file.tell()}};
}
