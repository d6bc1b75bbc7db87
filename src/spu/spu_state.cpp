// The SPU's save-state chunk, tag 'SPU' version 6: sound RAM, the transfer
// address, the XA decoder's history, the 24 voice records, each voice's
// references into the decoded-sample cache as sound RAM offsets and sample
// indexes (the runs are decoded again on load), and the register image last.
// Versions 2, 4 and 5 are converted. The loader reads and checks the whole
// chunk before it changes anything.

#include "spu/spu.h"

#include "core/event.h"
#include "win/chunk_stream.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr std::uint32_t no_run = 0xFFFFFFFF;
constexpr std::uint32_t register_bytes = 512;
constexpr std::uint32_t voice_record_bytes = 96;
constexpr std::uint32_t old_skip_bytes = 129036; // versions below 4
constexpr std::uint32_t v5_record_bytes = 112;
constexpr std::uint32_t v2_record_bytes = 76;
// The largest chunk any version makes, with room to spare.
constexpr std::uint64_t chunk_limit = 0x100000;

// Reads little-endian values from the chunk's bytes; every read past the end
// fails, and a failure sticks.
class payload_reader {
public:
    explicit payload_reader(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}

    bool bytes_into(void* dst, std::size_t n)
    {
        if (!ok || n > bytes.size() - at) {
            ok = false;
            return false;
        }
        std::memcpy(dst, bytes.data() + at, n);
        at += n;
        return true;
    }
    std::uint32_t u32()
    {
        std::uint8_t b[4] = {};
        bytes_into(b, 4);
        return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
    }
    bool skip(std::size_t n)
    {
        if (!ok || n > bytes.size() - at)
            return ok = false;
        at += n;
        return true;
    }

    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool ok = true;
};

// A voice's reference into the cache as the chunk stores it.
struct stored_reference {
    std::uint32_t start = no_run;
    std::uint32_t index = 0;
    std::uint32_t key_end = 0;    // repeat references: the segment's keys
    std::uint32_t key_repeat = 0;
};

struct stored_voice {
    spu_voice record{};
    stored_reference current;
    stored_reference repeat;
    bool evaluate_envelope = false; // converted: the step comes from the phase and level
};

struct loaded_state {
    const std::uint8_t* ram = nullptr; // sound RAM as the chunk holds it
    std::uint32_t transfer_address = 0;
    std::int16_t history[4] = {};
    stored_voice voices[spu::voice_count];
    std::uint16_t regs[256] = {};
};

void write_u32(chunk_outfile& out, std::uint32_t v)
{
    out.write32(v);
}

// The samples a run starting at `start` holds in this sound RAM: its blocks
// up to the first with the loop-end flag, or to the end of sound RAM.
std::uint32_t run_samples(const std::uint8_t* ram, std::uint32_t start)
{
    std::uint32_t blocks = 0;
    for (std::uint32_t b = start; b < sound_ram_size; b += adpcm_block_bytes) {
        ++blocks;
        if (ram[b + 1] & adpcm_loop_end)
            break;
    }
    return blocks * adpcm_block_samples;
}

std::uint32_t samples_from(std::uint32_t run_start, std::uint32_t offset)
{
    return (offset - run_start) / adpcm_block_bytes * adpcm_block_samples;
}

bool reference_holds(const std::uint8_t* ram, const stored_reference& r)
{
    if (r.start == no_run)
        return true;
    return r.start < sound_ram_size && r.start % adpcm_block_bytes == 0 && r.index < run_samples(ram, r.start);
}

bool segment_keys_hold(const stored_reference& r)
{
    return r.start == no_run || (r.key_end <= sound_ram_size && r.key_end % adpcm_block_bytes == 0 &&
                                 r.key_repeat < sound_ram_size && r.key_repeat % adpcm_block_bytes == 0);
}

bool read_current(payload_reader& in, stored_reference& r)
{
    r.start = in.u32();
    if (r.start != no_run)
        r.index = in.u32();
    return in.ok;
}

bool read_repeat(payload_reader& in, stored_reference& r)
{
    r.start = in.u32();
    if (r.start != no_run) {
        r.index = in.u32();
        r.key_end = in.u32();
        r.key_repeat = in.u32();
    }
    return in.ok;
}

// A level stored as a float from 0 to 1.
std::uint32_t level_of(float f)
{
    if (!(f > 0))
        return 0;
    double level = double(f) * 2147483648.0;
    return level >= 2147483647.0 ? 0x7FFFFFFF : std::uint32_t(level);
}

