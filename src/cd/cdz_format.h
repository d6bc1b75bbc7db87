#pragma once

#include <cstdint>

// The CDZ file: the magic "CDZ" and a version byte. Version 1 holds chunks
// {u32 tag, u64 payload length} whose payloads are block-compressed streams;
// version 0 holds a compressed cue sheet followed directly by the compressed
// image. Tags are three letters and a version byte, read little-endian.

constexpr std::uint32_t cdz_tag(char a, char b, char c, std::uint8_t version)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(version) << 24;
}

constexpr std::uint32_t cdz_magic_v0 = cdz_tag('C', 'D', 'Z', 0);
constexpr std::uint32_t cdz_magic_v1 = cdz_tag('C', 'D', 'Z', 1);
constexpr std::uint32_t cdz_tag_cue = cdz_tag('C', 'U', 'E', 0);
constexpr std::uint32_t cdz_tag_ccd = cdz_tag('C', 'C', 'D', 0);
constexpr std::uint32_t cdz_tag_bin = cdz_tag('B', 'I', 'N', 0);
// Every sector followed by its 96 bytes of subchannel data.
constexpr std::uint32_t cdz_tag_bin_sub = cdz_tag('B', 'I', 'N', 1);

constexpr std::uint32_t cdz_block_size = 65536;
constexpr std::uint64_t cdz_chunk_header = 12;
// The length a chunk shows while it is being written.
constexpr std::uint64_t cdz_open_length = ~std::uint64_t(0);
