// links: kel_spu
// The SPU's save-state chunk offered to its loader, checked and then applied;
// a state it accepts is played on: voices rendered through two short frames
// of output (8 samples each) with CD audio, and the chunk saved again. The
// input is the file without sound RAM (bulk_file.h), whose pattern gives the
// voices short runs of blocks of every kind. The host reverb stays off: its
// delay lines carry sound from one input to the next.
//
// One SPU serves every input, since a new one costs milliseconds (its
// buffers and the host reverb's lines): before each input what its chunk
// does not hold goes back to a fresh SPU's values (reuse), and the chunk
// replaces the rest; a refused chunk plays nothing. Its sound RAM and the
// copy a check reads aside are kept (bulk_file.h): playing writes only the
// capture buffers, so a load copies back those alone.

#include "fuzz/bulk_file.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/save_again.h"
#include "core/event.h"
#include "spu/spu_support.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> saved(spu& device)
{
    mem_outfile file;
    {
        chunk_outfile out(&file);
        device.save_state(out);
    }
    return {file.start, file.start + file.tell()};
}

// Sixteen blocks of one nibble each, a loop from the fourth to the last.
std::vector<adpcm_block> looped_blocks()
{
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < 16; ++i)
        blocks.push_back(flat_block(8, std::uint8_t(i % 5), i == 15 ? adpcm_loop_end | adpcm_repeat
                                                      : i == 3 ? adpcm_loop_start | adpcm_repeat
                                                               : 0,
                                    std::uint8_t(i)));
    return blocks;
}

constexpr std::uint32_t looped_at = 0x3000;

// The pattern, with the looped blocks where the seed's voices play them.
const std::vector<std::uint8_t>& ram_pattern()
{
    static const std::vector<std::uint8_t>* pattern = [] {
        auto* ram = new std::vector<std::uint8_t>(bulk_pattern(sound_ram_size));
        const std::vector<adpcm_block> blocks = looped_blocks();
        std::memcpy(ram->data() + looped_at, blocks.data(), blocks.size() * sizeof(adpcm_block));
        return ram;
    }();
    return *pattern;
}

// Sound RAM opens the chunk's payload.
bulk_file& file()
{
    static bulk_file* f = new bulk_file(4 + 12, ram_pattern());
    return *f;
}

constexpr std::uint32_t frame_samples = 8;

// Puts back what the chunk does not hold, as a fresh SPU has it: the timing
// of the frame, the interrupt and its event, the noise, the capture
// positions, the stream's bookkeeping, the CD audio's play positions and
// the scratch of a render pass.
void reuse(spu_rig& b)
{
    spu& d = *b.device;
    if (d.irq_event) {
        if (d.irq_event->owner)
            event_queue_remove(d.irq_event, *d.irq_event->owner);
        event_pool_free(d.irq_event);
        d.irq_event = nullptr;
    }
    event_queue_clear(iop_event_queue);
    time_base = 0;
    b.frame_start = 0;
    b.irqs = 0;
    b.stream->written.clear();
    d.irq_flag = false;
    d.samples_rendered = d.samples_requested = 0;
    d.samples_per_frame = 735.0f;
    d.samples_per_cycle = 0.0f;
    d.fill_left = 0;
    std::fill(std::begin(d.fill_history), std::end(d.fill_history), 0u);
    d.fill_history_index = 0;
    d.noise_timer = 0;
    d.noise_sample = 0x7FFF;
    d.noise_register = spu_noise_step(12345);
    d.capture_offset = d.cd_capture_offset = 0;
    d.xa_started = d.cdda_started = 0;
    d.xa_position = d.cdda_position = 0;
    std::memset(d.pass_capture.get(), 0, 4 * spu::pass_frames * sizeof(std::int16_t));
}

// The rig, its stream handing out a short frame per lock, and its SPU's
// memories kept.
spu_rig& the_rig()
{
    static spu_rig* rig = [] {
        auto* b = new spu_rig(true);
        b->stream->lock_bytes = frame_samples * 4;
        file().keep(0, b->device->load_ram.get());
        file().keep(0, b->device->sound_ram.get());
        return b;
    }();
    return *rig;
}

// Checks, then applies, every chunk of the file; true when one was the SPU's
// and none was refused.
bool load(spu& device, bulk_file::view input)
{
    bool loaded = false;
    for (state_pass pass : {state_pass::check, state_pass::apply}) {
        bulk_file::stream in_file(file(), input);
        chunk_infile chunks(&in_file);
        for (int i = 0; i < 2; ++i) {
            std::uint32_t tag = chunks.open_chunk();
            if (tag == no_chunk)
                break;
            chunk_result r = device.load_state(tag, chunks, pass);
            if (r == chunk_result::refused)
                return false;
            loaded = loaded || r == chunk_result::accepted;
            chunks.close_chunk();
        }
    }
    return loaded;
}

// What follows an accepted load.
void play(spu_rig& b)
{
    spu_settings.reverb = false;
    b.w(0x1AA, 0xC041);
    b.advance(frame_samples);
    b.device->spu_catch_up();
    b.device->spu_frame_output();
    b.advance(frame_samples);
    b.device->spu_frame_output();
    // The capture buffers of the CD audio and of voices 1 and 3.
    file().written(b.device->sound_ram.get(), 0, 0x1000);
}

} // namespace

KEL_FUZZ_TARGET(spu_state)
{
    spu_rig& b = the_rig();
    reuse(b);
    const bool check = bulk_check_due();
    if (check)
        file().forget(b.device->sound_ram.get());
    if (!load(*b.device, file().put_back(data, size)))
        return;
    play(b);
    save_again(*b.device);
    if (check && !file().intact(b.device->sound_ram.get())) {
        std::fprintf(stderr, "spu_state: the SPU wrote sound RAM outside the capture buffers\n");
        std::abort();
    }
}


KEL_FUZZ_SEEDS(spu_state)
{
    fuzz_seeds seeds;
    spu_rig b;
    std::memcpy(b.device->sound_ram.get(), ram_pattern().data(), sound_ram_size);
    seeds.push_back(file().take_out(saved(*b.device)));
    const std::vector<adpcm_block> blocks = looped_blocks();
    b.upload(looped_at, blocks[0].bytes, 16 * 16);
    b.w(0x1AA, 0xC000);
    for (int v = 0; v < 4; ++v) {
        b.voice(v, 0x4, std::uint16_t(0x0C00 + 0x100 * v));
        b.voice(v, 0x6, looped_at / 8);
        b.voice(v, 0x8, 0x000F);
        b.voice(v, 0x0, 0x3FFF);
        b.voice(v, 0x2, 0x3FFF);
    }
    b.w(0x188, 0x000F);
    b.advance(2000);
    b.device->spu_catch_up();
    seeds.push_back(file().take_out(saved(*b.device)));
    return seeds;
}
