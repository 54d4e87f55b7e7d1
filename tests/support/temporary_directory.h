// Temporary files and directories for tests. They live under TMPDIR when it
// is set (the test command points it at a private directory that it removes
// afterwards), else under /tmp.
#ifndef TEMPORARY_DIRECTORY_H
#define TEMPORARY_DIRECTORY_H

#include <string>

// TMPDIR, or /tmp when it is unset or empty.
std::string temporary_base();
// A fresh directory "<base>/<prefix>_XXXXXX"; aborts when none can be made,
// since no test can go on without it.
std::string make_temporary_directory(const char *prefix);
// Removes `path` with everything in it when this process exits normally.
// A forked child that exits never removes what its parent registered.
void remove_at_exit(const std::string &path);
// Removes `path` with everything in it now; false when something stayed.
bool remove_tree(const std::string &path);

#endif
