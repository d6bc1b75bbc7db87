/*
 * Models the EE DMA controller as registers whose writes do the work: storing STR in a channel's
 * CHCR runs the channel inside that store. A run picks the direction, then moves one block or
 * follows a chain of tags, and either ends the channel or leaves STR set for a later resume. MADR,
 * QWC, TADR and the per-channel chain flags hold the progress, so a resumed channel takes the same
 * path as a fresh one. Ending a channel sets its status bit, and status and mask bits together
 * drive the processor's int1 cause bit.
 */
#include "ps2/dmac.h"

#include "ps2/gif.h"
#include "ps2/r5900.h"
#include "core/event.h"
#include "ps2/vif.h"
#include "win/chunk_stream.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t channel_base[dmac_channel_count] = {
    0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
    0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400,
};

constexpr uint32_t controller_base = 0x1000E000;
constexpr uint32_t enabler_address = 0x1000F520;
constexpr uint32_t enablew_address = 0x1000F590;

int channel_at(uint32_t address)
{
    // A channel's registers share one 256-byte block: 0x1000C410 gives block 0x1000C400, channel
    // 6, and the caller takes register 1, MADR, from address bits 4-7.
    uint32_t block = address & ~0xFFu;
    for (int ch = 0; ch < dmac_channel_count; ch++)
        if (channel_base[ch] == block)
            return ch;
    return -1;
}

// The position here is both the register number from address bits 4-7 and the order of words in a
// saved state, so reordering the table changes both.
constexpr uint32_t dmac_channel_regs::*channel_fields[9] = {
    &dmac_channel_regs::chcr, &dmac_channel_regs::madr,      &dmac_channel_regs::qwc,
    &dmac_channel_regs::tadr, &dmac_channel_regs::asr0,      &dmac_channel_regs::asr1,
    &dmac_channel_regs::reserved0, &dmac_channel_regs::reserved1, &dmac_channel_regs::sadr,
};

// The chunk's words: every channel's fields, the controller's registers, the
// channels' chain flags.
constexpr uint32_t dmac_state_words = uint32_t(dmac_channel_count * std::size(channel_fields)) + 9 + dmac_channel_count;

uint32_t* channel_register(ps2dmac& d, int channel, uint32_t index)
{
    return index < 9 ? &(d.channels[channel].*channel_fields[index]) : nullptr;
}

uint32_t* controller_register(ps2dmac& d, uint32_t index)
{
    // The order follows address bits 4-7, so 0x1000E010 is index 1, stat. Callers treat a null
    // result as a register that reads 0 and ignores writes.
    uint32_t* regs[] = {&d.ctrl, &d.stat, &d.pcr, &d.sqwc, &d.rbsr, &d.rbor, &d.stadr};
    return index < 7 ? regs[index] : nullptr;
}

// How one block's move ended: QWC reached 0, the device took or gave less than asked, or MADR did
// not resolve. Only a stall keeps the channel started.
enum class run_result { done, stalled, error };
// How a chain's run ended: its device stalled it, or it read its run's tags.
enum class chain_result { finished, stalled, yielded };

// Host memory of `bytes` bytes at a channel address: bit 31 selects the
// scratchpad. A block that would run past the end of the memory holding its
// first byte does not resolve, so a transfer never leaves its buffer (QWC is
// stored as written, so its bytes are counted in 64 bits).
uint8_t* resolve(ps2dmac& d, uint32_t address, uint64_t bytes)
{
    // Scratchpad offsets are moved to where the processor maps that memory: 0x80000010 becomes
    // 0x70000010.
    uint32_t guest = address & 0x80000000 ? (address & 0x7FFFFFFF) + 0x70000000 : address;
    uint8_t* p;
    uint32_t left;
    if (!cpu_host_pointer(*d.processor, guest, &p, &left) || left < bytes)
        return nullptr;
    return p;
}

// Channels 1 and 7 go either way, as the DIR bit says; 5 and 8 only receive into memory, and the
// rest only send.
bool memory_to_device(int channel, uint32_t chcr)
{
    if (channel == 1 || channel == 7)
        return chcr & dmac_chcr::dir;
    return channel != 5 && channel != 8;
}

