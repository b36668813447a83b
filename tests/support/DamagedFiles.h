#pragma once

// Planting the damaged entries a data-root file can turn into, for the tests of every reader and
// writer of such files: a link to a file outside the data root, a FIFO, a huge sparse file, a
// folder, an empty and a truncated file; for the writers also the file's folder linked to a
// folder outside the data root. Never a link to a device: a writer that follows it would replace
// the device itself.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <foundation/DataRootPaths.h>

#include <sys/stat.h>
#include <unistd.h>

namespace damaged {

// OutsideHardLink is for the files opened in place (locks, logs appended to): a reader may read
// through it, a writer must not write through it.
enum class Kind { OutsideLink, Fifo, HugeSparse, Folder, Empty, Truncated, OutsideFolderLink, OutsideHardLink };

// 4 GiB, made with truncate: it costs no disk.
inline constexpr qint64 HugeBytes = qint64(4) * 1024 * 1024 * 1024;

// What the outside file a link names holds; it must still hold it after the program ran.
inline QByteArray outsideBytes()
{
    return QByteArrayLiteral("outside the data root: must keep these bytes\n");
}

inline const char *name(Kind kind)
{
    switch (kind) {
    case Kind::OutsideLink: return "link to a file outside the root";
    case Kind::Fifo: return "fifo";
    case Kind::HugeSparse: return "huge sparse file";
    case Kind::Folder: return "folder";
    case Kind::Empty: return "zero-length file";
    case Kind::Truncated: return "truncated file";
    case Kind::OutsideFolderLink: return "a folder linked to a folder outside the data root";
    case Kind::OutsideHardLink: return "hard link to a file outside the root";
    }
    return "?";
}

inline QList<Kind> allKinds()
{
    return {Kind::OutsideLink, Kind::Fifo, Kind::HugeSparse, Kind::Folder, Kind::Empty, Kind::Truncated};
}

// What a writer meets: every kind above, and the file's folder linked out of the data root.
inline QList<Kind> writerKinds()
{
    return allKinds() << Kind::OutsideFolderLink;
}

// Whether a reader must refuse the entry as such (not merely find its content invalid).
inline bool refusedAsEntry(Kind kind)
{
    return kind == Kind::OutsideLink || kind == Kind::Fifo || kind == Kind::HugeSparse || kind == Kind::Folder
           || kind == Kind::OutsideFolderLink;
}

// One row per kind in an int column "kind"; prefix names the file in the row name.
inline void addRows(const QString &prefix = {}, const QList<Kind> &kinds = allKinds())
{
    QTest::addColumn<int>("kind");
    for (Kind kind : kinds) {
        const QByteArray row = (prefix.isEmpty() ? QString() : prefix + QStringLiteral(": ")).toUtf8() + name(kind);
        QTest::newRow(row.constData()) << int(kind);
    }
}

// The rows for a writer's test: writerKinds().
inline void addWriterRows(const QString &prefix = {})
{
    addRows(prefix, writerKinds());
}

// The folder outside the data root that a folder link names: beside the outside file.
inline QString outsideFolder(const QString &outsideFile)
{
    return outsideFile + QStringLiteral(".folder");
}

// The settled data root of the writers under test, for as long as the scope lives.
class SettledDataRoot
{
public:
    explicit SettledDataRoot(const QString &root) { pawsel::confineWritesToDataRoot(root); }
    ~SettledDataRoot() { pawsel::confineWritesToDataRoot({}); }
    SettledDataRoot(const SettledDataRoot &) = delete;
    SettledDataRoot &operator=(const SettledDataRoot &) = delete;
};

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the damaged entry at path. validContent is what a healthy file would hold (the truncated
// file holds its first half); outsideFile is where the link points (created with outsideBytes()).
inline bool plant(const QString &path, Kind kind, const QByteArray &validContent, const QString &outsideFile)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Kind::OutsideLink:
        return writeBytes(outsideFile, outsideBytes()) && QFile::link(outsideFile, path);
    case Kind::OutsideHardLink: // the same file system: both below the test's temporary folder
        return writeBytes(outsideFile, outsideBytes())
               && ::link(QFile::encodeName(outsideFile).constData(), native.constData()) == 0;
    case Kind::Fifo:
        return ::mkfifo(native.constData(), 0600) == 0;
    case Kind::HugeSparse: {
        if (!writeBytes(path, QByteArray()))
            return false;
        return ::truncate(native.constData(), HugeBytes) == 0;
    }
    case Kind::Folder:
        return QDir().mkpath(path);
    case Kind::Empty:
        return writeBytes(path, QByteArray());
    case Kind::Truncated:
        return writeBytes(path, validContent.left(validContent.size() / 2));
    case Kind::OutsideFolderLink: {
        // The user's own file of that name waits in the outside folder; the file's folder, empty
        // in the data root, becomes the link.
        const QString outside = outsideFolder(outsideFile);
        const QString folder = QFileInfo(path).absolutePath();
        return writeBytes(QDir(outside).filePath(QFileInfo(path).fileName()), outsideBytes())
               && QDir().rmdir(folder) && QFile::link(outside, folder);
    }
    }
    return false;
}

// What is at path now (the kind of entry; a regular file's size and, when small, content), to
// show a refused entry was left in place.
inline QByteArray fingerprint(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "absent";
    if (S_ISLNK(info.st_mode))
        return "link:" + QFile::encodeName(QFileInfo(path).symLinkTarget());
    if (S_ISDIR(info.st_mode))
        return "dir";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    if (info.st_size > 1024 * 1024)
        return "file of " + QByteArray::number(qint64(info.st_size)) + " bytes";
    return "file:" + readBytes(path);
}

// The file at path as its inode holds it: the bytes and what a write changes besides (size,
// modification time, number of links), to show a file reached through a hard link was not
// written, not even rewritten with the same bytes.
inline QByteArray inodeState(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return "absent";
    return QByteArray::number(qulonglong(info.st_ino)) + " size " + QByteArray::number(qint64(info.st_size)) + " mtime "
           + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec))
           + " links " + QByteArray::number(qulonglong(info.st_nlink)) + " bytes " + readBytes(path).toHex();
}

// Everything outside the data root that a damaged entry names: the outside file and the outside
// folder with each entry below it (its kind and bytes). Taken after planting and again after the
// program ran, it shows nothing there was created, changed or removed.
inline QByteArray outsideState(const QString &outsideFile)
{
    QByteArray state = "file " + fingerprint(outsideFile) + '\n';
    const QString folder = outsideFolder(outsideFile);
    state += "folder " + fingerprint(folder) + '\n';
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    entries.sort();
    for (const QString &entry : std::as_const(entries))
        state += QFile::encodeName(entry.mid(folder.size())) + ' ' + fingerprint(entry) + '\n';
    return state;
}

} // namespace damaged
