#pragma once

// Planting the damaged entries a data-root file can turn into, for the tests of every reader and
// writer of such files: a link to a file outside the data root, a FIFO, a huge sparse file, a
// folder, an empty and a truncated file. Never a link to a device: a writer that follows it
// would replace the device itself.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace damaged {

enum class Kind { OutsideLink, Fifo, HugeSparse, Folder, Empty, Truncated };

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
    }
    return "?";
}

inline QList<Kind> allKinds()
{
    return {Kind::OutsideLink, Kind::Fifo, Kind::HugeSparse, Kind::Folder, Kind::Empty, Kind::Truncated};
}

// Whether a reader must refuse the entry as such (not merely find its content invalid).
inline bool refusedAsEntry(Kind kind)
{
    return kind == Kind::OutsideLink || kind == Kind::Fifo || kind == Kind::HugeSparse || kind == Kind::Folder;
}

// One row per kind in an int column "kind"; prefix names the file in the row name.
inline void addRows(const QString &prefix = {})
{
    QTest::addColumn<int>("kind");
    for (Kind kind : allKinds()) {
        const QByteArray row = (prefix.isEmpty() ? QString() : prefix + QStringLiteral(": ")).toUtf8() + name(kind);
        QTest::newRow(row.constData()) << int(kind);
    }
}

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

} // namespace damaged
