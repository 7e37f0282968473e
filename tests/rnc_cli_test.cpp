// kolbrix-rnc end to end: pack, unpack at offsets, list, every error with
// its message and status, and no output file on a failure.
#include "rnc.h"
#include "test_support.h"

#include <cstring>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs kolbrix-rnc on files written to a work folder, then compares its output text, its status
// and the files it leaves with expected ones. Sizes in the expected texts come from streams packed
// in the test itself or from their header bytes, so they follow the packer. The replace tests and
// the unpack --all test build their containers with make_rom, which also records where each stream
// lies. The last two tests go through a shell, for a memory limit and a terminal, and skip
// themselves when the program can't run alone.
class RncCliTest : public RncProgramTest {};

// Gives the same 30000 bytes on every call. Of each 251 bytes the first 100 repeat a short cycle
// of seven and the rest step by 31, so the packer meets both close and distant repeats: byte 99 is
// 99 % 7 = 1, byte 100 is 3100 % 256 = 28.
bytes sample_plain()
{
    bytes plain;
    for (int i = 0; i < 30000; ++i)
        plain.push_back(static_cast<unsigned char>(i % 251 < 100 ? i % 7 : (i * 31) % 256));
    return plain;
}

// For both methods, one packed stream goes through three paths that must agree: unpacked from its
// own file, listed inside a larger image, and unpacked from that image by offset.
TEST_F(RncCliTest, PackUnpackAndListRoundTrip)
{
    bytes const plain = sample_plain();
    write_file(at("plain.bin"), plain);
    for (const char *method : {"1", "2"}) {
        Outcome const packed = run({"pack", "plain.bin", "packed.rnc", "--method", method});
        EXPECT_EQ(packed.status, 0) << packed.out;
        // rfind with position 0 can match only at the very start, so a result of 0 means the
        // output begins with this text. The other tests use the same check.
        EXPECT_EQ(packed.out.rfind("Packed plain.bin (30000 bytes) to packed.rnc with method " + std::string(method), 0), 0u)
            << packed.out;
        // The stream inside a bigger file, found by list and unpacked at its
        // offset, decimal and hexadecimal.
        bytes file = text_bytes("a cartridge image with a stream at 0x2A: ..");
        // Cuts or pads the text to exactly 42 bytes, which puts the stream at 0x2A whatever the
        // length of the text.
        file.resize(42, '.');
        bytes const stream = read_file(at("packed.rnc"));
        file.insert(file.end(), stream.begin(), stream.end());
        // With the filler that follows, this reads as method 1, unpacked length 0 and packed
        // length 0xA5A5A5A5, far past the end of the file. The list must leave it out and still
        // count one stream.
        file.insert(file.end(), {'R', 'N', 'C', 1, 0, 0, 0, 0});  // a signature that is no stream
        file.resize(file.size() + (std::size_t{1} << 20), 0xA5);  // an image as large as they come (mapped)
        write_file(at("image.bin"), file);
        Outcome const list = run({"list", "image.bin"});
        EXPECT_EQ(list.status, 0);
        // The header takes 18 bytes, so the packed length is the stream's size less 18. Its last
        // two bytes, 16 and 17, are the leeway and the number of chunks.
        std::string const line = "0x0000002a  method " + std::string(method) + "  unpacked 30000  packed " +
                                 std::to_string(stream.size() - 18) + "  leeway " + std::to_string(stream[16]) +
                                 "  chunks " + std::to_string(stream[17]) + "  ok\n1 stream found.\n";
        EXPECT_EQ(list.out, line);
        // The option before, between or after the names.
        for (const auto &args : std::vector<std::vector<std::string>>{{"unpack", "--offset", "42", "image.bin", "out.bin"},
                                                                      {"unpack", "image.bin", "--offset=0x2a", "out.bin"},
                                                                      {"unpack", "image.bin", "out.bin", "--offset", "0X2A"}}) {
            // Without this, the output of the run before would satisfy the comparison even if this
            // run wrote nothing.
            fs::remove(at("out.bin"));
            Outcome const got = run(args);
            const char *offset = args.back().c_str();
            EXPECT_EQ(got.status, 0) << got.out;
            EXPECT_EQ(read_file(at("out.bin")), plain) << offset;
        }
        Outcome const plain_unpack = run({"unpack", "packed.rnc", "again.bin"});
        EXPECT_EQ(plain_unpack.out, "Unpacked packed.rnc (method " + std::string(method) + ", 30000 bytes from " +
                                        std::to_string(stream.size() - 18) + ") to again.bin.\n");
        EXPECT_EQ(read_file(at("again.bin")), plain);
    }
}

