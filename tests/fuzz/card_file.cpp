// Memory-card files: the reader that tells a card's format from its bytes and
// takes its frames. What it decides depends on the file's size and its first
// bytes only, so an input is a file in short: a 32-bit size (little-endian,
// at most twice a card's image) and the file's first bytes; the rest of the
// file repeats a fill byte. The file ends where its buffer ends, so that a
// read past the file's end still meets the buffer's red zone.
// links: kel_ps1

#include "fuzz/fuzz_target.h"
#include "ps1/card_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t largest_file = 2 * card_image_size;
constexpr std::uint8_t fill = 0x5A;

// One file buffer and one image for every input (filled anew each time),
// and the blank frames the image is compared with.
std::vector<std::uint8_t> file_buffer(largest_file);
std::uint8_t image[card_image_size];
const std::uint8_t blank[card_image_size] = {};

std::vector<std::uint8_t> short_file(std::uint32_t size, std::vector<std::uint8_t> start)
{
    const std::uint8_t length[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                                    std::uint8_t(size >> 24)};
    start.insert(start.begin(), std::begin(length), std::end(length));
    return start;
}

} // namespace

KEL_FUZZ_TARGET(card_file)
{
    if (size < 4)
        return;
    std::uint32_t file_size = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                              std::uint32_t(data[3]) << 24;
    file_size = std::min(file_size, largest_file);
    std::uint8_t* file = file_buffer.data() + (largest_file - file_size);
    std::size_t given = std::min<std::size_t>(size - 4, file_size);
    std::memcpy(file, data + 4, given);
    std::memset(file + given, fill, file_size - given);

    std::memset(image, 0xA5, card_image_size);
    card_contents contents;
    std::string error;
    if (!card_parse(file, file_size, image, contents, error)) {
        if (error.empty() || contents.layout)
            std::abort();
        return;
    }
    if (!contents.layout || contents.data_size == 0 || contents.data_size > card_image_size ||
        contents.data_size % card_block_size != 0)
        std::abort();
    // The frames are the file's, from the layout's offset; frames past a
    // short file's end read as blank.
    if (std::memcmp(image, file + contents.layout->data_offset, contents.data_size) != 0 ||
        std::memcmp(image + contents.data_size, blank, card_image_size - contents.data_size) != 0)
        std::abort();
}

KEL_FUZZ_SEEDS(card_file)
{
    return {
        short_file(card_image_size, {'M', 'C'}),
        short_file(134976, {'1', '2', '3', '-', '4', '5', '6', '-', 'S', 'T', 'D', 0}),
        short_file(131136, {'V', 'g', 's', 'M'}),
        short_file(131200, {0, 'P', 'M', 'V'}),
        short_file(8192, {}),
        short_file(1, {0x01}),
    };
}
