// links: kel_ps1
// The CD-ROM controller's save-state chunk, offered to its loader the way a
// state load does; whatever the loader accepts is then used: the answers and
// the data FIFO read out, a DMA transfer, sector and CD-audio ticks, and the
// chunk saved again.

#include "fuzz/fuzz_target.h"
#include "fuzz/save_again.h"
#include "core/event.h"
#include "ps1/cdrom.h"
#include "ps1/cdrom_support.h"
#include "ps1/intc.h"
#include "ps1/test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <vector>

namespace {

test_memory& fuzz_memory()
{
    static test_memory* memory = new test_memory;
    return *memory;
}

void clear_events()
{
    while (event_node* n = iop_event_queue.head) {
        event_queue_remove(n, iop_event_queue);
        event_pool_free(n);
    }
}

std::vector<std::uint8_t> saved(cdrom_controller& cd)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        cd.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

} // namespace

KEL_FUZZ_TARGET(cdrom_state)
{
    test_memory& mem = fuzz_memory();
    intc controller{mem.processor};
    test_disc disc;
    {
        cdrom_controller cd{mem.processor, &controller, 33868000};
        cd.disc = &disc;
        mem_infile file(data, size);
        chunk_infile chunks(&file);
        for (int i = 0; i < 4; ++i) {
            std::uint32_t tag = chunks.open_chunk();
            if (tag == no_chunk)
                break;
            cd.load_state(tag, chunks, state_pass::apply);
            chunks.close_chunk();
        }
        cd.write8(0x1F801800, 1);
        for (int i = 0; i < 40; ++i)
            cd.read8(0x1F801801);
        // The data FIFO: its first bytes through the register, the rest of a
        // whole raw sector by DMA, then reads past its end.
        cd.write8(0x1F801803, 7);
        for (int i = 0; i < 40; ++i)
            cd.read8(0x1F801802);
        cd.cdrom_dma_read(0x00010300, 0x1000, 0);
        for (int i = 0; i < 40; ++i)
            cd.read8(0x1F801802);
        cd.cdrom_sector_tick();
        cd.cdrom_cdda_tick();
        save_again(cd);
        cd.cdrom_stop();
        clear_events();
    }
}

KEL_FUZZ_SEEDS(cdrom_state)
{
    test_memory& mem = fuzz_memory();
    intc controller{mem.processor};
    test_disc disc;
    cdrom_controller cd{mem.processor, &controller, 33868000};
    cd.disc = &disc;
    cd.disc_ready = true;
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.push_back(saved(cd));
    cd.write8(0x1F801800, 0);
    cd.write8(0x1F801802, 0x20);
    cd.write8(0x1F801801, 0x0E);
    cd.write8(0x1F801801, 0x06);
    cd.cdrom_read_start();
    cd.cdrom_sector_tick();
    cd.write8(0x1F801801, 0x19);
    cd.write8(0x1F801800, 1);
    cd.read8(0x1F801801);
    cd.cdrom_stop();
    seeds.push_back(saved(cd));
    clear_events();
    return seeds;
}
