#pragma once

#include <QString>

// Program names as the rules of the window perch know them. Windows reports a process's image with
// its ".exe" suffix ("QQ.exe"); Linux reports the executable of /proc/<pid>/exe without one ("qq").
// Every rule compares program names through these, so one name matches on both: without the suffix
// and ignoring case.
namespace windowfollow {

// The name without a trailing ".exe" (any case), lower-cased: "QQ.exe" and "qq" both give "qq".
QString programKey(const QString &name);
// True when `name` names `program` (both as programKey sees them); false for an empty name.
bool isProgram(const QString &name, const QString &program);

} // namespace windowfollow