// Headers made to cost: each claims 256 MiB of output from packed bytes
// whose CRC matches. list checks them in a window, without the output, and
// reports each one.
TEST_F(RncCliTest, ListChecksHeadersThatClaimMuchWithoutTheOutput)
{
    bytes const packed(40, 0xFF);
    std::uint16_t const crc = rnc_crc(packed.data(), packed.size());
    bytes file;
    for (int i = 0; i < 20; ++i) {
        // The header's fields are big-endian: 0x10000000 (268435456) bytes unpacked, 40 packed,
        // and 0 as the CRC of the unpacked data. The next insert adds the CRC of the packed data,
        // leeway 0 and one chunk.
        file.insert(file.end(), {'R', 'N', 'C', 1, 0x10, 0, 0, 0, 0, 0, 0, 40, 0, 0});
        file.insert(file.end(), {static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc), 0, 1});
        file.insert(file.end(), packed.begin(), packed.end());
    }
    write_file(at("claims.bin"), file);
    Outcome const got = run({"list", "claims.bin"});
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        // Each record is 18 header bytes and 40 packed ones, so record i starts at 58 * i; the
        // third is listed at 116, 0x00000074.
        char line[100];
        // (0xFF sets both flags of the stream: locked, keyed.)
        std::snprintf(line, sizeof line,
                      "0x%08x  method 1  unpacked 268435456  packed 40  leeway 0  chunks 1  locked  keyed  bad data\n",
                      58 * i);
        expected += line;
    }
    EXPECT_EQ(got.out, expected + "20 streams found.\n");
    // Streams with bad data are still listed and counted, and they don't turn the status of list
    // into a failure.
    EXPECT_EQ(got.status, 0);
}

