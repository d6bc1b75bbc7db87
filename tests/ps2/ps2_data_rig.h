#pragma once

// The PS2's data path on its own: EE memory and processor, the DMA
// controller, the GIF with its FIFO ports, the GS, both VIFs and both vector
// units, connected as the machine connects them, and a scripted IOP side for
// the SIF channels.

#include "ee_test_machine.h"
#include "ps2/dmac.h"
#include "ps2/fifo_ports.h"
#include "ps2/gif.h"
#include "ps2/gs/gs.h"
#include "ps2/vif.h"
#include "ps2/vu/vu.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// The IOP's side: SIF0 delivers a prepared word stream while busy, SIF1 keeps
// what it takes, up to sif1_take quadwords a call.
struct scripted_iop : dmac_iop_link {
    bool busy = false;
    std::vector<uint32_t> sif0_words;
    size_t sif0_at = 0;
    std::vector<uint8_t> sif1_data;
    uint32_t sif1_take = 0xFFFFFFFF;
    int sif1_calls = 0;
    uint32_t cleared = 0; // the SIF control bits the ends cleared

    bool sif0_busy() override { return busy; }
    uint32_t sif0_send(uint8_t* destination, uint32_t room) override
    {
        uint32_t n = uint32_t(std::min<size_t>(room, sif0_words.size() - sif0_at));
        std::memcpy(destination, sif0_words.data() + sif0_at, size_t(n) * 4);
        sif0_at += n;
        return n;
    }
    uint32_t sif1_receive(uint32_t count, const uint8_t* data) override
    {
        sif1_calls++;
        uint32_t n = std::min(count, sif1_take);
        sif1_data.insert(sif1_data.end(), data, data + size_t(n) * 16);
        return n;
    }
    void sif_channel_end(int channel) override { cleared |= 0x2020u << (channel - 5); }
    // SIF1's data as words.
    std::vector<uint32_t> sif1_words() const
    {
        std::vector<uint32_t> w(sif1_data.size() / 4);
        std::memcpy(w.data(), sif1_data.data(), w.size() * 4);
        return w;
    }
};

// A DMA tag: QWC, ID and IRQ in word 0, ADDR in word 1, two more words.
struct dma_tag {
    uint32_t words[4];
};
inline dma_tag make_tag(uint32_t qwc, uint32_t id, uint32_t addr, bool irq = false, uint32_t w2 = 0, uint32_t w3 = 0)
{
    return {{qwc | id << 28 | (irq ? 0x80000000u : 0), addr, w2, w3}};
}
namespace tag_id {
constexpr uint32_t refe = 0, cnt = 1, next = 2, ref = 3, refs = 4, call = 5, ret = 6, end = 7;
}

struct ps2_data_rig {
    ee_test_machine ee;
    scripted_iop iop;
    ps2gs gs;
    gif gif_unit{gs};
    fifo_ports ports;
    vif vif0{0}, vif1{1};
    std::vector<uint8_t> block0 = std::vector<uint8_t>(8192);
    std::vector<uint8_t> block1 = std::vector<uint8_t>(32768);
    vu vu0{block0.data(), 8192, "vu0", &vif0};
    vu vu1{block1.data(), 32768, "vu1", &vif1, &vu0};
    ps2dmac dmac{ee.cpu.get()};

    ps2_data_rig()
    {
        vu0.print_messages = vu1.print_messages = false;
        dmac.vifs[0] = ports.vifs[0] = &vif0;
        dmac.vifs[1] = ports.vifs[1] = &vif1;
        dmac.gif_unit = ports.gif_unit = &gif_unit;
        dmac.iop = &iop;
        for (vif* v : {&vif0, &vif1}) {
            v->gif_unit = &gif_unit;
            v->dmac = &dmac;
        }
        vif0.unit = &vu0;
        vif1.unit = &vu1;
    }

    // Words into EE RAM at a physical address.
    void put(uint32_t address, const std::vector<uint32_t>& words)
    {
        std::memcpy(ee.ram.data() + address, words.data(), words.size() * 4);
    }
    void put_tag(uint32_t address, const dma_tag& t) { std::memcpy(ee.ram.data() + address, t.words, 16); }
    uint32_t reg(int channel, int index) { return dmac.read32(channel_base(channel) + index * 16); }
    void set(int channel, int index, uint32_t value) { dmac.write32(channel_base(channel) + index * 16, value); }
    static uint32_t channel_base(int channel)
    {
        static constexpr uint32_t base[] = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
                                            0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400};
        return base[channel];
    }
    uint32_t cause() const { return ee.cpu->regs.cop0[r5900_cop0::cause]; }
};

// Channel register indexes.
namespace dreg {
constexpr int chcr = 0, madr = 1, qwc = 2, tadr = 3, asr0 = 4, asr1 = 5, sadr = 8;
}
constexpr uint32_t d_stat = 0x1000E010;
constexpr uint32_t chcr_chain = 1u << 2;
