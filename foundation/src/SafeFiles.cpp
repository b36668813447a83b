#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

#include <foundation/LogCategories.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pawsel {

namespace {

FileReadResult refused(FileReadStatus status, QString error)
{
    FileReadResult result;
    result.status = status;
    result.error = std::move(error);
    return result;
}

QString symlinkRefusedText()
{
    return QStringLiteral("Refusing to follow a symbolic link");
}

QString notRegularText()
{
    return QStringLiteral("Not a regular file");
}

// Why a non-regular entry is refused.
FileReadResult refusedKind(mode_t mode)
{
    if (S_ISLNK(mode))
        return refused(FileReadStatus::SymbolicLink, symlinkRefusedText());
    if (S_ISDIR(mode))
        return refused(FileReadStatus::NotRegular, qt_error_string(EISDIR));
    return refused(FileReadStatus::NotRegular, notRegularText());
}

// Opens path for reading when it is a regular file and not a link. The entry is looked at
// before the open, so a device is never opened at all; the open itself neither follows a link
// planted meanwhile nor blocks on a FIFO, and the opened descriptor is checked once more.
// On success *fd is open and *info describes it.
FileReadResult openChecked(const QString &path, int *fd, struct stat *info)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat entry {};
    if (::lstat(native.constData(), &entry) != 0) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? FileReadResult{}
                                                   : refused(FileReadStatus::Error, qt_error_string(error));
    }
    if (!S_ISREG(entry.st_mode))
        return refusedKind(entry.st_mode);
    const int opened = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        const int error = errno;
        if (error == ENOENT)
            return {};
        if (error == ELOOP)
            return refused(FileReadStatus::SymbolicLink, symlinkRefusedText());
        if (error == ENXIO)
            return refused(FileReadStatus::NotRegular, notRegularText());
        return refused(FileReadStatus::Error, qt_error_string(error));
    }
    if (::fstat(opened, info) != 0 || !S_ISREG(info->st_mode)) {
        const int error = errno;
        const mode_t mode = info->st_mode;
        ::close(opened);
        return S_ISREG(mode) || mode == 0 ? refused(FileReadStatus::Error, qt_error_string(error)) : refusedKind(mode);
    }
    *fd = opened;
    FileReadResult result;
    result.status = FileReadStatus::Ok;
    return result;
}

QString tooLargeText(qint64 maxBytes)
{
    return QStringLiteral("File is larger than %1 bytes").arg(maxBytes);
}

// Reads at most limit bytes from fd into result.bytes. With whole set, one byte more is asked
// for, so a file that grew past the cap after fstat is caught.
FileReadResult readOpened(int fd, const struct stat &info, qint64 maxBytes, bool whole)
{
    FileReadResult result;
    if (whole && info.st_size > maxBytes) {
        ::close(fd);
        return refused(FileReadStatus::TooLarge, tooLargeText(maxBytes));
    }
    const qint64 limit = whole ? maxBytes + 1 : maxBytes;
    // Sized by what the file holds, never by the cap.
    QByteArray bytes(static_cast<qsizetype>(qBound<qint64>(0, qint64(info.st_size), maxBytes) + (whole ? 1 : 0)),
                     Qt::Uninitialized);
    qint64 done = 0;
    while (done < limit) {
        if (done == bytes.size())
            bytes.resize(static_cast<qsizetype>(qMin<qint64>(limit, bytes.size() + 64 * 1024)));
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return refused(FileReadStatus::Error, qt_error_string(error));
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    if (whole && done > maxBytes)
        return refused(FileReadStatus::TooLarge, tooLargeText(maxBytes));
    bytes.truncate(static_cast<qsizetype>(done));
    result.status = FileReadStatus::Ok;
    result.bytes = std::move(bytes);
    return result;
}

FileReadResult readChecked(const QString &path, qint64 maxBytes, bool whole)
{
    int fd = -1;
    struct stat info {};
    FileReadResult opened = openChecked(path, &fd, &info);
    if (!opened.ok())
        return opened;
    return readOpened(fd, info, qMax<qint64>(0, maxBytes), whole);
}

} // namespace

FileReadResult readFileCapped(const QString &path, qint64 maxBytes)
{
    return readChecked(path, maxBytes, true);
}

FileReadResult readFileHead(const QString &path, qint64 maxBytes)
{
    return readChecked(path, maxBytes, false);
}

