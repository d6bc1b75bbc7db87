// The ISO 9660 reader on xorriso's image, checked against isoinfo's listing,
// on vcdimager's mode 2 images, and on crafted damage.
#include "cd/cuebin.h"
#include "cd/iso9660.h"
#include "fake_medium.h"
#include "image_files.h"
#include "win/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace {

// What isoinfo says of one path: its first sector, its length in bytes and its kind.
struct listed {
    std::uint32_t extent;
    std::uint32_t size;
    bool directory;
};

// isoinfo -l: "Directory listing of /DATA/" heads each directory, then
// "d---------  0 0 0   18432 Dec 19 2026 [     26 02]  DATA ".
std::map<std::string, listed> isoinfo_listing(const std::string& path)
{
    std::vector<std::uint8_t> bytes = read_whole(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::map<std::string, listed> entries;
    std::regex heading(R"(^Directory listing of /(.*)$)");
    // Groups: 1 is "d" or "-", 2 the size, 3 the extent, 4 the name. The sample line above gives
    // d, 18432, 26 and DATA.
    std::regex entry(R"(^([d-])\S+\s+\S+\s+\S+\s+\S+\s+([0-9]+) .*\[\s*([0-9]+) [0-9]+\]\s+(\S+)\s*$)");
    std::string dir, line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, heading)) {
            dir = m[1];
            // The heading keeps its trailing slash, so "DATA/" becomes "DATA\" and a name can be
            // appended directly: "DATA\MOVIE.STR;1". The root's heading leaves an empty prefix, so
            // keys never start with a backslash, as the lookups expect.
            std::replace(dir.begin(), dir.end(), '/', '\\');
        } else if (std::regex_match(line, m, entry) && m[4] != "." && m[4] != "..") {
            entries[dir + std::string(m[4])] = {std::uint32_t(std::stoul(m[3])), std::uint32_t(std::stoul(m[2])),
                                                m[1] == "d"};
        }
    }
    return entries;
}

// Keeps a reader open for the length of a test and holds what opening it printed. It does not own
// the medium; tests declare it after the medium so that it is destroyed first.
class iso_reader {
public:
    explicit iso_reader(cd_media* medium)
    {
        testing::internal::CaptureStdout();
        iso9660_open(medium, &reader);
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
    }
    // Runs after a failed open too, as in the test of refused descriptors.
    ~iso_reader() { iso9660_close(&reader); }

    iso9660 reader;
    std::string console;
};

TEST(iso9660, lookups_and_extents_equal_the_isoinfo_listing)
{
    REQUIRE_FIXTURE(iso, "disc.iso");
    REQUIRE_FIXTURE(listing, "disc.isoinfo");
    std::map<std::string, listed> expected = isoinfo_listing(listing);
    // Without this, a listing that the expressions failed to parse would leave the map empty and
    // the loop below would pass without checking anything.
    ASSERT_GT(expected.size(), 150u);
    medium_ptr m = quiet_open(iso);
    iso_reader r(m.get());
    ASSERT_TRUE(r.reader.ok) << r.console;
    for (const auto& [path, want] : expected) {
        iso9660_node* node = iso9660_lookup(path.c_str(), r.reader.root);
        ASSERT_NE(node, nullptr) << path;
        EXPECT_EQ(node->extent(), want.extent) << path;
        EXPECT_EQ(node->data_length(), want.size) << path;
        EXPECT_EQ(node->is_directory(), want.directory) << path;
    }
}

TEST(iso9660, names_match_by_prefix_without_case)
{
    REQUIRE_FIXTURE(iso, "disc.iso");
    medium_ptr m = quiet_open(iso);
    iso_reader r(m.get());
    ASSERT_TRUE(r.reader.ok);
    iso9660_node* cnf = iso9660_lookup("SYSTEM.CNF;1", r.reader.root);
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(cnf->name, "SYSTEM.CNF;1");
    // Comparing node pointers shows that each spelling reaches the same entry, not merely one with
    // an equal name.
    EXPECT_EQ(iso9660_lookup("system.cnf;1", r.reader.root), cnf);
    EXPECT_EQ(iso9660_lookup("SYSTEM.CNF", r.reader.root), cnf);
    EXPECT_EQ(iso9660_lookup("SYS", r.reader.root), cnf);
    // A file has no children, so a path that goes on below it must fail rather than stop at the
    // file.
    EXPECT_EQ(iso9660_lookup("SYSTEM.CNF;1\\X", r.reader.root), nullptr);
    EXPECT_EQ(iso9660_lookup("NOPE", r.reader.root), nullptr);
    iso9660_node* deep = iso9660_lookup("a\\b\\c\\d\\e\\f\\deep.txt;1", r.reader.root);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->data_length(), 5u);
}