run_result transfer_to_device(ps2dmac& d, int channel)
{
    dmac_channel_regs& c = d.channels[channel];
    // An empty block is done before MADR is looked at. Chains rely on this: with QWC 0, their
    // first pass goes straight to reading a tag.
    if (c.qwc == 0)
        return run_result::done;
    const uint8_t* p = resolve(d, c.madr, uint64_t(c.qwc) * 16);
    if (!p) {
        d.stat |= dmac_stat::beis;
        std::printf("ps2dmac: write to illegal address %08x\n", c.madr);
        return run_result::error;
    }
    uint32_t taken = dmac_write_device(d, channel, c.qwc, p);
    // MADR and QWC advance only by what was taken, so a resume sends the remainder. With QWC 8 and
    // 3 quadwords taken, MADR grows by 0x30, QWC becomes 5 and the channel stalls.
    c.madr += taken * 16;
    c.qwc -= taken;
    return c.qwc == 0 ? run_result::done : run_result::stalled;
}

run_result transfer_from_device(ps2dmac& d, int channel)
{
    dmac_channel_regs& c = d.channels[channel];
    if (c.qwc == 0)
        return run_result::done;
    uint8_t* p = resolve(d, c.madr, uint64_t(c.qwc) * 16);
    if (!p) {
        d.stat |= dmac_stat::beis;
        std::printf("ps2dmac: read to illegal address %08x\n", c.madr);
        return run_result::error;
    }
    uint32_t delivered = dmac_read_device(d, channel, c.qwc, p);
    // Data arriving in RAM may overwrite instructions, so the processor is told the range. This
    // has to come before MADR moves, because the range starts at its old value; scratchpad targets
    // are skipped.
    if (delivered && !(c.madr & 0x80000000))
        invalidate_code_range(*d.processor, c.madr, c.madr + delivered * 16);
    c.madr += delivered * 16;
    c.qwc -= delivered;
    return c.qwc == 0 ? run_result::done : run_result::stalled;
}

// Each pass of a chain begins once the last tag's block has moved (with
// result r): true when the chain stops there, with how it stopped.
bool chain_stops(const ps2dmac& d, int channel, run_result r, uint32_t tags, chain_result* how)
{
    // A stall is tested before the flags: the last tag's block may still be part way through, and
    // finishing here would drop its remainder. The flags stay set, so the resume moves the rest
    // and then ends. Testing them before the tag count lets a chain that ends exactly on its
    // 16384th tag finish instead of yielding.
    if (r == run_result::stalled)
        *how = chain_result::stalled;
    else if (d.chain_flags[channel] || r == run_result::error)
        *how = chain_result::finished;
    else if (tags == dmac_tags_per_run)
        *how = chain_result::yielded;
    else
        return false;
    return true;
}