// First come faults in the files, where an output that already exists must survive, then faults in
// the command line, where the usage must follow the error. Help and version requests come last and
// must succeed.
TEST_F(RncCliTest, ErrorsNameTheFaultAndWriteNothing)
{
    bytes const plain = sample_plain();
    write_file(at("plain.bin"), plain);
    ASSERT_EQ(run({"pack", "plain.bin", "good.rnc"}).status, 0);
    bytes const good = read_file(at("good.rnc"));
    bytes bad_crc = good;
    // Byte 40 lies past the 18-byte header, so the packed data changes while its stored CRC does
    // not.
    bad_crc[40] ^= 1;
    write_file(at("bad_crc.rnc"), bad_crc);
    bytes bad_unpacked = good;
    // Byte 12 is in the stored CRC of the unpacked data. The packed data still matches its own
    // CRC, so this fault shows only once the stream has been decoded.
    bad_unpacked[12] ^= 1;
    write_file(at("bad_unpacked.rnc"), bad_unpacked);
    // A hundred bytes keep the whole header, whose packed length now asks for more than the file
    // holds.
    write_file(at("short.rnc"), bytes(good.begin(), good.begin() + 100));
    // This is the output name of every failing case below. If a run emptied or replaced the file
    // before it found the fault, the text would be gone.
    write_file(at("existing.bin"), text_bytes("keep me"));

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    std::vector<Case> const cases = {
        {{"unpack", "plain.bin", "existing.bin"},
         "Error: plain.bin at offset 0: no RNC stream there (no signature).\n"},
        {{"unpack", "bad_crc.rnc", "existing.bin"},
         "Error: bad_crc.rnc at offset 0: the packed data does not match its CRC.\n"},
        {{"unpack", "bad_unpacked.rnc", "existing.bin"},
         "Error: bad_unpacked.rnc at offset 0: the unpacked data does not match its CRC.\n"},
        {{"unpack", "short.rnc", "existing.bin"},
         "Error: short.rnc at offset 0: packed length runs past the end of the file.\n"},
        {{"unpack", "--offset", "99999", "good.rnc", "existing.bin"},
         "Error: good.rnc at offset 99999: no RNC stream there (no signature).\n"},
        {{"unpack", "missing.rnc", "existing.bin"}, "Error: Can't open missing.rnc.\n"},
        {{"pack", "missing.bin", "existing.bin"}, "Error: Can't open missing.bin.\n"},
    };
    for (const auto &c : cases) {
        Outcome const got = run(c.args);
        EXPECT_EQ(got.out, c.out) << c.args[1];
        EXPECT_EQ(got.status, 1) << c.args[1];
        EXPECT_EQ(read_file(at("existing.bin")), text_bytes("keep me")) << "untouched: " << c.args[1];
    }
    std::vector<std::string> entries;
    for (const auto &entry : fs::directory_iterator(work_))
        entries.push_back(entry.path().filename().string());
    // The six are plain.bin, good.rnc, bad_crc.rnc, bad_unpacked.rnc, short.rnc and existing.bin.
    // A new file written to the work folder above has to be counted here too.
    EXPECT_EQ(entries.size(), 6u) << "no temporary file left";

    // The usage for bad command lines, the help, the version.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"squash"}, {"unpack", "one"}, {"unpack", "--offset", "12x", "a", "b"},
          {"pack", "--method", "3", "a", "b"}, {"list"}, {"list", "a", "--bogus"}, {"pack", "a", "b", "--method"}}) {
        Outcome const got = run(args);
        EXPECT_EQ(got.status, 1) << args.size();
        EXPECT_EQ(got.out.rfind("Error: ", 0), 0u) << got.out;
        EXPECT_NE(got.out.find("Usage:\n  kolbrix-rnc unpack"), std::string::npos) << got.out;
    }
    EXPECT_EQ(run({"list", "a", "--bogus"}).out.rfind("Error: unknown option --bogus.\nUsage:", 0), 0u);
    EXPECT_EQ(run({"pack", "a", "b", "--method"}).out.rfind("Error: --method needs an argument.\nUsage:", 0), 0u);
    EXPECT_EQ(run({"--version"}).out, "kolbrix-rnc 1.0.2.1\n");
    // Each command has its own set of options: pack does not know --all, while unpack knows it as
    // a flag and so objects to the value instead.
    EXPECT_EQ(run({"pack", "--all=1", "a", "b"}).out.rfind("Error: unknown option --all.\nUsage:", 0), 0u);
    EXPECT_EQ(run({"unpack", "--all=1", "a", "b"}).out.rfind("Error: --all takes no argument.\nUsage:", 0), 0u);
    // Help and version for a command too, wherever they stand.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"unpack", "--help"},
                                                  {"list", "a", "-h"}, {"replace", "a", "b", "--help"}}) {
        // Help comes before the check of the names: unpack --help succeeds here, though unpack
        // with fewer than two names is an error above.
        Outcome const help = run(args);
        EXPECT_EQ(help.status, 0) << args.back();
        EXPECT_EQ(help.out.rfind("Usage:\n  kolbrix-rnc unpack [--offset N] [--key K] <packed> <unpacked>\n", 0), 0u);
    }
    EXPECT_EQ(run({"list", "--version"}).out, "kolbrix-rnc 1.0.2.1\n");
    EXPECT_EQ(run({"pack", "a", "b", "-V"}).out, "kolbrix-rnc 1.0.2.1\n");
}