TEST(iso9660, files_read_whole_from_iso_and_from_mode_2_images)
{
    REQUIRE_FIXTURE(source, "root/DATA/MOVIE.STR");
    std::vector<std::uint8_t> movie = read_whole(source);
    // 2049 is one byte more than a sector's 2048 bytes of user data, so a correct read needs a
    // second sector and must keep just one byte of it.
    ASSERT_EQ(movie.size(), 2049u);
    std::vector<std::uint8_t> cnf = read_whole(fixture("root/SYSTEM.CNF"));
    for (const char* image : {"disc.iso", "vcd.cue", "vcd2336.cue"}) {
        std::string path = fixture(image);
        // Skips just this image, so the others are still checked when one tool was not installed.
        if (path.empty())
            continue;
        medium_ptr m = quiet_open(path);
        iso_reader r(m.get());
        ASSERT_TRUE(r.reader.ok) << image;
        std::uint32_t size = 0;
        std::uint8_t* data = iso9660_read_file("DATA\\MOVIE.STR;1", &r.reader, &size);
        ASSERT_NE(data, nullptr) << image;
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), movie) << image;
        // The caller owns the returned buffer and frees it with the array form of delete.
        delete[] data;
        data = iso9660_read_file("SYSTEM.CNF;1", &r.reader, &size);
        ASSERT_NE(data, nullptr) << image;
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), cnf) << image;
        delete[] data;
        EXPECT_EQ(iso9660_read_file("DATA\\NONE", &r.reader, &size), nullptr);
    }
}

// The directory record named `name` in the directory sector at `extent`.
std::uint8_t* find_record(std::vector<std::uint8_t>& iso, std::uint32_t extent, const std::string& name)
{
    // The result points into `iso` itself, so writing through it damages the image in place.
    // Resizing the vector would invalidate it.
    std::uint8_t* sector = iso.data() + std::size_t(extent) * 2048;
    // A length byte of 0 ends the records of a sector. Only the first sector of the directory is
    // searched, so a name further on gives nullptr.
    for (std::size_t at = 0; at < 2048 && sector[at];) {
        std::uint8_t* r = sector + at;
        // Byte 32 of a record is the length of the name, which starts at byte 33.
        if (std::string(reinterpret_cast<char*>(r + 33), r[32]) == name)
            return r;
        at += r[0];
    }
    return nullptr;
}

