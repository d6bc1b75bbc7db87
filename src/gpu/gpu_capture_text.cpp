/*
 * Turns captured GPU words into nested text by handing each packet to the describer of its class
 * in gp0_class_table. A DMA record passes from gpu_dma_text, which splits it by transfer mode, to
 * gpu_dma_words_text, which cuts the words into packets, and on to gpu_packet_text. An image load
 * announces its data in gpu.text_owed_words; that field is cleared before a packet and moved to
 * the caller's `owed` after it, so that the words that follow are taken as pixels and not as
 * commands, even in a later run.
 */
#include "gpu/gpu_capture_text.h"

#include "gpu/gpu_base.h"
#include "gpu/gpu_capture.h"
#include "gpu/gpu_commands.h"
#include "gpu/gpu_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const uint32_t* gpu_packet_text(gpu_base& gpu, const uint32_t* packet, const uint32_t* end, text_sink& out)
{
    if (packet >= end)
        return end;
    const uint32_t word = packet[0];
    const gp0_class& cls = gp0_class_table[word >> 29];
    const int n = cls.length(word);
    // A negative length marks a polyline, whose describer watches `end` itself. The longest fixed
    // packet, a textured gouraud quad, takes 12 words, so the zeroed copy holds it. The
    // describer's result then points into the local copy, so `end` is returned instead.
    if (n >= 0 && end - packet < n + 1) {
        uint32_t whole[16] = {};
        std::copy(packet, end, whole);
        cls.text(gpu, word, whole, whole + n + 1, out);
        return end;
    }
    return cls.text(gpu, word, packet, end, out);
}

void gpu_capture_text(const uint32_t* packet, const uint32_t* end, text_sink& out, gpu_base& gpu, uint32_t& owed)
{
    gpu.text_owed_words = 0;
    gpu_packet_text(gpu, packet, end, out);
    owed = gpu.text_owed_words;
    gpu.text_owed_words = 0;
}

void gpu_dma_words_text(gpu_base& gpu, text_sink& out, uint32_t& owed, const uint32_t* words, uint32_t count,
                        uint32_t address, uint32_t offset)
{
    const uint32_t* end = words + count;
    for (const uint32_t* at = words; at < end;) {
        if (at != words)
            out.add("\n");
        const uint32_t index = uint32_t(at - words);
        out.add("$%08x$%08x$", offset + 4 * index, address + 4 * index);
        // The length goes in once the item is written.
        char* length_field = out.room > 9 ? out.cursor : nullptr;
        // The placeholder needs nine characters and the terminating zero. With less room it would
        // be cut short, so no field is remembered for patching.
        out.add("00000000$");
        const uint32_t* next;
        if (owed) {
            // With 10 words owed and 6 left in this run, 6 are described as data and 4 stay owed
            // for the next run.
            const uint32_t m = std::min<uint32_t>(uint32_t(end - at), owed);
            out.add("loadimage data [%d words]", m);
            owed -= m;
            next = at + m;
        } else {
            gpu.text_owed_words = 0;
            next = gpu_packet_text(gpu, at, end, out);
            owed = gpu.text_owed_words;
            gpu.text_owed_words = 0;
        }
        if (length_field) {
            char digits[9];
            std::snprintf(digits, sizeof digits, "%08x", uint32_t(next - at) * 4);
            // Eight bytes are copied without the zero of `digits`, which would end the text before
            // the item just written.
            std::memcpy(length_field, digits, 8);
        }
        at = next;
    }
}

void gpu_dma_text(gpu_base& gpu, text_sink& out, uint32_t& owed, uint32_t flags, const uint8_t* record,
                  uint32_t length)
{
    if (length < dma_record_header)
        return;
    const auto* words = reinterpret_cast<const uint32_t*>(record);
    const uint32_t total = length / 4;
    const uint32_t madr = words[0], bcr = words[1], chcr = words[2];
    out.add("dma{madr=%08x\nbcr=%08x\nchcr=%08x\n", madr, bcr, chcr);
    const bool hide_empty = flags & 1;

    if (chcr & (1u << 9)) {
        const uint64_t block = uint64_t(bcr & 0xFFFF) * (bcr >> 16);
        if (hide_empty && block == 0) {
            out.add("}");
            return;
        }
        out.add("%d words @ %08x{", uint32_t(block), madr);
        // The printed count is what the registers ask for; the words described stop at the end of
        // the record, past its three register words.
        gpu_dma_words_text(gpu, out, owed, words + 3, uint32_t(std::min<uint64_t>(block, total - 3)), madr,
                           dma_record_header);
        out.add("}}");
    } else if (chcr & (1u << 10)) {
        out.add("otag{");
        uint32_t address = madr;
        for (uint32_t p = 3; p < total;) {
            // A header of 0x05001000 at p = 3 owns words 4 to 8. The next header is then at p = 9
            // and has the guest address 0x001000.
            const uint32_t header = words[p];
            const uint32_t n = header >> 24;
            if (!(hide_empty && n == 0)) {
                out.add("%d words @ %08x{", n, address);
                gpu_dma_words_text(gpu, out, owed, words + p + 1, std::min(n, total - p - 1), address + 4,
                                   4 * (p + 1));
                out.add("}");
            }
            p += 1 + n;
            address = header & 0xFFFFFF;
            if (address == 0xFFFFFF || address == 0)
                break;
        }
        out.add("}}");
    } else {
        out.add("unknown dma}");
    }
}

void gpu_texpage_text(const gpu_base& gpu, char* buffer, size_t size)
{
    const uint32_t s = gpu.gpustat;
    std::snprintf(buffer, size, "tx=%d ty=%d abr=%d tp=%d dtd=%d dfe=%d md=%d me=%d\n", s & 15, (s >> 4) & 1,
                  (s >> 5) & 3, (s >> 7) & 3, (s >> 9) & 1, (s >> 10) & 1, (s >> 11) & 1, (s >> 12) & 1);
}
