#pragma once

#include <QString>

#include <functional>

namespace pawsel {

// An instance lock file, opened and locked (fd >= 0), or why not (fd -1, error an errno value).
struct InstanceLockFile
{
    int fd = -1;
    bool heldElsewhere = false; // another start holds it: that instance is running
    int error = 0;
};

// Opens the lock file at path, making it where missing, and takes its exclusive lock without
// waiting. The file is only ever locked, never written, so a regular file of this user serves
// whatever it holds and whatever other names it has; a file whose lock another start holds is
// that instance's lock and stays as it is, whatever it is. Anything else at the path (a symbolic
// link, a pipe, another user's file) is taken out of the way only while nothing another start
// holds can be removed with it, and a lock file made in its place.
// linkFound runs after a symbolic link was found at path and before it is replaced: tests make
// another start's moves there.
InstanceLockFile openInstanceLock(const QString &path, const std::function<void()> &linkFound = {});

} // namespace pawsel
