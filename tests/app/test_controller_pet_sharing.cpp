// Sharing a pet and editing its profile, through the controller against the local fake backend:
// the share request and its state, the refetch cadence of a generating share and its bound once
// the dialog is closed, the share statuses and failures, the clipboard copy (the HTML exactly),
// the funnel's analytics, and the fields of a profile update.
#include "PetBackendScenario.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMimeData>
#include <QSignalSpy>

using namespace petfixture;

// Each test builds its own signed-in controller through startWithPet, while m_s owns the backend
// and the data folder. The fields below decide what shareEndpoints answers, and init puts them
// back to their defaults before every test.
class ControllerPetSharingTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    // The next answers of the share endpoints.
    QJsonObject m_created;
    // Sent by the create endpoint instead of m_created only while m_createFails is set; failures()
    // uses it for an error envelope with code 44012.
    FakeBackend::Reply m_createFailure;
    bool m_createFails = false;
    // Body of every lookup under /api/v1/shares/, whatever the share id. An empty object makes the
    // lookup fail, which ends the poll in failures().
    QJsonObject m_fetched;
    // Milliseconds read by the controller through m_petShareClock. Tests add to it to stand for
    // elapsed time, so no test really waits for the poll thresholds.
    qint64 m_nowMs = 1000;

    ApplicationController &controller() { return *m_s.controller; }

    // Builds a share body with fixed id, name and media file names, where only status and link
    // vary. Tests then remove or retype single keys to probe how the controller parses the answer.
    static QJsonObject shareJson(const QString &status, const QString &url = QStringLiteral("https://share.example/s/abc"),
                                 const QString &id = QStringLiteral("s1"))
    {
        return QJsonObject{{QStringLiteral("share_id"), id},
                           {QStringLiteral("pet_name"), QStringLiteral("Mimi")},
                           {QStringLiteral("share_url"), url},
                           {QStringLiteral("cover_file_name"), QStringLiteral("cover.png")},
                           {QStringLiteral("pet_photo_file_name"), QStringLiteral("photo.png")},
                           {QStringLiteral("video_file_name"), QStringLiteral("clip.mp4")},
                           {QStringLiteral("status"), status}};
    }

    // Parses a share body straight into a view, so tests can hand it to handlePetShare or
    // handlePetShareFetched without a request.
    static PetShareView view(const QString &status, const QString &id = QStringLiteral("s1"))
    {
        return PetShareView::fromJson(shareJson(status, QStringLiteral("https://share.example/s/abc"), id));
    }

    // Routes only the share, profile-update and analytics paths. Any other path gets nullopt, so
    // this hook adds no answer for it.
    std::optional<FakeBackend::Reply> shareEndpoints(const FakeBackend::Request &request)
    {
        // Exact match, so only pet p1 can create a share.
        if (request.apiPath == QLatin1String("/api/v1/pets/p1/shares"))
            return m_createFails ? m_createFailure : FakeBackend::Reply::envelope(m_created);
        // Prefix match: a lookup for s0 gets the same m_fetched as s1, which is what
        // staleLookupIsIgnored relies on.
        if (request.apiPath.startsWith(QLatin1String("/api/v1/shares/")))
            return FakeBackend::Reply::envelope(m_fetched);
        // The update answers with the scenario's own pet record, so a save succeeds with data that
        // is already known.
        if (request.apiPath == QLatin1String("/api/v1/pets/p1/update"))
            return FakeBackend::Reply::envelope(m_s.pet.toJson());
        // Analytics uploads never finish: the recorded events stay in the queue to be read.
        if (request.apiPath.startsWith(QLatin1String("/api/bi/")))
            return FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer);
        return std::nullopt;
    }

    // A signed-in controller whose pet "p1" is listed and current; analytics on when asked.
    void startWithPet(bool analytics = false)
    {
        // The record is served before the controller exists, so the reconciliation below finds p1
        // in the catalog.
        m_s.serve(petRecord(QStringLiteral("p1")));
        ApplicationRuntimeConfig config = onlineConfig();
        // Analytics stay suppressed unless a test asks for them, so only analytics() collects
        // events.
        config.analyticsSuppressed = !analytics;
        // Built here with a changed config rather than by m_s.start(); the same data folder path
        // is passed for both path arguments.
        m_s.controller = std::make_unique<ApplicationController>(m_s.data->path(), m_s.data->path(), config, nullptr,
                                                                 nullptr);
        // Guards every later request count: the client must point at the local backend, or no
        // request would be recorded there.
        QCOMPARE(controller().apiClient().baseUrl(), m_s.backend.baseUrl());
        m_s.signIn(User);
        // Installed before any share is handled, so the first "generating" view is stamped with
        // m_nowMs and not with real time.
        controller().m_petShareClock = [this] { return m_nowMs; };
        // Reconciliation is asynchronous; the wait ends once the catalog ids contain p1, and only
        // then can p1 be selected as the current pet.
        controller().requestPetReconciliation();
        QTRY_VERIFY_WITH_TIMEOUT(controller().m_catalogPetIds.contains(QStringLiteral("p1")), 20000);
        QVERIFY(controller().petApi().selectCurrentPet(QStringLiteral("p1")));
        // Started after sign-in; events recorded later stay in pendingEvents because the analytics
        // uploads never get an answer.
        if (analytics)
            controller().analytics().start(false);
    }

    // Creates a share and waits for the controller to take the created view.
    void createShare()
    {
        // The padded id and the mixed-case source are normalized by the controller. The request
        // still goes to /pets/p1/shares, and analytics() sees the source lowercased as
        // pet_home_top_right.
        controller().createPetShare(QStringLiteral(" p1 "), QStringLiteral("Mimi"), QStringLiteral(" Pet_Home_Top_Right "));
        // Busy is set at once, before any reply, so the dialog can show progress right away.
        QVERIFY(controller().petShareBusy());
        // m_petShareCreating drops when the reply has been handled, whether it succeeded or
        // failed, so this also serves the failure tests.
        QTRY_VERIFY_WITH_TIMEOUT(!controller().m_petShareCreating, 20000);
    }

    // Returns the event_data of each queued event named name, parsed from its JSON text; a payload
    // that is not a JSON object comes back as an empty object.
    QList<QJsonObject> events(const QString &name)
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : controller().analytics().pendingEvents()) {
            if (event.value(QStringLiteral("event_type")).toString() == name)
                found.append(QJsonDocument::fromJson(event.value(QStringLiteral("event_data")).toString().toUtf8()).object());
        }
        return found;
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init()
    {
        m_s.reset();
        // Reinstalled for every test because profileUpdateFailureText replaces the hook with its
        // own.
        m_s.extra = [this](const FakeBackend::Request &request) { return shareEndpoints(request); };
        // By default a create answers "generating" and the next lookup answers "ready", which is
        // the full path of generatingShareIsRefetchedUntilReady.
        m_created = shareJson(QStringLiteral("generating"));
        m_fetched = shareJson(QStringLiteral("ready"));
        m_createFails = false;
        m_nowMs = 1000;
        // Cleared so that the copy tests only see what their own call put on the clipboard.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup() { m_s.finish(); }

    void emptyPetIdSendsNothing()
    {
        startWithPet();
        // A blank id after trimming is refused locally with a status text, and busy is never set.
        controller().createPetShare(QStringLiteral("  "), QStringLiteral("Mimi"), QStringLiteral("pet_home_top_right"));
        QCOMPARE(controller().statusMessage(), QStringLiteral("当前宠物暂不支持分享"));
        QVERIFY(!controller().petShareBusy());
        // Leaves time for a request that should not exist to reach the backend before the check
        // that none arrived.
        QTest::qWait(50);
        QVERIFY(m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/p1/shares")).isEmpty());
    }

    // A created share that is still rendering: the request, the share map, the dialog opens and
    // the first refetch waits 10 s; its lookup is unauthenticated and a ready answer ends it.
    void generatingShareIsRefetchedUntilReady()
    {
        startWithPet();
        QSignalSpy ready(&controller(), &ApplicationController::petShareReady);
        createShare();
        const auto creates = m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/p1/shares"));
        QCOMPARE(creates.size(), 1);
        // The body holds only the display name and hide_pet_name set to false; the entry source is
        // not sent.
        QCOMPARE(creates.first().json(), (QJsonObject{{QStringLiteral("display_pet_name"), QStringLiteral("Mimi")},
                                                      {QStringLiteral("hide_pet_name"), false}}));
        // petShareReady fires once for the created share even while it is still generating. The
        // later "ready" lookup does not fire it again, so the count stays 1.
        QCOMPARE(ready.size(), 1);
        QVERIFY(controller().petShareBusy());
        const QVariantMap share = controller().petShare();
        // Eight keys in all, of which five are checked here.
        QCOMPARE(share.keys().size(), 8);
        QCOMPARE(share.value(QStringLiteral("shareId")).toString(), QStringLiteral("s1"));
        QCOMPARE(share.value(QStringLiteral("shareUrl")).toString(), QStringLiteral("https://share.example/s/abc"));
        QCOMPARE(share.value(QStringLiteral("status")).toString(), QStringLiteral("generating"));
        // Media links are built from the share id and the file names under
        // /digital-pet/api/v1/shares/<id>/media/.
        QCOMPARE(share.value(QStringLiteral("coverUrl")).toUrl().path(),
                 QStringLiteral("/digital-pet/api/v1/shares/s1/media/cover.png"));
        QCOMPARE(share.value(QStringLiteral("petPhotoUrl")).toUrl().path(),
                 QStringLiteral("/digital-pet/api/v1/shares/s1/media/photo.png"));
        QVERIFY(controller().m_petSharePollTimer.isActive());
        // The first refetch interval is 10000 ms, matching the "first" row of pollCadence.
        QCOMPARE(controller().m_petSharePollTimer.interval(), 10000);

        // Called directly instead of waiting the 10 s of the timer.
        controller().pollPetShare();
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petShareBusy(), 20000);
        const auto fetches = m_s.backend.requests("GET", QStringLiteral("/api/v1/shares/s1"));
        QCOMPARE(fetches.size(), 1);
        // The share lookup carries no authorization header, unlike the signed-in create.
        QVERIFY(!fetches.first().hasHeader("authorization"));
        QVERIFY(!controller().m_petSharePollTimer.isActive());
        QCOMPARE(controller().petShare().value(QStringLiteral("status")).toString(), QStringLiteral("ready"));
        QCOMPARE(ready.size(), 1);
    }

    // The refetch slows down with the time since the first "generating" view.
    void pollCadence_data()
    {
        // Rows give the elapsed time since the first "generating" view and the expected interval.
        // Below 30000 ms the interval is 10000, from 30000 to 49999 it is 5000, and from 50000 on
        // it is 2000. For example, 29999 gives 10000 but 30000 gives 5000.
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("interval");
        QTest::newRow("first") << qint64(0) << 10000;
        QTest::newRow("about 10 s") << qint64(10000) << 10000;
        QTest::newRow("just under 30 s") << qint64(29999) << 10000;
        QTest::newRow("30 s") << qint64(30000) << 5000;
        QTest::newRow("just under 50 s") << qint64(49999) << 5000;
        QTest::newRow("50 s") << qint64(50000) << 2000;
        QTest::newRow("long after") << qint64(600000) << 2000;
    }
    void pollCadence()
    {
        QFETCH(qint64, elapsed);
        QFETCH(int, interval);
        startWithPet();
        // The dialog is kept open so the unwatched limit of closedDialogBoundsThePoll cannot stop
        // the poll in any row.
        controller().setPetShareDialogOpen(true);
        // The first view stamps the start at 1000; the second is handled at 1000 plus elapsed and
        // picks the interval from that gap.
        controller().handlePetShare(view(QStringLiteral("generating")));
        m_nowMs += elapsed;
        controller().handlePetShare(view(QStringLiteral("generating")));
        QVERIFY(controller().petShareBusy());
        QVERIFY(controller().m_petSharePollTimer.isActive());
        QCOMPARE(controller().m_petSharePollTimer.interval(), interval);
    }

    // With its dialog closed a rendering share is refetched for one more minute, then given up;
    // a new share starts the measurement again.
    void closedDialogBoundsThePoll()
    {
        startWithPet();
        controller().setPetShareDialogOpen(true);
        controller().handlePetShare(view(QStringLiteral("generating")));
        // 600000 ms with the dialog open still leaves the poll running, so there is no limit while
        // the dialog is watched.
        m_nowMs += 600000;
        controller().handlePetShare(view(QStringLiteral("generating")));
        QVERIFY(controller().m_petSharePollTimer.isActive());

        // The close happens at the same instant as the last view. At the limit minus 1 ms the poll
        // goes on; one more millisecond reaches the limit and the share is given up.
        controller().setPetShareDialogOpen(false);
        m_nowMs += ApplicationController::PetSharePollUnwatchedLimitMs - 1;
        controller().handlePetShare(view(QStringLiteral("generating")));
        QVERIFY(controller().m_petSharePollTimer.isActive());
        // Created just before the final step so it only catches the change made when the share is
        // given up.
        QSignalSpy changed(&controller(), &ApplicationController::petShareChanged);
        m_nowMs += 1;
        controller().handlePetShare(view(QStringLiteral("generating")));
        QVERIFY(!controller().m_petSharePollTimer.isActive());
        QVERIFY(!controller().petShareBusy());
        QVERIFY(!changed.isEmpty());

        // A new share restarts the measurement: the interval is back at the first 10000 ms and the
        // share is busy again.
        createShare();
        QCOMPARE(controller().m_petSharePollTimer.interval(), 10000);
        QVERIFY(controller().petShareBusy());
    }

    void statuses_data()
    {
        // Normalization is partial. "Ready " ends busy without petShareReady or any text; "failed"
        // and "disabled" ask to close with their own texts; any other status, or none, gets the
        // unexpected-status text.
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("dialogOpened");
        QTest::addColumn<bool>("closeRequested");
        QTest::addColumn<QString>("message");
        QTest::newRow("ready") << "ready" << false << true << false << QString();
        QTest::newRow("mixed-case ready") << "Ready " << false << false << false << QString();
        QTest::newRow("failed") << "failed" << false << false << true << QStringLiteral("分享内容生成失败，请重试");
        QTest::newRow("disabled") << "disabled" << false << false << true << QStringLiteral("该分享已失效，请重新生成");
        QTest::newRow("unexpected") << "archived" << false << false << false << QStringLiteral("分享状态异常，请重试");
        QTest::newRow("missing") << QString() << false << false << false << QStringLiteral("分享状态异常，请重试");
    }
    void statuses()
    {
        QFETCH(QString, status);
        QFETCH(bool, busy);
        QFETCH(bool, dialogOpened);
        QFETCH(bool, closeRequested);
        QFETCH(QString, message);
        startWithPet();
        m_created = shareJson(status);
        // A null row removes the key, testing an absent status rather than an empty one.
        if (status.isNull())
            m_created.remove(QStringLiteral("status"));
        QSignalSpy ready(&controller(), &ApplicationController::petShareReady);
        QSignalSpy close(&controller(), &ApplicationController::petShareCloseRequested);
        createShare();
        QCOMPARE(controller().petShareBusy(), busy);
        QCOMPARE(ready.size(), dialogOpened ? 1 : 0);
        QCOMPARE(close.size(), closeRequested ? 1 : 0);
        // No row keeps polling; only "generating" starts the timer.
        QVERIFY(!controller().m_petSharePollTimer.isActive());
        QCOMPARE(controller().statusMessage(), message);
    }

    // Failed share requests end the busy state and the polling; the texts by backend code.
    void failures()
    {
        startWithPet();
        m_createFails = true;
        // The texts come from the backend code: 44012 yields the controller's own wording, not the
        // envelope message.
        m_createFailure = FakeBackend::Reply::envelope(QJsonValue(), 44012, QStringLiteral("资源未就绪"));
        createShare();
        QVERIFY(!controller().petShareBusy());
        QCOMPARE(controller().statusMessage(), QStringLiteral("宠物分享资源尚未准备好，请稍后重试"));

        // A created answer without its link is refused as a whole.
        m_createFails = false;
        m_created = shareJson(QStringLiteral("ready"));
        // Without share_url the whole answer is refused and petShare is left empty.
        m_created.remove(QStringLiteral("share_url"));
        createShare();
        QVERIFY(!controller().petShareBusy());
        QVERIFY(controller().petShare().isEmpty());

        m_created = shareJson(QStringLiteral("generating"));
        createShare();
        QVERIFY(controller().m_petSharePollTimer.isActive());
        // An empty lookup body ends busy and the poll, but the shown view keeps its last status,
        // "generating".
        m_fetched = QJsonObject();
        controller().pollPetShare();
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petShareBusy(), 20000);
        QVERIFY(!controller().m_petSharePollTimer.isActive());
        QCOMPARE(controller().petShare().value(QStringLiteral("status")).toString(), QStringLiteral("generating"));
    }

    // Wrongly typed fields: a share without a usable id is refused and the shown share stays; a
    // status that is no text is an unexpected status.
    void wronglyTypedShareFields()
    {
        startWithPet();
        m_created = shareJson(QStringLiteral("ready"));
        createShare();
        // Snapshot of a good share, used to show that a refused answer replaces nothing.
        const QVariantMap shown = controller().petShare();

        m_created = shareJson(QStringLiteral("ready"));
        // A numeric share_id counts as no usable id: the answer is dropped and the shown map stays
        // equal to the snapshot.
        m_created.insert(QStringLiteral("share_id"), 42);
        createShare();
        QVERIFY(!controller().petShareBusy());
        QCOMPARE(controller().petShare(), shown);

        m_created = shareJson(QStringLiteral("ready"));
        // An array status is not text, so it takes the unexpected-status path and does not emit
        // petShareReady.
        m_created.insert(QStringLiteral("status"), QJsonArray{QStringLiteral("ready")});
        QSignalSpy ready(&controller(), &ApplicationController::petShareReady);
        createShare();
        QCOMPARE(ready.size(), 0);
        QVERIFY(!controller().petShareBusy());
        QCOMPARE(controller().statusMessage(), QStringLiteral("分享状态异常，请重试"));
    }

    // A lookup answer for another share than the one shown, or one that arrives while a new
    // share is being created, changes nothing.
    void staleLookupIsIgnored()
    {
        startWithPet();
        controller().setPetShareDialogOpen(true);
        controller().handlePetShare(view(QStringLiteral("generating")));
        QSignalSpy close(&controller(), &ApplicationController::petShareCloseRequested);
        // A lookup for s0 while s1 is shown is ignored, even though its status is "failed": s1
        // stays busy and polling, with no close request.
        controller().handlePetShareFetched(view(QStringLiteral("failed"), QStringLiteral("s0")));
        QVERIFY(controller().petShareBusy());
        QVERIFY(controller().m_petSharePollTimer.isActive());
        QCOMPARE(close.size(), 0);

        // Set directly to stand for a create in flight; even a lookup for the shown s1 is then
        // ignored.
        controller().m_petShareCreating = true;
        controller().handlePetShareFetched(view(QStringLiteral("failed")));
        QVERIFY(controller().petShareBusy());
        QCOMPARE(close.size(), 0);
    }

    // Only a web link is kept; anything else leaves no link to copy.
    void shareUrlMustBeWeb_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("kept");
        // Surrounding spaces are trimmed. Only http and https links with a host are kept, and
        // every other row keeps an empty link.
        QTest::newRow("https") << " https://share.example/s/abc " << "https://share.example/s/abc";
        QTest::newRow("http") << "http://share.example/s/abc" << "http://share.example/s/abc";
        QTest::newRow("script") << "javascript:alert(1)" << QString();
        QTest::newRow("file") << "file:///etc/passwd" << QString();
        QTest::newRow("ftp") << "ftp://share.example/s" << QString();
        QTest::newRow("relative") << "/s/abc" << QString();
        QTest::newRow("no host") << "https:///s/abc" << QString();
    }
    void shareUrlMustBeWeb()
    {
        QFETCH(QString, url);
        QFETCH(QString, kept);
        startWithPet();
        m_created = shareJson(QStringLiteral("ready"), url);
        createShare();
        QCOMPARE(controller().petShare().value(QStringLiteral("shareUrl")).toString(), kept);
        // Copy needs a kept link that the text contains exactly. In the https row the link is kept
        // trimmed, but the text holds the padded url, so the copy fails; only the http row copies.
        const bool copied = controller().copyPetShareContent(QStringLiteral("看看：") + url, QVariant());
        QCOMPARE(copied, !kept.isEmpty() && url == kept);
    }

    // The clipboard gets the text and an HTML fragment with the picture in device-independent
    // pixels, the text before the link escaped.
    void copyWithPicture()
    {
        startWithPet();
        m_created = shareJson(QStringLiteral("ready"), QStringLiteral("https://share.example/s/a?x=1&y=2"));
        createShare();
        // 908x600 pixels at a device pixel ratio of 2 become width 454 and height 300 in the HTML,
        // while the PNG keeps the full pixels.
        QImage picture(908, 600, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        picture.setDevicePixelRatio(2);
        // The angle brackets and the ampersand must be escaped in the HTML, while the "%5" and
        // "100%" sequences pass through unchanged.
        const QString text = QStringLiteral("我把<Mimi>带到电脑桌面啦 %5 & 100%：https://share.example/s/a?x=1&y=2");
        QVERIFY(controller().copyPetShareContent(text, QVariant::fromValue(picture)));
        QCOMPARE(controller().statusMessage(), QStringLiteral("已复制，快去发给好友吧"));

        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        // The expected PNG is saved by the same image writer, so its bytes can be compared with
        // the clipboard's base64 exactly.
        QVERIFY(picture.save(&buffer, "PNG"));
        const QString expected =
            QStringLiteral("<html><head><meta charset=\"utf-8\" /></head><body><p><img src=\"data:image/png;base64,")
            + QString::fromLatin1(png.toBase64())
            + QStringLiteral("\" width=\"454\" height=\"300\" /></p><p>我把&lt;Mimi&gt;带到电脑桌面啦 %5 &amp; 100%："
                             "<a href=\"https://share.example/s/a?x=1&amp;y=2\">https://share.example/s/a?x=1&amp;y=2</a>"
                             "</p></body></html>");
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime);
        // The plain-text flavour is the text exactly as given, with no escaping.
        QCOMPARE(mime->text(), text);
        QCOMPARE(mime->html(), expected);
    }

    void copyTextOnlyAndRefusals()
    {
        startWithPet();
        m_created = shareJson(QStringLiteral("Ready "));
        createShare();
        // Only an exact "ready" share can be copied.
        QVERIFY(!controller().copyPetShareContent(QStringLiteral("看看：https://share.example/s/abc"), QVariant()));
        QCOMPARE(controller().statusMessage(), QStringLiteral("分享内容暂不可用，请稍后重试"));

        m_created = shareJson(QStringLiteral("ready"));
        createShare();
        // Cleared so the next refusal's text is shown to come from that call.
        controller().setStatusMessage(QString());
        // The link is matched exactly and case-sensitively: a trailing slash or an uppercase
        // scheme is refused, and so is blank text.
        QVERIFY(!controller().copyPetShareContent(QStringLiteral("看看：https://share.example/s/abc/"), QVariant()));
        QCOMPARE(controller().statusMessage(), QStringLiteral("分享内容暂不可用，请稍后重试"));
        QVERIFY(!controller().copyPetShareContent(QStringLiteral("  "), QVariant()));
        QVERIFY(!controller().copyPetShareContent(QStringLiteral("看看：HTTPS://share.example/s/abc"), QVariant()));

        QVERIFY(controller().copyPetShareContent(QStringLiteral("看看：https://share.example/s/abc"), QVariant()));
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(mime->text(), QStringLiteral("看看：https://share.example/s/abc"));
        // Without a picture only plain text is put on the clipboard, with no HTML.
        QVERIFY(!mime->hasHtml());
    }

    // The funnel: share_create with the account of the request, the popup view only for a
    // share of the signed-in account, share_copy with its result.
    void analytics()
    {
        startWithPet(true);
        // The source is lowercased before it is checked; "somewhere" is not a recognised source
        // and records no entry view.
        controller().recordPetShareEntryView(QStringLiteral("p1"), QStringLiteral("Pet_Home_Top_Right"));
        controller().recordPetShareEntryView(QStringLiteral("p1"), QStringLiteral("somewhere"));
        QCOMPARE(events(QStringLiteral("share_entry_view")).size(), 1);
        QCOMPARE(events(QStringLiteral("share_entry_view")).first().value(QStringLiteral("entry_source")).toString(),
                 QStringLiteral("pet_home_top_right"));

        m_created = shareJson(QStringLiteral("ready"));
        createShare();
        const auto created = events(QStringLiteral("share_create"));
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first().value(QStringLiteral("share_id")).toString(), QStringLiteral("s1"));
        // uid is the account that made the request, which is what the account switch later relies
        // on.
        QCOMPARE(created.first().value(QStringLiteral("uid")).toString(), User);
        QCOMPARE(created.first().value(QStringLiteral("pet_id")).toString(), QStringLiteral("p1"));
        QCOMPARE(created.first().value(QStringLiteral("entry_source")).toString(), QStringLiteral("pet_home_top_right"));

        controller().recordPetSharePopupView();
        QCOMPARE(events(QStringLiteral("share_popup_view")).size(), 1);
        QCOMPARE(events(QStringLiteral("share_popup_view")).first().value(QStringLiteral("share_id")).toString(),
                 QStringLiteral("s1"));

        // A refused copy is still recorded as share_copy with result "fail", before the successful
        // one.
        QVERIFY(!controller().copyPetShareContent(QStringLiteral("nothing"), QVariant()));
        QVERIFY(controller().copyPetShareContent(QStringLiteral("看看：https://share.example/s/abc"), QVariant()));
        const auto copies = events(QStringLiteral("share_copy"));
        QCOMPARE(copies.size(), 2);
        QCOMPARE(copies.at(0).value(QStringLiteral("result")).toString(), QStringLiteral("fail"));
        QCOMPARE(copies.at(1).value(QStringLiteral("result")).toString(), QStringLiteral("success"));

        // After an account switch the popup of the earlier account's share is not reported.
        m_s.signIn(QStringLiteral("u2"));
        controller().recordPetSharePopupView();
        QCOMPARE(events(QStringLiteral("share_popup_view")).size(), 1);
    }

    void displayGender_data()
    {
        // Gender is trimmed and matched without regard to case. male and female map to the Chinese
        // words for brother and sister; any other word is returned trimmed, and an empty value
        // stays empty.
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("shown");
        QTest::newRow("male") << " Male " << QStringLiteral("弟弟");
        QTest::newRow("female") << "FEMALE" << QStringLiteral("妹妹");
        QTest::newRow("other word") << " Unknown " << "Unknown";
        QTest::newRow("empty") << "" << "";
    }
    void displayGender()
    {
        QFETCH(QString, gender);
        QFETCH(QString, shown);
        startWithPet();
        QCOMPARE(controller().displayGender(gender), shown);
    }

    // The fields of one profile update: a value left empty is not sent (never cleared).
    void profileUpdateFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("birthday");
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("personality");
        QTest::addColumn<QString>("ownerCall");
        QTest::addColumn<QJsonObject>("body");
        // Trimmed name and owner call, the display word 弟弟 sent as "male", the personality name 活泼
        // sent as its code "lively", and a positive birthday sent as it is.
        QTest::newRow("everything") << " 小咪 " << qint64(1700000000000) << QStringLiteral(" 弟弟 ")
                                    << QStringLiteral("活泼") << QStringLiteral(" 主人 ")
                                    << QJsonObject{{"pet_name", QStringLiteral("小咪")}, {"gender", "male"},
                                                   {"personality", "lively"}, {"owner_call", QStringLiteral("主人")},
                                                   {"birthday", qint64(1700000000000)}};
        // A birthday of 0, an empty gender and personality, and a blank owner call are all left
        // out, so only the name is sent.
        QTest::newRow("only the name") << "小咪" << qint64(0) << "" << "" << "  "
                                       << QJsonObject{{"pet_name", QStringLiteral("小咪")}};
        // The negative birthday is dropped, 妹妹 maps to "female", and a personality missing from
        // the config is sent trimmed as text.
        QTest::newRow("female, code, unknown personality") << "小咪" << qint64(-5) << QStringLiteral("妹妹")
                                                           << " 高冷 " << ""
                                                           << QJsonObject{{"pet_name", QStringLiteral("小咪")},
                                                                          {"gender", "female"},
                                                                          {"personality", QStringLiteral("高冷")}};
        // The word "male" is not a display word, so no gender is sent. The code "lively" is
        // accepted as it is.
        QTest::newRow("personality by code, gender word")
            << "小咪" << qint64(0) << "male" << "lively" << ""
            << QJsonObject{{"pet_name", QStringLiteral("小咪")}, {"personality", "lively"}};
    }
    void profileUpdateFields()
    {
        QFETCH(QString, name);
        QFETCH(qint64, birthday);
        QFETCH(QString, gender);
        QFETCH(QString, personality);
        QFETCH(QString, ownerCall);
        QFETCH(QJsonObject, body);
        startWithPet();
        ColdStartConfig config;
        // One configured personality, so the name-to-code mapping in the rows has exactly one
        // entry to match.
        config.personalities = {PersonalityItem{QStringLiteral("lively"), QStringLiteral("活泼"), 1}};
        controller().update().applyConfig(config);
        controller().savePetProfile(name, birthday, gender, personality, ownerCall);
        // Waits until exactly one update request arrives, then compares its whole body with the
        // row.
        QTRY_COMPARE_WITH_TIMEOUT(m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/p1/update")).size(), 1, 20000);
        QCOMPARE(m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/p1/update")).first().json(), body);
        QTRY_COMPARE_WITH_TIMEOUT(controller().statusMessage(), QStringLiteral("保存成功"), 20000);
    }

    void profileUpdateRefusals()
    {
        startWithPet();
        // A blank name is refused locally with a prompt to fill in the nickname.
        controller().savePetProfile(QStringLiteral("  "), 0, QString(), QString(), QString());
        QCOMPARE(controller().statusMessage(), QStringLiteral("请填写宠物昵称"));
        // No current pet: nothing at all.
        controller().setStatusMessage(QString());
        // With no current pet the save does nothing at all: no text and no request.
        controller().petApi().selectCurrentPet(QString());
        controller().savePetProfile(QStringLiteral("小咪"), 0, QString(), QString(), QString());
        QCOMPARE(controller().statusMessage(), QString());
        QTest::qWait(50);
        QVERIFY(m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/p1/update")).isEmpty());
    }

    void profileUpdateFailureText()
    {
        startWithPet();
        // Code 44010 with message "nickname" gets the controller's text saying the nickname is
        // required the first time the profile is filled in.
        m_s.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath == QLatin1String("/api/v1/pets/p1/update"))
                return FakeBackend::Reply::envelope(QJsonValue(), 44010, QStringLiteral("nickname"));
            return std::nullopt;
        };
        controller().savePetProfile(QStringLiteral("小咪"), 0, QString(), QString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(controller().statusMessage(), QStringLiteral("首次完善昵称必填"), 20000);
    }
};

QTEST_MAIN(ControllerPetSharingTest)
#include "test_controller_pet_sharing.moc"
