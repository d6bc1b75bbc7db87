#include "ps1/dmac.h"

#include "core/event.h"
#include "cpu/cpu.h"
#include "core/dma_watch.h"
#include "log/log.h"
#include "ps1/dma_memory.h"
#include "ps1/intc.h"
#include "win/chunk_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t chcr_busy = 0x01000000;
constexpr std::uint32_t chcr_trigger = 0x10000000;
constexpr int dma_line = 3;

// DICR: the stored bits (0-5 and the force bit 15, the enables 16-22 and the
// master enable 23), the flags 24-30 and the summary bit 31.
constexpr std::uint32_t dicr_stored = 0x00FF803F;
constexpr std::uint32_t dicr_flags = 0x7F000000;
constexpr std::uint32_t dicr_master = 0x00800000;
constexpr std::uint32_t dicr_force = 0x00008000;
constexpr std::uint32_t dicr_summary = 0x80000000;

// Channel 6's CHCR: only the start, trigger and bit 30 are written; bit 1 (the
// address steps down) always reads 1.
constexpr std::uint32_t otc_writable = 0x51000000;
constexpr std::uint32_t otc_fixed = 0x00000002;

// Busy time of each channel in cycles; the GPU's grows with the words it moved
// and the CD-ROM's differs by machine mode (both set in ps1dmac_start_channel).
constexpr std::uint32_t busy_cycles[ps1dmac::channel_count] = {
    50, 190, 160, 250, 500, 50, 50, 500, 50, 0, 0, 50, 50,
};

