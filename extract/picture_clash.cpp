// A picture is written in place: one whose name leads to an input (that
// name, a link to it, a hard link, a folder reached by another path) would
// replace what the run is reading. Only a picture that exists can be an
// input, since every input has been read by now.
#include "picture_clash.h"

#include "file_commit.h"
#include "numbered_text.h"
#include "spriteset.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string picture_name(const std::string &prefix, std::int32_t block, bool png)
{
    numbered_text const name = numbered_text("pic", static_cast<std::uint32_t>(block), 4, '0', png ? ".png" : ".bmp");
    return prefix + name.c_str();
}

}  // namespace

#if defined(_WIN32)

// Windows has no inode in its stat; the file system's own comparison
// (which ignores case, as its names do) decides, for pictures that exist.
PICTURECLASH picture_over_input(const std::string &prefix, bool png, const std::array<const char *, 3> &inputs)
{
    for (std::int32_t block = 0; block < vgset::num_blocks; ++block) {
        std::string const picture = picture_name(prefix, block, png);
        std::error_code ec;
        if (!std::filesystem::exists(picture, ec))
            continue;
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (same_file(picture, inputs[i]))
                return {block, i, picture};
    }
    return {};
}

#else

// One status call a picture, compared by device and inode with the
// inputs': the run then costs 256 calls more, not a few for each pair.
PICTURECLASH picture_over_input(const std::string &prefix, bool png, const std::array<const char *, 3> &inputs)
{
    struct identity {
        dev_t device;
        ino_t inode;
        std::size_t input;
    };
    std::vector<identity> known;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        struct stat st {};
        if (stat(inputs[i], &st) == 0)
            known.push_back({st.st_dev, st.st_ino, i});
    }
    if (known.empty())
        return {};
    std::string picture;
    for (std::int32_t block = 0; block < vgset::num_blocks; ++block) {
        picture = picture_name(prefix, block, png);
        struct stat st {};
        if (stat(picture.c_str(), &st) != 0)
            continue;
        for (const identity &input : known)
            if (input.device == st.st_dev && input.inode == st.st_ino)
                return {block, input.input, picture};
    }
    return {};
}

#endif
