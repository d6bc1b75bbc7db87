#pragma once

#include "cd/cd_media.h"
#include "cd/cue_sheet.h"

#include <cstdint>
#include <string>

class infile;

// The medium of a disc image file: a cue sheet with its bin or img file, a
// bare bin, iso or img file, the img file of a CloneCD set, or a CDZ file.
// The sector format and the tracks come from the cue sheet, or are guessed
// from the image's size as one track.
class cuebin : public cd_media {
public:
    cuebin();
    ~cuebin() override;

    // Opens the image; the medium is usable afterwards exactly when image is
    // open (get_error says why not).
    void open(const std::string& path);

    async_request* read_sectors(std::int32_t lba, std::int32_t count, void* destination) override;
    bool get_error(char* text, std::int32_t length) override;
    bool read_toc() override;
    std::int32_t first_track() override;
    std::int32_t track_count() override;
    bool track_start(std::int32_t track, msf* out) override;
    std::int32_t track_type(std::int32_t track) override;
    std::int32_t track_range(std::uint32_t lba, std::uint32_t* first, std::uint32_t* last) override;
    std::int32_t is_dvd() override;

    // The stream the sectors come from: the image file, or the compressed
    // image stream of a CDZ file (container is then the CDZ file beneath).
    infile* image = nullptr;
    infile* container = nullptr;
    std::int32_t sector_count = 0;
    // The number of the last TRACK line, 1 after a guess, 0 without tracks.
    std::int32_t cue_track_count = 0;
    cue_track cue_tracks[cue_max_tracks];
    std::int32_t sector_stride = 2352;
    const char* error_text = nullptr;

private:
    bool open_cdz(infile* file);
    bool open_cdz_image(infile* file);
    void open_plain(const std::string& path);
    void close_image();
};

// A cuebin opened on the path; also answered when opening failed.
cd_media* open_cd_image(const char* path);
