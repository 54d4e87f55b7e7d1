// Replacing a file through a temporary one beside it: the file that a
// symbolic link leads to is the one replaced (the link stays), and the
// temporary name fits the file system whenever the final name does.
#ifndef FILE_REPLACE_H
#define FILE_REPLACE_H

#include <cstddef>

#include "common.h"

#pragma GCC visibility push(hidden)
// The file a rewrite of `path` must replace: `path` itself, or where its
// symbolic links lead (the last one may lead nowhere yet). -1 for a loop of
// links or a result that does not fit.
s32 file_replace_target(const char *path, char *target, size_t size);
// The temporary name beside `target`: target + ".tmp", or, when that name
// would be longer than a file name may be, the name cut short with a hash
// of the whole name in place of its end. -1 when it does not fit `size`.
s32 file_replace_temp_path(const char *target, char *temp, size_t size);
// Renames the finished `temp_path` onto `target`; when they lie on
// different file systems, through a copy beside `target`. On failure
// `temp_path` is left for the caller, errno tells why.
s32 file_replace_move(const char *temp_path, const char *target);

#pragma GCC visibility pop
#endif