FileReadResult openRegularFile(QFile &file, const QString &path)
{
    int fd = -1;
    struct stat info {};
    FileReadResult opened = openChecked(path, &fd, &info);
    if (!opened.ok())
        return opened;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused(FileReadStatus::Error, file.errorString());
    }
    return opened;
}

QString describeReadFailure(const FileReadResult &result)
{
    switch (result.status) {
    case FileReadStatus::Ok:
        return QStringLiteral("read");
    case FileReadStatus::Missing:
        return QStringLiteral("missing");
    case FileReadStatus::SymbolicLink:
    case FileReadStatus::NotRegular:
    case FileReadStatus::TooLarge:
        return QStringLiteral("refused as damaged: ") + result.error;
    case FileReadStatus::Error:
        return QStringLiteral("unreadable: ") + result.error;
    }
    return result.error;
}

std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes)
{
    FileReadResult result = readFileCapped(path, maxBytes);
    if (!result.ok())
        return std::nullopt;
    return std::move(result.bytes);
}

namespace {

std::mutex rootMutex;
QStringList settledRoots;
thread_local int quietRefusals = 0;

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The data root whose rule covers path: the outermost one that path lies below. Empty when
// path lies below none.
QString ruledRootOf(const QString &clean)
{
    QString ruling;
    for (const QString &root : confinedDataRoots()) {
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        if (clean.startsWith(prefix) && clean.size() > prefix.size() && (ruling.isEmpty() || root.size() < ruling.size()))
            ruling = root;
    }
    return ruling;
}

// The components of path below its data root, outermost first, as full paths; none when path
// is not below one. *ruling (when given) receives that data root.
QStringList componentsBelowRoot(const QString &path, QString *ruling = nullptr)
{
    if (path.isEmpty())
        return {};
    const QString clean = absoluteClean(path);
    const QString root = ruledRootOf(clean);
    if (root.isEmpty())
        return {};
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    QStringList components;
    QString current = prefix.chopped(1);
    for (const QString &name : clean.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts)) {
        current += u'/' + name;
        components.append(current);
    }
    if (ruling)
        *ruling = root;
    return components;
}

void logRefusal(const QString &path, const QString &reason)
{
    if (quietRefusals > 0)
        return;
    qCWarning(quillorinStorageLog).noquote() << describePathRefusal(path, reason);
}

// Why component may not stand on the way to a write: a link, or no folder. Empty when it is a
// real folder or missing (then *missing is set).
QString componentRefusal(const QString &component, bool *missing)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(component).constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            *missing = true;
            return {};
        }
        return QStringLiteral("%1: %2").arg(qt_error_string(error), component);
    }
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("Refusing to follow a symbolic link below the data root: %1").arg(component);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("Not a folder: %1").arg(component);
    return {};
}

} // namespace

void confineWritesToDataRoots(const QStringList &roots)
{
    QStringList cleaned;
    for (const QString &root : roots) {
        if (!root.isEmpty() && !cleaned.contains(absoluteClean(root)))
            cleaned.append(absoluteClean(root));
    }
    const std::lock_guard lock(rootMutex);
    settledRoots = cleaned;
}

void confineWritesToDataRoot(const QString &root)
{
    confineWritesToDataRoots(root.isEmpty() ? QStringList() : QStringList{root});
}

QStringList confinedDataRoots()
{
    const std::lock_guard lock(rootMutex);
    return settledRoots;
}

QuietPathRefusals::QuietPathRefusals()
{
    ++quietRefusals;
}

QuietPathRefusals::~QuietPathRefusals()
{
    --quietRefusals;
}

QString dataPathRefusal(const QString &path, bool lastIsFolder)
{
    const QStringList components = componentsBelowRoot(path);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        if (last && !lastIsFolder)
            break; // the file itself: the writers refuse what stands there
        bool missing = false;
        const QString reason = componentRefusal(components.at(i), &missing);
        if (!reason.isEmpty()) {
            logRefusal(path, reason);
            return reason;
        }
        if (missing)
            break;
    }
    return {};
}

QString inPlaceWriteRefusal(int fd, const QString &path)
{
    // A link made after this check names our own file: what it held before stays as it was.
    struct stat info {};
    QString reason;
    if (::fstat(fd, &info) != 0)
        reason = QStringLiteral("%1: %2").arg(qt_error_string(errno), path);
    else if (info.st_nlink > 1)
        reason = QStringLiteral("Refusing to write through a hard link: %1 has %2 links")
                     .arg(path)
                     .arg(qulonglong(info.st_nlink));
    if (!reason.isEmpty())
        logRefusal(path, reason);
    return reason;
}

