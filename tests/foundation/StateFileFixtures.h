#pragma once

// Helpers for the state-file tests: writing exact bytes, and planting the kinds of damaged or
// unexpected entries a state file can turn into.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fixtures {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// What a damaged or unexpected state file can be.
enum class BadInput {
    Empty,
    Truncated,
    NotJson,
    WrongType,
    Oversized,
    Directory,
    SymlinkToValid,
    DanglingSymlink,
    Fifo,
};

inline const char *badInputName(BadInput kind)
{
    switch (kind) {
    case BadInput::Empty: return "empty";
    case BadInput::Truncated: return "truncated";
    case BadInput::NotJson: return "not json";
    case BadInput::WrongType: return "json array";
    case BadInput::Oversized: return "oversized";
    case BadInput::Directory: return "directory";
    case BadInput::SymlinkToValid: return "symlink to a valid file";
    case BadInput::DanglingSymlink: return "dangling symlink";
    case BadInput::Fifo: return "fifo";
    }
    return "?";
}

inline QList<BadInput> allBadInputs()
{
    return {BadInput::Empty,     BadInput::Truncated,      BadInput::NotJson,
            BadInput::WrongType, BadInput::Oversized,      BadInput::Directory,
            BadInput::SymlinkToValid, BadInput::DanglingSymlink, BadInput::Fifo};
}

// One data row per kind, in an int column "kind".
inline void addBadInputRows()
{
    QTest::addColumn<int>("kind");
    for (BadInput kind : allBadInputs())
        QTest::newRow(badInputName(kind)) << int(kind);
}

// Bytes that parse as valid JSON for the file but exceed limit bytes.
inline QByteArray oversizedObject(qint64 limit)
{
    QByteArray padding(static_cast<qsizetype>(limit), ' ');
    return "{" + padding + "}";
}

// Puts the bad input at path. validContent is what a symlink points at.
inline void plant(const QString &path, BadInput kind, const QByteArray &validContent, qint64 sizeLimit)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (kind) {
    case BadInput::Empty:
        writeFile(path, QByteArray());
        break;
    case BadInput::Truncated:
        writeFile(path, validContent.left(validContent.size() / 2));
        break;
    case BadInput::NotJson:
        writeFile(path, "settings, but not JSON");
        break;
    case BadInput::WrongType:
        writeFile(path, "[1,2,3]");
        break;
    case BadInput::Oversized:
        writeFile(path, oversizedObject(sizeLimit));
        break;
    case BadInput::Directory:
        QVERIFY(QDir().mkpath(path));
        break;
    case BadInput::SymlinkToValid: {
        const QString target = path + QStringLiteral(".target");
        writeFile(target, validContent);
        QVERIFY(QFile::link(target, path));
        break;
    }
    case BadInput::DanglingSymlink:
        QVERIFY(QFile::link(path + QStringLiteral(".nowhere"), path));
        break;
    case BadInput::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    }
}

// The error text a reader gives for each kind: the parser's text for what does not parse, the
// file's error text for what cannot be read as a regular file.
inline QString readerReason(BadInput kind, const QByteArray &validContent, qint64 sizeLimit)
{
    auto parserText = [](const QByteArray &bytes) {
        QJsonParseError error{};
        QJsonDocument::fromJson(bytes, &error);
        return error.errorString();
    };
    switch (kind) {
    case BadInput::Empty: return parserText(QByteArray());
    case BadInput::Truncated: return parserText(validContent.left(validContent.size() / 2));
    case BadInput::NotJson: return parserText("settings, but not JSON");
    case BadInput::WrongType: return QStringLiteral("JSON document is an array, not an object");
    case BadInput::Oversized: return QStringLiteral("File is larger than %1 bytes").arg(sizeLimit);
    case BadInput::Directory: return qt_error_string(EISDIR);
    case BadInput::SymlinkToValid:
    case BadInput::DanglingSymlink: return QStringLiteral("Refusing to follow a symbolic link");
    case BadInput::Fifo: return QStringLiteral("Not a regular file");
    }
    return {};
}

// Whether the reader reports the kind through the format text (parse failures) rather than
// the file's own error text.
inline bool isFormatFailure(BadInput kind)
{
    return kind == BadInput::Empty || kind == BadInput::Truncated || kind == BadInput::NotJson
           || kind == BadInput::WrongType || kind == BadInput::Oversized;
}

// A fingerprint of what is at path (kind of entry plus content), to show nothing was replaced.
inline QByteArray fingerprint(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "absent";
    if (S_ISLNK(info.st_mode))
        return "link:" + QFile::encodeName(QFileInfo(path).symLinkTarget()) + ":" + readFile(path);
    if (S_ISDIR(info.st_mode))
        return "dir";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    return "file:" + readFile(path);
}

} // namespace fixtures