float float_at(const std::uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

std::uint32_t u32_at(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// `ram` is sound RAM, which opens the chunk, and `bytes` the rest of it.
bool parse(const std::uint8_t* ram, const std::vector<std::uint8_t>& bytes, std::uint32_t version, loaded_state& s)
{
    payload_reader in(bytes);
    s.ram = ram;
    s.transfer_address = in.u32();
    if (version < 4)
        in.skip(old_skip_bytes);
    in.bytes_into(s.history, sizeof s.history);
    if (!in.ok || bytes.size() < in.at + register_bytes)
        return false;
    std::size_t register_at = bytes.size() - register_bytes;

    if (version == 6) {
        for (stored_voice& v : s.voices)
            in.bytes_into(&v.record, voice_record_bytes);
        for (stored_voice& v : s.voices)
            if (!read_current(in, v.current) || !read_repeat(in, v.repeat))
                return false;
        if (in.at != register_at)
            return false;
    } else if (version == 5) {
        for (stored_voice& v : s.voices) {
            std::uint8_t old[v5_record_bytes];
            if (!in.bytes_into(old, sizeof old))
                return false;
            spu_voice& r = v.record;
            r.fraction = u32_at(old + 20);
            r.segment_position = std::int32_t(u32_at(old + 24));
            r.phase = u32_at(old + 28);
            r.level = level_of(float_at(old + 52));
            std::memcpy(reinterpret_cast<std::uint8_t*>(&r) + 40, old + 60, 40);
            r.irq_hit = old[100];
            r.in_segment = old[101];
            r.repeat_written = old[102];
            std::memcpy(&r.key_on_time, old + 104, 8);
            v.evaluate_envelope = true;
            if (!read_current(in, v.current) || !read_repeat(in, v.repeat))
                return false;
        }
        if (in.at != register_at)
            return false;
    } else if (version == 2) {
        std::uint8_t table[spu::voice_count][v2_record_bytes];
        if (!in.bytes_into(table, sizeof table))
            return false;
        for (int i = 0; i < spu::voice_count; ++i) {
            stored_voice& v = s.voices[i];
            const std::uint8_t* w = table[i];
            v.record.fraction = u32_at(w + 4);
            v.record.phase = u32_at(w + 12);
            v.record.level = level_of(float_at(w + 36));
            std::memcpy(reinterpret_cast<std::uint8_t*>(&v.record) + 40, w + 44, 24);
            v.record.segment_position = -1;
            v.evaluate_envelope = true;
            if (u32_at(w) == 0)
                continue;
            v.current.start = in.u32();
            v.current.index = in.u32();
            // The repeat run is the current run.
            v.repeat.start = v.current.start;
            v.repeat.index = in.u32();
            v.repeat.key_end = no_run;
        }
        if (!in.ok || in.at != register_at)
            return false;
    } else {
        // Version 4 keeps no voices: they come back silent.
        for (stored_voice& v : s.voices)
            v.record.segment_position = -1;
    }
    std::memcpy(s.regs, bytes.data() + register_at, register_bytes);

    if (s.transfer_address >= sound_ram_size || (s.transfer_address & 1))
        return false;
    for (const stored_voice& v : s.voices) {
        const spu_voice& r = v.record;
        if (r.phase > envelope_off || r.level > 0x7FFFFFFF || r.fraction > 0xFFF || r.in_segment > 1 ||
            r.irq_hit > 1 || r.repeat_written > 1 || r.segment_position < -1 ||
            r.segment_position >= std::int32_t(loop_segment::capacity))
            return false;
        // The volumes are the registers' signed 15 bits, as the mixer scales by them.
        for (std::int32_t volume : {r.left_volume, r.right_volume})
            if (volume < -0x4000 || volume > 0x3FFF)
                return false;
        // The envelope moves the level by its step (at most the rate table's
        // largest) for its count of samples, or holds it; the mixer's gains
        // hold for the levels a live envelope reaches, up to a step past
        // silence or full.
        constexpr std::int64_t largest_step = 0x3FFFFFFF;
        const std::int64_t step = r.envelope_step;
        const std::int64_t last = std::int64_t(r.level) + std::int64_t(r.envelope_count) * step;
        if (step < -largest_step || step > largest_step ||
            (r.envelope_count == spu_never ? step != 0 : last < -largest_step || last > 0x7FFFFFFF + largest_step))
            return false;
        if (!reference_holds(s.ram, v.current) || !reference_holds(s.ram, v.repeat))
            return false;
        if (v.repeat.start != no_run && v.repeat.key_end != no_run) {
            // The segment starts inside the repeat run.
            std::uint32_t extent = run_samples(s.ram, v.repeat.start) / adpcm_block_samples * adpcm_block_bytes;
            if (!segment_keys_hold(v.repeat) || v.repeat.key_repeat < v.repeat.start ||
                v.repeat.key_repeat >= v.repeat.start + extent)
                return false;
        }
        // A repeat without a current run has nothing to jump from.
        if (v.current.start == no_run && v.repeat.start != no_run)
            return false;
    }
    return true;
}

} // namespace

void spu::save_state(chunk_outfile& out)
{
    out.open_chunk(spu_tag);
    out.write(sound_ram.get(), sound_ram_size);
    write_u32(out, transfer_address);
    out.write(xa.history, sizeof xa.history);
    for (const spu_voice& v : voices) {
        // The references are pool indexes of this process: they go as 0 and
        // follow as offsets.
        spu_voice record = v;
        record.position = record.run = record.repeat_position = record.repeat_run = record.segment = 0;
        out.write(&record, voice_record_bytes);
    }
    for (const spu_voice& v : voices) {
        if (!v.run) {
            write_u32(out, no_run);
        } else {
            write_u32(out, cache.run(v.run).start);
            write_u32(out, v.position);
        }
        if (!v.repeat_run) {
            write_u32(out, no_run);
        } else {
            write_u32(out, cache.run(v.repeat_run).start);
            write_u32(out, v.repeat_position);
            const loop_segment* s = v.segment ? &cache.segment(v.segment) : nullptr;
            write_u32(out, s ? s->key_end : cache.run(v.run).end);
            write_u32(out, s ? s->key_repeat
                             : cache.run(v.repeat_run).start + v.repeat_position / adpcm_block_samples * adpcm_block_bytes);
        }
    }
    out.write(regs, register_bytes);
    out.close_chunk();
}

chunk_result spu::load_state(state_tag tag, chunk_infile& in, state_pass pass)
{
    if ((tag & 0xFFFFFF00) != (spu_tag & 0xFFFFFF00))
        return chunk_result::not_mine;
    std::uint32_t version = tag & 0xFF;
    if (version != 2 && version != 4 && version != 5 && version != 6) {
        std::printf("spu: cannot load version %d SPU state save\n", int(version));
        return chunk_result::not_mine;
    }
    std::uint64_t end = in.chunk_end(), at = in.tell();
    if (end < at || end - at > chunk_limit || end - at < sound_ram_size) {
        std::printf("spu: SPU state save refused\n");
        return chunk_result::refused;
    }
    // The check reads sound RAM aside; the apply pass reads the bytes the
    // check passed, so it reads sound RAM straight into place and a load
    // copies it once. The buffers stay with the SPU, so that the apply pass
    // and later loads read into memory the first one already made.
    std::uint8_t* ram = pass == state_pass::apply ? sound_ram.get() : load_ram.get();
    std::vector<std::uint8_t>& bytes = load_bytes;
    bytes.resize(end - at - sound_ram_size);
    loaded_state s; // some 4 KB, on the stack: a load makes no allocation
    if (!in.read(ram, sound_ram_size) || !in.read(bytes.data(), bytes.size()) || !parse(ram, bytes, version, s)) {
        std::printf("spu: SPU state save refused\n");
        return chunk_result::refused;
    }
    if (pass == state_pass::check)
        return chunk_result::accepted;
    if (version != 6)
        std::printf("Warning: converting version %d SPU state save\n", int(version));

    // Every decoded run goes; the voices' references are rebuilt below.
    for (spu_voice& v : voices) {
        cache.release(v.run);
        cache.release(v.repeat_run);
    }
    cache.written(0, sound_ram_size);
    ring_read = ring_write = ring_fill = 0;
    transfer_address = s.transfer_address;
    std::memcpy(xa.history, s.history, sizeof xa.history);
    std::memcpy(regs, s.regs, register_bytes);
    sounding = 0;
    for (int i = 0; i < voice_count; ++i) {
        const stored_voice& stored = s.voices[i];
        spu_voice& v = voices[i];
        v = stored.record;
        v.run = v.repeat_run = v.segment = 0;
        v.position = v.repeat_position = 0;
        if (stored.evaluate_envelope && v.phase < envelope_off)
            spu_envelope(*this, v);
        if (stored.current.start == no_run)
            continue;
        // A run already made for another voice may cover the stored start
        // from an earlier block.
        v.run = cache.lookup(stored.current.start);
        v.position = samples_from(cache.run(v.run).start, stored.current.start) + stored.current.index;
        sounding |= 1u << i;
        if (stored.repeat.start == no_run)
            continue;
        v.repeat_run = cache.lookup(stored.repeat.start);
        v.repeat_position = samples_from(cache.run(v.repeat_run).start, stored.repeat.start) + stored.repeat.index;
        const decoded_run& jumping = cache.run(v.run);
        std::int32_t history[2] = {0, 0};
        std::uint32_t key_end = stored.repeat.key_end, key_repeat = stored.repeat.key_repeat;
        if (key_end == no_run) {
            key_end = jumping.end;
            key_repeat = cache.run(v.repeat_run).start + v.repeat_position / adpcm_block_samples * adpcm_block_bytes;
        }
        if (jumping.end == key_end) {
            history[0] = jumping.end_history[0];
            history[1] = jumping.end_history[1];
        }
        v.segment = cache.segment_for(v.repeat_run, key_end, key_repeat, history);
        // A voice plays the segment's copy of its run's samples for as long
        // as both last. A place in the segment past what its decoding holds
        // (the chunk knows only the segment's capacity), or one that would
        // outlast the run (the mixer would find the run ended and the segment
        // not), plays on from the run instead.
        if (v.segment && v.in_segment) {
            const std::uint32_t count = cache.segment(v.segment).count, length = cache.run(v.run).length();
            const std::uint32_t place = std::uint32_t(v.segment_position);
            if (place >= count || v.position >= length || count - place > length - v.position)
                v.in_segment = 0;
        }
        if (!v.segment || !v.in_segment)
            v.in_segment = 0, v.segment_position = -1;
    }
    update = 0xFFFFFFFF;
    // A restored event still reaches spu_catch_up_irq.
    irq_event = nullptr;
    update_voices();
    return chunk_result::accepted;
}
