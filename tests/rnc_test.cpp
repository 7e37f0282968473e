// RNC streams: the CRC, both decoders on streams built by hand here (from
// the format's description, with writers of their own) for every code,
// every fault once, damaged streams without a crash, and the packers' round
// trip with the leeway that an in-place unpack needs.
#include "rnc.h"
#include "test_support.h"

#include <functional>
#include <string>

namespace {

bytes header_for(int method, const bytes &plain, const bytes &packed, unsigned leeway = 0, unsigned chunks = 1)
{
    bytes out = {'R', 'N', 'C', static_cast<unsigned char>(method)};
    for (std::uint32_t v : {static_cast<std::uint32_t>(plain.size()), static_cast<std::uint32_t>(packed.size())})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(v >> shift));
    for (std::uint16_t crc : {rnc_crc(plain.data(), plain.size()), rnc_crc(packed.data(), packed.size())}) {
        out.push_back(static_cast<unsigned char>(crc >> 8));
        out.push_back(static_cast<unsigned char>(crc));
    }
    out.push_back(static_cast<unsigned char>(leeway));
    out.push_back(static_cast<unsigned char>(chunks));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

struct Unpacked {
    int result;
    bytes out;
};

// Unpacks the stream at offset; where the search of a whole file finds a
// stream there, its check without the output must give the same result.
Unpacked unpack(const bytes &stream, std::size_t offset = 0)
{
    RNCHEADER header;
    Unpacked got{0, {}};
    got.result = rnc_unpack(stream.data(), stream.size(), offset, header, got.out);
    RNCSEARCH const search(stream.data(), stream.size());
    RNCHEADER found;
    bool const at = search.stream_at(offset, found);
    EXPECT_EQ(at, rnc_stream_at(stream.data(), stream.size(), offset, found)) << "offset " << offset;
    if (at) {
        EXPECT_EQ(rnc_check_stream(stream.data(), stream.size(), offset, found), got.result) << "offset " << offset;
    }
    return got;
}

TEST(RncCrc, IsCrc16Arc)
{
    std::string const check = "123456789";
    EXPECT_EQ(rnc_crc(reinterpret_cast<const unsigned char *>(check.data()), check.size()), 0xBB3D);
    EXPECT_EQ(rnc_crc(nullptr, 0), 0);
}

TEST(RncCrc, AnyStretchOfAFileFromItsBeginnings)
{
    std::mt19937 random(11);
    bytes file(5000);
    for (auto &b : file)
        b = static_cast<unsigned char>(random());
    RNCSEARCH const search(file.data(), file.size());
    std::vector<std::pair<std::size_t, std::size_t>> stretches = {{0, 0}, {0, 1}, {0, 16}, {15, 17}, {16, 32},
                                                                  {1, 4999}, {0, 5000}, {4990, 5000}, {5000, 5000}};
    for (int i = 0; i < 300; ++i) {
        std::size_t const a = random() % 5001, b = random() % 5001;
        stretches.emplace_back(std::min(a, b), std::max(a, b));
    }
    for (const auto &[begin, end] : stretches)
        ASSERT_EQ(search.crc_of(begin, end), rnc_crc(file.data() + begin, end - begin)) << begin << " " << end;
}

// Sizes around the tables' 16 bytes a step and the folding's 64, and
// starts that are not aligned.
TEST(RncCrc, EveryWayIsTheBytewiseCrc)
{
    std::mt19937 random(23);
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u,
                             192u, 255u, 256u, 257u, 1000u, 65537u}) {
        bytes data(size);
        for (auto &b : data)
            b = static_cast<unsigned char>(random());
        for (std::size_t from = 0; from < std::min<std::size_t>(size, 17); ++from)
            ASSERT_EQ(rnc_crc(data.data() + from, size - from), rnc_crc_bytewise(data.data() + from, size - from))
                << size << " from " << from;
    }
}

// ---------------------------------------------------------------------------
// Method 1 by hand: bits low first into 16-bit little-endian words, a
// word's place taken at its first bit, literals after it.