// Streams that really unpack to much: list decodes them up to its budget
// (16 MiB and four times the file's size), lists the rest from their
// headers and says so; --check decodes every one.
TEST_F(RncCliTest, ListDecodesWithinABudgetThatGrowsWithTheFile)
{
    // 5 MiB of a single value pack to very little, so the file adds only slightly to the budget
    // and the fixed 16 MiB decide how many streams are decoded.
    bytes const plain(std::size_t{5} << 20, 0x5A);
    bytes const stream = rnc_pack(plain.data(), plain.size(), 2);
    ASSERT_FALSE(stream.empty());
    bytes file;
    for (int i = 0; i < 6; ++i)
        file.insert(file.end(), stream.begin(), stream.end());
    write_file(at("claims.bin"), file);
    auto line = [&stream](int i, const char *verdict) {
        char text[120];
        std::snprintf(text, sizeof text, "0x%08zx  method 2  unpacked %u  packed %zu  leeway %u  chunks %u  %s\n",
                      i * stream.size(), 5u << 20, stream.size() - 18, unsigned{stream[16]}, unsigned{stream[17]},
                      verdict);
        return std::string(text);
    };
    std::uint64_t const budget = (std::uint64_t{16} << 20) + 4 * file.size();
    std::uint64_t const whole = std::uint64_t{5} << 20;
    // 16 MiB hold three streams of 5 MiB with 1 MiB over. The result stays 3 while the file is
    // under 1 MiB, since four times its size then adds less than the 4 MiB a fourth stream lacks.
    int const checked = static_cast<int>(budget / whole);  // three whole streams and a part of the fourth
    std::string expected, all_ok;
    for (int i = 0; i < 6; ++i) {
        expected += line(i, i < checked ? "ok" : "not decoded");
        all_ok += line(i, "ok");
    }
    // The bytes left are a few more than 6 * whole - budget: a match that
    // would pass the budget stops the check before it.
    std::string const note_start = "Not decoded: " + std::to_string(6 - checked) + " streams, with ";
    std::string const note_end = " bytes of output left when list had decoded the " + std::to_string(budget) +
                                 " it decodes for a file of this size; list --check decodes every stream to its end.\n";
    Outcome const got = run({"list", "claims.bin"});
    // The number after this prefix is not known exactly, so the text is compared in pieces. This
    // has to be an ASSERT, because the substr and stoull below depend on the prefix being there.
    ASSERT_EQ(got.out.substr(0, expected.size() + note_start.size()), expected + note_start);
    std::string const rest = got.out.substr(expected.size() + note_start.size());
    // stoull stops at the first character that is no digit, so it takes just the count; the text
    // from the first space on is compared separately below.
    std::uint64_t const left = std::stoull(rest);
    EXPECT_GE(left, 6 * whole - budget);
    EXPECT_LT(left, 6 * whole - budget + 300);
    EXPECT_EQ(rest.substr(rest.find(' ')), note_end + "6 streams found.\n");
    EXPECT_EQ(got.status, 0);
    Outcome const checked_all = run({"list", "--check", "claims.bin"});
    EXPECT_EQ(checked_all.out, all_ok + "6 streams found.\n");
    EXPECT_EQ(checked_all.status, 0);
}

// ---------------------------------------------------------------------------
// replace, on Mega Drive-like ROMs made here.

struct Rom {
    bytes file;
    std::vector<std::pair<std::size_t, std::size_t>> streams;  // offset, bytes
};

