#include <services/ApiClient.h>

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>

#include <cerrno>

#include <foundation/SafeFiles.h>
#include <telemetry/NetworkObservation.h>
#include <telemetry/TelemetryContext.h>

#include "ClientTexts.h"

namespace {

// A file name as it may stand in a multipart header: no control characters (no header breaks).
QString withoutControlCharacters(QString name)
{
    name.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    return name;
}

} // namespace

// The pieces one attempt of a download shares between its data and completion handlers.
struct ApiClient::FileTransfer
{
    QPointer<QNetworkReply> reply;
    QSaveFile *saveFile = nullptr; // child of the reply
    QByteArray sniff;
    bool writeFailed = false;
    QString writeError; // why the first failed write fell short
    qint64 maxBytes = 0;   // the largest file accepted
    qint64 received = 0;   // body bytes read so far
    bool tooLarge = false; // the body (or its declared length) passed maxBytes; the reply is aborted
    int redirects = 0;     // redirects followed so far, by the network layer and by the transfer
    bool httpsOnly = false; // an address of the chain so far was https: plain http is never taken
    RequestFactory factory;
    QString targetPath;
    FileCallback callback;
    bool allowRetry = false;
    quint64 generation = 0;
    quint64 requestId = 0;
};

QNetworkReply *ApiClient::postMultipart(const QString &path, const QString &localFile, bool includeFileName)
{
    if (!m_networkRequestsEnabled)
        return disabledReply(makeRequest(path, true), QNetworkAccessManager::PostOperation);

    auto *file = new QFile(localFile);
    if (!file->open(QIODevice::ReadOnly)) {
        // A reply that fails on a later turn, like any failed request; nothing touches the network.
        const QString text = QStringLiteral("Error opening %1: %2")
                                 .arg(QFileInfo(localFile).fileName(), file->errorString());
        delete file;
        return new FailedNetworkReply(QNetworkRequest(QUrl(QStringLiteral("file:///invalid-upload"))),
                                      QNetworkAccessManager::GetOperation, QNetworkReply::ContentNotFoundError, text,
                                      this);
    }
    // The size limit holds for every attempt: a file that grew since it was checked is not sent.
    if (file->size() > MaxUploadBytes) {
        delete file;
        return new FailedNetworkReply(makeRequest(path, true), QNetworkAccessManager::PostOperation,
                                      QNetworkReply::ContentAccessDenied, ClientTexts::uploadTooLarge(), this);
    }

    const QString fileName = QFileInfo(localFile).fileName();
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    if (includeFileName) {
        QHttpPart namePart;
        namePart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"fileName\""));
        namePart.setBody(withoutControlCharacters(fileName).toUtf8());
        multiPart->append(namePart);
    }
    QHttpPart filePart;
    const QString headerName = withoutControlCharacters(fileName).replace(QLatin1Char('"'), QLatin1Char('_'));
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(headerName));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QMimeDatabase().mimeTypeForFile(localFile).name());
    filePart.setBody(file->readAll());
    delete file;
    multiPart->append(filePart);

    QNetworkRequest request = makeRequest(path, true);
    request.setTransferTimeout(m_transferTimeoutMs);
    QNetworkReply *reply = m_networkAccessManager->post(request, multiPart);
    multiPart->setParent(reply);
    return observeReply(reply, true);
}

void ApiClient::postMultipartAuthenticated(const QString &path, const QString &localFile, bool includeFileName,
                                           JsonCallback callback)
{
    sendJsonAuthenticated([this, path, localFile, includeFileName] {
        return postMultipart(path, localFile, includeFileName);
    }, std::move(callback), true);
}

QNetworkReply *ApiClient::getDownload(const QString &path)
{
    QNetworkRequest request = makeRequest(path, true);
    request.setTransferTimeout(m_transferTimeoutMs);
    if (!m_networkRequestsEnabled)
        return disabledReply(request, QNetworkAccessManager::GetOperation);
    // A hop to another origin is followed by finishTransfer with a request of its own.
    return observeReply(m_networkAccessManager->get(request), false, true);
}

