// The sign-in and wallpaper pages in the program's own panel, in-process with the real controller,
// services and root scene under Xvfb against the local fake backend. The pages are worked with
// mouse clicks and typed keys, and the grabbed panel is checked for what a person would see: the
// sign-in card over the glow, the six code cells, the wallpaper library's picture from the
// backend's catalog, and that picture in the preview that applies it.
#include "ProgramRootScene.h"

#include <platform/WindowsPlatformService.h>

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

using namespace petfixture;
using Route = NavigationModel::Route;

namespace {

constexpr int Wait = 30000;
const QColor Picture(0x20, 0xB0, 0x60);
const QString Phone = QStringLiteral("13800138000");

// Records what the program asks the desktop to show instead of changing this machine's desktop.
class RecordingWallpaperSetter : public pawsel::platform::WallpaperSetter
{
public:
    explicit RecordingWallpaperSetter(QStringList *applied) : m_applied(applied) {}
    Outcome apply(const QString &absoluteImagePath) override
    {
        m_applied->append(absoluteImagePath);
        return Outcome::Applied;
    }

private:
    QStringList *m_applied;
};

QByteArray pictureBytes()
{
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(Picture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool near(QRgb pixel, const QColor &colour, int tolerance = 12)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QColor(pixel).name();
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class ProgramAccountWallpaperTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    ProgramRootScene m_scene;
    QStringList m_applied;
    // The running desktop's name for the desktop's own wallpaper layer; unset: the recording one.
    std::optional<QString> m_desktop;
    QJsonArray m_wallpapers;
    bool m_newUser = false;

    ApplicationController &controller() { return *m_s.controller; }
    NavigationModel &navigation() { return *controller().navigation(); }

    std::optional<FakeBackend::Reply> endpoints(const FakeBackend::Request &request)
    {
        if (request.apiPath == QLatin1String("/api/v1/auth/sms/send"))
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("cooldown_seconds"), 60}});
        if (request.apiPath == QLatin1String("/api/v1/auth/login/phone"))
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("user_id"), User},
                                                            {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                                                            {QStringLiteral("refresh_token"), QStringLiteral("r-u1")},
                                                            {QStringLiteral("is_new_user"), m_newUser}});
        if (request.apiPath == QLatin1String("/api/v1/wallpapers"))
            return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("pet_id"), QStringLiteral("p1")},
                                                            {QStringLiteral("wallpapers"), m_wallpapers}});
        if (request.apiPath == QLatin1String("/api/v1/fs/s3/download")
            && request.query.queryItemValue(QStringLiteral("fileName"), QUrl::FullyDecoded).startsWith(QLatin1String("img/")))
            return FakeBackend::Reply::raw(200, pictureBytes(), "image/png");
        return std::nullopt;
    }

    QQuickWindow *panel() const
    {
        return qobject_cast<QQuickWindow *>(m_scene.panel());
    }

    QQuickItem *loadedPage(const char *loaderName) const
    {
        QObject *loader = panel() ? panel()->findChild<QObject *>(QLatin1String(loaderName)) : nullptr;
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    QImage grab() { return panel()->grabWindow().convertToFormat(QImage::Format_RGB32); }

    // The drawn colour at a point of the panel; `seen` says which, for failure messages.
    QRgb grabAt(const QPoint &point, QString *seen)
    {
        const QRgb pixel = grab().pixel(point);
        *seen = QStringLiteral("(%1, %2): %3").arg(point.x()).arg(point.y()).arg(describe(pixel));
        return pixel;
    }

    // The full-window glow behind the sign-in and survey pages, drawn by its shader: pink at the
    // top left, blue at the bottom right.
    bool glowDrawn(QString *seen)
    {
        const QImage drawn = grab();
        const QRgb pink = drawn.pixel(150, 40);
        const QRgb blue = drawn.pixel(864, 560);
        *seen = QStringLiteral("top left %1, bottom right %2").arg(describe(pink), describe(blue));
        return qRed(pink) > qBlue(pink) + 8 && qBlue(blue) > qRed(blue) + 8;
    }

    // From the sign-in page, through the account service it drives, with a code already at hand.
    void signInThroughAuth()
    {
        controller().completeOnboarding(false);
        QCOMPARE(navigation().currentRoute(), Route::Account);
        QQuickItem *account = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((account = loadedPage("accountPageLoader")) != nullptr, Wait);
        QQmlExpression login(qmlContext(account), account,
                             QStringLiteral("Auth.loginWithSms(\"%1\", \"246810\")").arg(Phone));
        QCOMPARE(login.evaluate().toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(controller().session().signedIn(), Wait);
    }

    // The program's controller and root scene; the desktop wallpaper goes to the recording layer.
    void startProgram(bool skipOnboarding)
    {
        ApplicationRuntimeConfig config = onlineConfig();
        config.skipOnboarding = skipOnboarding;
        const QString root = m_s.data->path();
        QStringList *applied = &m_applied;
        const std::optional<QString> desktop = m_desktop;
        config.platformFactory = [applied, root, desktop](QObject *parent) -> std::unique_ptr<PlatformService> {
            WindowsPlatformService::Layers layers = WindowsPlatformService::Layers::system();
            if (desktop)
                layers.wallpaper = std::make_unique<pawsel::platform::DesktopWallpaperSetter>(*desktop);
            else
                layers.wallpaper = std::make_unique<RecordingWallpaperSetter>(applied);
            layers.autostartDirectory = root + QStringLiteral("/autostart");
            return std::make_unique<WindowsPlatformService>(std::move(layers), parent);
        };
        QVERIFY(m_scene.start(m_s, config));
    }

    void showPanel()
    {
        controller().showPanel();
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isExposed(), Wait);
        panel()->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(panel()->isActive(), Wait);
    }

    void type(const char *keys)
    {
        for (const char *key = keys; *key; ++key)
            QTest::keyClick(panel(), *key);
    }

    void click(QQuickItem *item)
    {
        QVERIFY(item);
        QVERIFY2(item->isVisible(), item->objectName().toUtf8().constData());
        QTest::mouseClick(panel(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init()
    {
        m_s.reset();
        m_s.extra = [this](const FakeBackend::Request &request) { return endpoints(request); };
        m_applied.clear();
        m_desktop.reset();
        m_wallpapers = QJsonArray();
        m_newUser = false;
    }
    void cleanup()
    {
        m_scene.finish(m_s);
    }

    // From the welcome page's "登录" to a signed-in account: the number typed into the card (shown
    // 3-4-4), the agreement ticked, the code sent, six digits typed into the cells and sent once.
    void signInThroughTheAccountPage()
    {
        startProgram(false);
        QCOMPARE(navigation().currentRoute(), Route::Onboarding);
        showPanel();
        QQuickItem *onboarding = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((onboarding = loadedPage("onboardingPageLoader")) != nullptr, Wait);
        QVERIFY(QMetaObject::invokeMethod(onboarding, "loginExisting"));
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Account, Wait);
        QQuickItem *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = loadedPage("accountPageLoader")) != nullptr, Wait);
        QCOMPARE(page->property("stage").toInt(), 0);

        // The white sign-in card (426 × 392, centred on the 960 × 640 panel) over the tinted glow.
        auto *phoneInput = page->findChild<QQuickItem *>(QStringLiteral("phoneInput"));
        QVERIFY(phoneInput);
        QTRY_VERIFY_WITH_TIMEOUT(phoneInput->hasActiveFocus(), Wait);
        QCOMPARE(panel()->size(), QSize(960, 640));
        QString seen;
        const auto signInCardDrawn = [&] {
            if (!glowDrawn(&seen))
                return false;
            const QRgb card = grab().pixel(267 + 400, 124 + 250);
            seen = QStringLiteral("card ") + describe(card);
            return near(card, Qt::white, 2);
        };
        QVERIFY2(QTest::qWaitFor(signInCardDrawn, Wait), qPrintable(seen));

        type("138-0013 80009");
        QCOMPARE(phoneInput->property("text").toString(), QStringLiteral("138 0013 8000"));
        QCOMPARE(page->property("rawPhone").toString(), Phone);

        // Without the agreement nothing is sent; ticked, the code is asked for once.
        auto *submit = page->findChild<QQuickItem *>(QStringLiteral("submitPhoneButton"));
        click(submit);
        QTRY_COMPARE_WITH_TIMEOUT(page->property("toastText").toString(), QStringLiteral("请先阅读并同意用户协议和隐私政策"), Wait);
        QVERIFY(m_s.backend.requests("POST", QStringLiteral("/api/v1/auth/sms/send")).isEmpty());
        click(page->findChild<QQuickItem *>(QStringLiteral("agreementCheckBox")));
        QTRY_VERIFY_WITH_TIMEOUT(page->property("agreementsAccepted").toBool(), Wait);
        click(submit);
        QTRY_COMPARE_WITH_TIMEOUT(page->property("stage").toInt(), 1, Wait);
        const auto sent = m_s.backend.requests("POST", QStringLiteral("/api/v1/auth/sms/send"));
        QCOMPARE(sent.size(), 1);
        QVERIFY(QString::fromUtf8(sent.first().body).contains(Phone));
        QVERIFY(page->property("displayCountdown").toInt() > 0);

        // The code stage: six light cells in a row where the phone field was, the first one framed.
        auto *codeInput = page->findChild<QQuickItem *>(QStringLiteral("codeInput"));
        QVERIFY(codeInput);
        QTRY_VERIFY_WITH_TIMEOUT(codeInput->hasActiveFocus(), Wait);
        const auto codeRowDrawn = [&] {
            const QImage drawn = grab();
            const QColor cell(0xF8, 0xF8, 0xF8);
            for (int i = 0; i < 6; ++i) {
                const QPoint inside(267 + 24 + i * (48 + 18) + 24, 124 + 120 + 40);
                const QPoint gap(inside.x() + 24 + 9, inside.y());
                if (!near(drawn.pixel(inside), cell, 3) || (i < 5 && !near(drawn.pixel(gap), Qt::white, 2))) {
                    seen = QStringLiteral("cell %1: %2, gap %3").arg(i).arg(describe(drawn.pixel(inside)), describe(drawn.pixel(gap)));
                    return false;
                }
            }
            // The first cell, where the next digit goes, is framed dark.
            seen = QStringLiteral("frame: ") + describe(drawn.pixel(267 + 24, 124 + 120 + 24));
            return near(drawn.pixel(267 + 24, 124 + 120 + 24), QColor(0x21, 0x21, 0x21), 40);
        };
        QVERIFY2(QTest::qWaitFor(codeRowDrawn, Wait), qPrintable(seen));

        type("246810");
        QTRY_VERIFY_WITH_TIMEOUT(controller().session().signedIn(), Wait);
        const auto logins = m_s.backend.requests("POST", QStringLiteral("/api/v1/auth/login/phone"));
        QCOMPARE(logins.size(), 1);
        QVERIFY(QString::fromUtf8(logins.first().body).contains(QStringLiteral("246810")));
        QCOMPARE(controller().session().userId(), User);
        // Signed in, the panel leaves the sign-in page (an account without pets is asked to create one).
        QTRY_VERIFY_WITH_TIMEOUT(navigation().currentRoute() != Route::Account, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(loadedPage("accountPageLoader") == nullptr, Wait);
    }

    // A signed-in user with a pet opens the wallpaper page: the backend's catalog shows as a card
    // with its picture over the blurred room; the card opens the preview, whose button applies the
    // cached picture to the desktop. On a desktop without a wallpaper setting (a bare window
    // manager) the same button says that it failed.
    void wallpaperPageShowsTheCatalogAndApplies_data()
    {
        QTest::addColumn<bool>("desktopSetting");
        QTest::newRow("desktop with a wallpaper setting") << true;
        QTest::newRow("window manager only") << false;
    }
    void wallpaperPageShowsTheCatalogAndApplies()
    {
        QFETCH(bool, desktopSetting);
        if (!desktopSetting)
            m_desktop = QStringLiteral("openbox");
        m_s.serve(petRecord(QStringLiteral("p1")));
        m_wallpapers = QJsonArray{QJsonObject{
            {QStringLiteral("wallpaper_id"), QStringLiteral("w1")},
            {QStringLiteral("theme_id"), QStringLiteral("t1")},
            {QStringLiteral("images"),
             QJsonObject{{QStringLiteral("desktop"), QJsonObject{{QStringLiteral("status"), QStringLiteral("ready")},
                                                                 {QStringLiteral("original_image"), QStringLiteral("img/w1.png")}}},
                         {QStringLiteral("mobile"), QJsonObject{{QStringLiteral("status"), QStringLiteral("not_generated")}}}}}}};
        startProgram(false);
        signInThroughAuth();
        QTRY_COMPARE_WITH_TIMEOUT(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size(), 1, Wait);
        showPanel();
        // The sign-in's pet fetch has been answered: a sign-in asked for by the welcome page's "登录"
        // ends on the settings page.
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Settings, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().catalogBusy(), Wait);
        QVERIFY(panel()->property("navigationAvailable").toBool());

        controller().enterWallpaperPage(QStringLiteral("settings_tab"));
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Wallpaper, Wait);
        QTRY_VERIFY_WITH_TIMEOUT(loadedPage("wallpaperPageLoader") != nullptr
                                     && loadedPage("wallpaperPageLoader")->property("hasCustomPet").toBool(),
                                 Wait);
        QQuickItem *page = loadedPage("wallpaperPageLoader");
        QCOMPARE(navigation().currentRoute(), Route::Wallpaper);

        // The remote wallpaper's card, once its picture is cached and drawn (the library's rows are
        // made anew as it changes: the card is looked up afresh each time).
        const auto readyCard = [page]() -> QQuickItem * {
            for (QQuickItem *item : visualDescendants(page)) {
                if (item->property("wallpaperItem").toMap().value(QStringLiteral("id")).toString() == QLatin1String("w1")
                    && item->property("ready").toBool() && item->isVisible())
                    return item;
            }
            return nullptr;
        };
        QString seen = QStringLiteral("no ready card");
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         QQuickItem *card = readyCard();
                         return card && near(grabAt(centreOf(card), &seen), Picture);
                     },
                     60000),
                 qPrintable(seen + QStringLiteral("; library ")
                            + QString::fromUtf8(QJsonDocument::fromVariant(controller().wallpaper().ordinaryItems())
                                                    .toJson(QJsonDocument::Compact))));
        QVERIFY(m_s.backend.requests("GET", QStringLiteral("/api/v1/wallpapers")).size() >= 1);
        // Beside the page's body, the veiled room: darkened, neither black nor the picture.
        const QRgb veil = grab().pixel(130, 600);
        QVERIFY2(qGray(veil) > 8 && qGray(veil) < 200 && !near(veil, Picture), qPrintable(describe(veil)));

        // The card opens the preview with the same picture in its desktop frame.
        QQuickItem *card = readyCard();
        QVERIFY(card);
        const int position = card->property("sourceIndex").toInt();
        QVERIFY(position >= 0);
        click(card);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("previewOpen").toBool(), Wait);
        QCOMPARE(page->property("previewIndex").toInt(), position);
        QCOMPARE(page->property("previewWallpaperId").toString(), QStringLiteral("w1"));
        auto *frame = page->findChild<QQuickItem *>(QStringLiteral("previewDesktopFrame"));
        QVERIFY(frame);
        QVERIFY2(QTest::qWaitFor([&] { return near(grabAt(centreOf(frame), &seen), Picture); }, Wait), qPrintable(seen));

        // "设置为电脑壁纸" hands the cached file to the desktop and says so in the panel's toast.
        click(page->findChild<QQuickItem *>(QStringLiteral("applyDesktopButton")));
        QObject *toast = panel()->findChild<QObject *>(QStringLiteral("panelStatusToast"));
        QVERIFY(toast);
        if (!desktopSetting) {
            QTRY_COMPARE_WITH_TIMEOUT(toast->property("text").toString(), QStringLiteral("设置失败，请稍后重试"), Wait);
            QVERIFY(!m_s.messages.contains(QStringLiteral("壁纸已应用")));
            QVERIFY(controller().settings().currentWallpaperSource().isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_applied.size(), 1, Wait);
        const QString applied = m_applied.first();
        QVERIFY2(applied.contains(QStringLiteral("/qt_client/users/u1/wallpapers/p1/w1_desktop_")), qPrintable(applied));
        QCOMPARE(QImage(applied).pixelColor(10, 10), Picture);
        QVERIFY2(m_s.messages.contains(QStringLiteral("壁纸已应用")), qPrintable(m_s.messages.join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(toast->property("text").toString(), QStringLiteral("壁纸已应用"), Wait);
    }

    // A newly registered user is asked where they found the program, on the survey page over the
    // same glow: nine light choices, one picked by a click, and "提交" that then turns orange and
    // leads on to the page the sign-in was for.
    void newUserIsAskedOnTheSurveyPage()
    {
        m_newUser = true;
        startProgram(false);
        showPanel();
        signInThroughAuth();
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::AcquisitionSurvey, Wait);
        QQuickItem *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = loadedPage("acquisitionSurveyPageLoader")) != nullptr, Wait);
        QString seen;
        QVERIFY2(QTest::qWaitFor([&] { return glowDrawn(&seen); }, Wait), qPrintable(seen));

        const auto named = [page](const QString &name) -> QQuickItem * {
            for (QQuickItem *item : visualDescendants(page)) {
                if (item->objectName() == name)
                    return item;
            }
            return nullptr;
        };
        const QStringList codes{QStringLiteral("physical_package_card"), QStringLiteral("friend_colleague"),
                                QStringLiteral("xiaohongshu"), QStringLiteral("douyin"), QStringLiteral("bilibili"),
                                QStringLiteral("search"), QStringLiteral("community"), QStringLiteral("other"),
                                QStringLiteral("dont_remember")};
        const QColor unselected(0xF7, 0xF7, 0xF7);
        const QColor orange(0xFF, 0x79, 0x5D);
        // Each choice is drawn as its light box (left of its indicator, inside the card).
        const auto choicesDrawn = [&] {
            const QImage drawn = grab();
            for (const QString &code : codes) {
                QQuickItem *option = named(QStringLiteral("surveyOption_") + code);
                if (!option || option->height() < 40) {
                    seen = code + QStringLiteral(": ") + (option ? QString::number(option->height()) : QStringLiteral("missing"));
                    return false;
                }
                const QPoint inside = option->mapToScene(QPointF(6, option->height() / 2)).toPoint();
                if (!near(drawn.pixel(inside), unselected, 3)) {
                    seen = code + QStringLiteral(" at ") + describe(drawn.pixel(inside));
                    return false;
                }
            }
            return true;
        };
        QVERIFY2(QTest::qWaitFor(choicesDrawn, Wait), qPrintable(seen));

        QQuickItem *submit = named(QStringLiteral("surveySubmit"));
        QVERIFY(submit);
        QVERIFY(!submit->isEnabled());
        click(named(QStringLiteral("surveyOption_douyin")));
        QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), Wait);
        const QPoint submitFill = submit->mapToScene(QPointF(12, submit->height() / 2)).toPoint();
        QVERIFY2(QTest::qWaitFor([&] { return near(grabAt(submitFill, &seen), orange, 6); }, Wait), qPrintable(seen));
        click(submit);
        QTRY_VERIFY_WITH_TIMEOUT(navigation().currentRoute() != Route::AcquisitionSurvey, Wait);
    }
};

QTEST_MAIN(ProgramAccountWallpaperTest)
#include "test_program_account_wallpaper.moc"
