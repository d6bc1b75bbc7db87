/*
 * Packs a disc image with its cue sheet, control file and subchannel data into one file of
 * compressed chunks, and unpacks it again. cdz_compress finds the companions of its input and
 * writes the text chunks before the image chunk. cdz_extract walks the chunks in file order and
 * needs that order: a control file changes the image's extension, and the cue sheet gives the
 * track layout by which sectors and subchannel data are separated. Both write through staged_file,
 * so final names appear only at commit, and both report through converter.
 */
#include "cd/cdz.h"

#include "cd/cue_sheet.h"
#include "cd/disc_files.h"
#include "win/filesystem.h"
#include "win/path.h"
#include "win/stream.h"
#include "win/zblock.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Sector data moves in pieces of at most this many bytes.
constexpr std::uint64_t piece_bytes = 10485760;
// Cue sheets and control files are a few lines; a chunk claiming more is
// damaged.
constexpr std::uint64_t max_text_chunk = 1u << 20;
// Stored per sector; in a cdz_tag_bin_sub chunk these bytes directly follow the data of their
// sector.
constexpr std::uint64_t subchannel_bytes = 96;

// create and abandon both test the answer for null before they use it.
filesystem* fs()
{
    return shared_filesystem ? shared_filesystem : create_filesystem();
}

// The caller's callbacks, each of which may be null, and the user pointer that is handed back to
// them.
struct converter {
    cdz_error_callback error;
    cdz_progress_callback progress;
    cdz_finish_callback finish;
    void* user;

    // Answers false in every case, so a caller can report and leave in one statement. Format and
    // argument go to the callback unmerged, and an empty argument arrives as null.
    bool fail(const char* format, const std::string& argument = {}) const
    {
        if (error)
            error(user, format, argument.empty() ? nullptr : argument.c_str());
        return false;
    }
    void report(std::uint64_t done, std::uint64_t total) const
    {
        if (progress)
            progress(user, done, total);
    }
    void finished(const std::string& path, std::uint64_t in, std::uint64_t out) const
    {
        if (finish)
            finish(user, path.c_str(), in, out);
    }
};

// Compares device and inode, so two spellings, symbolic links or hard links of one file match. A
// path that is empty or cannot be examined matches nothing, which lets an output that does not
// exist yet pass.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A file written under a temporary name beside its final one, renamed only
// when everything it should hold was written.
class staged_file {
public:
    explicit staged_file(std::string final_name) : final_name(std::move(final_name)) {}
    // After a successful commit there is no temporary name left and nothing is deleted; on an
    // early return this removes the partial file.
    ~staged_file() { abandon(); }
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // Tries the final name plus .part, then .part1 up to .part99, until one opens. When none does,
    // the name is cleared so that abandon cannot delete a file this object never opened.
    bool create()
    {
        filesystem* f = fs();
        for (int i = 0; f && i < 100 && !out; ++i) {
            temp_name = final_name + ".part" + (i ? std::to_string(i) : std::string());
            out = f->open_write(temp_name, false, 0);
        }
        if (!out)
            temp_name.clear();
        return out != nullptr;
    }
    void close()
    {
        delete out;
        out = nullptr;
    }
    // The stream is closed before the rename so that nothing is written afterwards. When the
    // rename fails, temp_name stays set and abandon still removes the temporary file.
    bool commit()
    {
        close();
        if (temp_name.empty() || std::rename(temp_name.c_str(), final_name.c_str()) != 0)
            return false;
        temp_name.clear();
        return true;
    }
    // May be called repeatedly, and leaves the object ready for another create, which
    // extraction::create uses when a name comes up twice.
    void abandon()
    {
        close();
        if (!temp_name.empty() && fs())
            fs()->delete_file(temp_name);
        temp_name.clear();
    }

    std::string final_name;
    std::string temp_name;
    outfile* out = nullptr;
};