class Method1Writer {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used_ == 16) {
                place_ = out.size();
                out.insert(out.end(), {0, 0});
                used_ = 0;
            }
            if ((value >> i) & 1u)
                out[place_ + static_cast<std::size_t>(used_ / 8)] |= static_cast<unsigned char>(1u << (used_ % 8));
            ++used_;
        }
    }
    // A canonical code table: symbol lengths, then each symbol's code
    // written reversed.
    struct Table {
        std::vector<int> lengths;
        std::vector<std::uint32_t> codes;  // not reversed
    };
    Table table(std::vector<int> lengths)
    {
        Table t{lengths, std::vector<std::uint32_t>(lengths.size(), 0)};
        std::uint32_t code = 0;
        for (int length = 1; length <= 16; ++length, code <<= 1)
            for (std::size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == length)
                    t.codes[s] = code++;
        bits(static_cast<std::uint32_t>(lengths.size()), 5);
        for (int l : lengths)
            bits(static_cast<std::uint32_t>(l), 4);
        return t;
    }
    void symbol(const Table &t, int s)
    {
        int const length = t.lengths[static_cast<std::size_t>(s)];
        for (int b = length - 1; b >= 0; --b)  // most significant code bit first: reversed in the word
            bits((t.codes[static_cast<std::size_t>(s)] >> b) & 1u, 1);
    }
    void value(const Table &t, std::uint32_t v)
    {
        int s = 0;
        while ((v >> s) > 1)
            ++s;
        s = v < 2 ? static_cast<int>(v) : s + 1;
        symbol(t, s);
        if (s >= 2)
            bits(v - (1u << (s - 1)), s - 1);
    }
    void literals(const bytes &b) { out.insert(out.end(), b.begin(), b.end()); }
    bytes finish()
    {
        out.insert(out.end(), {0, 0});
        return out;
    }
    bytes out;

private:
    std::size_t place_ = 0;
    int used_ = 16;
};

