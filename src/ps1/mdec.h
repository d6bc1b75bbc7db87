#pragma once

#include "core/bus_device.h"

#include <cstdint>
#include <memory>

class cpu;

// The PS1's macroblock decoder at 0x1F801820-0x1F801827. The program writes a
// command to 0x1F801820 and sends its data through DMA channel 0 (or as
// parameter words through the same register): quantisation tables, the IDCT
// matrix, or run-length coded macroblocks, which queue in a ring. Decoding
// happens when the program reads, through DMA channel 1 or word by word at
// 0x1F801820: in 15- and 24-bit modes each 16 x 16 macroblock is run-length
// decoded into six 8 x 8 blocks (Cr, Cb, then four luminance blocks),
// dequantised, transformed and converted to pixels; in 4- and 8-bit modes
// each block is one monochrome 8 x 8 picture.
class kel_mdec : public bus_device {
public:
    static constexpr state_tag mdec_tag = make_state_tag('M', 'D', 'C', 3);
    static constexpr std::uint32_t initial_ring_capacity = 0x18000;
    // The ring grows by doubling while the program queues data faster than it
    // decodes; a program that never reads cannot make it grow without end.
    static constexpr std::uint32_t max_ring_capacity = 0x1800000;

    explicit kel_mdec(cpu& memory);
    ~kel_mdec() override;

    std::uint8_t read8(std::uint32_t address) override;
    std::uint16_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    void write32(std::uint32_t address, std::uint32_t value) override;

    state_tag tag() const override { return mdec_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // DMA channel 0 into the decoder and channel 1 out of it.
    void mdec_dma_in(std::uint32_t bcr, std::uint32_t madr);
    void mdec_dma_out(std::uint32_t bcr, std::uint32_t madr);

    // Decodes one macroblock from the ring into 768 bytes of 24-bit pixels
    // or 512 bytes of 15-bit pixels.
    void mdec_decode_block(std::uint8_t* out, bool rgb15);
    // The status word at 0x1F801824.
    std::uint32_t mdec_status_word() const;

    cpu& memory;

    std::uint32_t command = 0;
    std::uint32_t mdec_status = 0;
    std::uint32_t ring_capacity = initial_ring_capacity;
    std::int32_t luma_tables[64][64] = {};
    std::int32_t chroma_tables[64][64] = {};
    std::int32_t idct_table[64] = {};
    std::int32_t idct_transposed[64] = {};
    std::uint32_t ring_read = 0;
    std::uint32_t ring_write = 0;
    std::uint32_t ring_fill = 0;
    std::unique_ptr<std::uint8_t[]> ring;

    // Parameter words the current command still takes through 0x1F801820, and
    // the table words collected so far (tables apply once complete).
    std::uint32_t params_left = 0;
    std::uint32_t params_taken = 0;
    std::uint32_t param_words[32] = {};

    // Bits 29 (data-out request enable) and 30 (data-in request enable) of
    // the last write to 0x1F801824.
    std::uint32_t control = 0;
    // The decoded unit being read out (a macroblock, or one monochrome
    // block), its pixels rows of the picture top to bottom, and how many of
    // its bytes were read. Channel 1 and the data register empty the same unit.
    std::uint8_t output[768] = {};
    std::uint32_t output_size = 0;
    std::uint32_t output_read = 0;

    // Halfwords of the ring, oldest first.
    std::uint16_t ring_halfword();
    std::uint16_t ring_peek(std::uint32_t index) const;
    void ring_append(const std::uint8_t* data, std::uint32_t length);
    void ring_empty();
    void load_idct(const std::uint8_t* bytes);
    void load_quant_tables(const std::uint8_t* bytes);

private:
    std::uint32_t unit_bytes() const;
    bool ring_has_data() const;
    bool unit_can_be_made() const;
    void decode_8x8(const std::int32_t (*tables)[64], std::int32_t* out);
    void decode_unit();
    void finish_unit();
    std::uint32_t register_read();
};
