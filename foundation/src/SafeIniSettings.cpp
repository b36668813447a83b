#include <foundation/SafeIniSettings.h>

#include <foundation/LogCategories.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

namespace pawsel {
namespace {

// The private copies of this process, one per data-root file, in one temporary folder that goes
// away with the process.
struct CopyRegistry
{
    QMutex mutex;
    std::unique_ptr<QTemporaryDir> folder;
    QHash<QString, int> users; // copy path -> instances using it
};

CopyRegistry &registry()
{
    static CopyRegistry instance;
    return instance;
}

QString acquireCopy(const QString &path)
{
    CopyRegistry &copies = registry();
    const QMutexLocker lock(&copies.mutex);
    if (!copies.folder) {
        copies.folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/hoverkin-ini-XXXXXX"));
        if (!copies.folder->isValid())
            copies.folder.reset();
    }
    if (!copies.folder)
        return {};
    const QByteArray key = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString copy = copies.folder->filePath(
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex()) + QStringLiteral(".ini"));
    ++copies.users[copy];
    return copy;
}

void releaseCopy(const QString &copy)
{
    if (copy.isEmpty())
        return;
    CopyRegistry &copies = registry();
    const QMutexLocker lock(&copies.mutex);
    auto it = copies.users.find(copy);
    if (it != copies.users.end() && --it.value() <= 0) {
        copies.users.erase(it);
        QFile::remove(copy);
    }
}

// QSettings reloads its file only when the size or modification time changed: every copy taken
// from the data-root file gets a time of its own.
void stampAsNew(const QString &copy)
{
    static std::atomic<qint64> counter{0};
    const qint64 seconds = 1000000000 + counter.fetch_add(1);
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0);
}

} // namespace

SafeIniSettings::SafeIniSettings(const QString &path, qint64 maxBytes)
    : m_path(path)
    , m_maxBytes(maxBytes)
    , m_copyPath(acquireCopy(path))
{
    if (m_copyPath.isEmpty()) {
        // No private folder: nothing is read or written.
        m_refused = true;
        qCWarning(quillorinStorageLog).noquote() << "event=ini_copy_unavailable file=" + path;
    } else {
        pull();
    }
    // With no copy, an in-memory format-less object keeps value() and setValue() working.
    m_settings = std::make_unique<QSettings>(m_copyPath.isEmpty() ? QString() : m_copyPath, QSettings::IniFormat);
}

SafeIniSettings::~SafeIniSettings()
{
    sync();
    m_settings.reset();
    releaseCopy(m_copyPath);
}

QVariant SafeIniSettings::value(const QString &key, const QVariant &defaultValue) const
{
    return m_settings->value(key, defaultValue);
}

void SafeIniSettings::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

void SafeIniSettings::remove(const QString &key)
{
    m_settings->remove(key);
}

bool SafeIniSettings::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void SafeIniSettings::beginGroup(const QString &prefix)
{
    m_settings->beginGroup(prefix);
}

void SafeIniSettings::endGroup()
{
    m_settings->endGroup();
}

void SafeIniSettings::sync()
{
    if (m_refused)
        return;
    pull();
    if (m_refused)
        return;
    m_settings->sync();
    push();
}

QSettings::Status SafeIniSettings::status() const
{
    if (m_refused || m_saveFailed)
        return QSettings::AccessError;
    return m_settings->status();
}

void SafeIniSettings::pull()
{
    // A folder on the way linked elsewhere: the file there is no file of the data root (the rule
    // has logged why).
    if (!dataPathRefusal(m_path).isEmpty()) {
        m_refused = true;
        return;
    }
    const FileReadResult file = readFileCapped(m_path, m_maxBytes);
    if (file.status == FileReadStatus::Missing) {
        // A file removed meanwhile reads as empty, as QSettings reads it.
        QFile::remove(m_copyPath);
        return;
    }
    if (!file.ok()) {
        m_refused = true;
        qCWarning(quillorinStorageLog).noquote()
            << QStringLiteral("event=data_file_refused file=%1 %2").arg(m_path, describeReadFailure(file));
        return;
    }
    const FileReadResult copy = readFileCapped(m_copyPath, m_maxBytes);
    if (copy.ok() && copy.bytes == file.bytes)
        return;
    if (writeFileAtomically(m_copyPath, file.bytes, nullptr, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        stampAsNew(m_copyPath);
}

void SafeIniSettings::push()
{
    const FileReadResult copy = readFileCapped(m_copyPath, m_maxBytes);
    if (copy.status == FileReadStatus::Missing) {
        // QSettings had nothing to save: the file was not created.
        m_saveFailed = false;
        return;
    }
    if (!copy.ok()) {
        // Past the cap, it would be refused at the next start.
        m_saveFailed = true;
        qCWarning(quillorinStorageLog).noquote()
            << QStringLiteral("event=ini_save_failed file=%1 %2").arg(m_path, describeReadFailure(copy));
        return;
    }
    const FileReadResult file = readFileCapped(m_path, m_maxBytes);
    if (file.ok() && file.bytes == copy.bytes) {
        m_saveFailed = false;
        return;
    }
    QString error;
    m_saveFailed = !makeDataFolder(QFileInfo(m_path).absolutePath(), &error) || !writeFileAtomically(m_path, copy.bytes, &error);
    if (m_saveFailed)
        qCWarning(quillorinStorageLog).noquote() << QStringLiteral("event=ini_save_failed file=%1 error=%2").arg(m_path, error);
}

} // namespace pawsel