TEST(RncMethod1, EveryCodeOfAHandMadeStream)
{
    // First a stream whose second chunk has a match from before the start
    // (16385 back, after 313 bytes of output).
    Method1Writer w;
    bytes plain;
    w.bits(0, 2);
    auto runs = w.table({2, 2, 3, 3, 3, 0, 3});
    auto distances = w.table({1, 3, 3, 3, 4, 0, 0, 0, 0, 4});
    auto lengths = w.table({2, 2, 2, 2});
    w.bits(4, 16);
    w.value(runs, 1), w.literals({'A'}), plain.push_back('A');
    w.value(distances, 0), w.value(lengths, 0), plain.insert(plain.end(), {'A', 'A'});
    w.value(runs, 0);
    w.value(distances, 2), w.value(lengths, 1);
    for (int i = 0; i < 3; ++i)
        plain.push_back(plain[plain.size() - 3]);
    w.value(runs, 2), w.literals({'x', 'y'}), plain.insert(plain.end(), {'x', 'y'});
    w.value(distances, 0), w.value(lengths, 3);
    for (int i = 0; i < 5; ++i)
        plain.push_back(plain.back());
    w.value(runs, 3), w.literals({'1', '2', '3'}), plain.insert(plain.end(), {'1', '2', '3'});  // last: no match

    // Chunk 2: a run table with codes of every length 1..15.
    auto long_runs = w.table({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15});
    auto far = w.table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});  // 15: 16384..32767
    auto one = w.table({1});
    w.bits(3, 16);
    bytes const run300(300, 'r');
    w.value(long_runs, 300), w.literals(run300), plain.insert(plain.end(), run300.begin(), run300.end());
    w.value(far, 16384), w.value(one, 0);  // distance 16385: more than the output
    bytes const tail = {'e', 'n', 'd'};
    w.value(long_runs, 3), w.literals(tail);
    bytes const bad = header_for(1, plain, w.finish());
    EXPECT_EQ(unpack(bad).result, rnc_bad_distance);

    // The same first chunk, then a second with codes of every length from 1
    // to 15 bits (the longest read past the decoder's fast table): runs 0
    // to 3 (symbols 0, 1, 2 with its extra bit), runs of 14, 300 and 20000,
    // matches overlapping their own output (distance 1) and 512 back, and
    // chunks that end on a literal run without a match.
    Method1Writer v;
    bytes expected;
    v.bits(0, 2);
    auto r1 = v.table({2, 2, 3, 3, 3, 0, 3});
    auto d1 = v.table({1, 3, 3, 3, 4, 0, 0, 0, 0, 4});
    auto l1 = v.table({2, 2, 2, 2});
    v.bits(4, 16);
    v.value(r1, 1), v.literals({'A'}), expected.push_back('A');
    v.value(d1, 0), v.value(l1, 0), expected.insert(expected.end(), {'A', 'A'});
    v.value(r1, 0), v.value(d1, 2), v.value(l1, 1);
    for (int i = 0; i < 3; ++i)
        expected.push_back(expected[expected.size() - 3]);
    v.value(r1, 2), v.literals({'x', 'y'}), expected.insert(expected.end(), {'x', 'y'});
    v.value(d1, 0), v.value(l1, 3);
    for (int i = 0; i < 5; ++i)
        expected.push_back(expected.back());
    v.value(r1, 3), v.literals({'1', '2', '3'}), expected.insert(expected.end(), {'1', '2', '3'});
    auto r2 = v.table({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15});
    auto d2 = v.table({0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 3});  // 9: 256..511
    auto l2 = v.table({0, 0, 0, 0, 0, 0, 0, 0, 1, 1});                  // 8: 128..255, 9: 256..511
    v.bits(3, 16);
    v.value(r2, 300), v.literals(run300), expected.insert(expected.end(), run300.begin(), run300.end());
    v.value(d2, 299), v.value(l2, 298);  // 300 back, 300 long: the run again
    for (int i = 0; i < 300; ++i)
        expected.push_back(expected[expected.size() - 300]);
    v.value(r2, 14), v.literals(bytes(14, 'z')), expected.insert(expected.end(), 14, 'z');
    v.value(d2, 511), v.value(l2, 130);
    for (int i = 0; i < 132; ++i)
        expected.push_back(expected[expected.size() - 512]);
    v.value(r2, 20000), v.literals(bytes(20000, 'w')), expected.insert(expected.end(), 20000, 'w');  // a 15-bit code
    Unpacked const got = unpack(header_for(1, expected, v.finish(), 0, 2));
    EXPECT_EQ(got.result, rnc_ok) << rnc_result_text(got.result);
    EXPECT_EQ(got.out, expected);
}

// ---------------------------------------------------------------------------
// Method 2 by hand: bits high first from single bytes, a bit byte's place
// taken at its first bit, literal and offset bytes after it.

class Method2Writer {
public:
    void bit(unsigned b)
    {
        if (used_ == 8) {
            place_ = out.size();
            out.push_back(0);
            used_ = 0;
        }
        if (b)
            out[place_] = static_cast<unsigned char>(out[place_] | 0x80u >> used_);
        ++used_;
    }
    void bits(const std::string &text)
    {
        for (char c : text)
            bit(c == '1' ? 1 : 0);
    }
    void byte(unsigned b) { out.push_back(static_cast<unsigned char>(b)); }
    void offset(unsigned offset)
    {
        unsigned const h = (offset - 1) / 256;
        static const char *const high[16] = {"0",     "110",   "1000",  "1001",  "10101", "10111", "11101",
                                             "11111", "101000", "101001", "101100", "101101", "111000",
                                             "111001", "111100", "111101"};
        bits(high[h]);
        byte((offset - 1) & 0xFF);
    }
    bytes out;

private:
    std::size_t place_ = 0;
    int used_ = 8;
};

