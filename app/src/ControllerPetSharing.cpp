// Sharing a pet: the share request, the share state QML reads (`petShare`, `petShareBusy`), the
// refetch of a share whose cover is still rendering, the share dialog's open and close requests,
// the funnel's analytics and the copy of the share text (with a PNG of the preview) to the
// clipboard.
#include "app/ApplicationController.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace {

// handlePetShare keeps a share usable only in these two statuses. Any other status is reported as
// failed, disabled or unexpected.
const QString GeneratingStatus = QStringLiteral("generating");
const QString ReadyStatus = QStringLiteral("ready");

// Returns milliseconds since the first call, from a static timer started on first use. Only
// differences between calls are meaningful. It is used when no m_petShareClock is set.
qint64 monotonicNowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// Only a web address (plain or secure) may travel as a share link: it ends the text a friend
// receives and the link of the copied HTML.
QString acceptedShareUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") ? trimmed : QString();
}

// The clipboard's HTML: the preview picture and the text ending in its link.
const QString ShareHtmlTemplate = QStringLiteral(
    "<html><head><meta charset=\"utf-8\" /></head><body><p><img src=\"data:image/png;base64,%1\" width=\"%2\" "
    "height=\"%3\" /></p><p>%4<a href=\"%5\">%5</a></p></body></html>");

} // namespace

// An empty id gets a message and sends no request. Otherwise polling stops and both timestamps
// reset before the request, so no poll of an earlier share can overlap the new one.
void ApplicationController::createPetShare(const QString &petId, const QString &displayPetName,
                                           const QString &entrySource)
{
    const QString id = petId.trimmed();
    if (id.isEmpty()) {
        setStatusMessage(QStringLiteral("当前宠物暂不支持分享"));
        return;
    }
    // The entry source is normalized to lower case and reused later by the copy analytics.
    m_petShareEntrySource = entrySource.trimmed().toLower();
    m_petSharePollTimer.stop();
    m_petShareGeneratingSinceMs = -1;
    m_petShareUnwatchedSinceMs = -1;
    m_petShareBusy = true;
    m_petShareCreating = true;
    emit petShareChanged();

    const QString userId = m_session.userId();
    const QString source = m_petShareEntrySource;
    // The callback captures the user, pet and source as they were at request time, so the
    // analytics name the user who asked even if the session changes before the answer.
    m_petApi.createPetShare(id, displayPetName, false,
                            [self = QPointer<ApplicationController>(this), userId, id, source](const PetShareView &share) {
                                // The controller may be destroyed before the answer arrives. The
                                // QPointer is then null.
                                if (!self)
                                    return;
                                if (!self->m_runtimeConfig.analyticsSuppressed)
                                    self->m_analytics.recordShareCreate(share.shareId, userId, id, source);
                                // recordPetSharePopupView later checks this context against the
                                // current user and the share being shown.
                                self->m_petShareAnalyticsContext = QVariantMap{{QStringLiteral("share_id"), share.shareId},
                                                                               {QStringLiteral("uid"), userId},
                                                                               {QStringLiteral("pet_id"), id},
                                                                               {QStringLiteral("entry_source"), source}};
                            });
}

void ApplicationController::handlePetShareCreated(const PetShareView &share)
{
    // Clearing the creating flag first lets later polls through handlePetShareFetched. It also
    // lets closing the dialog start the unwatched clock.
    m_petShareCreating = false;
    handlePetShare(share);
    // Only a usable share fires petShareReady. Failure and unknown statuses are handled inside
    // handlePetShare.
    if (share.status == GeneratingStatus || share.status == ReadyStatus)
        emit petShareReady();
}

// A polled share counts only while it is the share shown and no new share is being created;
// an answer for an earlier share changes nothing.
void ApplicationController::handlePetShareFetched(const PetShareView &share)
{
    if (m_petShareCreating
        || share.shareId.trimmed() != m_petShare.value(QStringLiteral("shareId")).toString().trimmed())
        return;
    handlePetShare(share);
}