// Reads tags from TADR and sends their blocks until an end condition, an IRQ
// tag or an error.
chain_result source_chain(ps2dmac& d, int channel)
{
    dmac_channel_regs& c = d.channels[channel];
    // Each pass first moves the block set up by the previous tag, or whatever QWC held at the
    // start, and only then reads a new tag. An end flag set below therefore takes effect after
    // that tag's own block has gone.
    for (uint32_t tags = 0;; tags++) {
        chain_result how;
        if (chain_stops(d, channel, transfer_to_device(d, channel), tags, &how))
            return how;
        const uint8_t* tag_at = resolve(d, c.tadr, 16);
        if (!tag_at) {
            d.stat |= dmac_stat::beis;
            std::printf("ps2dmac: illegal tag address = %08x\n", c.tadr);
            return chain_result::finished;
        }
        uint32_t tag[4];
        std::memcpy(tag, tag_at, 16);
        if (c.chcr & dmac_chcr::tte) {
            // The VIFs see the DMA half of the tag as two no-op codes.
            uint32_t sent[4] = {tag[0], tag[1], tag[2], tag[3]};
            if (channel <= 1)
                sent[0] = sent[1] = 0;
            // The tag is offered before any register changes. If it is refused, QWC is still 0 and
            // TADR still points at this tag, so the resume reads and offers it again.
            if (dmac_write_device(d, channel, 1, reinterpret_cast<const uint8_t*>(sent)) == 0)
                return chain_result::stalled;
        }
        c.qwc = tag[0] & 0xFFFF;
        // The tag's upper half replaces CHCR's upper half, while the mode, ASP, TTE, TIE and STR
        // bits below stay.
        c.chcr = (c.chcr & 0xFFFF) | (tag[0] & 0xFFFF0000);
        uint32_t id = (tag[0] >> 28) & 7;
        uint32_t asp = (c.chcr >> 4) & 3;
        uint32_t addr = tag[1];
        uint32_t next = c.tadr + 16;
        switch (id) {
        case 0: // refe
            c.madr = addr;
            c.tadr = next;
            d.chain_flags[channel] |= dmac_flag::end;
            break;
        case 1: // cnt
            // The data follows the tag and the next tag follows the data. A tag at 0x1000 with QWC
            // 2 gives MADR 0x1010 and TADR 0x1030.
            c.madr = next;
            c.tadr = next + c.qwc * 16;
            break;
        case 2: // next
            c.madr = next;
            c.tadr = addr;
            break;
        case 3: // ref
        case 4: // refs, with no stall control
            c.madr = addr;
            c.tadr = next;
            break;
        case 5: // call
            c.madr = next;
            // ASP counts the return addresses held, at most two. The first call fills ASR0 and the
            // second ASR1; a call beyond that sends its own block and ends the chain, leaving TADR
            // on the call tag.
            if (asp >= 2) {
                d.chain_flags[channel] |= dmac_flag::end;
            } else {
                (asp == 0 ? c.asr0 : c.asr1) = next + c.qwc * 16;
                c.tadr = addr;
                asp++;
            }
            break;
        case 6: // ret
            c.madr = next;
            if (asp == 0) {
                d.chain_flags[channel] |= dmac_flag::end;
            } else {
                // The return pops the newest address: ASR1 at depth 2, ASR0 at depth 1. At depth 0
                // there is nowhere to return to, so the chain ends after this tag's block.
                c.tadr = asp == 2 ? c.asr1 : c.asr0;
                asp--;
            }
            break;
        default: // end
            c.madr = next;
            d.chain_flags[channel] |= dmac_flag::end;
            break;
        }
        // The new depth goes back into CHCR bits 4-5, where the next tag, possibly in a later run,
        // picks it up.
        c.chcr = (c.chcr & ~0x30u) | asp << 4;
        // The tag's IRQ bit stops the chain after its block only if TIE is set; without TIE the
        // chain carries on.
        if ((tag[0] & 0x80000000) && (c.chcr & dmac_chcr::tie))
            d.chain_flags[channel] |= dmac_flag::irq;
    }
}

// Receives blocks whose tags come from the device itself.
chain_result dest_chain(ps2dmac& d, int channel)
{
    dmac_channel_regs& c = d.channels[channel];
    for (uint32_t tags = 0;; tags++) {
        chain_result how;
        if (chain_stops(d, channel, transfer_from_device(d, channel), tags, &how))
            return how;
        uint32_t tag[4];
        // No tag available yet is a stall, not an end: QWC is 0 at this point, so the resume asks
        // the device for the tag again.
        if (dmac_read_device(d, channel, 1, reinterpret_cast<uint8_t*>(tag)) == 0)
            return chain_result::stalled;
        c.chcr = (c.chcr & 0xFFFF) | (tag[0] & 0xFFFF0000);
        c.qwc = tag[0] & 0xFFFF;
        c.madr = tag[1];
        uint32_t id = (tag[0] >> 28) & 7;
        // Ids 0 and 1 continue the chain, with 0 also copying the block's address to stadr, and 7
        // ends it after its block. Other ids end the chain at once, before their block is
        // received.
        bool bad = false;
        if (id == 0)
            d.stadr = tag[1];
        else if (id == 7)
            d.chain_flags[channel] |= dmac_flag::end;
        else if (id != 1) {
            std::printf("ps2dmac: illegal dest chain id %d\n", int(id));
            bad = true;
        }
        if ((tag[0] & 0x80000000) && (c.chcr & dmac_chcr::tie))
            d.chain_flags[channel] |= dmac_flag::irq;
        if (bad)
            return chain_result::finished;
    }
}

// A chain that used up its run goes on later, started as it is.
void continue_later(ps2dmac& d, int channel)
{
    // STR stays set meanwhile, and the event goes through dmac_resume_channel, so a channel whose
    // STR has been cleared by then is left alone.
    event_node* node = event_pool_alloc();
    node->due = ee_current_cycle() + dmac_continue_cycles;
    node->kind = 0;
    node->target = &d;
    std::memset(node->payload, 0, sizeof node->payload);
    node->payload[0] = uint8_t(channel);
    add_ee_event(node);
}

} // namespace

ps2dmac::ps2dmac(r5900* processor) : processor(processor)
{
}