// Every code once, then the first `again` of them once more before the
// end: the decoder reads the last bytes of a stream one bit at a time and
// the rest from its table, so over all `again` each code meets both ways
// and the change from one to the other.
TEST(RncMethod2, EveryCodeAndEveryOffsetHighPart)
{
    for (std::size_t again = 0; again <= 30; ++again) {
        Method2Writer w;
        bytes plain;
        w.bits("00");
        // Enough literal output (from literal runs) that offsets up to 4096 reach.
        for (int r = 0; r < 120; ++r) {
            unsigned const k = static_cast<unsigned>(r % 16);
            w.bits("10111");
            for (int b = 3; b >= 0; --b)
                w.bit((k >> b) & 1u);
            for (unsigned i = 0; i < 12 + 4 * k; ++i) {
                unsigned char const c = static_cast<unsigned char>(r * 7 + i * 13);
                w.byte(c);
                plain.push_back(c);
            }
        }
        ASSERT_GE(plain.size(), 4096u);
        auto copy = [&](std::size_t length, std::size_t offset) {
            for (std::size_t i = 0; i < length; ++i)
                plain.push_back(plain[plain.size() - offset]);
        };
        std::vector<std::function<void()>> codes = {
            [&] { w.bit(0), w.byte('L'), plain.push_back('L'); },     // a literal
            [&] { w.bits("1000"), w.offset(5), copy(4, 5); },         // 4 bytes
            [&] { w.bits("1010"), w.offset(300), copy(5, 300); },     // 5 bytes
            [&] { w.bits("10010"), w.offset(1), copy(6, 1); },        // 6 bytes, overlapping
            [&] { w.bits("10011"), w.offset(700), copy(7, 700); },    // 7 bytes
            [&] { w.bits("10110"), w.offset(1000), copy(8, 1000); },  // 8 bytes
            [&] { w.bits("10110"), w.offset(8), copy(8, 8); },        // 8 bytes from 8 back, the nearest whole
            [&] { w.bits("10110"), w.offset(7), copy(8, 7); },        // 8 bytes from 7 back, overlapping
            [&] { w.bits("110"), w.byte(255), copy(2, 256); },        // 2 bytes at byte + 1
            [&] { w.bits("1110"), w.offset(2), copy(3, 2); },         // 3 bytes
            [&] { w.bits("1111"), w.byte(1), w.offset(9), copy(9, 9); },            // 9 bytes
            [&] { w.bits("1111"), w.byte(255), w.offset(4096), copy(263, 4096); },  // 263 bytes, the farthest offset
            [&] {  // a literal run of 12
                w.bits("101110000");
                for (unsigned char c : {'r', 'u', 'n', ' ', 'o', 'f', ' ', 't', 'w', 'e', 'l', 'v'})
                    w.byte(c), plain.push_back(c);
            },
            [&] { w.bits("1111"), w.byte(0), w.bit(1); },  // the end of a chunk, more to come
        };
        for (unsigned h = 0; h < 16; ++h)  // every high part of an offset
            codes.push_back([&, h] { w.bits("1110"), w.offset(h * 256 + 1 + h), copy(3, h * 256 + 1 + h); });
        for (auto &code : codes)
            code();
        for (std::size_t i = 0; i < again && i < codes.size(); ++i)
            codes[i]();
        w.bit(0), w.byte('Z'), plain.push_back('Z');
        w.bits("1111"), w.byte(0), w.bit(0);  // the end of the stream
        Unpacked const got = unpack(header_for(2, plain, w.out, 0, 2));
        EXPECT_EQ(got.result, rnc_ok) << rnc_result_text(got.result) << " with " << again << " codes again";
        EXPECT_EQ(got.out, plain) << "with " << again << " codes again";
    }
}

// ---------------------------------------------------------------------------
// Faults.

