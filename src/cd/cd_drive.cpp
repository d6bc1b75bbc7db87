/*
 * Holds what a physical drive does whatever way it is read. The first read starts the worker
 * through serve, and stop ends both the read and the worker and bars further reads. The track
 * queries combine the table of contents with record_lba, which each kind of drive supplies, to
 * give disc times and LBA ranges.
 */
#include "cd/cd_drive.h"

#include <cstring>

cd_drive::~cd_drive()
{
    stop();
}

void cd_drive::stop()
{
    // drop_request waits for the ring's read to end, so it runs while the worker that serves that
    // read still exists.
    drop_request();
    worker_.reset();
    reads_allowed_ = false;
}

async_request* cd_drive::serve(event_request* request)
{
    if (!worker_)
        worker_ = std::make_unique<drive_worker>();
    worker_->queue(request);
    return request;
}

bool cd_drive::get_error(char* text, std::int32_t length)
{
    if (error_text.empty())
        return true;
    if (text && length > 0) {
        std::strncpy(text, error_text.c_str(), std::size_t(length) - 1);
        text[length - 1] = 0;
    }
    return false;
}

std::int32_t cd_drive::first_track()
{
    return toc.first();
}

std::int32_t cd_drive::track_count()
{
    return toc.count();
}

bool cd_drive::track_start(std::int32_t track, msf* out)
{
    if (toc.first() == 0 || track < toc.first() || track > toc.last()) {
        *out = msf{0, 0, 0};
        return false;
    }
    // In 32 unsigned bits: the drive's answer may hold any address.
    std::uint32_t a = std::uint32_t(record_lba(track - toc.first())) + lba_offset;
    *out = msf{std::uint8_t(a / sectors_per_minute), std::uint8_t(a % sectors_per_minute / sectors_per_second),
               std::uint8_t(a % sectors_per_second)};
    return true;
}

std::int32_t cd_drive::track_type(std::int32_t)
{
    return 0;
}

std::int32_t cd_drive::track_range(std::uint32_t lba, std::uint32_t* first, std::uint32_t* last)
{
    if (toc.first() == 0)
        return -1;
    for (int i = 0; i < toc.count(); ++i) {
        std::uint32_t start = std::uint32_t(record_lba(i));
        // After the last track record_lba gives the lead-out, so that track has an end too.
        std::uint32_t end = std::uint32_t(record_lba(i + 1));
        if (start <= lba && lba < end) {
            if (first)
                *first = start;
            if (last)
                *last = end - 1;
        }
    }
    return -1;
}
