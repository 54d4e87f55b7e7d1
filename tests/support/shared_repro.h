// Programs that show faults live in the shared directory beside the
// checkout (or beside the main checkout of a worktree), not in the
// repository: tests that run them find them here and skip without them.
#ifndef TEST_SHARED_REPRO_H
#define TEST_SHARED_REPRO_H

#include <string>

// The readable path of `relative` (e.g. "repro/thumb-irq/thumb_irq_seq.nds")
// under the shared directory, or "" when there is none.
std::string shared_repro_path(const std::string &relative);
// Starts the headless machine (our BIOS images, the recompiler) on the
// program at `path`; false, after saying why, when it cannot.
bool shared_repro_boot(const std::string &path);

#endif
