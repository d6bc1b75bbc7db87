// The page kinds of the "Configuration" sheet.
#pragma once

class config_page;

config_page* make_bios_page();
config_page* make_cdrom_page();
config_page* make_controllers_page();
config_page* make_graphics_page();
config_page* make_memory_cards_page();
config_page* make_misc_page();
config_page* make_paths_page();
config_page* make_sound_page();
