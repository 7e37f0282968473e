// kolbrix-pack's reader of picture files against the whole-file
// reader: the same result and the same bytes for every kind of name.
#include "whole_file.h"
#include "picture_load.h"
#include "test_support.h"

#include <functional>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// Makes one name per case in a temporary folder, then gives that name and one size limit to both
// readers. A case builds its file, folder, link or pipe when the loop reaches it. Both readers
// must return the case's result: 0 for a read, 1 where nothing is found, 2 for something found but
// refused. On a 0 the picture reader's bytes must also match the file and the other reader's
// bytes.
TEST(PictureFile, ReadsAsTheWholeFileReaderDoes)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::function<std::string()> make;  // the name to read
        int result;
        std::size_t max_size = 1 << 20;
    };
    auto file_of = [&dir](const std::string &name, std::size_t size) {
        bytes content(size);
        // The size is part of the pattern, so files of different sizes usually start with
        // different bytes: 1 for one byte, 54 for 1590.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<unsigned char>(i * 7 + size);
        write_file(dir / name, content);
        return dir / name;
    };
    std::vector<Case> cases = {
        {"a picture's size", [&] { return file_of("p.bmp", 1590); }, 0},
        {"empty", [&] { return file_of("empty", 0); }, 0},
        {"one byte", [&] { return file_of("one", 1); }, 0},
        {"larger than a read of the system's may give at once", [&] { return file_of("big", 300000); }, 0},
        {"as large as allowed", [&] { return file_of("limit", 4096); }, 0, 4096},
        {"a byte larger than allowed", [&] { return file_of("over", 4097); }, 2, 4096},
        {"missing", [&] { return dir / "missing"; }, 1},
        {"in a missing folder", [&] { return dir / "nowhere/p.bmp"; }, 1},
        {"a folder", [&] {
             fs::create_directory(dir / "folder");
             return dir / "folder";
         }, 2},
    };
#if !defined(_WIN32)
    cases.push_back({"a link to a picture", [&] {
                         // The link's target is a bare name, which the system looks up from the
                         // link's own folder, so it finds the file made here.
                         file_of("target.bmp", 1590);
                         fs::create_symlink("target.bmp", dir / "link.bmp");
                         return dir / "link.bmp";
                     }, 0});
    cases.push_back({"a link to nothing", [&] {
                         fs::create_symlink("gone", dir / "dangling.bmp");
                         return dir / "dangling.bmp";
                     }, 1});
    // A pipe is refused before it is opened: opening it would wait for a
    // writer that never comes.
    cases.push_back({"a named pipe", [&] {
                         EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
                         return dir / "fifo";
                     }, 2});
    cases.push_back({"a device", [] { return std::string("/dev/zero"); }, 2});
#endif
    for (const Case &c : cases) {
        std::string const name = c.make();
        // Both start with old content, and not the same, so a reader that adds to its output or
        // leaves it alone fails the comparisons, even for the empty file.
        bytes whole = {1, 2, 3}, picture = {4, 5};
        int const expected = load_whole_file(name.c_str(), whole, c.max_size);
        int const got = load_picture_file(name.c_str(), picture, c.max_size);
        EXPECT_EQ(expected, c.result) << c.name;
        EXPECT_EQ(got, c.result) << c.name;
        if (got == 0) {
            EXPECT_EQ(picture, read_file(name)) << c.name;
            EXPECT_EQ(picture, whole) << c.name;
        }
    }
}

}  // namespace
