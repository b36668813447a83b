/*
 * Tests WallpaperFacade against a temporary data and legacy folder tree, a fresh AppSettings, a
 * SessionModel and a fake platform port. Qt Test runs init before every test slot, so each test
 * starts with an empty root, default settings, no session and a port that succeeds. Each test
 * builds its own facade through makeFacade and then drives it through public calls. Results are
 * read back from the settings, the paths the fake port received, files on disk and QSignalSpy
 * captures of the facade's signals.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QtTest>

#include <features/WallpaperFacade.h>
#include <foundation/AppSettings.h>
#include <foundation/SessionModel.h>
#include <platform/WallpaperPlatformPort.h>

namespace {

// Test double for the platform port: it records every path passed to applyWallpaper in call order
// and returns answer, so tests can see what reached the platform and can force a platform failure.
class FakeWallpaperPort : public pawsel::ports::WallpaperPlatformPort
{
public:
    bool applyWallpaper(const QString &localImagePath) override
    {
        applied.append(localImagePath);
        return answer;
    }
    QStringList applied;
    bool answer = true;
};

// Creates the parent folders first, because the user and legacy wallpaper folders do not exist in
// a fresh temporary root. Returns an empty string if saving fails, and QImage::save picks the
// format from the suffix, so ".bmp" really writes a BMP.
QString writeImage(const QString &path, const QColor &colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(16, 9, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path) ? path : QString();
}

} // namespace

class WallpaperFacadeTest : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so init can replace it with a new, empty directory for each test; releasing
    // the old pointer deletes the previous directory.
    std::unique_ptr<QTemporaryDir> m_root;
    // Rebuilt together with the root because both of its folders lie inside that root.
    std::unique_ptr<AppSettings> m_settings;
    SessionModel m_session;
    FakeWallpaperPort m_port;

    // The facade receives non-owning pointers to the settings, session and port, so these members
    // must outlive it; each test keeps the returned facade only within its own scope.
    std::unique_ptr<WallpaperFacade> makeFacade()
    {
        return std::make_unique<WallpaperFacade>(m_root->filePath("data"), m_root->filePath("legacy"),
                                                 m_settings.get(), &m_session, &m_port);
    }
    // Local path where the facade is expected to copy a built-in resource, since the port is given
    // a file path rather than a qrc URL.
    QString builtinCopy(const QString &name) const
    {
        return m_root->filePath(QStringLiteral("data/qt_client/wallpapers/builtin/") + name);
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<AppSettings>(m_root->filePath("data"), m_root->filePath("legacy"));
        m_session.clear();
        m_port.applied.clear();
        m_port.answer = true;
    }

    // With default settings the library holds three cat built-ins, and all of them must pass the
    // usability check. Species input is trimmed and case-insensitive, so " DoG " switches to dog
    // and emits one library change. Setting "dog" again emits nothing because nothing changed. An
    // unknown species falls back to cat. Without a catalog theme the theme is hidden and the text
    // defaults to white at full opacity.
    void builtinsFollowTheSpecies()
    {
        auto facade = makeFacade();
        QCOMPARE(facade->wallpaperSources().size(), 3);
        QVERIFY(facade->wallpaperSources().first().endsWith(QStringLiteral("cat/builtin_cat_01.png")));
        for (const QString &source : facade->wallpaperSources())
            QVERIFY2(facade->wallpaperSourceUsable(source), qPrintable(source));
        QSignalSpy changed(facade.get(), &WallpaperFacade::wallpaperLibraryChanged);
        facade->setBuiltinSpecies(QStringLiteral(" DoG "));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(facade->ordinaryItems().first().toMap().value("id").toString(), QStringLiteral("builtin_dog_01"));
        facade->setBuiltinSpecies(QStringLiteral("dog"));
        QCOMPARE(changed.count(), 1);
        facade->setBuiltinSpecies(QStringLiteral("hamster"));
        QVERIFY(facade->wallpaperSources().first().contains(QStringLiteral("builtin_cat_01")));
        QVERIFY(!facade->currentThemeVisible());
        QCOMPARE(facade->currentThemeForegroundTextColor(), QStringLiteral("#ffffff"));
        QCOMPARE(facade->currentThemeForegroundTextOpacity(), 1.0);
    }

    // The user id "u/1" is percent-encoded to "u%2F1" in the folder path, so the slash cannot add
    // a directory level. The pet id " pet.7 " is trimmed before it is used for the legacy folder.
    void signedOutLibraryScansLocalFolders()
    {
        m_settings->setUserId(QStringLiteral("u/1"));
        m_settings->setSelectedPetId(QStringLiteral(" pet.7 "));
        const QString userFolder = m_root->filePath(QStringLiteral("data/qt_client/users/u%2F1/wallpapers"));
        const QString legacyFolder = m_root->filePath(QStringLiteral("legacy/qv_pet/pet.7/wallpapers"));
        // The file's modification time is moved 60 seconds back, so sorting newest first is
        // deterministic even though it is written just before newer.
        const QString older = writeImage(userFolder + QStringLiteral("/older.png"), Qt::red);
        {
            QFile file(older);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        const QString newer = writeImage(userFolder + QStringLiteral("/newer.jpg"), Qt::green);
        const QString legacy = writeImage(legacyFolder + QStringLiteral("/legacy.png"), Qt::blue);
        QFile junk(userFolder + QStringLiteral("/broken.png"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("no image");
        junk.close();
        writeImage(userFolder + QStringLiteral("/ignored.bmp"), Qt::black);

        auto facade = makeFacade();
        facade->refreshLibrary();
        const QStringList sources = facade->wallpaperSources();
        // Three built-ins, then the user folder newest first, then the legacy folder: 3 + 3 = 6.
        // broken.png fails the content check and the .bmp file is not listed.
        QCOMPARE(sources.size(), 6);
        QCOMPARE(sources.at(3), QUrl::fromLocalFile(newer).toString());
        QCOMPARE(sources.at(4), QUrl::fromLocalFile(older).toString());
        QCOMPARE(sources.at(5), QUrl::fromLocalFile(legacy).toString());
        // A local item's id is "local:" plus its index in the whole list, so the first local file
        // after three built-ins is "local:3".
        QCOMPARE(facade->ordinaryItems().at(3).toMap().value("id").toString(), QStringLiteral("local:3"));

        // Refreshing again over the same files must not emit wallpaperLibraryChanged; the signal
        // fires only when the library actually differs.
        QSignalSpy changed(facade.get(), &WallpaperFacade::wallpaperLibraryChanged);
        facade->refreshLibrary();
        QCOMPARE(changed.count(), 0);
    }

    void applyingCopiesBuiltinsOnce()
    {
        auto facade = makeFacade();
        QSignalSpy status(facade.get(), &WallpaperFacade::statusMessageRequested);
        QSignalSpy save(facade.get(), &WallpaperFacade::settingsSaveRequested);
        // Surrounding spaces check that the source is trimmed both for use and for the stored
        // current source.
        const QString source = QStringLiteral(" qrc:/wallpapers/builtin/cat/builtin_cat_02.png ");
        QVERIFY(facade->applyWallpaper(source));
        const QString copy = builtinCopy(QStringLiteral("builtin_cat_02.png"));
        QCOMPARE(m_port.applied, QStringList{copy});
        // An equal size shows that the whole resource was copied to disk before the port got the
        // path.
        QCOMPARE(QFileInfo(copy).size(), QFileInfo(QStringLiteral(":/wallpapers/builtin/cat/builtin_cat_02.png")).size());
        QCOMPARE(m_settings->currentWallpaperSource(), source.trimmed());
        QCOMPARE(status.last().first().toString(), QStringLiteral("壁纸已应用"));
        QCOMPARE(save.count(), 1);
        QCOMPARE(save.first().first().toBool(), true); // the user's own change

        // The second apply waits 20 ms, so a rewrite would give a later modification time. An
        // unchanged time shows that an existing copy of the right size is reused.
        const QDateTime written = QFileInfo(copy).lastModified();
        QThread::msleep(20);
        QVERIFY(facade->apply(source));
        QCOMPARE(QFileInfo(copy).lastModified(), written);

        // A copy of another size is written again.
        QFile truncated(copy);
        // Shrinking the copy to five bytes makes its size differ from the resource, which must
        // force a fresh copy.
        QVERIFY(truncated.open(QIODevice::WriteOnly | QIODevice::Truncate));
        truncated.write("short");
        truncated.close();
        QVERIFY(facade->apply(source));
        QCOMPARE(QFileInfo(copy).size(), QFileInfo(QStringLiteral(":/wallpapers/builtin/cat/builtin_cat_02.png")).size());

        // When the port reports failure, apply returns false and posts the failure status.
        m_port.answer = false;
        QVERIFY(!facade->apply(source));
        QCOMPARE(status.last().first().toString(), QStringLiteral("设置失败，请稍后重试"));
        // A missing local file is refused before reaching the port and gets the unusable-file
        // status.
        QVERIFY(!facade->apply(QUrl::fromLocalFile(m_root->filePath("missing.png")).toString()));
        QCOMPARE(status.last().first().toString(), QStringLiteral("壁纸文件不可用"));
        // Saves are requested only for the three successful applies; neither failure asks for one.
        QCOMPARE(save.count(), 3);
    }

    // exportWallpaper takes a file URL and exportTo takes a local path. A target without a suffix
    // gets ".png", ".jpeg" is accepted and ".gif" is refused with the save-failed status. An empty
    // target and a missing qrc source both get the same invalid-path status.
    void exportingAddsTheSuffixAndRefusesOthers()
    {
        auto facade = makeFacade();
        QSignalSpy status(facade.get(), &WallpaperFacade::statusMessageRequested);
        const QString source = facade->wallpaperSources().first();
        const QString target = m_root->filePath(QStringLiteral("out/saved"));
        QVERIFY(facade->exportWallpaper(source, QUrl::fromLocalFile(target).toString()));
        QVERIFY(QFileInfo::exists(target + QStringLiteral(".png")));
        QCOMPARE(status.last().first().toString(), QStringLiteral("壁纸已保存"));
        QVERIFY(facade->exportTo(source, m_root->filePath(QStringLiteral("out/saved.jpeg"))));
        QVERIFY(!facade->exportTo(source, m_root->filePath(QStringLiteral("out/saved.gif"))));
        QCOMPARE(status.last().first().toString(), QStringLiteral("壁纸保存失败"));
        QVERIFY(!facade->exportTo(source, QString()));
        QCOMPARE(status.last().first().toString(), QStringLiteral("下载路径无效"));
        QVERIFY(!facade->exportTo(QStringLiteral("qrc:/nothing.png"), target));
        QCOMPARE(status.last().first().toString(), QStringLiteral("下载路径无效"));
    }

    // Built-in ids are not catalog wallpapers, so a phone request by the trimmed id "
    // builtin_cat_01 " emits mobileWallpaperRequestFailed with the trimmed id and posts a status.
    // A request by an unusable source only posts the unusable-file status and does not emit the
    // failure signal.
    void phoneWallpaperNeedsACatalogWallpaper()
    {
        auto facade = makeFacade();
        QSignalSpy failed(facade.get(), &WallpaperFacade::mobileWallpaperRequestFailed);
        QSignalSpy status(facade.get(), &WallpaperFacade::statusMessageRequested);
        facade->requestMobileWallpaperById(QStringLiteral(" builtin_cat_01 "));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("builtin_cat_01"));
        QCOMPARE(status.last().first().toString(), QStringLiteral("手机版壁纸服务暂不可用"));
        facade->requestMobileWallpaper(QStringLiteral("qrc:/not/previewable.png"));
        QCOMPARE(status.last().first().toString(), QStringLiteral("壁纸文件不可用"));
        QCOMPARE(failed.count(), 1);
    }

    void rotationMovesThroughTheSources()
    {
        auto facade = makeFacade();
        QSignalSpy save(facade.get(), &WallpaperFacade::settingsSaveRequested);
        const QStringList sources = facade->wallpaperSources();
        // The current source is the last of three, so the next rotation wraps to index 0 and
        // records a nonzero attempt time.
        m_settings->setCurrentWallpaperSource(sources.at(2));
        QVERIFY(facade->applyNextAutomaticWallpaper());
        QCOMPARE(m_settings->autoWallpaperIndex(), 0);
        QCOMPARE(m_settings->currentWallpaperSource(), sources.at(0));
        QVERIFY(m_settings->lastAutoWallpaperAt() > 0);

        // A current source that is not in the list, together with index -1, also lands on index 0.
        m_settings->setCurrentWallpaperSource(QStringLiteral("elsewhere"));
        m_settings->setAutoWallpaperIndex(-1);
        QVERIFY(facade->applyNextAutomaticWallpaper());
        QCOMPARE(m_settings->autoWallpaperIndex(), 0);

        // A failed apply counts as an attempt but keeps the index.
        m_port.answer = false;
        m_settings->setLastAutoWallpaperAt(0);
        QVERIFY(!facade->applyNextAutomaticWallpaper());
        QCOMPARE(m_settings->autoWallpaperIndex(), 0);
        QVERIFY(m_settings->lastAutoWallpaperAt() > 0);
        // One save is requested for each of the three attempts, including the failed one, because
        // the attempt time changes even when the apply fails.
        QCOMPARE(save.count(), 3);
        // The rotation's bookkeeping is the program's, never announced as the user's lost change.
        for (const QList<QVariant> &request : std::as_const(save))
            QCOMPARE(request.first().toBool(), false);
    }

    // Auto rotation needs both a signed-in session and attached windows. The clock is injected so
    // that "now" is fixed, and the last rotation is set more than seven days earlier. Even so,
    // configureAutoRotation applies nothing while there is no session.
    void rotationRunsOnlyWithASessionAndWindows()
    {
        // A fixed UTC+8 offset keeps the test independent of the machine's time zone.
        const QTimeZone zone(8 * 3600);
        QDateTime now(QDate(2026, 12, 14), QTime(9, 30), zone); // a Monday
        auto facade = makeFacade();
        // The lambda captures now by reference, so later changes to now would reach the facade.
        facade->setRotationClock([&] { return now; });
        m_settings->setAutoWallpaperEnabled(true);
        m_settings->setAutoWallpaperFrequency(QStringLiteral("weekly"));
        m_settings->setLastAutoWallpaperAt(QDateTime(QDate(2026, 12, 6), QTime(10, 0), zone).toMSecsSinceEpoch());
        facade->configureAutoRotation();
        QVERIFY(m_port.applied.isEmpty());

        // A user id and access token are enough for the session to restore, which makes the
        // session active before the windows attach.
        QVERIFY(m_session.restore(QJsonObject{{"user_id", "u1"}, {"access_token", "a"}}));
        QSignalSpy save(facade.get(), &WallpaperFacade::settingsSaveRequested);
        facade->setWindowsAttached(true);
        // First attach with "weekly" starts a fresh period: nothing is applied yet.
        QVERIFY(m_port.applied.isEmpty());
        QCOMPARE(m_settings->lastAutoWallpaperAt(), now.toMSecsSinceEpoch());
        QVERIFY(save.count() >= 1);
        QCOMPARE(save.first().first().toBool(), false);
    }
};

QTEST_MAIN(WallpaperFacadeTest)
#include "tst_wallpaper_facade.moc"
