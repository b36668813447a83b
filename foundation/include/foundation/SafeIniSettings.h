#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace pawsel {

// An INI settings file of the data root (the update state, the toy invitation days) read and
// written the safe way of SafeFiles.h, in exactly the format QSettings gives it.
//
// QSettings itself opens the file in place: it blocks on a FIFO, reads a huge file whole and
// saves through a symbolic link into whatever the link names. Here QSettings works on a private
// copy outside the data root instead: sync() first takes the file's current bytes into the copy
// (read with the capped reader), lets QSettings merge and save its changes there, and then
// replaces the file by an atomic rename when the copy's bytes differ. A link, folder, FIFO or
// device at the path, or a file past the cap, is refused as damaged: it is logged once, left in
// place and never written, and status() reports AccessError; the values start empty.
//
// Every instance for the same path in this process shares one copy, so they see each other's
// changes as two QSettings on one file do.
class SafeIniSettings
{
public:
    // Generous for a handful of keys per user.
    static constexpr qint64 DefaultMaxBytes = 256 * 1024;

    explicit SafeIniSettings(const QString &path, qint64 maxBytes = DefaultMaxBytes);
    ~SafeIniSettings(); // syncs, like QSettings

    SafeIniSettings(const SafeIniSettings &) = delete;
    SafeIniSettings &operator=(const SafeIniSettings &) = delete;

    QString fileName() const { return m_path; }

    QVariant value(const QString &key, const QVariant &defaultValue = {}) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;
    void beginGroup(const QString &prefix);
    void endGroup();

    // Merges the file's current content, saves the changes and replaces the file when its bytes
    // changed. The status afterwards tells how that went.
    void sync();

    // NoError; FormatError when the content does not parse (the next save replaces it);
    // AccessError when the file was refused as damaged or could not be saved.
    QSettings::Status status() const;

private:
    void pull();
    void push();

    QString m_path;
    qint64 m_maxBytes;
    QString m_copyPath;
    std::unique_ptr<QSettings> m_settings;
    bool m_refused = false;     // the file at m_path is damaged: never read or written
    bool m_saveFailed = false;  // the last replacement of the file failed
};

} // namespace pawsel
