#include "cd/cd_media.h"

#include "cd/ppf.h"

#include <chrono>
#include <cstdio>
#include <atomic>
#include <cstring>

namespace {

std::uint64_t steady_now()
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

// A read that stays unfinished for more than this many whole seconds is
// abandoned and issued anew.
constexpr std::uint64_t stall_seconds = 20;
// After this many abandoned reads in a row the sector is reported as failed.
constexpr std::int32_t stall_tries = 3;

void empty_ring(cd_media* m)
{
    m->block_count = 0;
    m->first_lba = -1;
    m->last_block = (m->ring_start + cd_media::ring_blocks - 1) % cd_media::ring_blocks;
}

void release_request(cd_media* m)
{
    if (m->request)
        m->request->release();
    m->request = nullptr;
    m->timed_request = nullptr;
}

// Whether a drive's read of the wanted block, which failed part-way (a block
// running past the end of the disc), delivered the wanted sector before.
bool arrived(cd_media* m, std::int32_t lba)
{
    std::int64_t d = std::int64_t(lba) - m->first_lba;
    return m->block_count == 1 && d >= 0 &&
           m->request->transferred() >= std::uint64_t(m->stride()) * std::uint64_t(d + 1);
}

} // namespace

cd_clock cd_stall_clock = {steady_now, 1000000000};

namespace {

// The ring is 1.25 MB; a freed one is kept for the next medium (a disc change
// builds the new medium, a scan of image files builds one per file), so that
// opening media costs no fresh mapping each time.
std::atomic<std::uint8_t*> spare_ring{nullptr};

} // namespace

cd_media::cd_media() : ring(spare_ring.exchange(nullptr))
{
    if (!ring)
        ring = new std::uint8_t[ring_bytes];
}

cd_media::~cd_media()
{
    drop_request();
    std::uint8_t* none = nullptr;
    if (!spare_ring.compare_exchange_strong(none, ring))
        delete[] ring;
    delete ppf;
}

std::int32_t cd_media::is_dvd()
{
    return 0;
}

void cd_media::drop_request()
{
    if (!request)
        return;
    // A cancelled read may still run to its end; waiting for it keeps a late
    // write out of the slot that the restarted ring (or the freed ring)
    // reuses.
    request->cancel();
    request->wait();
    release_request(this);
}

void cd_prefetch_seek(cd_media* m, std::int32_t lba)
{
    std::int64_t d = std::int64_t(lba) - m->first_lba;
    if (d >= 0 && d <= std::int64_t(cd_media::block_sectors) * m->block_count)
        return;
    m->drop_request();
    m->ring_start = 0;
    m->last_block = 0;
    m->block_count = 1;
    m->first_lba = lba;
    m->timed_request = nullptr;
    m->request = m->read_sectors(lba, cd_media::block_sectors, m->ring);
}

bool cd_prefetch(cd_media* m, std::int32_t lba)
{
    const std::int64_t block = cd_media::block_sectors;
    for (;;) {
        std::int64_t d = std::int64_t(lba) - m->first_lba;
        if (d < 0 || d >= block * m->block_count) {
            cd_prefetch_seek(m, lba);
            d = std::int64_t(lba) - m->first_lba;
        }
        if (d >= block) {
            std::int64_t b = d / block;
            m->ring_start = std::uint32_t((m->ring_start + b) % cd_media::ring_blocks);
            m->first_lba = std::int32_t(m->first_lba + block * b);
            m->block_count -= std::int32_t(b);
            d -= block * b;
        }

        bool finished = !m->request || m->request->poll();
        if (!finished) {
            std::uint64_t now = cd_stall_clock.now();
            if (m->request != m->timed_request) {
                m->timed_request = m->request;
                m->timed_since = now;
            } else if ((now - m->timed_since) / cd_stall_clock.ticks_per_second > stall_seconds) {
                std::printf("cdrom: prefetch timed out, trying again...\n");
                m->drop_request();
                empty_ring(m);
                if (++m->stall_retries >= stall_tries) {
                    // The medium never delivers this block: say so instead
                    // of stalling the reader forever.
                    m->stall_retries = 0;
                    m->failed_lba = lba;
                    return false;
                }
                cd_prefetch_seek(m, lba);
                continue;
            }
        } else if (m->request) {
            m->stall_retries = 0;
        }

        if (finished && m->block_count < cd_media::ring_blocks) {
            m->last_block = (m->last_block + 1) % cd_media::ring_blocks;
            std::int32_t next = std::int32_t(m->first_lba + block * m->block_count);
            m->block_count += 1;
            release_request(m);
            m->request = m->read_sectors(next, cd_media::block_sectors,
                                         m->ring + std::uint64_t(m->last_block) * block * m->stride());
        }

        if (m->block_count >= 2)
            return true;
        if (m->block_count == 1) {
            // A read that finished has delivered the whole block (an image
            // fills what lies past its end), even when it reports fewer bytes.
            return !m->request || m->request->poll() ||
                   m->request->transferred() >= std::uint64_t(m->stride()) * std::uint64_t(d + 1);
        }
        return false;
    }
}

bool cd_media_read_raw(raw_sector* out, cd_media* m, std::int32_t lba, bool wait)
{
    for (int tries = 0; !cd_prefetch(m, lba); ++tries) {
        if (!wait || m->failed_lba == lba || !m->request || tries == 2)
            return false;
        if (!m->request->wait() && !arrived(m, lba)) {
            // The read finished and failed before the wanted sector. When it
            // was filling the wanted block, the sector is lost; otherwise
            // (the previous block) it only held up the wanted block, which the
            // next turn issues.
            bool wanted = m->block_count > 0;
            release_request(m);
            if (wanted) {
                empty_ring(m);
                m->failed_lba = lba;
                return false;
            }
        }
    }

    std::int64_t d = std::int64_t(lba) - m->first_lba;
    if (d < 0 || d >= std::int64_t(cd_media::block_sectors) * m->block_count) {
        m->failed_lba = lba;
        return false;
    }
    std::uint64_t slot = (m->ring_start + std::uint64_t(d) / cd_media::block_sectors) % cd_media::ring_blocks;
    const std::uint8_t* source =
        m->ring + (slot * cd_media::block_sectors + std::uint64_t(d) % cd_media::block_sectors) * m->stride();

    std::uint8_t* b = out->bytes;
    if (m->data_size < 2352) {
        b[0] = 0;
        std::memset(b + 1, 0xFF, 10);
        b[11] = 0;
        msf at = lba_to_msf(lba);
        b[12] = to_bcd(at.minute);
        b[13] = to_bcd(at.second);
        b[14] = to_bcd(at.frame);
        b[15] = 2;
    }
    if (m->data_size < 2336)
        std::memset(b + 16, 0xFF, 8);
    if (m->data_size == 2048)
        std::memcpy(b + 24, source, 2048);
    else if (m->data_size == 2336)
        std::memcpy(b + 16, source, 2336);
    else
        std::memcpy(b, source, 2352);

    if (m->ppf)
        ppf_apply(m->ppf, std::uint64_t(std::uint32_t(lba)) * 2352, 2352, b);
    if (m->failed_lba == lba)
        m->failed_lba = -1;
    return true;
}

void cd_media_set_ppf(ppf_patch* patch, cd_media* m)
{
    delete m->ppf;
    m->ppf = patch;
}

bool cd_media_on_track(cd_media* medium, std::uint32_t lba)
{
    std::uint32_t first = UINT32_MAX, last = UINT32_MAX;
    medium->track_range(lba, &first, &last);
    return last != UINT32_MAX && first <= lba && lba <= last;
}