TEST(RncFaults, EachFaultOnce)
{
    bytes const plain = text_bytes("kolbrix packs and unpacks RNC streams; kolbrix packs and unpacks.");
    bytes const good = rnc_pack(plain.data(), plain.size(), 1);
    ASSERT_FALSE(good.empty());
    ASSERT_EQ(unpack(good).out, plain);

    auto with = [&](std::function<void(bytes &)> change) {
        bytes s = good;
        change(s);
        return s;
    };
    auto set32 = [](bytes &s, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    // A method-2 stream whose match reaches before the start.
    Method2Writer far;
    far.bits("00"), far.bit(0), far.byte('a'), far.bits("110"), far.byte(5);
    far.bits("1111"), far.byte(0), far.bit(0);
    bytes const before_start = header_for(2, bytes(3, 'a'), far.out);
    Method2Writer farther;
    farther.bits("00"), farther.bit(0), farther.byte('a'), farther.bits("110"), farther.byte(20);
    farther.bits("1111"), farther.byte(0), farther.bit(0);
    bytes const far_before_start = header_for(2, bytes(3, 'a'), farther.out);
    // Method 2 whose match of 8 bytes from 8 back runs past the header's length.
    Method2Writer past;
    past.bits("00");
    for (unsigned char c : text_bytes("abcdefgh"))
        past.bit(0), past.byte(c);
    past.bits("10110"), past.offset(8), past.bits("1111"), past.byte(0), past.bit(0);
    bytes const match_past_end = header_for(2, text_bytes("abcdefghabcd"), past.out);
    // Method 2 with more output than the header says, and with less.
    Method2Writer two;
    two.bits("00"), two.bit(0), two.byte('a'), two.bit(0), two.byte('b'), two.bits("1111"), two.byte(0), two.bit(0);
    bytes const longer = header_for(2, bytes{'a'}, two.out);
    bytes const shorter = header_for(2, bytes{'a', 'b', 'c'}, two.out);
    // Method 1 with a table whose lengths overflow (three codes of 1 bit).
    Method1Writer bad_table;
    bad_table.bits(0, 2);
    bad_table.table({1, 1, 1});
    bytes const overfull = header_for(1, bytes(4, 'x'), bad_table.finish());
    // Method 1 with a code that the table lacks: lengths {2, 2} leave 1x.
    Method1Writer missing;
    missing.bits(0, 2);
    missing.table({2, 2});
    missing.table({});
    missing.table({});
    missing.bits(1, 16);
    missing.bits(0b11, 2);
    bytes const no_code = header_for(1, bytes(4, 'x'), missing.finish());

    struct Case {
        const char *name;
        bytes stream;
        int result;
    };
    std::vector<Case> const cases = {
        {"no signature", with([](bytes &s) { s[2] = 'c'; }), rnc_no_signature},
        {"shorter than a header", bytes(good.begin(), good.begin() + 17), rnc_no_signature},
        {"method 3", with([](bytes &s) { s[3] = 3; }), rnc_unknown_method},
        {"method 0", with([](bytes &s) { s[3] = 0; }), rnc_unknown_method},
        {"unpacked length above 256 MiB", with([&](bytes &s) { set32(s, 4, (256u << 20) + 1); }), rnc_too_large},
        {"packed length past the end", with([&](bytes &s) { set32(s, 8, static_cast<std::uint32_t>(s.size())); }),
         rnc_packed_past_end},
        {"packed CRC", with([](bytes &s) { s[15] ^= 1; }), rnc_packed_crc},
        {"unpacked CRC", with([](bytes &s) { s[13] ^= 1; }), rnc_unpacked_crc},
        {"a table that overflows", overfull, rnc_bad_code},
        {"a code the table lacks", no_code, rnc_bad_code},
        {"a match before the start", before_start, rnc_bad_distance},
        {"a match from 20 back, before the start", far_before_start, rnc_bad_distance},
        {"a match past the header's length", match_past_end, rnc_output_long},
        {"more output than the header says", longer, rnc_output_long},
        {"less output than the header says", shorter, rnc_output_short},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unpack(c.stream).result, c.result) << c.name;
    // A stream inside a file, at an offset, and an offset past the end.
    bytes file = text_bytes("junk before ");
    std::size_t const offset = file.size();
    file.insert(file.end(), good.begin(), good.end());
    EXPECT_EQ(unpack(file, offset).out, plain);
    EXPECT_EQ(unpack(file, file.size() + 5).result, rnc_no_signature);
}

TEST(RncFaults, CutFlippedAndLengthenedStreamsNeverCrash)
{
    // Under the sanitizers a read outside the stream would stop the test.
    std::mt19937 random(5);
    bytes plain(3000);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i % 7 == 0 ? random() : i / 5);
    for (int method : {1, 2}) {
        bytes const good = rnc_pack(plain.data(), plain.size(), method);
        ASSERT_FALSE(good.empty());
        for (std::size_t size = 0; size < good.size(); ++size) {
            bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_NE(unpack(cut).result, rnc_ok) << size;
            // Bytes cut from the very end may be ones the decoder reads as
            // zeros anyway (its look-ahead): then the output must be whole.
            // Cut, with the header saying so and the CRC made to fit: the
            // decoder itself must find the end.
            if (size > rnc_header_size) {
                std::uint32_t const packed = static_cast<std::uint32_t>(size - rnc_header_size);
                for (int i = 0; i < 4; ++i)
                    cut[8 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(packed >> (24 - 8 * i));
                std::uint16_t const crc = rnc_crc(cut.data() + rnc_header_size, packed);
                cut[14] = static_cast<unsigned char>(crc >> 8), cut[15] = static_cast<unsigned char>(crc);
                Unpacked const got = unpack(cut);
                if (got.result == rnc_ok) {
                    EXPECT_EQ(got.out, plain) << "method " << method << ", cut to " << size;
                    EXPECT_GE(size, good.size() - 2) << "method " << method << ", cut to " << size;
                }
            }
        }
        for (int round = 0; round < 2000; ++round) {
            bytes flipped = good;
            std::size_t const at = rnc_header_size + random() % (good.size() - rnc_header_size);
            flipped[at] = static_cast<unsigned char>(flipped[at] ^ (1u << (random() % 8)));
            std::uint16_t const crc = rnc_crc(flipped.data() + rnc_header_size, flipped.size() - rnc_header_size);
            flipped[14] = static_cast<unsigned char>(crc >> 8), flipped[15] = static_cast<unsigned char>(crc);
            Unpacked const got = unpack(flipped);
            if (got.result == rnc_ok) {
                EXPECT_EQ(got.out, plain);
            }
        }
        // Lengthened: the header asks for more output than the codes make.
        bytes longer = good;
        longer[7] = static_cast<unsigned char>(longer[7] + 1);
        EXPECT_NE(unpack(longer).result, rnc_ok);
    }
}

// ---------------------------------------------------------------------------
// The packers.

std::vector<std::pair<std::string, bytes>> sample_data()
{
    std::mt19937 random(11);
    std::vector<std::pair<std::string, bytes>> out;
    out.push_back({"empty", {}});
    out.push_back({"one byte", {42}});
    out.push_back({"two bytes", {1, 2}});
    out.push_back({"zeros", bytes(100000, 0)});
    bytes noise(70000);
    for (auto &b : noise)
        b = static_cast<unsigned char>(random());
    out.push_back({"noise (runs past 32767 literals)", noise});
    bytes text;
    std::string const words[] = {"sprite ", "block ", "tile ", "palette ", "house ", "roof ", "\n"};
    while (text.size() < 200000)
        for (char c : words[random() % 7])
            text.push_back(static_cast<unsigned char>(c));
    out.push_back({"text", text});
    bytes far(140000);
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i] = i < 40000 ? static_cast<unsigned char>(random()) : far[i - 32768 + (i % 3)];
    out.push_back({"repeats at the farthest distances", far});
    return out;
}