QNetworkReply *ApiClient::getUnauthenticatedDownload(const QUrl &url, int redirectsAllowed)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false); // as makeRequest
    // Never from https to plain http, and only as many hops as are left.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(redirectsAllowed);
    if (m_telemetryContext)
        m_telemetryContext->tagRequest(request);
    request.setTransferTimeout(m_transferTimeoutMs);
    if (!m_networkRequestsEnabled)
        return disabledReply(request, QNetworkAccessManager::GetOperation);
    NetworkObservation::Options options;
    options.role = QStringLiteral("cdn");
    options.backendReply = false;
    options.callerFollowsRedirects = true;
    options.context = m_telemetryContext;
    return NetworkObservation::observe(m_networkAccessManager->get(request), this, std::move(options));
}

quint64 ApiClient::downloadAuthenticatedToFile(const QString &path, const QString &targetPath, FileCallback callback,
                                               bool allowRetry, qint64 maxBytes)
{
    const quint64 requestId = ++m_fileRequestCounter;
    sendFileAuthenticated([this, path] { return getDownload(path); }, targetPath, std::move(callback), allowRetry,
                          requestId, maxBytes);
    return requestId;
}

quint64 ApiClient::downloadUnauthenticatedUrlToFile(const QUrl &url, const QString &targetPath, FileCallback callback,
                                                    qint64 maxBytes)
{
    const quint64 requestId = ++m_fileRequestCounter;
    sendFileAuthenticated([this, url] { return getUnauthenticatedDownload(url); }, targetPath, std::move(callback),
                          false, requestId, maxBytes);
    return requestId;
}

