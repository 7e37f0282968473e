// kolbrix-rnc end to end: pack, unpack at offsets, list, every error with
// its message and status, and no output file on a failure.
#include "rnc.h"
#include "test_support.h"

#include <string>

namespace {

namespace fs = std::filesystem;

class RncCliTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string work_ = dir_ / "work";
    void SetUp() override { fs::create_directory(work_); }
    std::string at(const std::string &name) const { return (fs::path(work_) / name).string(); }
    Outcome run(const std::vector<std::string> &args) const
    {
        return run_program(work_, KOLBRIX_RNC_EXE, args, dir_ / "stdout.txt");
    }
};

bytes sample_plain()
{
    bytes plain;
    for (int i = 0; i < 30000; ++i)
        plain.push_back(static_cast<unsigned char>(i % 251 < 100 ? i % 7 : (i * 31) % 256));
    return plain;
}

TEST_F(RncCliTest, PackUnpackAndListRoundTrip)
{
    bytes const plain = sample_plain();
    write_file(at("plain.bin"), plain);
    for (const char *method : {"1", "2"}) {
        Outcome const packed = run({"pack", "plain.bin", "packed.rnc", "--method", method});
        EXPECT_EQ(packed.status, 0) << packed.out;
        EXPECT_EQ(packed.out.rfind("Packed plain.bin (30000 bytes) to packed.rnc with method " + std::string(method), 0), 0u)
            << packed.out;
        // The stream inside a bigger file, found by list and unpacked at its
        // offset, decimal and hexadecimal.
        bytes file = text_bytes("a cartridge image with a stream at 0x2A: ..");
        file.resize(42, '.');
        bytes const stream = read_file(at("packed.rnc"));
        file.insert(file.end(), stream.begin(), stream.end());
        file.insert(file.end(), {'R', 'N', 'C', 1, 0, 0, 0, 0});  // a signature that is no stream
        write_file(at("image.bin"), file);
        Outcome const list = run({"list", "image.bin"});
        EXPECT_EQ(list.status, 0);
        std::string const line = "0x0000002a  method " + std::string(method) + "  unpacked 30000  packed " +
                                 std::to_string(stream.size() - 18) + "  leeway " + std::to_string(stream[16]) +
                                 "  chunks " + std::to_string(stream[17]) + "  ok\n1 stream found.\n";
        EXPECT_EQ(list.out, line);
        // The option before, between or after the names.
        for (const auto &args : std::vector<std::vector<std::string>>{{"unpack", "--offset", "42", "image.bin", "out.bin"},
                                                                      {"unpack", "image.bin", "--offset=0x2a", "out.bin"},
                                                                      {"unpack", "image.bin", "out.bin", "--offset", "0X2A"}}) {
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
        file.insert(file.end(), {'R', 'N', 'C', 1, 0x10, 0, 0, 0, 0, 0, 0, 40, 0, 0});
        file.insert(file.end(), {static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc), 0, 1});
        file.insert(file.end(), packed.begin(), packed.end());
    }
    write_file(at("claims.bin"), file);
    Outcome const got = run({"list", "claims.bin"});
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        char line[100];
        std::snprintf(line, sizeof line, "0x%08x  method 1  unpacked 268435456  packed 40  leeway 0  chunks 1  bad crc\n",
                      58 * i);
        expected += line;
    }
    EXPECT_EQ(got.out, expected + "20 streams found.\n");
    EXPECT_EQ(got.status, 0);
}

TEST_F(RncCliTest, ErrorsNameTheFaultAndWriteNothing)
{
    bytes const plain = sample_plain();
    write_file(at("plain.bin"), plain);
    ASSERT_EQ(run({"pack", "plain.bin", "good.rnc"}).status, 0);
    bytes const good = read_file(at("good.rnc"));
    bytes bad_crc = good;
    bad_crc[40] ^= 1;
    write_file(at("bad_crc.rnc"), bad_crc);
    bytes bad_unpacked = good;
    bad_unpacked[12] ^= 1;
    write_file(at("bad_unpacked.rnc"), bad_unpacked);
    write_file(at("short.rnc"), bytes(good.begin(), good.begin() + 100));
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
    Outcome const help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage:\n  kolbrix-rnc unpack [--offset N] <packed> <unpacked>\n", 0), 0u);
}

}  // namespace