ps2dmac::~ps2dmac()
{
    // Queued continuations hold a pointer to this object and must not outlive it.
    cancel_events_of(ee_event_queue, this);
}

void ps2dmac::on_event(event_node& node)
{
    dmac_resume_channel(*this, node.payload[0]);
}

void dmac_update_interrupt(ps2dmac& d)
{
    uint32_t s = d.stat;
    // A channel's status bit counts only with its mask bit 16 places higher: channel 2 ends with
    // bit 2 and needs bit 18. BEIS is the one source here with no mask.
    bool due = ((s & dmac_stat::cis_mask) & (s >> 16)) || ((s & dmac_stat::sis) && (s & dmac_stat::sim)) ||
               ((s & dmac_stat::meis) && (s & dmac_stat::meim)) || (s & dmac_stat::beis);
    uint32_t& cause = d.processor->regs.cop0[r5900_cop0::cause];
    if (!due) {
        cause &= ~r5900_cause::int1;
    } else if (!(cause & r5900_cause::int1)) {
        // The processor is asked to check only when the bit goes from clear to set; further causes
        // while it is set change nothing.
        cause |= r5900_cause::int1;
        r5900_check_interrupts(*d.processor);
    }
}

void dmac_channel_end(ps2dmac& d, int channel)
{
    if (channel < 0 || channel >= dmac_channel_count)
        return;
    d.stat |= 1u << channel;
    d.channels[channel].chcr &= ~dmac_chcr::str;
    // A leftover end flag would stop the next chain before it read its first tag.
    d.chain_flags[channel] = 0;
    if (channel >= 5 && channel <= 7 && d.iop)
        d.iop->sif_channel_end(channel);
    dmac_update_interrupt(d);
}

void dmac_start_channel(ps2dmac& d, int channel)
{
    // Channel 3 has no transfer here and completes at once, without touching its registers beyond
    // STR; numbers out of range are ignored by dmac_channel_end.
    if (channel == 3 || channel < 0 || channel >= dmac_channel_count) {
        dmac_channel_end(d, channel);
        return;
    }
    uint32_t chcr = d.channels[channel].chcr;
    bool to_device = memory_to_device(channel, chcr);
    bool finished;
    switch ((chcr >> 2) & 3) {
    case 1: {
        chain_result r = to_device ? source_chain(d, channel) : dest_chain(d, channel);
        if (r == chain_result::yielded)
            continue_later(d, channel);
        finished = r == chain_result::finished;
        break;
    }
    case 3:
        finished = true;
        break;
    default: // normal, and interleave run as normal
        // An address error counts as finished, so the channel ends and the interrupt update there
        // sees the BEIS bit just set.
        finished = (to_device ? transfer_to_device(d, channel) : transfer_from_device(d, channel)) !=
                   run_result::stalled;
        break;
    }
    if (finished)
        dmac_channel_end(d, channel);
}

void dmac_resume_channel(ps2dmac& d, int channel)
{
    if (channel >= 0 && channel < dmac_channel_count && (d.channels[channel].chcr & dmac_chcr::str))
        dmac_start_channel(d, channel);
}

uint32_t dmac_write_device(ps2dmac& d, int channel, uint32_t count, const uint8_t* data)
{
    switch (channel) {
    case 0:
    case 1:
        return d.vifs[channel] ? vif_receive(*d.vifs[channel], data, count) : count;
    case 2:
        return d.gif_unit ? gif_transfer(*d.gif_unit, data, count, 3) : count;
    case 6:
        return d.iop ? d.iop->sif1_receive(count, data) : count;
    default:
        // Claiming the whole count lets a channel with no receiver run to its end instead of
        // stalling for good.
        return count;
    }
}

uint32_t dmac_read_device(ps2dmac& d, int channel, uint32_t count, uint8_t* destination)
{
    if (channel == 5) {
        if (!d.iop || !d.iop->sif0_busy())
            return 0;
        // The link counts 32-bit words, four to a quadword.
        return d.iop->sif0_send(destination, count * 4) / 4;
    }
    if (channel == 8) {
        // The scratchpad offset wraps within its 16 KB and does not move.
        uint8_t* scratchpad = resolve(d, 0x80000000, 0x4000);
        for (uint32_t i = 0; i < count; i++) {
            uint8_t* to = destination + i * 16;
            // The destination may itself be in the scratchpad and overlap the source, hence
            // memmove. With SADR 0x3FF0 the second quadword comes from offset 0.
            if (scratchpad)
                std::memmove(to, scratchpad + ((d.channels[8].sadr + i * 16) & 0x3FF0), 16);
            else
                std::memset(to, 0xCC, 16);
        }
        return count;
    }
    std::printf("unhandled dma read ch=%d\n", channel);
    std::memset(destination, 0xCC, size_t(count) * 16);
    return count;
}

