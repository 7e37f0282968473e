// Whole picture files, as the BMP and PNG writers hand them over: written
// with one write, through a temporary file beside the file a link names,
// and removed when they cannot be completed.
#ifndef COMMN_PICTURE_FILE_H
#define COMMN_PICTURE_FILE_H

#include <cstddef>

// Writes a whole picture file of size bytes with one write. A file that
// cannot be created ends the process with status 1 and "Can't open file
// NAME. Aborting."; one that cannot be written or closed is removed, and the
// process ends with status 1 and "Can't write file NAME. Aborting.".
void write_picture_file(const char *fname, const unsigned char *data, std::size_t size);

// The same without ending the process, for writers that report in their
// own time (a pool of writing threads): picture_saved, picture_not_created
// (nothing written), or picture_not_written (the incomplete file removed).
// end_on_picture_failure prints the message of a failure and ends the
// process with status 1; it does nothing for picture_saved.
enum { picture_saved = 0, picture_not_created = 1, picture_not_written = 2 };
int save_picture_file(const char *fname, const unsigned char *data, std::size_t size);
void end_on_picture_failure(const char *fname, int result);

#endif
