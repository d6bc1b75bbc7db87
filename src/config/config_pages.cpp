// Every page kind with its explicit place: the tabs read Paths, BIOS, Memory
// cards, Graphics, Controllers, CDROM, Misc, Sound, whatever order the
// program's objects were initialised or linked in.
#include "config/config_pages.h"
#include "config/config_sheet.h"

#include <iterator>

const config_page_factory config_page_factories[] = {
    {0, make_paths_page},
    {1, make_bios_page},
    {2, make_memory_cards_page},
    {3, make_graphics_page},
    {4, make_controllers_page},
    {5, make_cdrom_page},
    {6, make_misc_page},
    {7, make_sound_page},
};
const int config_page_factory_count = int(std::size(config_page_factories));