// Writes 4 bytes of tag and 8 bytes of length, lowest byte first whatever the host's byte order: a
// length of 0x1234 is stored as 34 12 and six zero bytes.
void put_chunk_header(std::uint8_t* header, std::uint32_t tag, std::uint64_t length)
{
    for (int i = 0; i < 4; ++i)
        header[i] = std::uint8_t(tag >> (8 * i));
    for (int i = 0; i < 8; ++i)
        header[4 + i] = std::uint8_t(length >> (8 * i));
}

// False at the end of the file as well as for a header that is cut short; the loops over the
// chunks take both as the end.
bool read_chunk_header(infile* file, std::uint32_t* tag, std::uint64_t* length)
{
    std::uint8_t h[cdz_chunk_header];
    if (!file->read(h, sizeof h))
        return false;
    *tag = std::uint32_t(h[0]) | std::uint32_t(h[1]) << 8 | std::uint32_t(h[2]) << 16 | std::uint32_t(h[3]) << 24;
    *length = 0;
    // Goes from the highest byte down, each shift making room for the next lower one.
    for (int i = 7; i >= 0; --i)
        *length = *length << 8 | h[4 + i];
    return true;
}

// Moves the file to the chunk after the one whose payload began at `payload`;
// false when there is none (a length that runs off the file).
bool seek_next_chunk(infile* file, std::uint64_t payload, std::uint64_t length)
{
    // The room left is found by subtraction first, because payload + length would wrap around for
    // a length near the 64-bit maximum and lead back into the file.
    return length <= ~std::uint64_t(0) - payload && file->seek_begin(payload + length);
}

// Keeps a failed read apart from a failed write, so that chunk_failed can name the file concerned.
enum class write_result { ok, source_unreadable, output_failed };

// Sectors of each track: the next track's start minus the track's own (the
// first track's data begins at byte 0 of the image), the last track taking
// the rest of the image, which must be whole sectors. extra is the bytes
// stored after each sector.
bool track_sectors(const cue_track* tracks, std::int32_t count, std::uint64_t image_bytes, std::uint64_t extra,
                   std::vector<std::uint64_t>* sectors, std::vector<std::uint64_t>* sizes)
{
    sectors->clear();
    sizes->clear();
    if (count <= 0)
        return false;
    // Bytes taken by the tracks so far. With 2448-byte records, a second track at sector 1000 and
    // an image of 3672000 bytes, the first track takes 1000 sectors (2448000 bytes) and the
    // remaining 1224000 bytes give the last one 500.
    std::uint64_t before = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint64_t size = std::uint64_t(cue_sector_size(tracks[i].type)) + extra;
        std::uint64_t n;
        if (i + 1 < count) {
            std::int64_t start = i == 0 ? 0 : cue_file_lba(tracks[i]);
            std::int64_t next = cue_file_lba(tracks[i + 1]);
            if (start < 0 || next < start)
                return false;
            n = std::uint64_t(next - start);
            // Dividing the room left avoids an overflow in n * size. As this check keeps before at
            // or below image_bytes, the subtraction cannot wrap either.
            if (n > (image_bytes - before) / size)
                return false;
        } else {
            std::uint64_t rest = image_bytes - before;
            if (rest % size != 0)
                return false;
            n = rest / size;
        }
        before += n * size;
        sectors->push_back(n);
        sizes->push_back(size);
    }
    return true;
}

// Writes the chunk header with the length of a chunk in writing, runs
// `payload` with a block-compressed writer over the output, then writes
// the real length.
template <typename payload_fn>
write_result write_chunk(outfile* out, std::uint32_t tag, bool index, payload_fn payload)
{
    std::uint8_t header[cdz_chunk_header];
    put_chunk_header(header, tag, cdz_open_length);
    if (!out->write(header, sizeof header))
        return write_result::output_failed;
    // Start of the payload, from which both the length and the header's position are worked out
    // later.
    std::uint64_t p = out->tell();
    write_result result;
    {
        zblock_outfile writer(out, cdz_block_size, index);
        result = payload(&writer);
        // finish runs even after a failed payload, but the payload's own error is the one that is
        // kept.
        if (!writer.finish() && result == write_result::ok)
            result = write_result::output_failed;
    }
    // On this path the header keeps cdz_open_length, as the real length is never filled in.
    if (result != write_result::ok)
        return result;
    std::uint64_t e = out->tell();
    put_chunk_header(header, tag, e - p);
    // Goes back to fill in the length, then returns to the end so that the next chunk follows this
    // one instead of overwriting its payload. A payload from byte 16 to byte 1016 gets the length
    // 1000.
    if (!out->seek_begin(p - cdz_chunk_header) || !out->write(header, sizeof header) || !out->seek_begin(e))
        return write_result::output_failed;
    return write_result::ok;
}