TEST(RncPack, BothMethodsComeBackAndUnpackInPlace)
{
    for (const auto &[name, plain] : sample_data())
        for (int method : {1, 2}) {
            bytes const stream = rnc_pack(plain.data(), plain.size(), method);
            ASSERT_FALSE(stream.empty()) << name;
            RNCHEADER header;
            bytes out;
            ASSERT_EQ(rnc_unpack(stream.data(), stream.size(), 0, header, out), rnc_ok) << name;
            EXPECT_EQ(out, plain) << name << ", method " << method;
            EXPECT_EQ(header.method, method);
            long const leeway = rnc_measure_leeway(stream.data() + 18, header.packed_length, method,
                                                   header.unpacked_length);
            EXPECT_EQ(header.leeway, std::min(leeway, 255L)) << name;
            if (leeway > 255)
                continue;  // data that grows more than the header's byte can say: no in-place unpack
            // In place, with the leeway stored: the output never reaches a
            // packed byte not read yet; with one byte less it would, for a
            // stream that needs any leeway.
            bytes buffer(header.unpacked_length + header.leeway);
            std::copy(stream.begin() + 18, stream.end(), buffer.end() - static_cast<std::ptrdiff_t>(header.packed_length));
            EXPECT_EQ(rnc_unpack_in_place(buffer, header), rnc_ok) << name << ", method " << method;
            EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(plain.size())), plain) << name;
            if (header.leeway > 0 && header.unpacked_length + header.leeway > header.packed_length) {
                RNCHEADER tight = header;
                tight.leeway = static_cast<std::uint8_t>(header.leeway - 1);
                bytes small(tight.unpacked_length + tight.leeway);
                std::copy(stream.begin() + 18, stream.end(), small.end() - static_cast<std::ptrdiff_t>(header.packed_length));
                EXPECT_EQ(rnc_unpack_in_place(small, tight), rnc_in_place_overrun) << name;
            }
        }
}

