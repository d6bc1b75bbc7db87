// links: kel_ps1
// The serial port's 'SIO' chunk with the nested chunks of its pads, offered to
// its loader the way a state load does; the port then runs a poll of each
// pad, which uses whatever the loader accepted.

#include "core/event.h"
#include "fuzz/fuzz_target.h"
#include "ps1/analog_pad.h"
#include "ps1/dualshock.h"
#include "ps1/intc.h"
#include "ps1/test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

namespace {

test_memory& fuzz_memory()
{
    static test_memory* memory = new test_memory;
    return *memory;
}

binding_table no_bindings = {};

// A port with a Dualshock in port 0 and an analog pad in port 1.
struct fuzz_port {
    fuzz_port()
    {
        sio_plug(0, port, &first);
        sio_plug(1, port, &second);
    }
    ~fuzz_port()
    {
        while (event_node* n = iop_event_queue.head) {
            event_queue_remove(n, iop_event_queue);
            event_pool_free(n);
        }
    }
    intc controller{fuzz_memory().processor};
    sio port{&controller};
    dualshock first{no_bindings};
    analog_pad second{no_bindings};
};

void poll_both(sio& port)
{
    for (std::uint16_t ctrl : {std::uint16_t(0x1003), std::uint16_t(0x3003)}) {
        for (int i = 0; i < 10; i++)
            port.write8(0x1F801040, 0x42);
        port.write16(0x1F80104A, 0);
        port.write16(0x1F80104A, ctrl);
        port.write8(0x1F801040, 0x01);
        for (int i = 0; i < 10; i++)
            port.write8(0x1F801040, i == 0 ? 0x42 : 0x00);
    }
}

std::vector<std::uint8_t> saved(sio& port)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        port.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

} // namespace

KEL_FUZZ_TARGET(sio_state)
{
    fuzz_port f;
    sio& port = f.port;
    mem_infile file(data, size);
    chunk_infile chunks(&file);
    std::uint32_t tag = chunks.open_chunk();
    if (tag != no_chunk) {
        // Checked, then applied when the check accepts it.
        std::uint64_t payload = chunks.tell();
        if (port.load_state(tag, chunks, state_pass::check) == chunk_result::accepted) {
            chunks.seek_begin(payload);
            port.load_state(tag, chunks, state_pass::apply);
        }
        chunks.close_chunk();
    }
    // The loaded selection and pad positions take the next bytes.
    port.write8(0x1F801040, 0x00);
    port.write8(0x1F801040, 0x00);
    poll_both(port);
}

KEL_FUZZ_SEEDS(sio_state)
{
    fuzz_port f;
    sio& port = f.port;
    fuzz_seeds seeds;
    seeds.push_back(saved(port));
    port.write16(0x1F80104A, 0x1003);
    port.write8(0x1F801040, 0x01);
    port.write8(0x1F801040, 0x43);
    seeds.push_back(saved(port));
    return seeds;
}