// A ROM with SEGA at 0x100, the ROM's end at 0x1A4, and the streams of
// plains at the offsets asked for (each at least past the last).
Rom make_rom(const std::vector<std::pair<std::size_t, bytes>> &plains, int method, std::size_t tail,
             std::int64_t rom_end = -1)
{
    Rom rom;
    // The first 0x200 bytes are the header area. Offsets in plains must be 0x200 or more: padding
    // only ever grows the file, so a stream asked for earlier would be appended later than the
    // offset recorded for it.
    rom.file.resize(0x200);
    for (std::size_t i = 0; i < rom.file.size(); ++i)
        rom.file[i] = static_cast<unsigned char>(i * 7 + 1);
    // The text is exactly 16 characters long, so its terminating zero is not copied.
    std::memcpy(rom.file.data() + 0x100, "SEGA MEGA DRIVE ", 16);
    for (const auto &[offset, plain] : plains) {
        while (rom.file.size() < offset)
            rom.file.push_back(static_cast<unsigned char>(rom.file.size() % 251));
        bytes const stream = rnc_pack(plain.data(), plain.size(), method);
        rom.streams.emplace_back(offset, stream.size());
        rom.file.insert(rom.file.end(), stream.begin(), stream.end());
    }
    // The tail starts 0, 13, 26, so exactly one zero byte follows the last stream. The refusal
    // messages expected further down count it as the 1 free byte; another pattern here would
    // change them.
    for (std::size_t i = 0; i < tail; ++i)
        rom.file.push_back(static_cast<unsigned char>(i * 13));
    // A negative rom_end stands for the address of the file's last byte, known only now that the
    // tail is in place. Other values are taken as they are, even past the end of the file.
    std::uint32_t const end = rom_end < 0 ? static_cast<std::uint32_t>(rom.file.size() - 1) : static_cast<std::uint32_t>(rom_end);
    seal_rom(rom.file, end);
    return rom;
}

// Replaces one stream per case and then accounts for every byte of the ROM: the new stream, the
// rest of the old one's place, the two checksum bytes, and all others, which must not change.
TEST_F(RncCliTest, ReplaceWritesTheStreamInItsPlaceAndSetsTheChecksum)
{
    bytes const first = map_text(400, 3), second = map_text(300, 5);
    struct Case {
        const char *name;
        Rom rom;
        // An index into rom.streams that also picks the text to edit: 0 for first, otherwise
        // second. It must agree with the --offset in options.
        std::size_t which;
        std::vector<std::string> options;
    };
    std::vector<Case> const cases = {
        {"an odd offset, method 1", make_rom({{0x301, first}, {0x2000, second}}, 1, 100), 0, {"--offset", "0x301"}},
        {"an even offset, method 2", make_rom({{0x301, first}, {0x2000, second}}, 2, 100), 1, {"--offset", "0x2000"}},
        {"an odd-length ROM", make_rom({{0x400, first}}, 1, 77), 0, {"--offset", "1024"}},
        {"a ROM end past the file", make_rom({{0x400, first}}, 2, 10, 0x7FFFFFFF), 0, {"--offset", "0x400"}},
    };
    for (const auto &c : cases) {
        write_file(at("rom.bin"), c.rom.file);
        bytes edited = c.which == 0 ? first : second;
        edited[10] = 'X';  // a small edit: packs to about the same size
        // Dropping 40 bytes makes room for the edit, so that the packed result still fits the old
        // stream's place without further options.
        edited.resize(edited.size() - 40);
        write_file(at("plain.bin"), edited);
        std::vector<std::string> args = {"replace", "rom.bin", "plain.bin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome const got = run(args);
        ASSERT_EQ(got.status, 0) << c.name << ": " << got.out;
        bytes const after = read_file(at("rom.bin"));
        ASSERT_EQ(after.size(), c.rom.file.size()) << c.name;
        // The streams were recorded when the ROM was made, so place is the size of the old stream,
        // not of the one just written.
        auto const [offset, place] = c.rom.streams[c.which];
        // The new stream decodes to the plain, with the old method.
        RNCHEADER header;
        bytes out;
        EXPECT_EQ(rnc_unpack(after.data(), after.size(), offset, header, out), rnc_ok) << c.name;
        EXPECT_EQ(out, edited) << c.name;
        EXPECT_EQ(header.method, c.rom.file[offset + 3]) << c.name;
        std::size_t const stream_end = offset + rnc_header_size + header.packed_length;
        // The new stream is skipped because decoding it has checked it already, and the checksum
        // bytes because they are compared below. If a stream of 300 bytes gives way to one of 280,
        // the 20 bytes after the new one must be zero.
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i >= offset && i < stream_end)
                continue;
            if (i == 0x18E || i == 0x18F)
                continue;
            if (i >= stream_end && i < offset + place)
                ASSERT_EQ(after[i], 0) << c.name << ": byte " << i << " of the old stream";
            else
                ASSERT_EQ(after[i], c.rom.file[i]) << c.name << ": byte " << i;
        }
        std::uint16_t const sum = independent_checksum(after);
        // The checksum is stored high byte first: 0x12 then 0x34 is 0x12 * 256 + 0x34 = 0x1234.
        EXPECT_EQ(after[0x18E] * 256 + after[0x18F], sum) << c.name;
        char line[80];
        std::snprintf(line, sizeof line, "Mega Drive checksum at 0x18E: 0x%02x%02x, now 0x%04x.\n", c.rom.file[0x18E],
                      c.rom.file[0x18F], sum);
        EXPECT_NE(got.out.find(line), std::string::npos) << c.name << ": " << got.out;
    }

    // --no-checksum leaves those two bytes as they were.
    Rom const rom = make_rom({{0x301, first}}, 1, 0);
    write_file(at("rom.bin"), rom.file);
    bytes edited = first;
    edited[3] = '!';
    edited.resize(edited.size() - 40);
    write_file(at("plain.bin"), edited);
    // 769 is 0x301 in decimal. The ROM was made without a tail, so here the stream's place ends at
    // the end of the file.
    ASSERT_EQ(run({"replace", "--no-checksum", "rom.bin", "plain.bin", "--offset", "769"}).status, 0);
    bytes const after = read_file(at("rom.bin"));
    EXPECT_EQ(after[0x18E], rom.file[0x18E]);
    EXPECT_EQ(after[0x18F], rom.file[0x18F]);
}

