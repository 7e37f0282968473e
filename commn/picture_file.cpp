// Whole picture files, written in one write, and the end of a run whose
// picture could not be written.
#include "picture_file.h"

#include "file_commit.h"
#include "whole_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int save_picture_file(const char *fname, const unsigned char *data, std::size_t size)
{
    // A name that is a link to a regular file (or to no file yet): the
    // picture goes whole beside the file it names and is renamed onto it,
    // so that a failure leaves both the link and that file as they were.
    if (kind_of_file(fname, false) == file_kind::link && kind_of_file(fname, true) != file_kind::other) {
        std::string temporary, why;
        bool created = false;
        if (!write_beside(fname, data, size, false, temporary, why, created))
            return created ? picture_not_written : picture_not_created;
        std::error_code ec;
        std::filesystem::rename(temporary, linked_file(fname), ec);
        if (ec) {
            std::remove(temporary.c_str());
            return picture_not_written;
        }
        return picture_saved;
    }
    // Anything else is written where it is: a new or regular file, which
    // is removed when it cannot be completed, or a link to a device, which
    // is written through and kept.
    std::FILE *fp = open_for_writing(fname);
    if (fp == nullptr)
        return picture_not_created;
    std::setvbuf(fp, nullptr, _IONBF, 0);  // the picture is already one block
    bool const written = std::fwrite(data, 1, size, fp) == size;
    bool const closed = std::fclose(fp) == 0;
    if (!written || !closed) {
        if (kind_of_file(fname, false) != file_kind::link)
            std::remove(fname);
        return picture_not_written;
    }
    return picture_saved;
}

void end_on_picture_failure(const char *fname, int result)
{
    if (result == picture_saved)
        return;
    if (result == picture_not_created)
        std::printf("\nCan't open file %s. Aborting.\n", fname);
    else
        std::printf("\nCan't write file %s. Aborting.\n", fname);
    std::exit(1);
}

void write_picture_file(const char *fname, const unsigned char *data, std::size_t size)
{
    end_on_picture_failure(fname, save_picture_file(fname, data, size));
}