// Copies a whole stream through the writer, in pieces, reporting progress
// when asked.
write_result copy_stream(infile* source, outfile* writer, const converter* c)
{
    std::uint64_t size = source->size();
    // Sized by the smaller of the two, so a short cue sheet does not cost a full piece. A source
    // of 25000000 bytes moves as two pieces of 10485760 and one of 4028480; an empty one skips the
    // loop and succeeds.
    std::vector<std::uint8_t> piece(std::size_t(std::min(size, piece_bytes)));
    for (std::uint64_t done = 0; done < size;) {
        // Reported before each piece, so the callback never sees done equal to size here; the end
        // is told by finished.
        if (c)
            c->report(done, size);
        std::uint64_t n = std::min(size - done, piece_bytes);
        if (!source->read(piece.data(), n))
            return write_result::source_unreadable;
        if (!writer->write(piece.data(), n))
            return write_result::output_failed;
        done += n;
    }
    return write_result::ok;
}

// Only for a result other than ok: whatever is not source_unreadable is put down to the output.
bool chunk_failed(const converter& c, write_result r, const std::string& source, const std::string& output)
{
    if (r == write_result::source_unreadable)
        return c.fail("Couldn't read %s", source);
    return c.fail("Couldn't create %s", output);
}

} // namespace

// Looks at the magic number alone, so true does not promise that the chunks can be unpacked.
bool is_cdz_file(const char* path)
{
    std::unique_ptr<infile> file(cd_open_file(path, 0));
    std::uint32_t magic;
    return file && file->read32(&magic) && (magic == cdz_magic_v0 || magic == cdz_magic_v1);
}

// Works from the chunk headers and skips the payloads without decompressing them. The first
// control file or subchannel chunk decides the extension; a version 0 file, one that cannot be
// opened and one with neither chunk give bin.
std::string cdz_unpacked_name(const char* path)
{
    std::string extension = "bin";
    std::unique_ptr<infile> file(cd_open_file(path, 0));
    std::uint32_t magic;
    if (file && file->read32(&magic) && magic == cdz_magic_v1) {
        std::uint32_t tag;
        std::uint64_t length;
        while (read_chunk_header(file.get(), &tag, &length)) {
            if (tag == cdz_tag_ccd) {
                extension = "ccd";
                break;
            }
            if (tag == cdz_tag_bin_sub) {
                extension = "img";
                break;
            }
            if (!seek_next_chunk(file.get(), file->tell(), length))
                break;
        }
    }
    return replace_extension(path, extension);
}

// Appends at the output's current position, without block index or progress. The output belongs to
// the caller and is not staged, so after a failure it may hold part of a chunk.
bool cdz_write_chunk(outfile* out, std::uint32_t tag, const char* source)
{
    std::unique_ptr<infile> in(cd_open_file(source, 0));
    if (!in)
        return false;
    return write_chunk(out, tag, false, [&](outfile* w) { return copy_stream(in.get(), w, nullptr); }) ==
           write_result::ok;
}

