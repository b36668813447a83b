#pragma once

#include <QString>
#include <QStringList>

// Writing below the data root, which someone else may have changed: a folder in it replaced by a
// link would carry every write and every new folder out of the data root. The readers and
// writers of SafeFiles.h refuse a link at the file itself; this rule covers the folders on the
// way, and the atomic writers of SafeFiles.h apply it to every file they replace.
namespace pawsel {

// The settled data roots of this process (set once at start, before any writer runs; none for
// an empty list). Every path below one of them that is written or created obeys one rule: no
// component below that data root may be a symbolic link, and every component above the last
// must be a folder. A data root's own path and its parents may involve links. A path outside
// every data root keeps only the refusals at its last component. Where one data root lies below
// another, the outer one rules its paths.
void confineWritesToDataRoots(const QStringList &roots);
// One data root: confineWritesToDataRoots({root}); an empty root clears the rule.
void confineWritesToDataRoot(const QString &root);
QStringList confinedDataRoots();

// Why the rule refuses writing at path (empty when it may be written): the first component below
// the data root that is a link or, above the last component, no folder, with that component's
// path. With lastIsFolder the last component must be a real folder as well. A component that does
// not exist yet ends the check: what is created below it is made by makeDataFolder. Refusals are
// logged with the path and the reason (see QuietPathRefusals).
QString dataPathRefusal(const QString &path, bool lastIsFolder = false);

// Why a file that is opened in place for writing (a lock or state file; not one replaced by
// renaming a new file over it) may not be written, wherever it lies: a file with more than one
// link has another name, perhaps a file of the user's elsewhere, and a write would land there
// too. fd is the opened file, checked itself before any write, so nothing can be swapped in
// between. Empty when it may be written. Refusals are logged as the rule's are.
QString inPlaceWriteRefusal(int fd, const QString &path);

// The log line of a refusal of the rule: "event=data_path_refused file=<path> reason=<reason>".
QString describePathRefusal(const QString &path, const QString &reason);

// Creates the folder and its missing parents. Below the data root every component is made one by
// one as a real folder, never through a link: a link or non-folder there is refused and left as
// it is, and nothing is created beyond it. The data root itself (and anything outside it) is
// created as QDir::mkpath does. On failure error (when given) receives the reason.
bool makeDataFolder(const QString &path, QString *error = nullptr);

// Removes the file at path (a link standing there: the link, never what it names) unless the
// rule refuses a folder on the way, so that nothing is removed through a linked folder. True
// when nothing is left at path; a folder there is left alone (false).
bool removeDataFile(const QString &path);

// Removes the folder at path with everything in it unless the rule refuses a folder on the way:
// a link standing at path is removed itself (never what it names), and links met inside are
// removed, never followed. True when nothing is left at path.
bool removeDataTree(const QString &path);

// makeDataFolder for a folder that holds only the program's own scratch (a rollback copy, a
// cache): a link standing at the folder itself is removed (the link, never what it names) and a
// real folder made in its place, so that one planted link cannot block the writer for good.
bool makeScratchFolder(const QString &path, QString *error = nullptr);

// While one lives on a thread, the rule's refusals are not logged there: for the diagnostics
// recorder, which writes its files under the locks of the message handler.
class QuietPathRefusals
{
public:
    QuietPathRefusals();
    ~QuietPathRefusals();
    QuietPathRefusals(const QuietPathRefusals &) = delete;
    QuietPathRefusals &operator=(const QuietPathRefusals &) = delete;
};

} // namespace pawsel