TEST_F(RncCliTest, ReplaceThatCannotBeDoneLeavesTheContainerAsItWas)
{
    bytes const text = map_text(400, 3);
    Rom const rom = make_rom({{0x301, text}}, 1, 100);
    bytes noise(5000);
    std::mt19937 random(17);
    // Output of a generator with a fixed seed hardly packs at all, so 5000 bytes of it can't fit
    // the place of the packed text, and every run gets the same bytes.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<unsigned char>(random());
    write_file(at("noise.bin"), noise);
    write_file(at("text.bin"), text);
    bytes damaged = rom.file;
    // Thirty bytes in is past the 18-byte header: the stream is still recognised, but its packed
    // data fails its CRC.
    damaged[0x301 + 30] ^= 0x10;
    write_file(at("damaged.bin"), damaged);
    std::size_t const place = rom.streams[0].second;
    std::size_t const method2 = rnc_pack(text.data(), text.size(), 2).size();
    std::size_t const noise1 = rnc_pack(noise.data(), noise.size(), 1).size();
    // Neither fits at the hardest level either: the refusal gives both sizes.
    std::size_t const method2_best = rnc_pack_best(text.data(), text.size(), 2).size();
    std::size_t const noise1_best = rnc_pack_best(noise.data(), noise.size(), 1).size();
    // The 1 is the free zero byte after the stream. Even the smallest method 2 result must be
    // larger than the place and that byte together, or the expected message would be wrong to say
    // that free space can't help.
    ASSERT_GT(method2_best, place + 1) << "the case needs method 2 to be larger than method 1's stream";
    ASSERT_GT(method2, place) << "the case needs method 2 to be larger than method 1's stream";

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
    };
    // The ROM holds this same text packed with method 1, so the size named in the hint to try
    // method 1 is exactly place. An offset equal to the file's size is the first one past the end.
    std::vector<Case> const cases = {
        {"too large with either method", {"replace", "--offset", "0x301", "rom.bin", "noise.bin"},
         "Error: noise.bin packed with method 1 needs " + std::to_string(noise1) + " bytes (" +
             std::to_string(noise1_best) + " with --best); the stream at 0x00000301 of rom.bin holds " + std::to_string(place) +
             ". 1 free byte (0x00) follows it, too few for it even with --use-free-space. The container is "
             "unchanged.\n"},
        {"too large with method 2, fits with 1", {"replace", "--offset", "0x301", "--method", "2", "rom.bin", "text.bin"},
         "Error: text.bin packed with method 2 needs " + std::to_string(method2) + " bytes (" +
             std::to_string(method2_best) + " with --best); the stream at 0x00000301 of rom.bin holds " + std::to_string(place) +
             ". 1 free byte (0x00) follows it, too few for it even with --use-free-space. Method 1 fits (" +
             std::to_string(place) + " bytes): try --method 1. The container is unchanged.\n"},
        {"no stream there", {"replace", "--offset", "0x300", "rom.bin", "text.bin"},
         "Error: rom.bin at offset 0x00000300: no RNC stream there (no signature); the container is unchanged.\n"},
        {"past the end", {"replace", "--offset", std::to_string(rom.file.size()), "rom.bin", "text.bin"},
         "Error: rom.bin: offset " + hex8(rom.file.size()) + " is past its end (" +
             std::to_string(rom.file.size()) + " bytes); the container is unchanged.\n"},
        {"a damaged stream", {"replace", "--offset", "0x301", "damaged.bin", "text.bin"},
         "Error: damaged.bin at offset 0x00000301: the packed data does not match its CRC; the container is unchanged.\n"},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh ROM, so one that changes it fails alone and does not upset
        // those after it.
        write_file(at("rom.bin"), rom.file);
        Outcome const got = run(c.args);
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.status, 1) << c.name;
        EXPECT_EQ(read_file(at("rom.bin")), rom.file) << c.name;
        EXPECT_EQ(read_file(at("damaged.bin")), damaged) << c.name;
    }
}