// Settles all input names and compares them with the output before creating anything. From then on
// each early return leaves it to the staged file's destructor to remove the partial output.
bool cdz_compress(const char* input, const char* output, cdz_error_callback error, cdz_progress_callback progress,
                  cdz_finish_callback finish, void* user)
{
    const converter c{error, progress, finish, user};
    const std::string in = input;
    const std::string ext = cd_extension(in);
    const std::string prefix = path_directory(in) + base_name(in);
    // An empty answer stands for a companion that is not there, and the steps below test for it.
    auto companion = [&](const char* e) { return cd_find_file(prefix + "." + e); };

    std::string cue, ccd, image, sub;
    if (ext == "cue") {
        cue = in;
        // A .bin is preferred; the control file and subchannel file are looked for only when the
        // image turns out to be an .img.
        image = companion("bin");
        if (image.empty()) {
            image = companion("img");
            if (image.empty())
                return c.fail("Couldn't find .bin or .img file");
            ccd = companion("ccd");
            sub = companion("sub");
        }
    } else if (ext == "bin" || ext == "iso") {
        cue = companion("cue");
        image = in;
    } else if (ext == "ccd" || ext == "img" || ext == "sub") {
        cue = companion("cue");
        ccd = ext == "ccd" ? in : companion("ccd");
        image = ext == "img" ? in : companion("img");
        sub = ext == "sub" ? in : companion("sub");
        if (image.empty())
            return c.fail("Couldn't find .img file");
    } else {
        return c.fail("Unrecognised input format");
    }
    // The rename at the end would replace a source that is also the output. Companions that were
    // not found are empty and match nothing.
    for (const std::string& source : {in, cue, ccd, image, sub})
        if (same_file(output, source))
            return c.fail("Couldn't create %s", output);

    staged_file target(output);
    if (!target.create())
        return c.fail("Couldn't create %s", output);
    outfile* out = target.out;
    if (!out->write32(cdz_magic_v1))
        return c.fail("Couldn't create %s", output);

    // Both texts must precede the image, since extraction needs them by the time it reaches the
    // image chunk.
    for (auto [tag, source] : {std::pair{cdz_tag_cue, cue}, std::pair{cdz_tag_ccd, ccd}}) {
        if (source.empty())
            continue;
        std::unique_ptr<infile> file(cd_open_file(source, 0));
        if (!file)
            return c.fail("Couldn't open %s", source);
        write_result r = write_chunk(out, tag, false, [&](outfile* w) { return copy_stream(file.get(), w, nullptr); });
        if (r != write_result::ok)
            return chunk_failed(c, r, source, output);
    }

    std::unique_ptr<infile> image_file(cd_open_file(image, 0));
    if (!image_file)
        return c.fail("Couldn't open %s", image);
    const std::uint64_t image_size = image_file->size();
    write_result r;
    // The subchannel branch reads two files and changes this to the second when that is the one
    // that cannot be read.
    std::string failed_source = image;
    if (sub.empty()) {
        // Image chunks are written with the block index and text chunks without; the unpacking
        // side passes the same flag for each kind.
        r = write_chunk(out, cdz_tag_bin, true, [&](outfile* w) { return copy_stream(image_file.get(), w, &c); });
    } else {
        std::unique_ptr<infile> sub_file(cd_open_file(sub, 0));
        if (!sub_file)
            return c.fail("Couldn't open %s", sub);
        const std::uint64_t sub_size = sub_file->size();
        if (sub_size % subchannel_bytes != 0)
            return c.fail(".sub file is not a multiple of 96 bytes");
        cue_track tracks[cue_max_tracks];
        std::int32_t count;
        cue_reset(tracks, &count);
        // Interleaving needs each track's sector size. The cue sheet supplies it, and only when
        // there is none is the layout guessed from the image.
        if (!cue.empty()) {
            if (!cue_parse_file(cue.c_str(), tracks, &count) || count == 0)
                return c.fail("failed to parse cue file");
        } else if (!guess_bin_format(image_file.get(), tracks, &count)) {
            return c.fail("unable to guess bin format");
        }
        std::vector<std::uint64_t> sectors, sizes;
        // No extra bytes here, because the image holds bare sectors; split_image passes 96 for the
        // interleaved form.
        if (!track_sectors(tracks, count, image_size, 0, &sectors, &sizes))
            return c.fail("size of img does not match toc");
        std::uint64_t total = 0;
        for (std::uint64_t n : sectors)
            total += n;
        // One 96-byte entry is required for each sector: 1500 sectors need a subchannel file of
        // exactly 144000 bytes.
        if (sub_size != total * subchannel_bytes)
            return c.fail("size of sub file does not match toc");

        r = write_chunk(out, cdz_tag_bin_sub, true, [&](outfile* w) {
            std::vector<std::uint8_t> data, subs, records;
            std::uint64_t done = 0;
            for (std::size_t t = 0; t < sectors.size(); ++t) {
                const std::uint64_t size = sizes[t];
                // Whole sectors of data per piece, so that no sector is split between two reads:
                // at 2352 bytes each, 10485760 / 2352 gives 4458.
                const std::uint64_t step = piece_bytes / size;
                for (std::uint64_t left = sectors[t]; left > 0;) {
                    c.report(done, image_size);
                    std::uint64_t n = std::min(left, step);
                    data.resize(std::size_t(n * size));
                    subs.resize(std::size_t(n * subchannel_bytes));
                    records.resize(std::size_t(n * (size + subchannel_bytes)));
                    if (!image_file->read(data.data(), data.size()))
                        return write_result::source_unreadable;
                    if (!sub_file->read(subs.data(), subs.size())) {
                        failed_source = sub;
                        return write_result::source_unreadable;
                    }
                    // Builds records of sector data followed by subchannel bytes, the layout that
                    // split_image takes apart.
                    for (std::uint64_t k = 0; k < n; ++k) {
                        std::uint8_t* rec = records.data() + k * (size + subchannel_bytes);
                        std::copy_n(data.data() + k * size, size, rec);
                        std::copy_n(subs.data() + k * subchannel_bytes, subchannel_bytes, rec + size);
                    }
                    if (!w->write(records.data(), records.size()))
                        return write_result::output_failed;
                    // Counts image bytes only, to match the image_size that is reported as the
                    // total.
                    done += n * size;
                    left -= n;
                }
            }
            return write_result::ok;
        });
    }
    if (r != write_result::ok)
        return chunk_failed(c, r, failed_source, output);
    // Must be read before commit, which deletes the stream that out points to.
    std::uint64_t written = out->tell();
    if (!target.commit())
        return c.fail("Couldn't create %s", output);
    c.finished(output, image_size, written);
    return true;
}

