/*
 * Declares the describers that gpu_commands.cpp puts into its two command tables, from which the
 * capture code calls them. The signatures are those of the `text` members of gp0_class and
 * gp1_command, so a change here has to be made there too.
 */
#pragma once

#include <cstdint>

class gpu_base;
class text_sink;

// The descriptions of the GPU's commands that the GPU debugger shows, one
// function per GP0 class and per GP1 command of the command tables.

const uint32_t* misc_text(gpu_base& gpu, uint32_t word, const uint32_t* packet, const uint32_t* end, text_sink& out);
// The returned pointer is just past the packet. Polygon packets have a fixed size and are read
// without looking at `end`, so the caller must supply them whole.
const uint32_t* polygon_text(gpu_base& gpu, uint32_t word, const uint32_t* packet, const uint32_t* end,
                             text_sink& out);
const uint32_t* line_text(gpu_base& gpu, uint32_t word, const uint32_t* packet, const uint32_t* end, text_sink& out);
const uint32_t* sprite_text(gpu_base& gpu, uint32_t word, const uint32_t* packet, const uint32_t* end,
                            text_sink& out);
const uint32_t* transfer_text(gpu_base& gpu, uint32_t word, const uint32_t* packet, const uint32_t* end,
                              text_sink& out);
const uint32_t* environment_text(gpu_base& gpu, uint32_t word, const uint32_t* packet, const uint32_t* end,
                                 text_sink& out);

// A GP1 command is complete in `word`; there is no packet to step through.
void gp1_reset_text(uint32_t word, text_sink& out);
void gp1_resetcmdbuf_text(uint32_t word, text_sink& out);
void gp1_resetirq_text(uint32_t word, text_sink& out);
void gp1_display_enable_text(uint32_t word, text_sink& out);
void gp1_dma_setup_text(uint32_t word, text_sink& out);
void gp1_display_ptr_text(uint32_t word, text_sink& out);
void gp1_display_range_x_text(uint32_t word, text_sink& out);
void gp1_display_range_y_text(uint32_t word, text_sink& out);
void gp1_display_mode_text(uint32_t word, text_sink& out);
void gp1_gpu_info_text(uint32_t word, text_sink& out);