TEST_F(RncCliTest, UnpackAllWritesEveryGoodStreamByItsOffset)
{
    bytes const a = map_text(100, 2), b = map_text(50, 9);
    Rom rom = make_rom({{0x301, a}, {0x1000, b}}, 1, 20);
    // This is a complete header, method 2 with 9 bytes unpacked and 1 packed, followed by its one
    // byte. Its lengths fit the file, so they alone don't rule it out.
    rom.file.insert(rom.file.end(), {'R', 'N', 'C', 2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 7});  // no stream
    write_file(at("rom.bin"), rom.file);
    Outcome const got = run({"unpack", "--all", "rom.bin", "streams"});
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(read_file(at("streams/0x00000301.bin")), a);
    EXPECT_EQ(read_file(at("streams/0x00001000.bin")), b);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(at("streams")))
        ++files;
    // Two files for three signatures: the false stream must leave nothing behind, not even an
    // empty file.
    EXPECT_EQ(files, 2u);
    // Joining an empty path adds the platform's own separator, so the expected lines hold on
    // Windows too.
    std::string const folder = (fs::path("streams") / "").string();
    EXPECT_EQ(got.out, "0x00000301  method 1  " + std::to_string(a.size()) + " bytes  " + folder + "0x00000301.bin\n" +
                           "0x00001000  method 1  " + std::to_string(b.size()) + " bytes  " + folder +
                           "0x00001000.bin\n2 streams unpacked into streams.\n");
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The packers parse pieces of the input side by side. Under a tight limit
// on address space, threads may start and then run out of memory, or not
// start at all; either way the stream must come out byte for byte the same.
TEST_F(RncCliTest, PackedStreamDoesNotDependOnThreadsStarting)
{
    if (std::getenv("KOLBRIX_TEST_WRAPPER") != nullptr || !std::string(KOLBRIX_CHILD_RUNNER).empty())
        GTEST_SKIP() << "the address-space limit is for the program alone";
    bytes plain;
    std::mt19937 random(11);
    while (plain.size() < 300000) {  // 19 chunks of method 1, 5 of method 2
        bytes const piece = sample_plain();
        // Each piece starts 0 to 999 bytes in and ends at byte 10000, so it is 9001 to 10000 bytes
        // long. The shifting start and the random byte after it keep the repeats from falling at
        // regular distances.
        plain.insert(plain.end(), piece.begin() + static_cast<long>(random() % 1000), piece.end() - 20000);
        plain.push_back(static_cast<unsigned char>(random()));
    }
    write_file(at("plain.bin"), plain);
    for (const char *method : {"1", "2"}) {
        // Packed without a limit, this is the stream that the limited runs below must reproduce.
        ASSERT_EQ(run({"pack", "--method", method, "plain.bin", "threads.rnc"}).status, 0);
        for (const char *limit : {"12000", "14000", "20000"}) {
            // ulimit -v counts in KiB, so the limits run from about 12 to 20 MiB. It binds only
            // the shell started here and its children, and the && keeps the program from running
            // without a limit if setting it fails.
            Outcome const tight =
                run_shell(work_, std::string("ulimit -v ") + limit + " && " + wrapped_command(KOLBRIX_RNC_EXE) +
                                     " pack --method " + method + " plain.bin tight.rnc",
                          dir_ / "tight.txt");
            ASSERT_EQ(tight.status, 0) << "method " << method << ", limit " << limit << ": " << tight.out;
            EXPECT_EQ(read_file(at("tight.rnc")), read_file(at("threads.rnc"))) << "method " << method << ", limit " << limit;
        }
    }
}
#endif

