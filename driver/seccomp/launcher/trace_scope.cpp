/*
 * Builds a Landlock ruleset, gives back beneath the root the one right it handles, and then puts
 * the calling thread under it. The thread is confined only by the last call, so a failure before
 * it leaves no domain behind.
 */
#include "driver/seccomp/launcher/trace_scope.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace cv::seccomp {

bool ConfineTracing() {
    // A domain handles at least one right: making block device nodes, then
    // allowed again everywhere beneath the root.
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
    UniqueFd ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (!ruleset)
        return false;
    UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return false;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
    beneath.parent_fd = root.get();
    // Without CAP_SYS_ADMIN, landlock_restrict_self fails with EPERM unless no_new_privs is
    // already set, so the prctl has to come before it.
    if (syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) !=
            0 ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    return syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}

}  // namespace cv::seccomp
