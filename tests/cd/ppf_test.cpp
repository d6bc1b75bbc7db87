// PPF patches. No packaged tool writes PPF files, so the patches are built
// here from the format's description: "PPF", two version digits, the method
// byte (0, 1, 2 for versions 1, 2, 3), a 50-byte description; version 2 adds
// the image size and a 1024-byte block check, version 3 an image type, a
// block-check flag, an undo flag and a reserved byte (and the block check
// when flagged); then records {offset (u32, or u64 in version 3), length n,
// n data bytes (and n undo bytes in version 3 with undo)}, where version 1
// also has runs {offset, 0, fill byte, count}.
#include "cd/ppf.h"
#include "fake_medium.h"
#include "image_files.h"
#include "win/mem_stream.h"
#include "win/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct ppf_record_fixture {
    std::uint64_t offset;
    std::vector<std::uint8_t> data; // empty: a version 1 run of `count` x fill
    std::uint8_t fill = 0;
    std::uint8_t count = 0;
};

struct ppf_options {
    bool undo = false;
    bool block_check = false;
    std::uint8_t image_type = 0;
    const char* magic = "PPF";
};

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::vector<std::uint8_t> make_ppf(int version, const std::vector<ppf_record_fixture>& records, ppf_options o = {})
{
    std::vector<std::uint8_t> f(o.magic, o.magic + 3);
    f.push_back(std::uint8_t('0' + version));
    f.push_back('0');
    f.push_back(std::uint8_t(version - 1));
    std::string description = "kel test patch";
    description.resize(50, ' ');
    f.insert(f.end(), description.begin(), description.end());
    if (version == 2) {
        put_le(f, 1234567, 4);
        f.insert(f.end(), 1024, 0xB1);
    } else if (version == 3) {
        f.push_back(o.image_type);
        f.push_back(o.block_check);
        f.push_back(o.undo);
        f.push_back(0);
        if (o.block_check)
            f.insert(f.end(), 1024, 0xB3);
    }
    for (const ppf_record_fixture& r : records) {
        put_le(f, r.offset, version == 3 ? 8 : 4);
        if (r.data.empty() && version == 1) {
            f.push_back(0);
            f.push_back(r.fill);
            f.push_back(r.count);
            continue;
        }
        f.push_back(std::uint8_t(r.data.size()));
        f.insert(f.end(), r.data.begin(), r.data.end());
        if (version == 3 && o.undo)
            f.insert(f.end(), r.data.size(), 0xEE); // undo bytes, never applied
    }
    return f;
}

struct loaded {
    explicit loaded(const std::vector<std::uint8_t>& file)
    {
        mem_infile stream(file.data(), file.size());
        testing::internal::CaptureStdout();
        patch = ppf_load(&stream);
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
    }
    ~loaded() { delete patch; }
    ppf_patch* patch;
    std::string console;
};

// Sectors 0 to n-1 of a blank image with the patch applied sector by sector.
std::vector<std::uint8_t> patched(const ppf_patch* patch, int sectors)
{
    std::vector<std::uint8_t> image(std::size_t(sectors) * 2352, 0x77);
    for (int s = 0; s < sectors; ++s)
        ppf_apply(patch, std::uint64_t(s) * 2352, 2352, image.data() + std::size_t(s) * 2352);
    return image;
}

const std::vector<ppf_record_fixture> sample = {
    {0, {1, 2, 3}},
    {2350, {0xA0, 0xA1, 0xA2, 0xA3}},       // across sectors 0 and 1
    {2352 * 3 + 100, std::vector<std::uint8_t>(255, 0x33)},
    {2352 * 3 + 200, {0x44, 0x45}},         // inside the one before: applied after it
    {2352 * 9 + 2351, {0x99}},
};

std::vector<std::uint8_t> expected_sample(int sectors)
{
    std::vector<std::uint8_t> image(std::size_t(sectors) * 2352, 0x77);
    for (const ppf_record_fixture& r : sample)
        std::copy(r.data.begin(), r.data.end(), image.begin() + std::ptrdiff_t(r.offset));
    return image;
}