#if !defined(_WIN32)
// Long work shows one progress line on standard error when that is a
// terminal (here the pseudo-terminal of script(1)), cleared at the end;
// redirected, nothing.
TEST_F(RncCliTest, ProgressLineOnATerminalOnly)
{
    if (std::system("command -v script > /dev/null 2>&1") != 0 || std::getenv("KOLBRIX_TEST_WRAPPER") != nullptr ||
        !std::string(KOLBRIX_CHILD_RUNNER).empty())
        GTEST_SKIP() << "needs script(1), and the program run alone";
    bytes big;
    std::mt19937 random(5);
    while (big.size() < (std::size_t{12} << 20)) {  // many progress calls, whatever the machine's speed
        bytes const line = map_text(1, static_cast<int>(random() % 1000));
        big.insert(big.end(), line.begin(), line.end());
        big.push_back(static_cast<unsigned char>(random()));
    }
    write_file(at("big.bin"), big);
    std::string const pack = wrapped_command(KOLBRIX_RNC_EXE) + " pack big.bin big.rnc";
    // The line shows after 10 ms here rather than a second: a fast machine
    // packs this in less.
    Outcome const terminal = run_shell(work_, "script -qec " + shell_quote("KOLBRIX_PROGRESS_AFTER_MS=10 " + pack) +
                                                  " /dev/null", dir_ / "tty.txt");
    // With -e, script returns the status of the command it ran; otherwise a failed pack would go
    // unnoticed here.
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    EXPECT_NE(terminal.out.find("\rpacking: "), std::string::npos) << "no progress line: " << terminal.out;
    EXPECT_NE(terminal.out.find(" of " + std::to_string(big.size()) + " bytes, "), std::string::npos);
    // The line is cleared by 78 spaces between two carriage returns, which overwrite it and put
    // the cursor back at the start.
    EXPECT_NE(terminal.out.find(std::string("\r") + std::string(78, ' ') + "\r"), std::string::npos) << "not cleared";
    // Both outputs go to files of their own, so the test can tell that the result line is still
    // printed while standard error stays empty.
    Outcome const redirected = run_shell(work_, pack + " 2> " + shell_quote(dir_ / "stderr.txt"), dir_ / "out.txt");
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.out.rfind("Packed big.bin (", 0), 0u) << redirected.out;
    EXPECT_TRUE(read_file(dir_ / "stderr.txt").empty());
}
#endif

}  // namespace