QString describePathRefusal(const QString &path, const QString &reason)
{
    return QStringLiteral("event=data_path_refused file=%1 reason=%2").arg(path, reason);
}

bool makeDataFolder(const QString &path, QString *error)
{
    QString root;
    const QStringList components = componentsBelowRoot(path, &root);
    if (components.isEmpty()) {
        if (QDir().mkpath(path) && QFileInfo(path).isDir())
            return true;
        if (error)
            *error = QStringLiteral("Cannot create the folder %1").arg(path);
        return false;
    }
    if (!QDir().mkpath(root)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1").arg(root);
        return false;
    }
    for (const QString &component : components) {
        bool missing = false;
        QString reason = componentRefusal(component, &missing);
        if (missing) {
            // mkdir never follows a link at its path: one planted meanwhile makes it fail.
            if (::mkdir(QFile::encodeName(component).constData(), 0777) != 0 && errno != EEXIST)
                reason = QStringLiteral("%1: %2").arg(qt_error_string(errno), component);
            else
                reason = componentRefusal(component, &missing);
        }
        if (!reason.isEmpty()) {
            logRefusal(path, reason);
            if (error)
                *error = reason;
            return false;
        }
    }
    return true;
}

bool removeDataFile(const QString &path)
{
    if (!dataPathRefusal(path).isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    return !S_ISDIR(info.st_mode) && (::unlink(native.constData()) == 0 || errno == ENOENT);
}

bool removeDataTree(const QString &path)
{
    const QString clean = absoluteClean(path);
    struct stat info {};
    if (::lstat(QFile::encodeName(clean).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return removeDataFile(clean); // nothing, a file or a link: as any file
    if (!dataPathRefusal(clean).isEmpty())
        return false;
    // QDir::removeRecursively does not follow links to folders; it removes the links.
    return QDir(clean).removeRecursively();
}

bool makeScratchFolder(const QString &path, QString *error)
{
    const QString clean = absoluteClean(path);
    // The folders above it obey the rule as any other; only the scratch folder itself is ours
    // to clear.
    if (const QString reason = dataPathRefusal(clean); !reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    struct stat info {};
    const QByteArray native = QFile::encodeName(clean);
    if (!componentsBelowRoot(clean).isEmpty() && ::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (::unlink(native.constData()) != 0) {
            const QString reason = QStringLiteral("%1: %2").arg(qt_error_string(errno), clean);
            logRefusal(clean, reason);
            if (error)
                *error = reason;
            return false;
        }
        if (quietRefusals == 0)
            qCWarning(quillorinStorageLog).noquote()
                << QStringLiteral("event=scratch_link_removed folder=%1").arg(clean);
    }
    return makeDataFolder(clean, error);
}

bool isSymbolicLink(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

namespace {

// A save file resolves a symbolic link at its path and writes to the link's target: only a
// regular file (or nothing) at the path may be replaced.
AtomicWriteResult refuseNonRegularTarget(const QString &path)
{
    AtomicWriteResult result;
    if (QString reason = dataPathRefusal(path); !reason.isEmpty()) {
        result.stage = AtomicWriteStage::UnsafePath;
        result.errorText = std::move(reason);
        return result;
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISLNK(info.st_mode)) {
            result.stage = AtomicWriteStage::UnsafePath;
            result.errorText = QStringLiteral("Refusing to replace a symbolic link");
        } else {
            result.stage = AtomicWriteStage::Open;
            result.fileError = QFileDevice::OpenError;
            result.errorText = S_ISDIR(info.st_mode) ? qt_error_string(EISDIR) : QStringLiteral("Not a regular file");
        }
    }
    return result;
}

// Records the failing step, discards the temporary file and returns the result.
AtomicWriteResult failed(QSaveFile &file, AtomicWriteStage stage)
{
    const int code = errno;
    AtomicWriteResult result;
    result.stage = stage;
    // A short write that stored some bytes leaves no error on the device.
    result.fileError = file.error() != QFileDevice::NoError ? file.error()
                       : stage == AtomicWriteStage::Write   ? QFileDevice::WriteError
                                                            : QFileDevice::UnspecifiedError;
    // The save file's text is often empty.
    result.errorText = code != 0 ? qt_error_string(code) : file.errorString();
    // Discards the temporary file: nothing replaces the target.
    file.cancelWriting();
    return result;
}

} // namespace

AtomicWriteResult commitSaveFile(QSaveFile &file)
{
    // The save file buffers: a short write may only show when the buffer goes out, and
    // commit() would rename a partial file when that final flush fails. Push everything out
    // and check it before committing.
    errno = 0;
    if (!file.flush())
        return failed(file, AtomicWriteStage::Write);
    // A folder on the way linked away while the file was written: the rename would land there.
    if (QString reason = dataPathRefusal(file.fileName()); !reason.isEmpty()) {
        file.cancelWriting();
        AtomicWriteResult result;
        result.stage = AtomicWriteStage::UnsafePath;
        result.errorText = std::move(reason);
        return result;
    }
    if (!file.commit()) {
        AtomicWriteResult result;
        result.stage = AtomicWriteStage::Commit;
        result.fileError = file.error();
        result.errorText = file.errorString();
        return result;
    }
    // The file is in place whatever the folder's sync reports: a failure there only weakens
    // what survives a power loss, it undoes nothing.
    syncParentDirectory(file.fileName());
    return {};
}

AtomicWriteResult streamIntoSaveFile(QIODevice &in, QSaveFile &out)
{
    constexpr qint64 ChunkSize = 262144;
    const qint64 left = in.isSequential() ? ChunkSize : in.size() - in.pos();
    // One buffer for the whole copy, no larger than the file.
    QByteArray buffer(qBound<qint64>(1, left, ChunkSize), Qt::Uninitialized);
    for (;;) {
        errno = 0;
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0) {
            AtomicWriteResult result = failed(out, AtomicWriteStage::Read);
            result.fileError = QFileDevice::ReadError;
            if (!in.errorString().isEmpty())
                result.errorText = in.errorString();
            return result;
        }
        if (read == 0)
            break;
        errno = 0;
        if (out.write(buffer.constData(), read) != read)
            return failed(out, AtomicWriteStage::Write);
    }
    return commitSaveFile(out);
}

AtomicWriteResult openSaveFile(QSaveFile &file)
{
    AtomicWriteResult result = refuseNonRegularTarget(file.fileName());
    if (!result.ok())
        return result;
    // Never write in place: a failure must leave the previous file whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        result.stage = AtomicWriteStage::Open;
        result.fileError = file.error();
        result.errorText = file.errorString();
    }
    return result;
}

AtomicWriteResult copyFileAtomically(const QString &source, const QString &destination)
{
    AtomicWriteResult result;
    QFile in;
    // The program's own resources are no files of the data root.
    if (source.startsWith(u':')) {
        in.setFileName(source);
        if (!in.open(QIODevice::ReadOnly)) {
            result.stage = AtomicWriteStage::Read;
            result.fileError = in.error();
            result.errorText = in.errorString();
            return result;
        }
    } else if (const FileReadResult opened = openRegularFile(in, source); !opened.ok()) {
        result.stage = AtomicWriteStage::Read;
        result.fileError = QFileDevice::OpenError;
        result.errorText = opened.status == FileReadStatus::Missing ? qt_error_string(ENOENT) : opened.error;
        return result;
    }
    QSaveFile out(destination);
    result = openSaveFile(out);
    if (!result.ok())
        return result;
    return streamIntoSaveFile(in, out);
}

bool syncParentDirectory(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

AtomicWriteResult replaceFileAtomically(const QString &path, const QByteArray &bytes,
                                        std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    AtomicWriteResult result = openSaveFile(file);
    if (!result.ok())
        return result;
    errno = 0;
    if (permissions && !file.setPermissions(*permissions))
        return failed(file, AtomicWriteStage::Permissions);
    errno = 0;
    if (file.write(bytes) != bytes.size())
        return failed(file, AtomicWriteStage::Write);
    // The rename must not replace a link planted while the temporary file was written.
    if (isSymbolicLink(path)) {
        file.cancelWriting();
        result.stage = AtomicWriteStage::UnsafePath;
        result.errorText = QStringLiteral("Refusing to replace a symbolic link");
        return result;
    }
    return commitSaveFile(file);
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error,
                         std::optional<QFileDevice::Permissions> permissions)
{
    const AtomicWriteResult result = replaceFileAtomically(path, bytes, permissions);
    if (!result.ok() && error)
        *error = result.errorText;
    return result.ok();
}

} // namespace pawsel