// Reads and writes words of guest memory that may sit at any byte address.
std::uint32_t load_word(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store_word(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Largest word count a loaded state may claim for the SIF data it carries: the
// EE side offers at most 0xFFFF quadwords at a time.
constexpr std::uint32_t max_saved_sif_words = 0x40000;

// The SIF words a state carries: the pending ones, or zeros in their place
// while no buffer holds them.
void write_sif_words(chunk_outfile& out, const std::uint8_t* words, std::uint32_t count)
{
    if (count != 0 && words)
        out.write(words, std::uint64_t(count) * 4);
    else
        for (std::uint32_t i = 0; i < count; ++i)
            out.write32(0);
}

bool read_sif_words(chunk_infile& in, std::unique_ptr<std::uint8_t[]>& words, std::uint32_t count)
{
    if (count == 0)
        return true;
    words.reset(new std::uint8_t[std::size_t(count) * 4]);
    return in.read(words.get(), std::uint64_t(count) * 4);
}

} // namespace

ps1dmac::ps1dmac(cpu& memory) : memory(memory)
{
}

ps1dmac::~ps1dmac() = default;

// After a load: a busy, enabled channel has its completion event in the
// restored queue.
void ps1dmac::note_running()
{
    running = 0;
    for (int c = 0; c < 7; ++c)
        if ((channels[c].chcr & chcr_busy) && enabled(c))
            running |= 1u << c;
}

// Channel number of a channel register's address, or -1.
int ps1dmac::channel_of(std::uint32_t address) const
{
    std::uint32_t a = address & 0xFFFF;
    if (a >= 0x1080 && a <= 0x10EF)
        return (a >> 4) & 7;
    if (a >= 0x1500 && a <= 0x155F)
        return ((a >> 4) & 0x0F) + 7;
    return -1;
}

std::uint8_t ps1dmac::read8(std::uint32_t address)
{
    return static_cast<std::uint8_t>(read32(address & ~3u) >> (8 * (address & 3)));
}

std::uint16_t ps1dmac::read16(std::uint32_t address)
{
    return static_cast<std::uint16_t>(read32(address & ~3u) >> (8 * (address & 2)));
}

std::uint32_t ps1dmac::read32(std::uint32_t address)
{
    int n = channel_of(address);
    if (n >= 0) {
        const dma_channel& ch = channels[n];
        switch (address & 0x0F) {
        case 0x0:
            return ch.madr;
        case 0x4:
            return ch.bcr;
        case 0x8:
            return ch.chcr;
        case 0xC:
            return ch.tadr;
        default:
            return 0;
        }
    }
    switch (address & 0xFFFF) {
    case 0x10F0:
        return dpcr;
    case 0x10F4:
        return dicr;
    case 0x1570:
        return dpcr2;
    case 0x1574:
        return dicr2;
    case 0x1578:
        return 0;
    default:
        std::printf("ps1dmac: read unknown register %08x\n", address);
        return 0;
    }
}

void ps1dmac::write8(std::uint32_t address, std::uint8_t value)
{
    switch (address & 0xFFFF) {
    case 0x10F6:
        set_dicr((dicr & 0xFF00FFFF) | (std::uint32_t(value) << 16));
        return;
    case 0x10F7:
        // Acknowledges every channel's flag, whatever the byte.
        set_dicr(dicr & 0x00FFFFFF);
        return;
    default:
        write_lane(address, value, 1);
        return;
    }
}

void ps1dmac::write16(std::uint32_t address, std::uint16_t value)
{
    write_lane(address, value, 2);
}

// The controller takes the whole bus word whatever the width of the store: a
// narrow store writes the source register's value, moved to the lane of the
// address, as a word store.
void ps1dmac::write_lane(std::uint32_t address, std::uint32_t value, std::uint32_t width)
{
    if (width == 1) {
        std::uint32_t a = address & 0xFFFF;
        if (a == 0x10F6 || a == 0x10F7) {
            write8(address, std::uint8_t(value));
            return;
        }
    }
    write32(address & ~3u, value << (8 * (address & 3)));
}

void ps1dmac::write32(std::uint32_t address, std::uint32_t value)
{
    int n = channel_of(address);
    if (n >= 0) {
        dma_channel& ch = channels[n];
        switch (address & 0x0F) {
        case 0x0:
            ch.madr = n < 7 ? value & 0x00FFFFFF : value;
            break;
        case 0x4:
            ch.bcr = value;
            break;
        case 0x8:
            ch.chcr = n == 6 ? (value & otc_writable) | otc_fixed : value;
            if ((value & chcr_busy) && enabled(n))
                ps1dmac_start_channel(n);
            break;
        case 0xC:
            ch.tadr = value;
            break;
        default:
            break;
        }
        return;
    }
    switch (address & 0xFFFF) {
    case 0x10F0:
        dpcr = value;
        // Channels started while their enable was clear run now.
        for (int c = 0; c < 7; ++c)
            if ((channels[c].chcr & chcr_busy) && !(running & (1u << c)) && enabled(c))
                ps1dmac_start_channel(c);
        break;
    case 0x10F4:
        // A flag written as 1 is acknowledged.
        set_dicr((value & dicr_stored) | (dicr & dicr_flags & ~value));
        break;
    case 0x1574:
        // Enables take the written value; a flag written as 1 is acknowledged.
        dicr2 = (value & 0x00FFFFFF) | (dicr2 & 0xFF000000 & ~value);
        break;
    case 0x1570:
        dpcr2 = value;
        break;
    case 0x1578:
        break;
    default:
        std::printf("ps1dmac: write unknown register %08x=%08x\n", address, value);
        break;
    }
}

bool ps1dmac::enabled(int channel) const
{
    // The IOP's channels have no enable gate here.
    return channel >= 7 || (dpcr & (8u << (4 * channel)));
}

// Bit 31 follows the force bit, or the master enable with a flag set; line 3
// is raised when it goes from 0 to 1.
void ps1dmac::set_dicr(std::uint32_t value)
{
    bool was = dicr & dicr_summary;
    value &= ~dicr_summary;
    if ((value & dicr_force) || ((value & dicr_master) && (value & dicr_flags)))
        value |= dicr_summary;
    dicr = value;
    if (!was && (dicr & dicr_summary))
        raise_dma_interrupt();
}

void ps1dmac::raise_dma_interrupt()
{
    if (interrupts)
        intc_raise(*interrupts, dma_line);
}

void ps1dmac::complete_after(int channel, std::uint32_t cycles)
{
    event_node* node = event_pool_alloc();
    node->owner = nullptr;
    node->target = this;
    node->kind = 0;
    std::memset(node->payload, 0, sizeof node->payload);
    std::uint32_t n = static_cast<std::uint32_t>(channel);
    std::memcpy(node->payload, &n, 4);
    node->due = current_cycle() + cycles;
    add_event(node);
}

void ps1dmac::ps1dmac_start_channel(int n)
{
    if (n < 0 || n >= channel_count)
        return;
    dma_channel& ch = channels[n];
    KEL_LOG(log_dmac, "ps1dmac: start channel %d madr=%08x bcr=%08x chcr=%08x", n, ch.madr, ch.bcr, ch.chcr);
    std::uint32_t busy = busy_cycles[n];
    if (n < 7) {
        running |= 1u << n;
        set_dicr(dicr & ~(1u << (24 + n)));
    } else {
        dicr2 &= ~(1u << (24 + channel_bit(n)));
    }

    switch (n) {
    case 2: {
        std::uint32_t words = entries[2] ? entries[2](ch.madr, ch.bcr, ch.chcr) : 0;
        busy = std::max<std::uint32_t>(words / 12, 160);
        break;
    }
    case 3:
        if (cdvd.dma_read) {
            if (!cdvd_transfer(ch))
                return;
        } else if (entries[3]) {
            entries[3](ch.madr, ch.bcr, ch.chcr);
        }
        if (ps2_mode)
            busy = 50;
        break;
    case 4:
        if (ps2_mode) {
            if (spu2_dma_done)
                spu2_dma_done(0);
        } else if (entries[4]) {
            // Sound RAM takes about 20 cycles a word.
            busy = std::max<std::uint32_t>(entries[4](ch.madr, ch.bcr, ch.chcr) * 20, 50);
        }
        break;
    case 6:
        ordering_table(ch);
        break;
    case 5:
    case 8:
        break;
    case 7:
        if (spu2_dma_done)
            spu2_dma_done(1);
        break;
    case 9:
    case 10:
        // The EE side moves the data; the chain's end tag completes the channel.
        if (resume_ee_channel)
            resume_ee_channel(n == 9 ? 5 : 6);
        return;
    default:
        if (entries[n])
            entries[n](ch.madr, ch.bcr, ch.chcr);
        break;
    }
    complete_after(n, busy);
}

void ps1dmac::ps1dmac_resume_channel(int n)
{
    if (n >= 0 && n < channel_count && (channels[n].chcr & chcr_busy))
        ps1dmac_start_channel(n);
}

void ps1dmac::on_event(event_node& node)
{
    std::uint32_t n;
    std::memcpy(&n, node.payload, 4);
    // A restored event may carry any payload.
    if (node.kind == 0 && n < channel_count)
        ps1dmac_channel_done(static_cast<int>(n));
}

void ps1dmac::ps1dmac_channel_done(int n)
{
    channels[n].chcr &= ~chcr_busy;
    std::uint32_t c = channel_bit(n);
    if (n < 7) {
        running &= ~(1u << n);
        if ((dicr & dicr_master) && (dicr & (1u << (16 + c))))
            set_dicr(dicr | 1u << (24 + c));
    } else if (dicr2 & (1u << (16 + c))) {
        dicr2 |= 1u << (24 + c);
        raise_dma_interrupt();
    }
    if (n == 3 && cdvd.dma_read && cdvd.dma_end)
        cdvd.dma_end();
}

// Builds an empty ordering table downwards from MADR: each entry points to the
// entry below it, and the lowest holds the end marker 0x00FFFFFF. The table
// lies in main RAM and stops at its bottom, whatever length BCR asks for.
void ps1dmac::ordering_table(dma_channel& ch)
{
    if ((ch.chcr & (chcr_busy | chcr_trigger)) != (chcr_busy | chcr_trigger))
        return;
    ch.chcr &= ~chcr_trigger;
    std::uint32_t n = ch.bcr & 0xFFFF;
    if (n == 0)
        n = 0x10000;
    std::uint32_t madr = ch.madr;
    // The table is written into main RAM, where the channel reaches.
    std::uint32_t top = madr & 0x1FFFFF;
    if (n == 0 || !guest_word(memory, top))
        return;
    std::uint32_t words = 1;
    while (words < n && top >= 4 * words && guest_word(memory, top - 4 * words))
        ++words;
    std::uint32_t low = top - 4 * (words - 1);
    check_dma_breakpoints((madr - 4 * (words - 1)) & 0x7FFFFFF, (madr + 3) & 0x7FFFFFF, 7);
    for (std::uint32_t i = 0; i + 1 < words; ++i)
        store_word(guest_word(memory, top - 4 * i), (madr - 4 * (i + 1)) & 0xFFFFFF);
    store_word(guest_word(memory, low), 0x00FFFFFF);
    for_each_guest_span(memory, low, std::uint64_t(words) * 4, [&](const guest_span& span) {
        invalidate_code_range(memory, span.address, span.address + span.length);
    });
}

// Channel 3 in PS2 mode: whole sectors from the CDVD into IOP memory, block by
// block; while blocks are left the channel waits for the CDVD's next sector.
bool ps1dmac::cdvd_transfer(dma_channel& ch)
{
    if (ch.chcr != 0x41000200) {
        std::printf("cdvd dma: madr=%08x bcr=%08x chcr=%08x\n", ch.madr, ch.bcr, ch.chcr);
        return true;
    }
    std::uint8_t* destination = nullptr;
    std::uint32_t run = guest_run(memory, ch.madr & 0x1FFFFF, destination);
    std::uint32_t b = (ch.bcr & 0xFFFF) * 4;
    std::uint32_t k = ch.bcr >> 16;
    if (run == 0 || b == 0)
        return true;
    std::uint32_t room = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(b) * k, run));
    std::uint32_t m = std::min(cdvd.dma_read(destination, room), room);
    invalidate_code_range(memory, ch.madr, ch.madr + m);
    ch.madr += m;
    std::uint32_t left = k - std::min(k, m / b);
    ch.bcr = (left << 16) | (b / 4);
    std::printf("blks left = %d (%d bytes)\n", static_cast<int>(left), static_cast<int>(left * b));
    return left == 0;
}