namespace {

// Extraction into staged files, all renamed at the end.
struct extraction {
    // Held by reference, so the converter has to outlive the extraction.
    const converter& c;
    std::string cdz_path;
    // Held through pointers so that what create returned stays valid when the vector grows:
    // split_image still uses the image's file after creating the one for the subchannel data.
    std::vector<std::unique_ptr<staged_file>> files;

    // Answers null when the name is the CDZ file itself or no temporary file can be opened. A name
    // that was used before is begun anew in its old entry, so the later chunk wins and each final
    // name is renamed only once.
    staged_file* create(const std::string& name)
    {
        if (same_file(name, cdz_path))
            return nullptr;
        for (auto& f : files) {
            if (f->final_name == name) {
                f->abandon();
                if (!f->create())
                    return nullptr;
                return f.get();
            }
        }
        auto f = std::make_unique<staged_file>(name);
        if (!f->create())
            return nullptr;
        files.push_back(std::move(f));
        return files.back().get();
    }

    bool not_valid() const { return c.fail("%s is not a valid CDZ file", cdz_path); }

    // A whole text chunk (cue sheet, control file).
    bool unpack_text(const std::string& name, infile* cdz, std::string* written)
    {
        std::vector<std::uint8_t> bytes;
        {
            zblock_infile stream(cdz, cdz_block_size, false);
            // The claimed size is checked before it is used for the buffer, so a damaged chunk
            // cannot ask for a huge allocation.
            if (!stream.is_open() || stream.size() > max_text_chunk)
                return not_valid();
            bytes.resize(std::size_t(stream.size()));
            if (!bytes.empty() && !stream.read(bytes.data(), bytes.size()))
                return not_valid();
        }
        // Created only after the whole text was read, so a damaged chunk leaves no temporary file.
        staged_file* f = create(name);
        if (!f)
            return c.fail("Couldn't create %s", name);
        if (!f->out->write(bytes.data(), bytes.size()))
            return c.fail("Couldn't create %s", name);
        f->close();
        // Hands out the temporary name, because the final one appears only at commit and
        // split_image must parse the cue sheet before that. The close above has ended the writing
        // by then.
        if (written)
            *written = f->temp_name;
        return true;
    }