uint32_t ps2dmac::read32(uint32_t address)
{
    if (address == enabler_address)
        return enabler;
    if (address == enablew_address)
        return enablew;
    uint32_t index = (address >> 4) & 15;
    if ((address & ~0xFFu) == controller_base) {
        uint32_t* r = controller_register(*this, index);
        return r ? *r : 0;
    }
    int channel = channel_at(address);
    if (channel < 0)
        return 0;
    uint32_t* r = channel_register(*this, channel, index);
    return r ? *r : 0;
}

void ps2dmac::write32(uint32_t address, uint32_t value)
{
    if (address == enabler_address) {
        enabler = value;
        return;
    }
    if (address == enablew_address) {
        enablew = value;
        return;
    }
    uint32_t index = (address >> 4) & 15;
    if ((address & ~0xFFu) == controller_base) {
        if (index == 1) {
            // Low half: a 1 acknowledges the bit; high half: a 1 flips the mask.
            stat = (stat & ~(value & 0xFFFF)) ^ (value & 0xFFFF0000);
            // Either half can change the outcome: acknowledging may drop the interrupt, and
            // unmasking a channel that has already ended raises it.
            dmac_update_interrupt(*this);
        } else if (uint32_t* r = controller_register(*this, index)) {
            *r = value;
        }
        return;
    }
    int channel = channel_at(address);
    if (channel < 0)
        return;
    uint32_t* r = channel_register(*this, channel, index);
    if (!r)
        return;
    *r = value;
    // The transfer runs before this write returns, so a program reading CHCR next may already find
    // STR clear.
    if (index == 0 && (value & dmac_chcr::str))
        dmac_start_channel(*this, channel);
}

uint8_t ps2dmac::read8(uint32_t address)
{
    uint8_t v = uint8_t(read32(address & ~3u) >> (8 * (address & 3)));
    std::printf("dmac: read byte @ %08x = %02x\n", address, v);
    return v;
}

void ps2dmac::write8(uint32_t address, uint8_t value)
{
    std::printf("dmac: write byte %08x = %02x\n", address, value);
    uint32_t shift = 8 * (address & 3);
    uint32_t word = read32(address & ~3u);
    // The merged word takes the full write path: storing 1 to byte 1 of a CHCR sets STR, bit 8,
    // and starts the channel.
    write32(address & ~3u, (word & ~(0xFFu << shift)) | uint32_t(value) << shift);
}

void ps2dmac::save_state(chunk_outfile& out)
{
    uint32_t words[dmac_state_words];
    uint32_t* p = words;
    for (const dmac_channel_regs& c : channels)
        for (auto field : channel_fields)
            *p++ = c.*field;
    for (uint32_t v : {ctrl, stat, pcr, sqwc, rbsr, rbor, stadr, enabler, enablew})
        *p++ = v;
    for (uint32_t v : chain_flags)
        *p++ = v;
    // The chunk holds 109 words: 90 channel registers, 9 controller words and 10 chain flags. The
    // flags are needed so that a chain stalled in its last block still ends after a load.
    out.open_chunk(dmac_tag);
    out.write32s(words, dmac_state_words);
    out.close_chunk();
}

// Every word is plain storage, so a chunk that reads whole is accepted; the
// load starts no channel.
chunk_result ps2dmac::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != dmac_tag)
        return chunk_result::not_mine;
    uint32_t words[dmac_state_words];
    // Both passes read into a local buffer, so a short chunk or a check leaves the registers
    // untouched. The order below must match save_state.
    if (!in.read32s(words, dmac_state_words))
        return chunk_result::refused;
    if (pass == state_pass::check)
        return chunk_result::accepted;
    const uint32_t* p = words;
    for (dmac_channel_regs& c : channels)
        for (auto field : channel_fields)
            c.*field = *p++;
    for (uint32_t* r : {&ctrl, &stat, &pcr, &sqwc, &rbsr, &rbor, &stadr, &enabler, &enablew})
        *r = *p++;
    for (uint32_t& f : chain_flags)
        f = *p++;
    return chunk_result::accepted;
}