void ps1dmac::sif0_end_chain(const char* why)
{
    std::printf("ps1dmac: sif0 %s at %08x, chain ended\n", why, channels[9].tadr);
    sif0_block_left = 0;
    channels[9].chcr &= ~chcr_busy;
}

// The end of a SIF block on channel 9 or 10: the tag's interrupt bit raises
// the channel's flag in DICR2 when enabled there, and its end bit ends the
// chain. True when the chain ended.
bool ps1dmac::sif_block_done(int channel, std::uint32_t tag)
{
    std::uint32_t c = channel_bit(channel);
    if ((tag & 0x40000000) && (dicr2 & (1u << (16 + c)))) {
        dicr2 |= 1u << (24 + c);
        raise_dma_interrupt();
    }
    if (!(tag & 0x80000000))
        return false;
    channels[channel].chcr &= ~chcr_busy;
    return true;
}

// Walks channel 9's tags in IOP memory and copies each block, EE tag quadword
// first, to the EE side while its room lasts. Blocks are padded with zero
// words to whole quadwords, which is all the EE side counts.
void ps1dmac::sif0_iop_send()
{
    bool in_block = sif0_block_left != 0;
    for (;;) {
        if (in_block) {
            while (sif0_room != 0 && sif0_block_left != 0) {
                const std::uint8_t* word = guest_word(memory, sif0_src);
                if (!word) {
                    sif0_end_chain("block unreadable");
                    return;
                }
                std::memcpy(sif0_dst, word, 4);
                sif0_dst += 4;
                sif0_src += 4;
                --sif0_room;
                --sif0_block_left;
            }
            if (sif0_block_left != 0)
                return;
            while (sif0_room % 4 != 0) {
                store_word(sif0_dst, 0);
                sif0_dst += 4;
                --sif0_room;
            }
            if (sif_block_done(9, sif0_tag))
                return;
        }
        // The EE side offers whole quadwords; a tag needs one.
        if (sif0_room < 4)
            return;
        dma_channel& ch = channels[9];
        std::uint32_t at = ch.tadr & 0x1FFFFF;
        // Each word on its own: a tag at an odd address near the end of RAM
        // can have readable ends and a middle word that crosses the buffer.
        std::uint32_t tag[4];
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t* word = guest_word(memory, at + 4 * i);
            if (!word) {
                sif0_end_chain("tag unreadable");
                return;
            }
            tag[i] = load_word(word);
        }
        std::uint32_t ee_tag[4] = {tag[2], tag[3], 0, 0};
        std::memcpy(sif0_dst, ee_tag, 16);
        sif0_dst += 16;
        sif0_room -= 4;
        ch.tadr += 16;
        sif0_tag = tag[0];
        sif0_block_left = tag[1];
        sif0_source = tag[0] & 0x1FFFFF;
        sif0_src = sif0_src_start = sif0_source;
        in_block = true;
    }
}