TEST(ppf, versions_1_2_and_3_of_one_patch_give_the_same_sectors)
{
    std::vector<std::uint8_t> want = expected_sample(12);
    struct variant {
        int version;
        ppf_options options;
        std::uint64_t block_check_offset;
    };
    const variant variants[] = {
        {1, {}, 0},
        {2, {}, 37664},
        {3, {}, 37664},
        {3, {true, false, 0}, 37664},
        {3, {false, true, 1}, 32928},
        {3, {true, true, 0, "pPf"}, 37664},
    };
    for (const variant& v : variants) {
        loaded l(make_ppf(v.version, sample, v.options));
        ASSERT_NE(l.patch, nullptr) << v.version;
        EXPECT_EQ(l.console, "");
        EXPECT_EQ(l.patch->record_count, sample.size());
        EXPECT_EQ(l.patch->block_check_offset, v.block_check_offset);
        EXPECT_EQ(l.patch->block_check.empty(), !(v.version == 2 || v.options.block_check));
        EXPECT_EQ(patched(l.patch, 12), want) << "version " << v.version;
    }
    // Version 2's records begin at byte 1084.
    EXPECT_EQ(make_ppf(2, {}).size(), 1084u);
}

TEST(ppf, records_out_of_order_are_all_applied)
{
    std::vector<ppf_record_fixture> shuffled = {sample[4], sample[1], sample[0], sample[2], sample[3]};
    for (int version : {1, 2, 3}) {
        loaded l(make_ppf(version, shuffled));
        ASSERT_NE(l.patch, nullptr);
        EXPECT_EQ(l.console, "Error: ppf patches not in order!\n");
        EXPECT_EQ(patched(l.patch, 12), expected_sample(12)) << "version " << version;
    }
}

// A range that starts inside a long record gets the rest of it, past the
// shorter records after it that end before the range.
TEST(ppf, a_range_gets_every_record_reaching_into_it)
{
    std::vector<ppf_record_fixture> records = {{1000, std::vector<std::uint8_t>(255, 0x55)}};
    for (std::uint8_t k = 0; k < 10; ++k)
        records.push_back({1010 + 10u * k, {k, k}});
    records.push_back({2352 * 2, {0xEE}});
    loaded l(make_ppf(3, records));
    ASSERT_NE(l.patch, nullptr);
    std::vector<std::uint8_t> image(2352 * 3, 0x77);
    for (const ppf_record_fixture& r : records)
        std::copy(r.data.begin(), r.data.end(), image.begin() + std::ptrdiff_t(r.offset));
    struct range {
        std::uint64_t offset, length;
    };
    for (const range r : {range{1200, 100}, range{1101, 1}, range{1254, 2}, range{1255, 3000}, range{0, 1001},
                          range{1015, 80}}) {
        std::vector<std::uint8_t> got(r.length, 0x77);
        ppf_apply(l.patch, r.offset, r.length, got.data());
        EXPECT_EQ(got, std::vector<std::uint8_t>(image.begin() + std::ptrdiff_t(r.offset),
                                                 image.begin() + std::ptrdiff_t(r.offset + r.length)))
            << r.offset;
    }
}

TEST(ppf, version_1_runs_fill_their_span)
{
    loaded l(make_ppf(1, {{37632, {}, 0x00, 16}, {2352 * 2 + 2340, {}, 0xC3, 20}, {50, {}, 0xD4, 0}}));
    ASSERT_NE(l.patch, nullptr);
    std::vector<std::uint8_t> image = patched(l.patch, 17);
    for (int i = 0; i < 2352; ++i)
        ASSERT_EQ(image[16 * 2352 + std::size_t(i)], i < 16 ? 0x00 : 0x77) << i;
    for (std::size_t i = 2352 * 2 + 2330; i < 2352 * 3 + 20; ++i)
        ASSERT_EQ(image[i], i >= 2352 * 2 + 2340 && i < 2352 * 2 + 2360 ? 0xC3 : 0x77) << i;
    // A run of no bytes changes nothing.
    EXPECT_EQ(image[50], 0x77);
}