TEST(RncPack, CompressesWhatRepeats)
{
    for (const auto &[name, plain] : sample_data()) {
        if (name != "text" && name != "zeros")
            continue;
        bytes const one = rnc_pack(plain.data(), plain.size(), 1);
        bytes const two = rnc_pack(plain.data(), plain.size(), 2);
        EXPECT_LT(one.size(), plain.size() / 3) << name;
        EXPECT_LT(two.size(), plain.size() / 3) << name;
    }
    EXPECT_TRUE(rnc_pack(nullptr, 0, 3).empty()) << "method 3 does not exist";
}

// ---------------------------------------------------------------------------
// More chunks than the header's byte counts: decoded to the unpacked
// length, the count stored modulo 256.

TEST(RncChunks, HandMadeStreamsOf300Chunks)
{
    bytes plain;
    for (int c = 0; c < 300; ++c)
        plain.push_back(static_cast<unsigned char>('a' + c % 26));
    // Method 2: a literal a chunk, each chunk ended by 1111, a zero byte and
    // a bit (1: another chunk follows).
    Method2Writer two;
    two.bits("00");
    for (int c = 0; c < 300; ++c) {
        two.bit(0), two.byte(plain[static_cast<std::size_t>(c)]);
        two.bits("1111"), two.byte(0), two.bit(c + 1 < 300 ? 1 : 0);
    }
    // Method 1: each chunk its tables (runs of 0 or 1 literal, no matches)
    // and one step, a run of one literal.
    Method1Writer one;
    one.bits(0, 2);
    for (int c = 0; c < 300; ++c) {
        Method1Writer::Table const runs = one.table({1, 1});
        one.table({});
        one.table({});
        one.bits(1, 16);
        one.value(runs, 1);
        one.literals({plain[static_cast<std::size_t>(c)]});
    }
    for (const auto &[method, packed] : {std::pair<int, bytes>{2, two.out}, {1, one.finish()}}) {
        EXPECT_EQ(rnc_count_chunks(packed.data(), packed.size(), method, 300), 300) << "method " << method;
        // The header's count, right (modulo 256) or not, is not what ends
        // the decoding.
        for (unsigned count : {300u % 256u, 0u, 255u}) {
            bytes const stream = header_for(method, plain, packed, 0, count);
            Unpacked const got = unpack(stream);
            EXPECT_EQ(got.result, rnc_ok) << "method " << method << ", count " << count;
            EXPECT_EQ(got.out, plain) << "method " << method << ", count " << count;
        }
    }
}

TEST(RncChunks, PackersWriteMoreThan256)
{
    // 4.5 MiB: 288 chunks of 16 KiB of input for method 1 at the least.
    bytes plain(std::size_t{9} << 19, 0);
    for (std::size_t i = 0; i < plain.size(); i += 4096)
        plain[i] = static_cast<unsigned char>(i >> 12);
    bytes const stream = rnc_pack(plain.data(), plain.size(), 1);
    ASSERT_FALSE(stream.empty());
    RNCHEADER header;
    bytes out;
    ASSERT_EQ(rnc_unpack(stream.data(), stream.size(), 0, header, out), rnc_ok);
    EXPECT_EQ(out, plain);
    // At least 288 chunks, stored modulo 256.
    long const chunks = rnc_count_chunks(stream.data() + 18, header.packed_length, 1, header.unpacked_length);
    EXPECT_GE(chunks, 288);
    EXPECT_EQ(header.chunks, chunks % 256);
}

}  // namespace