std::uint32_t ps1dmac::sif1_iop_receive(std::uint32_t quadwords, const std::uint8_t* data)
{
    if (!(channels[10].chcr & chcr_busy))
        return 0;
    sif1_src = data;
    sif1_available = 4 * quadwords;
    sif1_process();
    return (4 * quadwords - sif1_available) / 4;
}

// Stores the EE's words into IOP memory following the IOP tags that lead each
// block in the data. A block whose destination lies outside IOP memory is
// consumed without being stored.
void ps1dmac::sif1_process()
{
    while (sif1_available != 0) {
        if (sif1_block_left != 0) {
            std::uint32_t start = sif1_dst;
            bool stored = true;
            while (sif1_available != 0 && sif1_block_left != 0) {
                std::uint8_t* word = guest_word(memory, sif1_dst);
                if (word)
                    std::memcpy(word, sif1_src, 4);
                else
                    stored = false;
                sif1_src += 4;
                sif1_dst += 4;
                --sif1_available;
                --sif1_block_left;
            }
            if (stored)
                for_each_guest_span(memory, start, sif1_dst - start, [&](const guest_span& span) {
                    invalidate_code_range(memory, span.address, span.address + span.length);
                });
            if (sif1_block_left != 0)
                return;
            if (sif_block_done(10, sif1_tag))
                return;
        }
        // Tags begin on quadwords; the words that pad a block to one are skipped.
        std::uint32_t padding = std::min(sif1_available % 4, sif1_available);
        sif1_src += 4 * padding;
        sif1_available -= padding;
        if (sif1_available == 0)
            return;
        sif1_tag = load_word(sif1_src);
        sif1_block_left = load_word(sif1_src + 4);
        sif1_available -= 4;
        sif1_src += 16;
        sif1_dest = sif1_tag & 0x1FFFFF;
        sif1_dst = sif1_dst_start = sif1_dest;
        if (!guest_word(memory, sif1_dest))
            std::printf("ps1dmac: sif1 block at %08x outside memory, dropped\n", sif1_dest);
        // An empty block is finished at once.
        if (sif1_block_left == 0 && sif_block_done(10, sif1_tag))
            return;
    }
}