// ISO 9660 stores such numbers twice, little-endian first and then big-endian. This changes only
// the little-endian copy.
void set_le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t root_extent(const std::vector<std::uint8_t>& img)
{
    // The primary volume descriptor is in sector 16. The root's directory record starts at its
    // byte 156, and the extent is 2 bytes into a record, hence 158.
    const std::uint8_t* p = img.data() + 16 * 2048 + 158;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Copies of the image with one directory record changed, as a damaged or
// crafted disc would have it: the tree must end in failed lookups, and the
// intact part must still be found.
TEST(iso9660, damaged_trees_end_in_failed_lookups)
{
    REQUIRE_FIXTURE(iso, "disc.iso");
    const std::vector<std::uint8_t> original = read_whole(iso);
    const std::uint32_t root = root_extent(original);
    std::vector<std::uint8_t> probe = original;
    // Takes only the low two bytes of the extent, which is enough while the directories lie below
    // sector 65536.
    const std::uint32_t a = find_record(probe, root, "A")[2] | find_record(probe, root, "A")[3] << 8;
    const std::uint32_t b = find_record(probe, a, "B")[2] | find_record(probe, a, "B")[3] << 8;

    // One kind of damage with its expected effect. A null `gone` or `kept` leaves out that check.
    struct damage {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> apply;
        const char* gone;  // a path the damage cuts off
        const char* kept;  // a path still found
    };
    // Within a record, +0 is its length, +2 the extent, +10 the data length and +32 the name
    // length. The loop cases point a directory at itself or at one above it, so following them
    // blindly would never reach a bottom. The cut to 17 sectors keeps sector 16, the descriptor,
    // but not the root directory.
    const damage cases[] = {
        {"loop_to_parent", [&](auto& img) { set_le32(find_record(img, a, "B") + 2, a); }, "A\\B\\C", "DATA\\MOVIE.STR;1"},
        {"loop_to_itself", [&](auto& img) { set_le32(find_record(img, b, "C") + 2, b); }, "A\\B\\C\\D", "A\\B"},
        {"loop_to_root", [&](auto& img) { set_le32(find_record(img, a, "B") + 2, root); }, "A\\B\\A", "SYSTEM.CNF;1"},
        {"extent_past_the_end", [&](auto& img) { set_le32(find_record(img, root, "DATA") + 2, 0x7FFFFF00); },
         "DATA\\MOVIE.STR;1", "SYSTEM.CNF;1"},
        {"extent_beyond_lba_range", [&](auto& img) { set_le32(find_record(img, root, "DATA") + 2, 0xFFFFFFF0); },
         "DATA\\F000.DAT;1", "MAIN.EXE;1"},
        {"huge_directory_length", [&](auto& img) { set_le32(find_record(img, root, "A") + 10, 0xFFFFFFFF); },
         nullptr, "DATA\\MOVIE.STR;1"},
        {"name_longer_than_record", [&](auto& img) { find_record(img, root, "A")[32] = 200; }, "A\\B", nullptr},
        {"record_of_length_1", [&](auto& img) { find_record(img, root, "A")[0] = 1; }, "MAIN.EXE;1", nullptr},
        {"cut_after_the_descriptor", [&](auto& img) { img.resize(17 * 2048); }, "SYSTEM.CNF;1", nullptr},
    };
    temp_dir dir;
    for (const damage& c : cases) {
        // Each case starts from the undamaged image, so the damages do not add up.
        std::vector<std::uint8_t> img = original;
        c.apply(img);
        std::string path = dir.file(std::string(c.name) + ".iso");
        write_whole(path, img);
        // quiet_open and iso_reader capture stdout themselves and captures cannot nest, so this
        // loop opens everything by hand. The inner block ends before the capture does, so output
        // from destroying the medium is caught as well.
        testing::internal::CaptureStdout();
        {
            medium_ptr m(open_cd_image(path.c_str()));
            iso9660 reader;
            iso9660_open(m.get(), &reader);
            // The descriptor is intact in each case, so opening succeeds; damage to the tree shows
            // only in the lookups.
            EXPECT_TRUE(reader.ok) << c.name;
            if (c.gone) {
                EXPECT_EQ(iso9660_lookup(c.gone, reader.root), nullptr) << c.name;
            }
            if (c.kept) {
                EXPECT_NE(iso9660_lookup(c.kept, reader.root), nullptr) << c.name;
            }
            std::uint32_t size;
            // The result is not checked: the read only has to return. A null result is fine for
            // delete[].
            delete[] iso9660_read_file(c.gone ? c.gone : "NONE", &reader, &size);
            iso9660_close(&reader);
        }
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
    }
}

// A record claiming more than the volume or the disc holds is found but not read: the
// reader neither allocates nor reads what the record claims.
TEST(iso9660, a_file_reaching_past_the_volume_or_the_disc_is_not_read)
{
    REQUIRE_FIXTURE(iso, "disc.iso");
    std::vector<std::uint8_t> img = read_whole(iso);
    set_le32(find_record(img, root_extent(img), "SYSTEM.CNF;1") + 10, 0xFFFFFFFF);
    temp_dir dir;
    write_whole(dir.file("long.iso"), img);
    medium_ptr m = quiet_open(dir.file("long.iso"));
    iso_reader r(m.get());
    ASSERT_TRUE(r.reader.ok);
    EXPECT_NE(iso9660_lookup("SYSTEM.CNF;1", r.reader.root), nullptr);
    std::uint32_t size = 0;
    EXPECT_EQ(iso9660_read_file("SYSTEM.CNF;1", &r.reader, &size), nullptr);
    // Another file still reads, so the refusal concerns the one record and not the whole volume.
    std::uint8_t* movie = iso9660_read_file("DATA\\MOVIE.STR;1", &r.reader, &size);
    EXPECT_NE(movie, nullptr);
    delete[] movie;

    // The descriptor's volume size damaged as well: the file still has to
    // end on the disc.
    set_le32(img.data() + 16 * 2048 + 80, 0x7FFFFFF0);
    // 0x10000000 bytes are 131072 sectors, far fewer than the 0x7FFFFFF0 the descriptor now
    // claims. The volume check therefore lets the file through, and only the real end of the disc
    // can refuse it.
    set_le32(find_record(img, root_extent(img), "SYSTEM.CNF;1") + 10, 0x10000000);
    write_whole(dir.file("huge.iso"), img);
    medium_ptr huge = quiet_open(dir.file("huge.iso"));
    iso_reader h(huge.get());
    ASSERT_TRUE(h.reader.ok);
    EXPECT_EQ(iso9660_read_file("SYSTEM.CNF;1", &h.reader, &size), nullptr);
    movie = iso9660_read_file("DATA\\MOVIE.STR;1", &h.reader, &size);
    EXPECT_NE(movie, nullptr);
    delete[] movie;
}

TEST(iso9660, refuses_other_descriptors_and_unreadable_sectors)
{
    REQUIRE_FIXTURE(iso, "disc.iso");
    std::vector<std::uint8_t> img = read_whole(iso);
    img[16 * 2048] = 2; // a supplementary descriptor
    temp_dir dir;
    write_whole(dir.file("svd.iso"), img);
    medium_ptr m = quiet_open(dir.file("svd.iso"));
    iso_reader r(m.get());
    EXPECT_FALSE(r.reader.ok);
    EXPECT_EQ(r.reader.root, nullptr);
    EXPECT_EQ(r.console, "iso9660: incorrect header\n");

    // Here reading the descriptor fails, instead of its content being wrong, which gives a
    // different message.
    fake_medium failing(2048);
    failing.fail_all = true;
    iso_reader f(&failing);
    EXPECT_FALSE(f.reader.ok);
    EXPECT_EQ(f.console, "iso9660: failed to read volume descriptor\n");
}

} // namespace
