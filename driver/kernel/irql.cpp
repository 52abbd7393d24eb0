/*
 * Holds the level in a thread-local starting at Passive, so raising one thread leaves the others
 * alone.
 */
#include "driver/kernel/irql.h"

#include <cassert>

namespace cv::kern {

namespace {
thread_local Irql t_level = Irql::Passive;
}

Irql CurrentIrql() {
    return t_level;
}

Irql RaiseIrql(Irql level) {
    Irql old = t_level;
    if (level > old)
        t_level = level;
    return old;
}

void LowerIrql(Irql old_level) {
    // Restores must nest: the level cannot go up here.
    assert(old_level <= t_level);
    t_level = old_level;
}

}  // namespace cv::kern