// The shareUrl goes through acceptedShareUrl, so QML sees an empty link when the URL is not a web
// address.
void ApplicationController::setPetShare(const PetShareView &share)
{
    m_petShare = QVariantMap{{QStringLiteral("shareId"), share.shareId},
                             {QStringLiteral("petName"), share.petName},
                             {QStringLiteral("shareUrl"), acceptedShareUrl(share.shareUrl)},
                             {QStringLiteral("coverUrl"), share.coverUrl},
                             {QStringLiteral("petPhotoUrl"), share.petPhotoUrl},
                             {QStringLiteral("status"), share.status},
                             {QStringLiteral("coverFileName"), share.coverFileName},
                             {QStringLiteral("videoFileName"), share.videoFileName}};
    emit petShareChanged();
}

void ApplicationController::handlePetShare(const PetShareView &share)
{
    // The status is trimmed and lower-cased before it is compared, so "Generating " counts as
    // generating.
    const QString status = share.status.trimmed().toLower();
    setPetShare(share);
    m_petShareBusy = status == GeneratingStatus;
    // The timer is stopped on every answer. It restarts below only while the share is still
    // generating, so at most one poll waits at a time.
    m_petSharePollTimer.stop();
    if (m_petShareBusy) {
        const qint64 now = m_petShareClock ? m_petShareClock() : monotonicNowMs();
        // Only the first generating answer sets the start time. Later answers keep it, so the
        // elapsed time grows across polls.
        if (m_petShareGeneratingSinceMs < 0)
            m_petShareGeneratingSinceMs = now;
        if (!m_petShareDialogOpen && m_petShareUnwatchedSinceMs < 0)
            m_petShareUnwatchedSinceMs = now;
        // With its dialog closed, a share that keeps rendering is given up after a while: the
        // user sees nothing of it, and sharing again starts a new one.
        if (!m_petShareDialogOpen && now - m_petShareUnwatchedSinceMs >= PetSharePollUnwatchedLimitMs) {
            m_petShareBusy = false;
            m_petShareGeneratingSinceMs = -1;
            m_petShareUnwatchedSinceMs = -1;
        } else {
            const qint64 elapsed = now - m_petShareGeneratingSinceMs;
            // The interval is chosen by which threshold the elapsed time has passed. Below
            // PetSharePollMediumAfterMs it uses PetSharePollSlowMs, below PetSharePollFastAfterMs
            // it uses PetSharePollMediumMs, and otherwise PetSharePollIntervalMs.
            m_petSharePollTimer.start(elapsed < PetSharePollMediumAfterMs ? PetSharePollSlowMs
                                      : elapsed < PetSharePollFastAfterMs ? PetSharePollMediumMs
                                                                          : PetSharePollIntervalMs);
        }
    } else {
        // Any non-generating answer clears both timestamps, so the next generating share starts
        // its own count.
        m_petShareGeneratingSinceMs = -1;
        m_petShareUnwatchedSinceMs = -1;
    }
    emit petShareChanged();

    // A failed or disabled share closes the dialog and marks it closed. An unknown status only
    // shows a message and leaves the dialog open.
    if (status == QLatin1String("failed")) {
        m_petShareDialogOpen = false;
        emit petShareCloseRequested();
        setStatusMessage(QStringLiteral("分享内容生成失败，请重试"));
    } else if (status == QLatin1String("disabled")) {
        m_petShareDialogOpen = false;
        emit petShareCloseRequested();
        setStatusMessage(QStringLiteral("该分享已失效，请重新生成"));
    } else if (status != GeneratingStatus && status != ReadyStatus) {
        setStatusMessage(QStringLiteral("分享状态异常，请重试"));
    }
}

// Called by the poll timer. It fetches only while the share is busy and has an id, and the answer
// returns through handlePetShareFetched.
void ApplicationController::pollPetShare()
{
    const QString shareId = m_petShare.value(QStringLiteral("shareId")).toString().trimmed();
    if (m_petShareBusy && !shareId.isEmpty())
        m_petApi.fetchPetShare(shareId);
}

