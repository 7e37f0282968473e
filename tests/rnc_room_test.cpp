// kolbrix-rnc replace and the room a stream has: the free space after it
// (--use-free-space), a stream that needs more leeway than its header holds
// (--allow-leeway), and a stream shrunk and grown back. Each case checks the
// exit status, the whole output, and the container byte for byte.
#include "rnc.h"
#include "test_support.h"

#include <cstring>
#include <random>
#include <string>

namespace {

class RncRoomTest : public RncProgramTest {};

// Filler that is no fill byte (never 0x00 or 0xFF) and holds no stream.
void filler(bytes &file, std::size_t up_to)
{
    while (file.size() < up_to)
        file.push_back(static_cast<unsigned char>(1 + (file.size() * 7) % 253));
}

// A Mega Drive ROM (SEGA at 0x100, its end at 0x1A4 and its checksum set)
// or a plain image of pieces laid one after the other.
bytes finish(bytes file, bool rom)
{
    if (rom) {
        std::memcpy(file.data() + 0x100, "SEGA MEGA DRIVE ", 16);
        auto const end = static_cast<std::uint32_t>(file.size() - 1);
        seal_rom(file, end);
    }
    return file;
}

// plain with some noise put in: packs to more bytes, by a few per byte.
bytes grown(bytes plain, std::size_t noisy, unsigned seed)
{
    bytes const extra = noise(noisy, seed);
    plain.insert(plain.begin() + 100, extra.begin(), extra.end());
    return plain;
}

bytes packed(const bytes &plain, int method)
{
    bytes stream = rnc_pack(plain.data(), plain.size(), method);
    EXPECT_FALSE(stream.empty());
    return stream;
}

bytes packed_best(const bytes &plain, int method)
{
    bytes stream = rnc_pack_best(plain.data(), plain.size(), method);
    EXPECT_FALSE(stream.empty());
    return stream;
}

// "needs N bytes (M with --best)": what a refusal says of the two levels.
std::string needs(std::size_t default_size, std::size_t best_size)
{
    return "needs " + std::to_string(default_size) + " bytes (" + std::to_string(best_size) + " with --best)";
}

void put(bytes &file, std::size_t offset, const bytes &piece)
{
    filler(file, offset);
    file.resize(std::max(file.size(), offset + piece.size()));
    std::copy(piece.begin(), piece.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The line of a replacement; default_size, when not 0, what the default
// level made where the hardest was needed.
std::string replaced_line(std::size_t offset, const std::string &container, int old_method, std::size_t place,
                          int method, std::size_t size, std::size_t default_size = 0)
{
    return "Replaced the stream at " + hex8(offset) + " of " + container + " (method " + std::to_string(old_method) +
           ", " + std::to_string(place) + " bytes) with plain.bin packed by method " + std::to_string(method) +
           (default_size != 0 ? " with --best (the default level made " + std::to_string(default_size) + " bytes)"
                              : std::string()) +
           ": " + std::to_string(size) + " bytes, ";
}

std::string checksum_line(const bytes &before, const bytes &after)
{
    char line[80];
    std::snprintf(line, sizeof line, "Mega Drive checksum at 0x18E: 0x%02x%02x, now 0x%02x%02x.\n", before[0x18E],
                  before[0x18F], after[0x18E], after[0x18F]);
    return line;
}

// The free space after a stream: used where it is a run of one fill byte
// (0x00 or 0xFF) right behind the stream, as far as the run goes and never
// past the next stream, the file's end or a Mega Drive header; refused
// without the option, with the count of free bytes and the option named.
TEST_F(RncRoomTest, FreeSpaceAfterAStreamIsUsedOnlyWithinItsLimits)
{
    bytes const plain = map_text(300, 4);
    bytes const stream = packed(plain, 1);
    bytes const bigger = grown(plain, 40, 9);
    // Packed at the default level first, at the hardest when that does not
    // fit: the limits are the hardest level's, and where the default fits
    // it is the one written.
    bytes const fresh_default = packed(bigger, 1), fresh_best = packed_best(bigger, 1);
    std::size_t const need_default = fresh_default.size(), need = fresh_best.size();
    std::size_t const place = stream.size();
    ASSERT_GT(need, place + 20) << "the case needs a plain that packs to more";
    ASSERT_LT(need, need_default) << "the case needs a plain that the hardest level packs smaller";
    std::size_t const extra_best = need - place;
    std::size_t const offset = 0x401;
    std::size_t const run_from = offset + place;
    bytes const other = packed(map_text(40, 8), 2);

    struct Case {
        const char *name;
        bytes file;
        bool rom;
        std::size_t free_bytes;  // what replace counts
        unsigned char fill;
    };
    auto layout = [&](unsigned char fill, std::size_t run, bool stream_after, std::size_t tail, bool rom) {
        bytes file;
        put(file, offset, stream);
        file.insert(file.end(), run, fill);
        if (stream_after)
            file.insert(file.end(), other.begin(), other.end());
        std::size_t const end = file.size() + tail;
        filler(file, end);
        return finish(file, rom);
    };
    std::vector<Case> cases = {
        {"zeros, plenty", layout(0x00, 30000, false, 100, true), true, 30000, 0x00},
        {"0xFF, plenty", layout(0xFF, 5000, false, 100, true), true, 5000, 0xFF},
        {"zeros up to the next stream", layout(0x00, extra_best - 3, true, 100, true), true, extra_best - 3, 0x00},
        {"zeros up to the next stream, just enough", layout(0x00, extra_best, true, 100, true), true, extra_best, 0x00},
        {"zeros up to the file's end", layout(0x00, need_default - place, false, 0, false), false,
         need_default - place, 0x00},
        {"zeros up to the file's end, too few", layout(0x00, extra_best - 1, false, 0, false), false, extra_best - 1,
         0x00},
        {"no fill byte behind", layout(0x00, 0, false, 100, true), true, 0, 0x00},
    };
    {
        // A run of zeros and then 0xFF: one fill byte only.
        bytes file;
        put(file, offset, stream);
        file.insert(file.end(), extra_best / 2, 0x00);
        file.insert(file.end(), 4000, 0xFF);
        filler(file, file.size() + 50);
        cases.push_back({"zeros, then 0xFF", finish(file, true), true, extra_best / 2, 0x00});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(at("plain.bin"), bigger);
        write_file(at("rom.bin"), c.file);
        bool const fits = need <= place + c.free_bytes;
        // Without the option: refused, with the free bytes counted.
        Outcome const refused = run({"replace", "--offset", hex8(offset), "rom.bin", "plain.bin"});
        std::string expected = "Error: plain.bin packed with method 1 " + needs(need_default, need) +
                               "; the stream at " + hex8(offset) + " of rom.bin holds " + std::to_string(place) + ".";
        char fill[8];
        std::snprintf(fill, sizeof fill, "0x%02x", c.fill);
        if (c.free_bytes == 0)
            expected += " No free bytes follow it (a run of 0x00 or 0xFF that --use-free-space could use).";
        else
            expected += " " + std::to_string(c.free_bytes) + " free byte" + (c.free_bytes == 1 ? "" : "s") + " (" + fill +
                        ") follow" + (c.free_bytes == 1 ? "s" : "") + " it" +
                        (fits ? ": --use-free-space lets the stream grow into them."
                              : ", too few for it even with --use-free-space.");
        EXPECT_EQ(refused.out, expected + " The container is unchanged.\n");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(read_file(at("rom.bin")), c.file);

        Outcome const got = run({"replace", "--use-free-space", "--offset", hex8(offset), "rom.bin", "plain.bin"});
        bytes const after = read_file(at("rom.bin"));
        if (!fits) {
            EXPECT_EQ(got.out, "Error: plain.bin packed with method 1 " + needs(need_default, need) +
                                   "; the stream at " + hex8(offset) + " of rom.bin holds " +
                                   std::to_string(place) + ". With the " + std::to_string(c.free_bytes) +
                                   " free bytes behind it there is room for " + std::to_string(place + c.free_bytes) +
                                   ". The container is unchanged.\n");
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(after, c.file);
            continue;
        }
        // The new stream over the old one and the first free bytes; every
        // other byte as it was, but the checksum.
        bool const best = need_default > place + c.free_bytes;
        const bytes &fresh = best ? fresh_best : fresh_default;
        std::size_t const extra = fresh.size() - place;
        bytes expected_file = c.file;
        std::copy(fresh.begin(), fresh.end(), expected_file.begin() + static_cast<std::ptrdiff_t>(offset));
        if (c.rom) {
            std::uint16_t const sum = independent_checksum(expected_file);
            expected_file[0x18E] = static_cast<unsigned char>(sum >> 8);
            expected_file[0x18F] = static_cast<unsigned char>(sum);
        }
        EXPECT_EQ(after, expected_file);
        RNCHEADER header;
        bytes out;
        EXPECT_EQ(rnc_unpack(after.data(), after.size(), offset, header, out), rnc_ok);
        EXPECT_EQ(out, bigger);
        std::string line = replaced_line(offset, "rom.bin", 1, place, 1, fresh.size(), best ? need_default : 0) +
                           std::to_string(extra) + " of the " +
                           std::to_string(c.free_bytes) + " free bytes behind it used, " +
                           std::to_string(c.free_bytes - extra) + " left.\n";
        if (c.rom)
            line += checksum_line(c.file, after);
        EXPECT_EQ(got.out, line);
        EXPECT_EQ(got.status, 0);
        for (std::size_t i = run_from + extra; i < run_from + c.free_bytes; ++i)
            ASSERT_EQ(after[i], c.fill) << "the free bytes left, at " << i;
    }
}

// In a Mega Drive ROM's header (0x100 to 0x1FF) nothing counts as free
// space, however many zeros follow; a stream that fits needs no free
// space, and the option changes nothing then.
TEST_F(RncRoomTest, NoFreeSpaceInAMegaDriveHeaderAndNoneTakenWhenItFits)
{
    bytes const small = map_text(6, 2);
    bytes const stream = packed(small, 2);
    std::size_t const offset = 0x1A9;
    ASSERT_LT(offset + stream.size(), std::size_t{0x200}) << "the stream must end inside the header";
    bytes file;
    put(file, offset, stream);
    file.resize(0x2000, 0x00);
    file = finish(file, true);
    bytes bigger = small;
    bigger.insert(bigger.end(), {'q', 'x', 'z', 'j', 'k', 'v', 'w'});
    std::size_t const need = packed(bigger, 2).size();
    ASSERT_GT(need, stream.size());
    write_file(at("rom.bin"), file);
    write_file(at("plain.bin"), bigger);
    Outcome const got = run({"replace", "--use-free-space", "--offset", hex8(offset), "rom.bin", "plain.bin"});
    EXPECT_EQ(got.out, "Error: plain.bin packed with method 2 " + needs(need, packed_best(bigger, 2).size()) + "; the stream at " +
                           hex8(offset) + " of rom.bin holds " + std::to_string(stream.size()) +
                           ". With the 0 free bytes behind it there is room for " + std::to_string(stream.size()) +
                           ". The container is unchanged.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(read_file(at("rom.bin")), file);

    // A stream that fits in its own bytes: the same with and without the
    // option, zeros behind it.
    bytes rom;
    bytes const text = map_text(300, 4);
    put(rom, 0x401, packed(text, 1));
    rom.insert(rom.end(), 3000, 0x00);
    filler(rom, rom.size() + 10);
    rom = finish(rom, true);
    bytes less = text;
    less.resize(text.size() - 500);
    write_file(at("plain.bin"), less);
    std::vector<bytes> results;
    for (bool option : {false, true}) {
        write_file(at("rom.bin"), rom);
        std::vector<std::string> args = {"replace", "--offset", "0x401", "rom.bin", "plain.bin"};
        if (option)
            args.push_back("--use-free-space");
        Outcome const fitted = run(args);
        EXPECT_EQ(fitted.status, 0) << fitted.out;
        std::size_t const place = packed(text, 1).size(), size = packed(less, 1).size();
        results.push_back(read_file(at("rom.bin")));
        EXPECT_EQ(fitted.out, replaced_line(0x401, "rom.bin", 1, place, 1, size) + std::to_string(place - size) +
                                  " zero bytes behind it.\n" + checksum_line(rom, results.back()));
    }
    EXPECT_EQ(results[0], results[1]);
}

// A method 2 stream of literal runs only, as a weaker packer might make
// one, written from the format's description: its packed bytes hold the
// input's bytes as they are, 72 at a time (so a stream inside the input is
// one inside the packed bytes, which list shows).
bytes literal_stream(const bytes &data)
{
    bytes out;
    std::size_t bit_at = 0;
    int bits_used = 8;
    auto bit = [&](int b) {
        if (bits_used == 8) {
            bit_at = out.size();
            out.push_back(0);
            bits_used = 0;
        }
        if (b != 0)
            out[bit_at] = static_cast<unsigned char>(out[bit_at] | 0x80 >> bits_used);
        ++bits_used;
    };
    auto bits = [&](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bit(static_cast<int>(value >> i & 1));
    };
    bits(0, 2);
    for (std::size_t i = 0; i < data.size();) {
        std::size_t const left = data.size() - i;
        if (left >= 12) {
            std::size_t const n = std::min<std::size_t>(72, 12 + 4 * ((left - 12) / 4));
            bits(0b10111, 5);  // a run of 12 + 4k literals
            bits(static_cast<unsigned>((n - 12) / 4), 4);
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                       data.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
        } else {
            bit(0);
            out.push_back(data[i++]);
        }
    }
    bits(0b1111, 4);
    out.push_back(0);  // the chunk's end
    bit(0);            // and the stream's
    bytes stream = {'R', 'N', 'C', 2};
    for (std::uint32_t v : {static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(out.size())})
        for (int k = 3; k >= 0; --k)
            stream.push_back(static_cast<unsigned char>(v >> (8 * k)));
    for (std::uint16_t v : {rnc_crc(data.data(), data.size()), rnc_crc(out.data(), out.size())}) {
        stream.push_back(static_cast<unsigned char>(v >> 8));
        stream.push_back(static_cast<unsigned char>(v));
    }
    stream.push_back(0);
    stream.push_back(1);
    stream.insert(stream.end(), out.begin(), out.end());
    return stream;
}

// A stream that list finds inside another's bytes comes before the free
// space behind that one: none is used, however many zeros follow.
TEST_F(RncRoomTest, NoFreeSpacePastAStreamListedInsideTheOldOne)
{
    bytes const inner = packed(text_bytes("a small one, a small one"), 2);
    ASSERT_LE(20 + inner.size(), 72u) << "the inner stream must lie in the first literal run";
    bytes plain = noise(20, 4);
    plain.insert(plain.end(), inner.begin(), inner.end());
    bytes const tail = noise(100, 5);
    plain.insert(plain.end(), tail.begin(), tail.end());
    bytes const outer = literal_stream(plain);
    bytes file;
    put(file, 0x401, outer);
    file.insert(file.end(), 2000, 0x00);
    filler(file, file.size() + 20);
    file = finish(file, true);
    write_file(at("rom.bin"), file);
    Outcome const list = run({"list", "rom.bin"});
    ASSERT_NE(list.out.find("0x00000401  method 2"), std::string::npos) << list.out;
    ASSERT_NE(list.out.find("2 streams found."), std::string::npos) << list.out;
    bytes const bigger = noise(400, 6);
    std::size_t const need = packed(bigger, 2).size(), need_best = packed_best(bigger, 2).size();
    ASSERT_GT(need_best, outer.size());
    ASSERT_LT(need, outer.size() + 2000);
    write_file(at("plain.bin"), bigger);
    Outcome const refused = run({"replace", "--offset", "0x401", "rom.bin", "plain.bin"});
    EXPECT_EQ(refused.out, "Error: plain.bin packed with method 2 " + needs(need, need_best) +
                               "; the stream at 0x00000401 of rom.bin holds " + std::to_string(outer.size()) +
                               ". No free bytes follow it (a run of 0x00 or 0xFF that --use-free-space could use). "
                               "The container is unchanged.\n");
    Outcome const got = run({"replace", "--use-free-space", "--offset", "0x401", "rom.bin", "plain.bin"});
    EXPECT_EQ(got.out, "Error: plain.bin packed with method 2 " + needs(need, need_best) +
                           "; the stream at 0x00000401 of rom.bin holds " + std::to_string(outer.size()) +
                           ". With the 0 free bytes behind it there is room for " + std::to_string(outer.size()) +
                           ". The container is unchanged.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(read_file(at("rom.bin")), file);
}

// A stream shrunk and grown back: the bytes it gave up are zeros, which
// replace counts as free space and names the option for; with it, the
// original goes back and the ROM is what it was, byte for byte.
TEST_F(RncRoomTest, ShrunkStreamGrowsBackIntoTheBytesItGaveUp)
{
    bytes const original = noise(5000, 3);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        bytes file;
        put(file, 0x2001, packed(original, method));
        std::size_t const place = packed(original, method).size();
        filler(file, file.size() + 300);
        bytes const rom = finish(file, true);
        write_file(at("rom.bin"), rom);
        bytes const less(original.begin(), original.begin() + 1000);
        std::size_t const small = packed(less, method).size();
        write_file(at("plain.bin"), less);
        ASSERT_EQ(run({"replace", "--offset", "0x2001", "rom.bin", "plain.bin"}).status, 0);
        write_file(at("plain.bin"), original);
        Outcome const refused = run({"replace", "--offset", "0x2001", "rom.bin", "plain.bin"});
        std::string const m = std::to_string(method);
        EXPECT_EQ(refused.out, "Error: plain.bin packed with method " + m + " " +
                                   needs(place, packed_best(original, method).size()) +
                                   "; the stream at 0x00002001 of rom.bin holds " + std::to_string(small) + ". " +
                                   std::to_string(place - small) +
                                   " free bytes (0x00) follow it: --use-free-space lets the stream grow into them. "
                                   "The container is unchanged.\n");
        EXPECT_EQ(refused.status, 1);
        bytes const shrunk = read_file(at("rom.bin"));
        Outcome const back = run({"replace", "--offset", "0x2001", "--use-free-space", "rom.bin", "plain.bin"});
        EXPECT_EQ(back.status, 0) << back.out;
        EXPECT_EQ(read_file(at("rom.bin")), rom) << "the ROM as it was";
        EXPECT_EQ(back.out, replaced_line(0x2001, "rom.bin", method, small, method, place) +
                                std::to_string(place - small) + " of the " + std::to_string(place - small) +
                                " free bytes behind it used, 0 left.\n" + checksum_line(shrunk, rom));
    }
}

// A stream that needs more leeway than a header holds (255): refused
// unless --allow-leeway, and then written with pack's own warning, the
// figure the one pack gives.
TEST_F(RncRoomTest, LeewayBeyondTheHeaderIsRefusedUnlessAllowed)
{
    bytes const plain = noise(60000, 21);
    bytes const stream = packed(plain, 2);
    ASSERT_EQ(stream[16], 255) << "the header shows its most";
    long const leeway = rnc_measure_leeway(stream.data() + rnc_header_size, stream.size() - rnc_header_size, 2,
                                           static_cast<std::uint32_t>(plain.size()));
    ASSERT_GT(leeway, 255) << "the case needs a stream that needs more leeway than the header holds";
    std::string const warning = "Warning: unpacking it in place needs a leeway of " + std::to_string(leeway) +
                                " bytes; the header holds at most 255.\n";
    write_file(at("plain.bin"), plain);
    Outcome const pack = run({"pack", "--method", "2", "plain.bin", "alone.rnc"});
    EXPECT_EQ(pack.out.substr(pack.out.find('\n') + 1), warning);

    bytes file;
    put(file, 0x801, packed(noise(70000, 5), 2));
    std::size_t const place = file.size() - 0x801;
    filler(file, file.size() + 64);
    bytes const rom = finish(file, true);
    write_file(at("rom.bin"), rom);
    Outcome const refused = run({"replace", "--offset", "0x801", "rom.bin", "plain.bin"});
    EXPECT_EQ(refused.out, "Error: plain.bin packed with method 2 needs a leeway of " + std::to_string(leeway) +
                               " bytes to be unpacked in place; the header holds at most 255, and a game that "
                               "unpacks it in place could overwrite its own data. Give --allow-leeway to write it "
                               "all the same. The container is unchanged.\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(read_file(at("rom.bin")), rom);

    Outcome const allowed = run({"replace", "--allow-leeway", "--offset", "0x801", "rom.bin", "plain.bin"});
    bytes const after = read_file(at("rom.bin"));
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_EQ(allowed.out, replaced_line(0x801, "rom.bin", 2, place, 2, stream.size()) +
                               std::to_string(place - stream.size()) + " zero bytes behind it.\n" + warning +
                               checksum_line(rom, after));
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), after.begin() + 0x801));
    EXPECT_EQ(read_file(at("alone.rnc")), stream);
}

}  // namespace

// A stream that the default level packs larger than its place is packed at
// the hardest level, and the message says so: a stream made by --best,
// replaced by its own plain data, leaves the ROM byte for byte as it was.
TEST_F(RncRoomTest, AStreamTheDefaultCannotFitIsPackedAtTheHardestLevel)
{
    bytes const plain = grown(map_text(300, 4), 40, 9);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        bytes const best = packed_best(plain, method), fresh = packed(plain, method);
        ASSERT_LT(best.size(), fresh.size()) << "the case needs a plain that the hardest level packs smaller";
        bytes file;
        put(file, 0x401, best);
        filler(file, file.size() + 300);
        bytes const rom = finish(file, true);
        write_file(at("rom.bin"), rom);
        write_file(at("plain.bin"), plain);
        Outcome const got = run({"replace", "--offset", "0x401", "rom.bin", "plain.bin"});
        EXPECT_EQ(got.out, replaced_line(0x401, "rom.bin", method, best.size(), method, best.size(), fresh.size()) +
                               "0 zero bytes behind it.\n" + checksum_line(rom, rom));
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(read_file(at("rom.bin")), rom);
    }
}
