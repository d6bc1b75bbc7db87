/*
 * Creates, links and deletes the devices that carry data on the EE side, and answers the EE DMA
 * controller's SIF requests through the IOP's DMA controller. Linking takes two steps: the build
 * joins the devices to each other, and a later connect adds the processors, which are constructed
 * with the VIFs and so cannot exist first. Teardown cuts the IOP's callback before it deletes the
 * devices.
 */
#include "core/machine/ps2_data_path.h"

#include "core/machine/machine.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/run_loop.h"
#include "ps1/dmac.h"
#include "ps2/dmac.h"
#include "ps2/fifo_ports.h"
#include "ps2/gif.h"
#include "ps2/sif.h"
#include "ps2/vif.h"
#include "ps2/vu/vu.h"

gif* the_gif = nullptr;
fifo_ports* the_fifo_ports = nullptr;
ps2dmac* the_ps2dmac = nullptr;
vif* the_vifs[2] = {nullptr, nullptr};

namespace {

// SIF0, SIF1 and SIF2 end at the IOP's DMA controller: its channel 9 sends,
// its channel 10 receives, and the SIF keeps the control pairs.
class iop_sif_link : public dmac_iop_link {
public:
    bool sif0_busy() override { return the_dmac && (the_dmac->channels[9].chcr & (1u << 24)); }
    uint32_t sif0_send(uint8_t* destination, uint32_t room) override
    {
        // Needs the_dmac to exist, which a true sif0_busy guarantees. The room left after the send
        // is subtracted from the room offered: 8 offered with 3 left returns 5.
        the_dmac->sif0_dst = destination;
        the_dmac->sif0_room = room;
        the_dmac->sif0_iop_send();
        return room - the_dmac->sif0_room;
    }
    uint32_t sif1_receive(uint32_t count, const uint8_t* data) override
    {
        // Without an IOP DMA controller the whole count is reported as taken.
        return the_dmac ? the_dmac->sif1_iop_receive(count, data) : count;
    }
    void sif_channel_end(int channel) override
    {
        if (the_sif)
            the_sif->channel_end(channel);
    }
} sif_link;

} // namespace

void build_ps2_data_path(ps2gs& gs)
{
    the_gif = new gif(gs);
    the_fifo_ports = new fifo_ports();
    the_ps2dmac = new ps2dmac();
    the_vifs[0] = new vif(0);
    the_vifs[1] = new vif(1);
    the_fifo_ports->gif_unit = the_ps2dmac->gif_unit = the_gif;
    the_ps2dmac->iop = &sif_link;
    for (int n = 0; n < 2; n++) {
        vif& v = *the_vifs[n];
        the_fifo_ports->vifs[n] = the_ps2dmac->vifs[n] = &v;
        v.gif_unit = the_gif;
        v.dmac = the_ps2dmac;
        v.request_break = request_break;
        v.break_at_start = machine_settings.break_at_mscal;
    }
}

void connect_ps2_data_path(r5900& ee, vu& vu0, vu& vu1)
{
    the_ps2dmac->processor = &ee;
    the_vifs[0]->unit = &vu0;
    the_vifs[1]->unit = &vu1;
    // The callback looks up the_ps2dmac at each call instead of capturing it, so a call after
    // teardown does nothing.
    if (the_dmac)
        the_dmac->resume_ee_channel = [](int channel) {
            if (the_ps2dmac)
                dmac_resume_channel(*the_ps2dmac, channel);
        };
}

void destroy_ps2_data_path()
{
    if (the_dmac)
        the_dmac->resume_ee_channel = nullptr;
    // The loop variable is a reference to the pointer, so the global array itself is nulled.
    for (vif*& v : the_vifs) {
        delete v;
        v = nullptr;
    }
    delete the_ps2dmac;
    the_ps2dmac = nullptr;
    delete the_fifo_ports;
    the_fifo_ports = nullptr;
    delete the_gif;
    the_gif = nullptr;
}