TEST(ppf, zero_length_records_of_versions_2_and_3_change_nothing)
{
    // In these versions a length of 0 carries no run: the bytes after it are
    // the next record, never a fill byte and a count.
    for (int version : {2, 3}) {
        loaded l(make_ppf(version, {{10, {}}, {20, {0x5A}}}));
        ASSERT_NE(l.patch, nullptr);
        std::vector<std::uint8_t> image = patched(l.patch, 1);
        std::vector<std::uint8_t> want(2352, 0x77);
        want[20] = 0x5A;
        EXPECT_EQ(image, want) << version;
    }
}

TEST(ppf, a_truncated_last_record_is_dropped)
{
    for (int version : {1, 2, 3}) {
        std::vector<std::uint8_t> file = make_ppf(version, {{5, {0x10}}, {40, {1, 2, 3, 4, 5, 6}}});
        for (std::size_t cut : {1u, 3u, 6u, 8u}) {
            std::vector<std::uint8_t> f(file.begin(), file.end() - std::ptrdiff_t(cut));
            loaded l(f);
            ASSERT_NE(l.patch, nullptr);
            EXPECT_EQ(l.console, "Error: ppf file truncated\n") << version << " " << cut;
            EXPECT_EQ(l.patch->record_count, 1u);
            std::vector<std::uint8_t> image = patched(l.patch, 1);
            EXPECT_EQ(image[5], 0x10);
            EXPECT_EQ(image[40], 0x77);
        }
    }
}

TEST(ppf, refuses_files_that_are_no_patch)
{
    std::vector<std::uint8_t> good = make_ppf(3, sample, {false, true, 0});
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {'P', 'P', 'F'},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 40), // header cut
        std::vector<std::uint8_t>(good.begin(), good.begin() + 500), // block check cut
        make_ppf(1, sample, {false, false, 0, "PPX"}),
    };
    std::vector<std::uint8_t> method3 = make_ppf(1, sample);
    method3[5] = 3;
    bad.push_back(method3);
    for (const auto& f : bad) {
        loaded l(f);
        EXPECT_EQ(l.patch, nullptr) << f.size();
    }
    temp_dir dir;
    dir.write("p.ppf", good);
    ppf_patch* p = ppf_open(dir.file("p.ppf").c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->record_count, sample.size());
    delete p;
    EXPECT_EQ(ppf_open(dir.file("missing.ppf").c_str()), nullptr);
}

TEST(ppf, every_sector_from_the_ring_is_patched_in_its_raw_view)
{
    // Offsets count in 2352-byte sectors also for a 2048-byte medium: the
    // patch reaches the synthesised header.
    loaded l(make_ppf(3, {{2352 * 7 + 12, {0x12, 0x34}}, {2352 * 7 + 24, {0xAB}}, {2352 * 8 - 1, {0xCD}}}));
    ASSERT_NE(l.patch, nullptr);
    fake_medium m(2048);
    m.immediate = true;
    cd_media_set_ppf(l.patch, &m);
    l.patch = nullptr; // the medium owns it now
    raw_sector s;
    ASSERT_TRUE(cd_media_read_raw(&s, &m, 7, false));
    EXPECT_EQ(s.bytes[12], 0x12);
    EXPECT_EQ(s.bytes[13], 0x34);
    EXPECT_EQ(s.bytes[14], to_bcd(7 + 0));
    EXPECT_EQ(s.bytes[24], 0xAB);
    EXPECT_EQ(s.bytes[25], fake_byte(7, 1));
    EXPECT_EQ(s.bytes[2351], 0xCD);
    ASSERT_TRUE(cd_media_read_raw(&s, &m, 8, false));
    EXPECT_EQ(s.bytes[12], 0x00);
    EXPECT_EQ(s.bytes[24], fake_byte(8, 0));
    cd_media_set_ppf(nullptr, &m);
    ASSERT_TRUE(cd_media_read_raw(&s, &m, 7, false));
    EXPECT_EQ(s.bytes[24], fake_byte(7, 0));
}

} // namespace
