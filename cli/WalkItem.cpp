/*
 * Gives the names an item's file is opened by, going through /proc when Path reaches PATH_MAX.
 */
#include "WalkItem.h"

#include <climits>

std::string TWalkItem::OpenName() const {
    return At ? Path.substr(Path.rfind('/') + 1) : Path;
}

std::string TWalkItem::ReachablePath() const {
    if (!At || Path.size() < PATH_MAX) return Path;
    return "/proc/self/fd/" + std::to_string(At->Get()) + "/" + OpenName();
}