void ps1dmac::save_state(chunk_outfile& out)
{
    out.open_chunk(dmac_tag);
    out.write32(dpcr);
    out.write32(dicr);
    out.write32(dpcr2);
    out.write32(dicr2);
    out.write(channels, sizeof channels);
    for (std::uint32_t v : {sif0_room, sif0_block_left, sif0_tag, sif0_source, sif1_available, sif1_block_left,
                            sif1_tag, sif1_dest})
        out.write32(v);
    write_sif_words(out, sif0_dst, sif0_room);
    out.write32((sif0_src - sif0_src_start) / 4);
    write_sif_words(out, sif1_src, sif1_available);
    out.write32((sif1_dst - sif1_dst_start) / 4);
    out.close_chunk();
}

chunk_result ps1dmac::load_state(state_tag tag, chunk_infile& in, state_pass pass)
{
    if ((tag & 0xFFFFFF00) != (dmac_tag & 0xFFFFFF00))
        return chunk_result::not_mine;
    std::uint32_t version = tag & 0xFF;
    if (version > 1)
        return chunk_result::not_mine;

    std::uint32_t control[4] = {dpcr, dicr, dpcr2, dicr2};
    dma_channel loaded[16];
    bool ok = in.read32(&control[0]) && in.read32(&control[1]);
    if (version == 1)
        ok = ok && in.read32(&control[2]) && in.read32(&control[3]);
    ok = ok && in.read(loaded, sizeof loaded);
    if (!ok)
        return chunk_result::refused;
    if (version == 0) {
        if (pass == state_pass::apply) {
            dpcr = control[0];
            dicr = control[1];
            std::memcpy(channels, loaded, sizeof channels);
            note_running();
        }
        return chunk_result::accepted;
    }
    std::uint32_t sif[8];
    for (int i = 0; ok && i < 8; ++i)
        ok = in.read32(&sif[i]);
    std::unique_ptr<std::uint8_t[]> sif0_bytes, sif1_bytes;
    std::uint32_t sif0_offset = 0, sif1_offset = 0;
    if (ok)
        ok = sif[0] <= max_saved_sif_words && sif[4] <= max_saved_sif_words && in.tell() <= in.size() &&
             in.size() - in.tell() >= (std::uint64_t(sif[0]) + sif[4]) * 4;
    ok = ok && read_sif_words(in, sif0_bytes, sif[0]) && in.read32(&sif0_offset);
    ok = ok && read_sif_words(in, sif1_bytes, sif[4]) && in.read32(&sif1_offset);
    // A block lies inside the IOP's 2 MB.
    ok = ok && sif0_offset < 0x80000 && sif1_offset < 0x80000 && (sif[3] & ~0x1FFFFFu) == 0 &&
         (sif[7] & ~0x1FFFFFu) == 0;
    if (!ok) {
        std::printf("ps1dmac: state chunk refused\n");
        return chunk_result::refused;
    }
    if (pass == state_pass::check)
        return chunk_result::accepted;
    dpcr = control[0];
    dicr = control[1];
    dpcr2 = control[2];
    dicr2 = control[3];
    std::memcpy(channels, loaded, sizeof channels);
    note_running();
    sif0_room = sif[0];
    sif0_block_left = sif[1];
    sif0_tag = sif[2];
    sif0_source = sif[3];
    sif1_available = sif[4];
    sif1_block_left = sif[5];
    sif1_tag = sif[6];
    sif1_dest = sif[7];
    if (sif0_room != 0)
        std::printf("leaking %d bytes of saved sif0 data\n", static_cast<int>(sif0_room * 4));
    loaded_sif0 = std::move(sif0_bytes);
    sif0_dst = loaded_sif0.get();
    sif0_src_start = sif0_source;
    sif0_src = sif0_source + 4 * sif0_offset;
    if (sif1_available != 0)
        std::printf("leaking %d bytes of saved sif1 data\n", static_cast<int>(sif1_available * 4));
    loaded_sif1 = std::move(sif1_bytes);
    sif1_src = loaded_sif1.get();
    sif1_dst_start = sif1_dest;
    sif1_dst = sif1_dest + 4 * sif1_offset;
    return chunk_result::accepted;
}