namespace {

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

void ApiClient::sendFileAuthenticated(RequestFactory factory, const QString &targetPath, FileCallback callback,
                                      bool allowRetry, quint64 requestId, qint64 maxBytes, int redirects,
                                      bool httpsOnly)
{
    auto transfer = std::make_shared<FileTransfer>();
    transfer->generation = m_requestGeneration;
    QNetworkReply *reply = factory();
    transfer->reply = reply;
    transfer->factory = std::move(factory);
    transfer->targetPath = targetPath;
    transfer->callback = std::move(callback);
    transfer->allowRetry = allowRetry;
    transfer->requestId = requestId;
    transfer->maxBytes = maxBytes;
    transfer->redirects = redirects;
    transfer->httpsOnly = httpsOnly || isHttps(reply->request().url());
    reply->setProperty(FileRequestIdProperty, QVariant::fromValue<quint64>(requestId));
    // The network layer holds at most this much of the body before it waits for us to read, so
    // a large download never piles up in memory when writing the file is slower than the wire.
    reply->setReadBufferSize(DownloadBufferBytes);

    transfer->saveFile = new QSaveFile(targetPath, reply);
    // Never through a link planted at the target: the finished file replaces whatever is there.
    if (const pawsel::AtomicWriteResult opened = pawsel::openSaveFile(*transfer->saveFile); !opened.ok()) {
        const AppError error{AppError::Category::Storage, -1, opened.errorText, true};
        if (transfer->callback)
            transfer->callback(QString(), error);
        reply->abort();
        return;
    }
    connect(reply, &QNetworkReply::readyRead, this, [this, transfer] {
        if (transfer->generation != m_requestGeneration || m_cancelledFileRequests.contains(transfer->requestId))
            return;
        drainTransfer(*transfer);
    });
    connect(reply, &QNetworkReply::redirected, this, [transfer](const QUrl &url) {
        ++transfer->redirects;
        transfer->httpsOnly = transfer->httpsOnly || isHttps(url);
    });
    // A file announced longer than the limit is not fetched at all.
    connect(reply, &QNetworkReply::metaDataChanged, this, [transfer] {
        const QVariant declared = transfer->reply ? transfer->reply->header(QNetworkRequest::ContentLengthHeader)
                                                  : QVariant();
        if (declared.isValid() && declared.toLongLong() > transfer->maxBytes && !transfer->tooLarge) {
            transfer->tooLarge = true;
            transfer->reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, transfer] { finishTransfer(transfer); });
}

void ApiClient::drainTransfer(FileTransfer &transfer)
{
    QNetworkReply *reply = transfer.reply;
    if (!reply || transfer.tooLarge)
        return;
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(ReadChunkBytes);
        if (chunk.isEmpty())
            break;
        // A body longer than the limit (one without a declared length may never end) is cut off
        // here, before it reaches the disk.
        transfer.received += chunk.size();
        if (transfer.received > transfer.maxBytes) {
            transfer.tooLarge = true;
            if (!reply->isFinished())
                reply->abort();
            return;
        }
        if (transfer.sniff.size() < SniffLimitBytes)
            transfer.sniff.append(chunk.left(SniffLimitBytes - transfer.sniff.size()));
        // After a failed write the rest is read and dropped, so the reply never piles up a body.
        if (transfer.writeFailed)
            continue;
        errno = 0;
        if (transfer.saveFile->write(chunk) != chunk.size()) {
            transfer.writeFailed = true;
            const int code = errno;
            transfer.writeError = code != 0 ? qt_error_string(code) : transfer.saveFile->errorString();
        }
    }
}

void ApiClient::finishTransfer(const std::shared_ptr<FileTransfer> &transfer)
{
    QNetworkReply *reply = transfer->reply;
    QSaveFile *saveFile = transfer->saveFile;
    const quint64 id = transfer->requestId;
    if (!reply)
        return;
    // A redirect this transfer follows itself is no failed request: the next reply's event tells
    // how the download ended. Any other end of a refused redirect is reported as it is.
    bool redirectFollowed = false;
    const auto settleObservation = qScopeGuard([&] {
        if (transfer->reply)
            NetworkObservation::settleRedirect(transfer->reply, redirectFollowed);
    });
    if (transfer->generation != m_requestGeneration) {
        saveFile->cancelWriting();
        m_cancelledFileRequests.remove(id);
        return;
    }
    if (m_cancelledFileRequests.remove(id)) {
        saveFile->cancelWriting();
        QFile::remove(transfer->targetPath);
        return;
    }
    drainTransfer(*transfer);

    if (transfer->tooLarge) {
        saveFile->cancelWriting();
        if (transfer->callback)
            transfer->callback(QString(), AppError{AppError::Category::Protocol, -1, ClientTexts::downloadTooLarge(), true});
        return;
    }

    // A redirect to another origin is refused by the request's policy, so the bearer token never
    // goes there; the file is then fetched from the new address as a plain URL download, but
    // never over a less safe scheme (https to http) and never past the redirect limit.
    QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (location.isEmpty())
        location = QUrl::fromEncoded(reply->rawHeader("Location"));
    if (reply->error() == QNetworkReply::InsecureRedirectError && location.isValid() && !location.isEmpty()) {
        const QUrl target = reply->url().resolved(location);
        const QString scheme = target.scheme().toLower();
        const bool allowedScheme = scheme == QLatin1String("https") || (scheme == QLatin1String("http") && !transfer->httpsOnly);
        if (allowedScheme && !target.host().isEmpty()) {
            saveFile->cancelWriting();
            const int redirects = transfer->redirects + 1;
            if (redirects > MaxRedirects) {
                if (transfer->callback)
                    transfer->callback(QString(), AppError{AppError::Category::Network,
                                                           int(QNetworkReply::TooManyRedirectsError),
                                                           ClientTexts::tooManyRedirects(), true});
                return;
            }
            const int left = MaxRedirects - redirects;
            redirectFollowed = true;
            sendFileAuthenticated([this, target, left] { return getUnauthenticatedDownload(target, left); },
                                  transfer->targetPath, transfer->callback, false, id, transfer->maxBytes, redirects,
                                  transfer->httpsOnly);
            return;
        }
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray trimmed = transfer->sniff.trimmed();
    QJsonDocument document;
    if (!trimmed.isEmpty() && trimmed.startsWith('{'))
        document = QJsonDocument::fromJson(trimmed);
    const bool isObject = document.isObject();
    AppError envelopeError;
    bool envelopeFailure = false;
    if (isObject && document.object().contains(QLatin1String("code")))
        envelopeFailure = !parseEnvelope(trimmed, nullptr, &envelopeError);
    const bool authenticationReply = status == 401 || reply->error() == QNetworkReply::AuthenticationRequiredError;

    enum class Outcome { Refresh, EnvelopeError, NormalEnd } outcome = Outcome::NormalEnd;
    if (isObject && authenticationReply)
        outcome = transfer->allowRetry ? Outcome::Refresh
                                       : (envelopeFailure ? Outcome::EnvelopeError : Outcome::NormalEnd);
    else if (isObject && envelopeFailure)
        outcome = (envelopeError.code == 45001 && transfer->allowRetry) ? Outcome::Refresh : Outcome::EnvelopeError;
    else if (!isObject && authenticationReply && transfer->allowRetry)
        outcome = Outcome::Refresh;

    const quint64 generation = transfer->generation;
    switch (outcome) {
    case Outcome::EnvelopeError:
        saveFile->cancelWriting();
        if (transfer->callback)
            transfer->callback(QString(), envelopeError);
        invalidateAuthenticationIfNeeded(envelopeError, generation);
        return;
    case Outcome::NormalEnd:
        if (reply->error() != QNetworkReply::NoError) {
            saveFile->cancelWriting();
            const AppError error = transportError(reply);
            if (transfer->callback)
                transfer->callback(QString(), error);
            invalidateAuthenticationIfNeeded(error, generation);
            return;
        }
        if (transfer->writeFailed) {
            // The failed write's own text; the save file keeps none for a short write.
            const AppError error{AppError::Category::Storage, -1, transfer->writeError, true};
            saveFile->cancelWriting();
            if (transfer->callback)
                transfer->callback(QString(), error);
            return;
        }
        // The last bytes are still buffered: only a complete file replaces the target.
        if (const pawsel::AtomicWriteResult committed = pawsel::commitSaveFile(*saveFile); !committed.ok()) {
            const AppError error{AppError::Category::Storage, -1, committed.errorText, true};
            if (transfer->callback)
                transfer->callback(QString(), error);
            return;
        }
        if (transfer->callback)
            transfer->callback(transfer->targetPath, AppError{});
        return;
    case Outcome::Refresh:
        saveFile->cancelWriting();
        queueAfterRefresh(
            [this, transfer] {
                if (transfer->generation != m_requestGeneration || m_cancelledFileRequests.contains(transfer->requestId)) {
                    m_cancelledFileRequests.remove(transfer->requestId);
                    QFile::remove(transfer->targetPath);
                    return;
                }
                sendFileAuthenticated(transfer->factory, transfer->targetPath, transfer->callback, false,
                                      transfer->requestId, transfer->maxBytes);
            },
            [this, transfer](const AppError &error) {
                if (transfer->generation != m_requestGeneration || m_cancelledFileRequests.remove(transfer->requestId)) {
                    QFile::remove(transfer->targetPath);
                    return;
                }
                if (transfer->callback)
                    transfer->callback(QString(), error);
            });
        return;
    }
}

void ApiClient::cancelFileRequest(quint64 requestId)
{
    if (requestId == 0)
        return;
    m_cancelledFileRequests.insert(requestId);
    QList<QNetworkReply *> matching = runningReplies();
    matching.removeIf([requestId](const QNetworkReply *reply) {
        return reply->property(FileRequestIdProperty).toULongLong() != requestId;
    });
    // The caller gave the download up (the pet or wallpaper is no longer wanted, the program
    // quits): a cancellation, not a failure.
    abortOnPurpose(matching);
}
