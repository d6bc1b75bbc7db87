// The EE's data path in the PS2 machine: the GIF and its FIFO ports, the EE
// DMA controller and both VIFs, with the IOP's side of the SIF channels.
#pragma once

#include <cstdint>

class fifo_ports;
class gif;
class ps2dmac;
class ps2gs;
class r5900;
class vif;
class vu;

extern gif* the_gif;
extern fifo_ports* the_fifo_ports;
extern ps2dmac* the_ps2dmac;
extern vif* the_vifs[2];

// Builds the devices in their order in the device list (the GIF, the FIFO
// ports, the DMA controller, VIF0, VIF1), the GIF writing to `gs`.
void build_ps2_data_path(ps2gs& gs);
// Connects them to the processors once those exist, and to the IOP's DMA
// controller and the SIF for channels 5-7.
void connect_ps2_data_path(r5900& ee, vu& vu0, vu& vu1);
void destroy_ps2_data_path();
