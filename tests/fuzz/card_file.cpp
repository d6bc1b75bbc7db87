// Memory-card files: the reader that tells a card's format from its bytes and
// takes its frames.
// links: kel_ps1

#include "fuzz/fuzz_target.h"
#include "ps1/card_file.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One image for every input (filled anew each time), and the blank frames
// it is compared with.
std::uint8_t image[card_image_size];
const std::uint8_t blank[card_image_size] = {};

} // namespace

KEL_FUZZ_TARGET(card_file)
{
    std::memset(image, 0xA5, card_image_size);
    card_contents contents;
    std::string error;
    if (!card_parse(data, size, image, contents, error)) {
        if (error.empty() || contents.layout)
            std::abort();
        return;
    }
    if (!contents.layout || contents.data_size == 0 || contents.data_size > card_image_size ||
        contents.data_size % card_block_size != 0)
        std::abort();
    // Frames past a short file's end read as blank.
    if (std::memcmp(image + contents.data_size, blank, card_image_size - contents.data_size) != 0)
        std::abort();
}

KEL_FUZZ_SEEDS(card_file)
{
    std::vector<std::uint8_t> raw(card_image_size, 0);
    raw[0] = 'M';
    raw[1] = 'C';
    std::vector<std::uint8_t> gme(134976, 0);
    std::memcpy(gme.data(), "123-456-STD", 12);
    std::vector<std::uint8_t> vgs(131136, 0);
    std::memcpy(vgs.data(), "VgsM", 4);
    std::vector<std::uint8_t> vmp(131200, 0);
    std::memcpy(vmp.data(), "\0PMV", 4);
    return {raw, gme, vgs, vmp, std::vector<std::uint8_t>(8192, 0), {0x01}};
}
