// rnc_corpus <file> [<sample folder> <every>]: every RNC stream in the file
// (as kolbrix-rnc list finds them) unpacked with both CRCs checked, packed
// again with both methods and unpacked again, and compared. Prints the
// totals: the original packer's size against both methods', and how many
// streams came out smaller, equal or larger. With a sample folder, every
// <every>-th stream is written there (stream N as N.orig.rnc, N.m1.rnc,
// N.m2.rnc and its data as N.bin) for an independent decoder to check.
// Exit status 0 when every stream came through.
#include "commn.h"
#include "whole_file.h"
#include "rnc.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// True only when the whole buffer was written and the close succeeded too; a file left incomplete
// by a failure stays on disk.
bool save(const std::string &path, const unsigned char *data, std::size_t size)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return false;
    bool const ok = std::fwrite(data, 1, size, fp) == size;
    // The close stands first in the condition so that the file is closed even after a short write.
    // It can itself fail, when buffered bytes are flushed.
    return std::fclose(fp) == 0 && ok;
}

// The steady clock never runs backwards, so a change of the system time cannot spoil an interval.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 4) {
        std::printf("Usage: rnc_corpus <file> [<sample folder> <every>]\n");
        return 1;
    }
    std::vector<unsigned char> file;
    if (load_whole_file(argv[1], file, std::size_t{1} << 30) != 0) {
        std::printf("Error: Can't read %s.\n", argv[1]);
        return 1;
    }
    std::string const sample = argc == 4 ? argv[2] : "";
    // Without a sample folder this stays 0, which turns sampling off below.
    long const every = argc == 4 ? std::stol(argv[3]) : 0;

    std::size_t streams = 0, failures = 0;
    std::uint64_t unpacked = 0, original = 0;
    // Indexed by method number, 1 or 2; element 0 stays unused.
    std::uint64_t packed[3] = {0, 0, 0};
    std::size_t smaller = 0, equal = 0, larger = 0;
    double unpack_seconds = 0, pack_seconds[3] = {0, 0, 0};
    std::vector<unsigned char> out, again;
    // Moves on one byte at a time, even after a stream was found, so a stream inside another's
    // bytes is tried too. The bound adds rather than subtracts because the sizes are unsigned: for
    // a file shorter than a header, a difference would wrap round to a huge number.
    for (std::size_t at = 0; at + rnc_header_size <= file.size(); ++at) {
        RNCHEADER header;
        if (!rnc_stream_at(file.data(), file.size(), at, header))
            continue;
        ++streams;
        auto start = std::chrono::steady_clock::now();
        int const result = rnc_unpack(file.data(), file.size(), at, header, out);
        unpack_seconds += seconds_since(start);
        // A stream that fails here still counts in streams, but adds nothing to the byte totals
        // and is not packed again.
        if (result != rnc_ok) {
            std::printf("0x%08zx: %s\n", at, rnc_result_text(result));
            ++failures;
            continue;
        }
        long const leeway = rnc_measure_leeway(file.data() + at + rnc_header_size, header.packed_length,
                                               header.method, header.unpacked_length);
        // A mismatch is counted but does not end the work on this stream. One stream can therefore
        // add up to three failures: its leeway and each of the two methods.
        if (leeway != header.leeway) {
            std::printf("0x%08zx: leeway %ld measured, %u stored\n", at, leeway, header.leeway);
            ++failures;
        }
        unpacked += header.unpacked_length;
        original += header.packed_length;
        bool const sampled = every > 0 && streams % static_cast<std::size_t>(every) == 1;
        // Samples are named by the running count of streams found, from 1, with failed ones
        // included.
        std::string const base = sample + "/" + std::to_string(streams);
        if (sampled && (!save(base + ".orig.rnc", file.data() + at, rnc_header_size + header.packed_length) ||
                        !save(base + ".bin", out.data(), out.size()))) {
            std::printf("Error: Can't write %s.\n", base.c_str());
            return 1;
        }
        for (int method = 1; method <= 2; ++method) {
            start = std::chrono::steady_clock::now();
            std::vector<unsigned char> const stream = rnc_pack(out.data(), out.size(), method);
            pack_seconds[method] += seconds_since(start);
            RNCHEADER repacked;
            // The order matters: again is compared only after a successful unpack filled it. It is
            // a separate buffer because out must survive as the input of method 2.
            if (stream.empty() || rnc_unpack(stream.data(), stream.size(), 0, repacked, again) != rnc_ok ||
                again != out) {
                std::printf("0x%08zx: method %d does not come back\n", at, method);
                ++failures;
                continue;
            }
            // packed_length leaves the header out, so it is taken off here as well to compare like
            // with like.
            packed[method] += stream.size() - rnc_header_size;
            if (method == 1) {
                std::size_t const ours = stream.size() - rnc_header_size;
                // Exactly one counter goes up: 900 bytes against an original 1000 is smaller. The
                // original counts as it is, whichever method it used.
                ours < header.packed_length ? ++smaller : ours == header.packed_length ? ++equal : ++larger;
            }
            if (sampled && !save(base + ".m" + std::to_string(method) + ".rnc", stream.data(), stream.size())) {
                std::printf("Error: Can't write %s.\n", base.c_str());
                return 1;
            }
        }
    }
    // Packed size as a share of the unpacked: 600 bytes for 1000 print as 0.6000. With nothing
    // unpacked it gives 0 instead of dividing by zero.
    auto ratio = [&](std::uint64_t bytes) { return unpacked > 0 ? static_cast<double>(bytes) / static_cast<double>(unpacked) : 0.0; };
    std::printf("%zu streams, %zu failures\n", streams, failures);
    std::printf("unpacked %llu bytes; packed: original %llu (%.4f), method 1 %llu (%.4f), method 2 %llu (%.4f)\n",
                static_cast<unsigned long long>(unpacked), static_cast<unsigned long long>(original), ratio(original),
                static_cast<unsigned long long>(packed[1]), ratio(packed[1]), static_cast<unsigned long long>(packed[2]),
                ratio(packed[2]));
    std::printf("method 1 against the original: %zu smaller, %zu equal, %zu larger\n", smaller, equal, larger);
    // Packing speed is also measured in unpacked bytes: 5,000,000 bytes in 2 seconds give 2.5
    // MB/s.
    auto rate = [&](double s) { return s > 0 ? static_cast<double>(unpacked) / 1e6 / s : 0.0; };
    std::printf("unpack %.1f MB/s of output; pack method 1 %.2f MB/s, method 2 %.2f MB/s\n", rate(unpack_seconds),
                rate(pack_seconds[1]), rate(pack_seconds[2]));
    // A file in which no stream was found also exits with 1.
    return failures == 0 && streams > 0 ? 0 : 1;
}
