#ifndef CLIENT_COMMON_TEMPORARY_FILE_H
#define CLIENT_COMMON_TEMPORARY_FILE_H

// An unlinked read-write file in TMPDIR (or /tmp): it disappears with its
// descriptor, also when the process is killed. name_prefix names the file
// for the moment it has a name (systems without O_TMPFILE). Returns the
// descriptor (the caller closes it), or -1 with errno set.
int open_unlinked_temporary_file(const char *name_prefix);

#endif