    // Decompresses piece by piece, as an image may be far larger than memory should hold. On
    // failure the staged file stays in the list and is removed with the extraction.
    bool unpack_image(const std::string& name, infile* cdz)
    {
        zblock_infile stream(cdz, cdz_block_size, true);
        if (!stream.is_open())
            return not_valid();
        staged_file* f = create(name);
        if (!f)
            return c.fail("Couldn't create %s", name);
        std::uint64_t total = stream.size();
        std::vector<std::uint8_t> piece(std::size_t(std::min(total, piece_bytes)));
        for (std::uint64_t done = 0; done < total;) {
            c.report(done, total);
            std::uint64_t n = std::min(total - done, piece_bytes);
            if (!stream.read(piece.data(), n))
                return not_valid();
            if (!f->out->write(piece.data(), n))
                return c.fail("Couldn't create %s", name);
            done += n;
        }
        // Read before close, which deletes the stream.
        std::uint64_t out_position = f->out->tell();
        f->close();
        c.finished(name, total, out_position);
        return true;
    }

    // Separates the interleaved records of a subchannel chunk into an image file and a .sub file.
    // cue is the path of a cue sheet that can be read now, or empty.
    bool split_image(const std::string& prefix, const std::string& extension, const std::string& cue, infile* cdz)
    {
        zblock_infile stream(cdz, cdz_block_size, true);
        if (!stream.is_open())
            return not_valid();
        const std::uint64_t total = stream.size();
        cue_track tracks[cue_max_tracks];
        std::int32_t count;
        cue_reset(tracks, &count);
        if (cue.empty() || !cue_parse_file(cue.c_str(), tracks, &count) || count == 0) {
            // Starts over, since a parse that failed may have left entries behind. The whole image
            // then counts as one track, and its type follows from the record size that divides the
            // total: 2352, 2336 or 2048 bytes plus 96. A total of 2432000 is no multiple of 2448
            // but is 1000 records of 2432, so type 2 is chosen. When several sizes fit, the first
            // one tested wins.
            cue_reset(tracks, &count);
            tracks[0].start = msf{0, 0, 0};
            if (total % 2448 == 0)
                tracks[0].type = 1;
            else if (total % 2432 == 0)
                tracks[0].type = 2;
            else if (total % 2144 == 0)
                tracks[0].type = 0;
            else
                return c.fail("Couldn't determine format of track");
            count = 1;
        }
        std::vector<std::uint64_t> sectors, sizes;
        // With the 96 extra bytes passed in, each entry of sizes is the length of a whole record,
        // not of the sector alone.
        if (!track_sectors(tracks, count, total, subchannel_bytes, &sectors, &sizes))
            return c.fail("size of img does not match toc");
        const std::string image_name = prefix + "." + extension;
        const std::string sub_name = prefix + ".sub";
        staged_file* image = create(image_name);
        if (!image)
            return c.fail("Couldn't create %s", image_name);
        staged_file* sub = create(sub_name);
        if (!sub)
            return c.fail("Couldn't create %s", sub_name);
        std::vector<std::uint8_t> records, data, subs;
        std::uint64_t done = 0;
        for (std::size_t t = 0; t < sectors.size(); ++t) {
            // The stored record, and below it the sector data inside: 2448 and 2352, for instance,
            // which makes 4283 records a piece.
            const std::uint64_t w = sizes[t];
            const std::uint64_t size = w - subchannel_bytes;
            const std::uint64_t step = piece_bytes / w;
            for (std::uint64_t left = sectors[t]; left > 0;) {
                c.report(done, total);
                std::uint64_t n = std::min(left, step);
                records.resize(std::size_t(n * w));
                data.resize(std::size_t(n * size));
                subs.resize(std::size_t(n * subchannel_bytes));
                if (!stream.read(records.data(), records.size()))
                    return not_valid();
                for (std::uint64_t k = 0; k < n; ++k) {
                    std::copy_n(records.data() + k * w, size, data.data() + k * size);
                    std::copy_n(records.data() + k * w + size, subchannel_bytes, subs.data() + k * subchannel_bytes);
                }
                if (!image->out->write(data.data(), data.size()))
                    return c.fail("Couldn't create %s", image_name);
                if (!sub->out->write(subs.data(), subs.size()))
                    return c.fail("Couldn't create %s", sub_name);
                // Counts whole records, subchannel bytes included, because total measures the
                // decompressed chunk in the same way.
                done += n * w;
                left -= n;
            }
        }
        image->close();
        sub->close();
        c.finished(image_name, total, done);
        return true;
    }

