#pragma once

#include <QString>

namespace pawsel {

// The one form in which a run names its data root. A home folder is often reached through a link
// (/home to /var/home, a data folder on another disk): the path is made absolute and cleaned, and
// every link on the way to it, the data root itself included, is resolved. A data root that does
// not exist yet is settled through its deepest existing folder, with the missing rest appended as
// given, so it names the same place once it has been created. Empty stays empty.
//
// Settled once where a program starts; every part of the run, every program it hands the data
// root to and every path it compares works in this form.
QString settledDataRoot(const QString &path);

} // namespace pawsel