// Opening the dialog stops the unwatched count. Closing it during a share that is generating, and
// not still being created, starts the count at the current time.
void ApplicationController::setPetShareDialogOpen(bool open)
{
    if (open == m_petShareDialogOpen)
        return;
    m_petShareDialogOpen = open;
    if (open)
        m_petShareUnwatchedSinceMs = -1;
    else if (m_petShareBusy && !m_petShareCreating)
        m_petShareUnwatchedSinceMs = m_petShareClock ? m_petShareClock() : monotonicNowMs();
}

// A failed share request or share lookup ends the busy state and the polling before its message.
void ApplicationController::handlePetShareFailed()
{
    // Clears every flag and timestamp that handlePetShare sets, so a later createPetShare starts
    // from a clean state.
    m_petShareBusy = false;
    m_petShareCreating = false;
    m_petSharePollTimer.stop();
    m_petShareGeneratingSinceMs = -1;
    m_petShareUnwatchedSinceMs = -1;
    emit petShareChanged();
}

void ApplicationController::recordPetShareEntryView(const QString &petId, const QString &entrySource)
{
    if (!m_runtimeConfig.analyticsSuppressed)
        m_analytics.recordShareEntryView(petId, entrySource);
}

// Recorded only for the share being shown and for the user who created it. After an account switch
// the stored uid differs, so nothing is recorded.
void ApplicationController::recordPetSharePopupView()
{
    if (!m_session.signedIn())
        return;
    const QString shareId = m_petShareAnalyticsContext.value(QStringLiteral("share_id")).toString();
    if (m_petShareAnalyticsContext.value(QStringLiteral("uid")).toString() != m_session.userId() || shareId.isEmpty()
        || m_petShare.value(QStringLiteral("shareId")).toString() != shareId)
        return;
    recordAnalytics(QStringLiteral("share_popup_view"), QJsonObject::fromVariantMap(m_petShareAnalyticsContext));
}

// Copies only a ready share whose text ends with its stored link. Without a usable picture it
// copies text only, and a copy failure is reported to analytics as well as to the user.
bool ApplicationController::copyPetShareContent(const QString &text, const QVariant &image)
{
    const QString url = m_petShare.value(QStringLiteral("shareUrl")).toString().trimmed();
    const QString shareId = m_petShare.value(QStringLiteral("shareId")).toString().trimmed();
    const QImage picture = image.isNull() ? QImage() : qvariant_cast<QImage>(image);
    // Without a QGuiApplication there is no clipboard, and the copy takes the failure path.
    QClipboard *clipboard = qGuiApp ? QGuiApplication::clipboard() : nullptr;
    const auto reportCopy = [this, &shareId](bool success) {
        if (!m_runtimeConfig.analyticsSuppressed)
            m_analytics.recordShareCopy(shareId, m_petShareEntrySource, success);
    };
    // For example, a text ending in the link followed by a trailing space fails the endsWith
    // check, even though it is not blank.
    if (url.isEmpty() || text.trimmed().isEmpty() || !text.endsWith(url)
        || m_petShare.value(QStringLiteral("status")).toString() != ReadyStatus || !clipboard) {
        reportCopy(false);
        setStatusMessage(QStringLiteral("分享内容暂不可用，请稍后重试"));
        return false;
    }

    QByteArray png;
    QBuffer buffer(&png);
    // If the picture is missing or the PNG encoding fails, plain text is copied instead of failing
    // the copy.
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        clipboard->setText(text);
    } else {
        // Sizes are in device-independent pixels. A 400×300 image with ratio 2 gets width 200 and
        // height 150, and a ratio of 0 or below counts as 1.
        const qreal ratio = picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0;
        const QString html = ShareHtmlTemplate.arg(QString::fromLatin1(png.toBase64()),
                                                   QString::number(qRound(picture.width() / ratio)),
                                                   QString::number(qRound(picture.height() / ratio)),
                                                   text.left(text.size() - url.size()).toHtmlEscaped(),
                                                   url.toHtmlEscaped());
        auto *mime = new QMimeData;
        mime->setText(text);
        mime->setHtml(html);
        // QClipboard takes ownership of the QMimeData, so it is not deleted here.
        clipboard->setMimeData(mime);
    }
    reportCopy(true);
    setStatusMessage(QStringLiteral("已复制，快去发给好友吧"));
    return true;
}