    // Renames in order of creation and stops at the first failure. Files already renamed stay,
    // while the others are deleted when the extraction is destroyed.
    bool commit()
    {
        for (auto& f : files)
            if (!f->commit())
                return c.fail("Couldn't create %s", f->final_name);
        return true;
    }
};

} // namespace

// Only the directory and base name of output are used; the extensions follow from the chunks
// found.
bool cdz_extract(const char* output, const char* cdz_path, cdz_error_callback error, cdz_progress_callback progress,
                 cdz_finish_callback finish, void* user)
{
    const converter c{error, progress, finish, user};
    const std::string prefix = path_directory(output) + base_name(output);
    std::unique_ptr<infile> file(cd_open_file(cdz_path, 0));
    if (!file)
        return c.fail("Couldn't open %s", cdz_path);
    extraction x{c, cdz_path, {}};
    std::uint32_t magic = 0;
    file->read32(&magic);
    if (magic == cdz_magic_v0) {
        // Version 0 has no chunk headers: the cue sheet's stream follows the magic number and the
        // image's stream comes next, so the two calls must keep this order.
        if (!x.unpack_text(prefix + ".cue", file.get(), nullptr) || !x.unpack_image(prefix + ".bin", file.get()))
            return false;
        return x.commit();
    }
    if (magic != cdz_magic_v1)
        return c.fail("%s is not a valid CDZ file", cdz_path);

    std::string extension = "bin";
    // Temporary path of the unpacked cue sheet, empty until its chunk has been met.
    std::string cue;
    std::uint32_t tag;
    std::uint64_t length;
    while (read_chunk_header(file.get(), &tag, &length)) {
        // Kept because unpacking moves the file position; the next chunk is found from the
        // payload's start and length, not from where the reader stopped.
        std::uint64_t payload = file->tell();
        bool ok;
        if (tag == cdz_tag_cue) {
            ok = x.unpack_text(prefix + ".cue", file.get(), &cue);
        } else if (tag == cdz_tag_ccd) {
            ok = x.unpack_text(prefix + ".ccd", file.get(), nullptr);
            // An image that comes with a control file is named .img, which works only because this
            // chunk precedes the image.
            extension = "img";
        } else if (tag == cdz_tag_bin) {
            ok = x.unpack_image(prefix + "." + extension, file.get());
        } else if (tag == cdz_tag_bin_sub) {
            ok = x.split_image(prefix, extension, cue, file.get());
        } else {
            // Leaving without commit drops everything unpacked so far, as the staged files delete
            // themselves.
            return c.fail("Found unknown cdz chunk");
        }
        if (!ok)
            return false;
        if (!seek_next_chunk(file.get(), payload, length))
            break;
    }
    return x.commit();
}

// Takes a text stream at the file's current position, with the size limit of unpack_text. There
// are no callbacks, so a failure shows only in the answer, and with no CDZ path set the comparison
// in create matches nothing.
bool cdz_unpack_chunk(const char* path, infile* cdz)
{
    const converter c{nullptr, nullptr, nullptr, nullptr};
    extraction x{c, {}, {}};
    return x.unpack_text(path, cdz, nullptr) && x.commit();
}

// Takes an indexed image stream at the file's current position; the caller must have read past any
// chunk header.
bool cdz_unpack_image(const char* path, infile* cdz, cdz_error_callback error, cdz_progress_callback progress,
                      cdz_finish_callback finish, void* user)
{
    const converter c{error, progress, finish, user};
    extraction x{c, {}, {}};
    return x.unpack_image(path, cdz) && x.commit();
}
