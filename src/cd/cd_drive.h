#pragma once

#include "cd/cd_media.h"
#include "cd/drive_toc.h"
#include "cd/drive_worker.h"

#include <memory>
#include <string>

// What both kinds of physical drive share: the reason a drive is unusable,
// its table of contents and the worker thread that serves the ring's reads.
// The worker starts with the first read, so a drive that is opened only to be
// looked at (its table of contents, its error) never starts a thread.
// The table's records hold each track's start in the kind's own form.
class cd_drive : public cd_media {
public:
    ~cd_drive() override;

    bool get_error(char* text, std::int32_t length) override;
    std::int32_t first_track() override;
    std::int32_t track_count() override;
    bool track_start(std::int32_t track, msf* out) override;
    std::int32_t track_type(std::int32_t track) override;
    std::int32_t track_range(std::uint32_t lba, std::uint32_t* first, std::uint32_t* last) override;

protected:
    cd_drive() = default;
    // The start LBA of record index (the lead-out after the last track's).
    virtual std::int32_t record_lba(int index) const = 0;
    // Queues a request for the worker, starting the worker first when this
    // is the drive's first read, and answers the request.
    async_request* serve(event_request* request);
    // The drive is open and takes reads from now on.
    void allow_reads() { reads_allowed_ = true; }
    // Stops the ring's read and the worker; the device may be closed after.
    void stop();
    bool usable() const { return error_text.empty() && reads_allowed_; }

    drive_toc toc;
    std::string error_text;

private:
    bool reads_allowed_ = false;
    std::unique_ptr<drive_worker> worker_;
};
