// What a person sees of the account, onboarding and wallpaper views, under Xvfb with the real
// scene graph: the windows are grabbed and their pixels checked. The views read the stand-in
// "Pawsel.Application" singletons of qml/fakes/. The same checks run once more on Qt Quick's
// software renderer, which draws the views' plain forms (no blur, mask or rim: decorations).
#include "FeatureViewFakes.h"

#include <qml/RenderingEnvironment.h>

#include <FrameCounter.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

constexpr int kWait = 20000;

int brightness(QRgb pixel)
{
    return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
}

// Pixels of a rectangle of the image that pass a test.
template<typename Test>
int countPixels(const QImage &image, const QRect &area, Test test)
{
    int count = 0;
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

QRect sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

} // namespace

class FeatureViewsDrawn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void accountToastShowsTheErrorText();
    void wallpaperBackdropIsTheBlurredRoom();
    void wallpaperScrollBarOnlyWhenTheLibraryScrolls();
    void fileDialogListsTheFolderItNames();
    void settingsBackdropIsTheBlurredRoom();
    void settingsRowsStayInTheirScrollArea_data();
    void settingsRowsStayInTheirScrollArea();
    void onboardingShowsTheWelcome();
    void roundedPhotoHasRoundCorners();
    void furnitureRimShowsWhileAPetHovers();
    void dialogsShowTheirClose_data();
    void dialogsShowTheirClose();
    void profileViewerShowsItsLastRow();
    void textsKeepOffWhatFollows();

private:
    QQuickItem *load(const QString &view, const QSize &size);
    QQuickItem *loadUrl(const QUrl &url, const QSize &size);
    // An item made from QML text, shown in a view of its own; the caller owns it.
    QQuickItem *loadData(const QByteArray &qml, const QSize &size);
    QQuickItem *dialogHost();
    QImage grab();
    bool softwareRenderer() const
    {
        return m_view->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    }

    std::unique_ptr<QQuickView> m_view;
};

void FeatureViewsDrawn::initTestCase()
{
    pawsel::featuretest::registerApplicationModule(QStringLiteral(FEATURE_VIEW_FAKES_DIR));
    // As the program sets up its software renderer run: over the OpenGL driver it probed, a CPU
    // rasterizer here, whose forms the views take too.
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::Software
        || qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software"))
        RenderingEnvironment::setOpenGlRenderer(RenderingEnvironment::probeOpenGlRenderer());
}

void FeatureViewsDrawn::cleanup()
{
    m_view.reset();
}

QQuickItem *FeatureViewsDrawn::load(const QString &view, const QSize &size)
{
    return loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/%1.qml").arg(view)), size);
}

QQuickItem *FeatureViewsDrawn::dialogHost()
{
    return loadUrl(QUrl::fromLocalFile(QStringLiteral(FEATURE_VIEW_HOSTS_DIR "/DialogHost.qml")), QSize(960, 640));
}

QQuickItem *FeatureViewsDrawn::loadUrl(const QUrl &url, const QSize &size)
{
    m_view = std::make_unique<QQuickView>();
    m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_view->setColor(Qt::white);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->resize(size);
    m_view->setSource(url);
    if (m_view->status() != QQuickView::Ready) {
        qWarning() << m_view->errors();
        return nullptr;
    }
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.get(), kWait))
        return nullptr;
    return m_view->rootObject();
}

QQuickItem *FeatureViewsDrawn::loadData(const QByteArray &qml, const QSize &size)
{
    m_view = std::make_unique<QQuickView>();
    m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_view->setColor(Qt::white);
    m_view->resize(size);
    QQmlComponent component(m_view->engine());
    component.setData(qml, QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        qWarning() << component.errorString();
        return nullptr;
    }
    root->setParentItem(m_view->contentItem());
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.get(), kWait)) {
        delete root;
        return nullptr;
    }
    return root;
}

QImage FeatureViewsDrawn::grab()
{
    // A frame drawn after the last change, then read back.
    FrameCounter swapped(m_view.get());
    m_view->update();
    swapped.wait(kWait);
    return m_view->grabWindow().convertToFormat(QImage::Format_RGB32);
}

void FeatureViewsDrawn::accountToastShowsTheErrorText()
{
    QQuickItem *page = load(QStringLiteral("AccountPage"), QSize(960, 640));
    QVERIFY(page);
    QObject *auth = pawsel::featuretest::singleton(m_view->engine(), "Auth");
    QVERIFY(auth);
    auth->setProperty("authError", QStringLiteral("验证码错误"));
    QMetaObject::invokeMethod(auth, "authStateChanged");

    auto *toast = page->findChild<QQuickItem *>(QStringLiteral("accountAuthToast"));
    QVERIFY(toast);
    auto *bubble = toast->findChild<QQuickItem *>(QStringLiteral("pawselToastBubble"));
    QVERIFY(bubble);
    QTRY_COMPARE_WITH_TIMEOUT(bubble->opacity(), 1.0, kWait);
    auto *text = toast->findChild<QQuickItem *>(QStringLiteral("pawselToastText"));
    QCOMPARE(text->property("text").toString(), QStringLiteral("账号或验证码错误"));

    const QImage image = grab();
    const QRect box = sceneRect(bubble);
    QVERIFY(box.width() > 100 && box.height() > 30);
    // A dark bubble over the light page, with white strokes of the text in it.
    const int area = box.width() * box.height();
    const int dark = countPixels(image, box, [](QRgb p) { return brightness(p) < 80; });
    const int light = countPixels(image, sceneRect(text), [](QRgb p) { return brightness(p) > 200; });
    QVERIFY2(dark > area / 2, qPrintable(QStringLiteral("dark %1 of %2").arg(dark).arg(area)));
    QVERIFY2(light > 40, qPrintable(QStringLiteral("text pixels %1").arg(light)));
    // Outside the bubble the page stays light.
    const QRect beside = box.translated(0, -box.height() - 40);
    QVERIFY(countPixels(image, beside, [](QRgb p) { return brightness(p) < 80; }) < area / 20);
    // The bubble lies under the sign-in card: the fields and texts it speaks about stay readable.
    auto *card = page->findChild<QQuickItem *>(QStringLiteral("accountCard"));
    QVERIFY(card);
    const QRect cardBox = sceneRect(card);
    QVERIFY2(!box.intersects(cardBox) && box.top() > cardBox.bottom() && box.bottom() < image.height(),
             qPrintable(QStringLiteral("toast %1,%2 %3x%4 card bottom %5")
                            .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()).arg(cardBox.bottom())));
}

void FeatureViewsDrawn::wallpaperBackdropIsTheBlurredRoom()
{
    QQuickItem *page = load(QStringLiteral("WallpaperPage"), QSize(960, 640));
    QVERIFY(page);
    auto *backdrop = page->findChild<QQuickItem *>(QStringLiteral("wallpaperBackdrop"));
    QVERIFY(backdrop);
    const QImage image = grab();

    // The strip left of the page's content shows nothing but the backdrop: the room's warm wall
    // above and floor below, darkened by the veil. Without the room it would be the veil over the
    // window's white, a neutral grey.
    const QRgb wall = image.pixel(136, 120);
    const QRgb floor = image.pixel(136, 630);
    QVERIFY2(qRed(wall) - qBlue(wall) > 6, qPrintable(QColor(wall).name()));
    QVERIFY2(qRed(floor) - qBlue(floor) > 6, qPrintable(QColor(floor).name()));
    QVERIFY2(brightness(floor) < brightness(wall), qPrintable(QColor(floor).name() + QColor(wall).name()));
    QVERIFY(brightness(wall) < 200);
    // Blurred: the wall meets the floor (about y 340 here) over a soft band, not a hard edge (the
    // software renderer shows the room as it is).
    const int upper = brightness(image.pixel(136, 240));
    const int lower = brightness(image.pixel(136, 440));
    QVERIFY(upper - lower > 10);
    int between = 0;
    for (int y = 240; y <= 440; y += 2) {
        const int level = brightness(image.pixel(136, y));
        between += level < upper - 3 && level > lower + 3 ? 1 : 0;
    }
    if (!softwareRenderer())
        QVERIFY2(between > 8, qPrintable(QString::number(between)));
    // Left of the backdrop the window's white is untouched, also in the backdrop's rounded corners
    // (where the OpenGL driver draws them: a CPU rasterizer's form has square ones).
    QCOMPARE(brightness(image.pixel(60, 320)), 255);
    if (!RenderingEnvironment().softwareRasterizer()) {
        QCOMPARE(brightness(image.pixel(121, 1)), 255);
        QCOMPARE(brightness(image.pixel(121, 638)), 255);
    }
    QVERIFY(brightness(image.pixel(121, 320)) < 200);
}

// The wallpaper library's scroll bar is drawn only while its rows are taller than the list: with
// one row of cards the list's right edge shows the backdrop, not a thin light line down it; with
// many rows the handle shows there, lighter than what lies beside it.
void FeatureViewsDrawn::wallpaperScrollBarOnlyWhenTheLibraryScrolls()
{
    QQuickItem *page = load(QStringLiteral("WallpaperPage"), QSize(960, 640));
    QVERIFY(page);
    QObject *session = pawsel::featuretest::singleton(m_view->engine(), "Session");
    QObject *wallpaper = pawsel::featuretest::singleton(m_view->engine(), "Wallpaper");
    QVERIFY(session && wallpaper);
    session->setProperty("currentPetId", QStringLiteral("pet-1"));
    const auto showCards = [&](int count) {
        QVariantList items;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("w%1").arg(i);
            items.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("wallpaperId"), id},
                                     {QStringLiteral("status"), QStringLiteral("ready")},
                                     {QStringLiteral("source"), QStringLiteral("qrc:/legacy/app_icon.png")},
                                     {QStringLiteral("mobileStatus"), QStringLiteral("not_generated")}});
        }
        wallpaper->setProperty("ordinaryItems", items);
    };
    auto *library = page->findChild<QQuickItem *>(QStringLiteral("wallpaperLibrary"));
    auto *bar = page->findChild<QQuickItem *>(QStringLiteral("wallpaperLibraryScrollBar"));
    QVERIFY(library && bar);

    // The bar stands in the page's margin, 12 px from its right edge, beside the cards.
    const QRect list = sceneRect(library);
    const QRect track = sceneRect(bar);
    QCOMPARE(track.right(), 960 - 12 - 1);
    QCOMPARE(track.width(), 6);
    QVERIFY(track.left() > list.right());
    QCOMPARE(track.top(), list.top());
    QCOMPARE(track.bottom(), list.bottom());
    // Rows of the bar's middle column that are lighter than the backdrop just left of it.
    const auto lighterThanBeside = [&](const QImage &image, int top, int bottom) {
        int lighter = 0;
        for (int y = top; y <= bottom; ++y) {
            const int edge = brightness(image.pixel(track.center().x(), y));
            const int beside = brightness(image.pixel(track.left() - 4, y));
            lighter += edge > beside + 12 ? 1 : 0;
        }
        return lighter;
    };

    showCards(2);
    QTRY_VERIFY_WITH_TIMEOUT(library->property("count").toInt() == 1, kWait);
    QVERIFY(library->property("contentHeight").toReal() < library->height());
    QImage image = grab();
    QVERIFY(!bar->isVisible());
    const int line = lighterThanBeside(image, track.top(), track.bottom());
    QVERIFY2(line < 4, qPrintable(QStringLiteral("%1 rows of a line at the list's edge").arg(line)));

    showCards(30);
    QTRY_VERIFY_WITH_TIMEOUT(library->property("contentHeight").toReal() > library->height(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), kWait);
    image = grab();
    const QRect handle = sceneRect(bar->property("contentItem").value<QQuickItem *>());
    QVERIFY2(handle.height() > 40, qPrintable(QString::number(handle.height())));
    const int drawn = lighterThanBeside(image, handle.top() + 4, handle.bottom() - 4);
    QVERIFY2(drawn > (handle.height() - 8) / 2, qPrintable(QStringLiteral("%1 of %2").arg(drawn).arg(handle.height())));
}

// The wallpaper save dialog lists the files of the download folder its path bar names: one that
// does not exist yet is made (Qt Quick's own dialog would list the working directory under its
// name), and one that exists shows its pictures. A dialog that opens files starts in the nearest
// folder that exists instead of making one.
void FeatureViewsDrawn::fileDialogListsTheFolderItNames()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QDir root(temp.path());
    const auto touch = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    // The working directory holds a picture that must never be listed.
    QVERIFY(root.mkpath(QStringLiteral("work")) && touch(root.filePath(QStringLiteral("work/elsewhere.png"))));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("work"))));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    // The dialog's list and what it holds, and the folder the dialog itself (its path bar) shows.
    struct Shown
    {
        QStringList files;
        QString folder;
    };
    const auto shown = [&]() -> std::optional<Shown> {
        // The list, and the dialog its path bar belongs to.
        QList<QQuickItem *> pending{m_view->contentItem()};
        QQuickItem *list = nullptr;
        QObject *impl = nullptr;
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (item->objectName() == QLatin1String("fileDialogListView") && item->isVisible())
                list = item;
            if (auto *dialog = item->property("dialog").value<QObject *>(); dialog && !impl)
                impl = dialog->property("currentFolder").isValid() ? dialog : nullptr;
            pending.append(item->childItems());
        }
        if (!list)
            return std::nullopt;
        auto *model = list->property("model").value<QObject *>();
        if (!impl || !model || model->property("status").toInt() != 1) // FolderListModel.Ready
            return std::nullopt;
        Shown result;
        result.folder = impl->property("currentFolder").toUrl().toLocalFile();
        const int rows = model->property("count").toInt();
        for (int row = 0; row < rows; ++row) {
            QVariant name;
            QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, name), Q_ARG(int, row),
                                      Q_ARG(QString, QStringLiteral("fileName")));
            result.files.append(name.toString());
        }
        return result;
    };
    const auto waitShown = [&](const QString &folder) {
        std::optional<Shown> found;
        QTest::qWaitFor([&] { return (found = shown()) && QDir(found->folder) == QDir(folder); }, kWait);
        QTest::qWait(200);
        return shown();
    };

    // A home without user-dirs file: its Downloads folder is "Downloads", not made yet.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const auto restoreHome = qScopeGuard([&] {
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", config);
    });
    QVERIFY(root.mkpath(QStringLiteral("home/.config")));
    qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("home/.config"))));
    const QString downloads = root.filePath(QStringLiteral("home/Downloads"));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads);

    QQuickItem *page = load(QStringLiteral("WallpaperPage"), QSize(960, 640));
    QVERIFY(page);
    QMetaObject::invokeMethod(page, "openSaveDialog", Q_ARG(QVariant, QStringLiteral("qrc:/legacy/app_icon.png")),
                              Q_ARG(QVariant, false));
    std::optional<Shown> save = waitShown(downloads);
    QVERIFY2(save, "the save dialog shows the download folder");
    QVERIFY(QFileInfo(downloads).isDir());
    QVERIFY2(save->files.isEmpty(), qPrintable(save->files.join(u',')));
    m_view.reset();

    // A download folder that holds pictures (and other files, which the filters leave out).
    QVERIFY(touch(QDir(downloads).filePath(QStringLiteral("earlier.png")))
            && touch(QDir(downloads).filePath(QStringLiteral("notes.txt"))));
    page = load(QStringLiteral("WallpaperPage"), QSize(960, 640));
    QVERIFY(page);
    QMetaObject::invokeMethod(page, "openSaveDialog", Q_ARG(QVariant, QStringLiteral("qrc:/legacy/app_icon.png")),
                              Q_ARG(QVariant, false));
    save = waitShown(downloads);
    QVERIFY(save);
    QCOMPARE(save->files, QStringList{QStringLiteral("earlier.png")});
    m_view.reset();

    // Opening files from a folder that is missing: nothing is made, the dialog starts above it.
    QVERIFY(touch(root.filePath(QStringLiteral("home/photo.png"))));
    const QString missing = root.filePath(QStringLiteral("home/Pictures/Album"));
    const QByteArray qml = "import QtQuick\nimport QtQuick.Dialogs\nimport Pawsel.Client\n"
                           "Item { id: host; PawselFileDialog { objectName: \"open\"; parentWindow: host.Window.window; fileMode: FileDialog.OpenFile; "
                           "nameFilters: [\"图片 (*.png *.jpg)\"]; currentFolder: \""
                           + QUrl::fromLocalFile(missing).toEncoded() + "\" } }";
    std::unique_ptr<QQuickItem> host(loadData(qml, QSize(960, 640)));
    QVERIFY(host);
    QObject *open = host->findChild<QObject *>(QStringLiteral("open"));
    QVERIFY(open);
    QVERIFY(QMetaObject::invokeMethod(open, "openChecked"));
    const std::optional<Shown> opened = waitShown(root.filePath(QStringLiteral("home")));
    QVERIFY(opened);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("home/Pictures"))));
    QVERIFY2(opened->files.contains(QStringLiteral("photo.png")) && !opened->files.contains(QStringLiteral("elsewhere.png")),
             qPrintable(opened->files.join(u',')));
    host.reset();
}

// Right of the navigation, above and between the cards, the settings page shows the pet's room
// blurred (a small copy stretched on the software renderer) under its overlay: the wall and the
// floor's warm tones without the sharp edges of the furniture.
void FeatureViewsDrawn::settingsBackdropIsTheBlurredRoom()
{
    std::unique_ptr<QQuickItem> root(loadData("import QtQuick\nimport Pawsel.Client\n"
                                              "Item { anchors.fill: parent\n"
                                              "  PetRoomScene { id: room; anchors.fill: parent; interactive: false }\n"
                                              "  SettingsPage { objectName: \"settings\"; anchors.fill: parent; "
                                              "sceneSource: room } }",
                                              QSize(960, 640)));
    QVERIFY(root);
    auto *bed = root->findChild<QQuickItem *>(QStringLiteral("petRoomBed"));
    QVERIFY(bed);
    QTRY_VERIFY_WITH_TIMEOUT(bed->property("boundsKnown").toBool(), kWait);
    // The page takes its copy of the room when it shows: once the room has its pictures.
    auto *settings = root->findChild<QQuickItem *>(QStringLiteral("settings"));
    settings->setVisible(false);
    settings->setVisible(true);
    const QImage image = grab();
    root.reset();

    // The strip between the navigation and the cards, from the wall down to the floor.
    const QRgb wall = image.pixel(136, 120);
    const QRgb floor = image.pixel(136, 620);
    QVERIFY2(qRed(wall) - qBlue(wall) > 6 && qRed(floor) - qBlue(floor) > 6,
             qPrintable(QColor(wall).name() + QColor(floor).name()));
    if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
        image.save(QDir::temp().filePath(QStringLiteral("settings-backdrop.png")));
    // Soft: between two neighbouring pixels of the strip the level changes only a little.
    int steepest = 0;
    for (int y = 100; y < 630; ++y)
        steepest = qMax(steepest, qAbs(brightness(image.pixel(136, y + 1)) - brightness(image.pixel(136, y))));
    QVERIFY2(steepest < 12, qPrintable(QString::number(steepest)));
}

// The settings page scrolled by the mouse wheel, notch by notch, until the rest reminder's row
// has gone above the list: nothing of the rows (the trial button's play triangle among them) is
// drawn over the page's title above the list or the margin below it, at the default and the
// minimum size.
void FeatureViewsDrawn::settingsRowsStayInTheirScrollArea_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default") << QSize(960, 640);
    QTest::newRow("minimum") << QSize(768, 512);
}

void FeatureViewsDrawn::settingsRowsStayInTheirScrollArea()
{
    QFETCH(QSize, size);
    QQuickItem *page = load(QStringLiteral("SettingsPage"), size);
    QVERIFY(page);
    auto *scroller = page->findChild<QQuickItem *>(QStringLiteral("settingsScroller"));
    auto *icon = page->findChild<QQuickItem *>(QStringLiteral("wellnessTrialPlayIcon"));
    QVERIFY(scroller && icon && icon->isVisible());
    const QRect list = sceneRect(scroller);
    QVERIFY(list.top() > 0 && list.bottom() < size.height() - 1);
    const QRect above(0, 0, size.width(), list.top());
    const QRect below(0, list.bottom() + 1, size.width(), size.height() - list.bottom() - 1);
    const QImage before = grab();

    const auto changedPixels = [](const QImage &a, const QImage &b, const QRect &area) {
        int changed = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        return changed;
    };
    const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
    bool crossedTop = false;
    QElapsedTimer clock;
    clock.start();
    for (int notch = 0; notch < 40 && !crossedTop; ++notch) {
        const QPointF at = list.center();
        QWheelEvent wheel(at, m_view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // The notches' times, as the window system stamps them: the list takes each as a new turn.
        wheel.setTimestamp(quint64(clock.elapsed()));
        QCoreApplication::sendEvent(m_view.get(), &wheel);
        QTRY_VERIFY_WITH_TIMEOUT(!scroller->property("moving").toBool(), kWait);
        const QRect iconBox = sceneRect(icon);
        crossedTop = iconBox.top() < list.top();
        const QImage image = grab();
        const int over = changedPixels(before, image, above);
        const int under = changedPixels(before, image, below);
        if (over + under > 0 && qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS"))
            image.save(QDir::temp().filePath(QStringLiteral("settings-scrolled.png")));
        QVERIFY2(over == 0 && under == 0,
                 qPrintable(QStringLiteral("at %1 of %2 (triangle at %3,%4, list %5..%6): %7 pixels changed above "
                                           "the list, %8 below")
                                .arg(scroller->property("contentY").toReal()).arg(end).arg(iconBox.x())
                                .arg(iconBox.y()).arg(list.top()).arg(list.bottom()).arg(over).arg(under)));
    }
    QVERIFY2(crossedTop, qPrintable(QStringLiteral("the triangle stays at %1 below the list's top %2, scrolled to %3 of %4")
                                        .arg(sceneRect(icon).top()).arg(list.top())
                                        .arg(scroller->property("contentY").toReal()).arg(end)));
}

void FeatureViewsDrawn::onboardingShowsTheWelcome()
{
    QQuickItem *page = load(QStringLiteral("OnboardingPage"), QSize(960, 640));
    QVERIFY(page);
    // No clip: the still background fades in after the held last frame.
    QTRY_COMPARE_WITH_TIMEOUT(page->property("stillOpacity").toReal(), 1.0, kWait);
    const QImage image = grab();

    // Left half: the pink guide background.
    const QRgb top = image.pixel(240, 20);
    QVERIFY2(qRed(top) > 230 && qRed(top) - qBlue(top) > 40, qPrintable(QColor(top).name()));
    // Right half: white, with the dark "开始体验" button and the icon above the title.
    QCOMPARE(image.pixel(940, 20), qRgb(255, 255, 255));
    auto *button = page->findChild<QQuickItem *>(QStringLiteral("tryNowButton"));
    QVERIFY(button);
    const QRect buttonBox = sceneRect(button);
    QCOMPARE(buttonBox.size(), QSize(306, 52));
    const QRgb fill = image.pixel(buttonBox.left() + 30, buttonBox.center().y());
    QVERIFY2(brightness(fill) < 60, qPrintable(QColor(fill).name()));
    const int iconPixels = countPixels(image, QRect(720 - 48, 130, 96, 96), [](QRgb p) { return p != qRgb(255, 255, 255); });
    QVERIFY(iconPixels > 96 * 96 / 4);
    // The button's label: white strokes inside the dark fill.
    QVERIFY(countPixels(image, buttonBox.adjusted(100, 10, -100, -10), [](QRgb p) { return brightness(p) > 200; }) > 30);
}

void FeatureViewsDrawn::roundedPhotoHasRoundCorners()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage red(200, 300, QImage::Format_RGB32);
    red.fill(qRgb(220, 30, 30));
    const QString path = dir.filePath(QStringLiteral("phone.png"));
    QVERIFY(red.save(path));

    QQuickItem *root = loadData(QStringLiteral("import QtQuick\nimport Pawsel.Client\n"
                                               "Item { GenerationRoundedPhoto { objectName: \"photo\"; x: 20; y: 20; "
                                               "width: 120; height: 160; cornerRadius: 30; source: \"%1\" } }")
                                    .arg(QUrl::fromLocalFile(path).toString())
                                    .toUtf8(),
                                QSize(200, 200));
    QVERIFY(root);
    auto *photo = root->findChild<QQuickItem *>(QStringLiteral("photo"));
    QTRY_COMPARE_WITH_TIMEOUT(photo->property("status").toInt(), 1, kWait); // Image.Ready
    const QImage image = grab();
    delete root;

    const auto isRed = [](QRgb p) { return qRed(p) > 180 && qGreen(p) < 90; };
    // Inside and along the middle of each edge: the photo.
    QVERIFY(isRed(image.pixel(80, 100)));
    QVERIFY(isRed(image.pixel(80, 21)));
    QVERIFY(isRed(image.pixel(21, 100)));
    // The corners are cut round: the window's white shows through (the software renderer clips
    // the photo to its rectangle).
    if (softwareRenderer())
        return;
    for (const QPoint corner : {QPoint(21, 21), QPoint(138, 21), QPoint(21, 178), QPoint(138, 178)})
        QVERIFY2(brightness(image.pixel(corner)) > 240, qPrintable(QColor(image.pixel(corner)).name()));
}

void FeatureViewsDrawn::furnitureRimShowsWhileAPetHovers()
{
    QQuickItem *scene = load(QStringLiteral("PetRoomScene"), QSize(768, 512));
    QVERIFY(scene);
    auto *bed = scene->findChild<QQuickItem *>(QStringLiteral("petRoomBed"));
    QVERIFY(bed);
    QTRY_VERIFY_WITH_TIMEOUT(bed->property("boundsKnown").toBool(), kWait);
    const QImage before = grab();

    // A pet dragged over the bed: the shadow fades out and a white rim fades in around it.
    const QRectF image = bed->property("imageBounds").toRectF();
    const QPointF onBed = bed->mapToGlobal(QPointF(image.x() + 0.5 * image.width(), image.y() + 0.58 * image.height()));
    QMetaObject::invokeMethod(scene, "updatePetDrag", Q_ARG(QVariant, onBed), Q_ARG(QVariant, true));
    QVERIFY(bed->property("dragHovered").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(bed->property("hoverProgress").toReal(), 1.0, kWait);
    const QImage hovered = grab();
    if (softwareRenderer())
        QSKIP("the software renderer draws the bed without its rim, a decoration");

    const QRect box = sceneRect(bed).adjusted(-8, -8, 8, 8);
    const auto whiter = [&](const QImage &image) {
        return countPixels(image, box, [](QRgb p) { return brightness(p) > 245; });
    };
    QVERIFY2(whiter(hovered) > whiter(before) + 200,
             qPrintable(QStringLiteral("%1 -> %2").arg(whiter(before)).arg(whiter(hovered))));

    QMetaObject::invokeMethod(scene, "updatePetDrag", Q_ARG(QVariant, onBed), Q_ARG(QVariant, false));
    QTRY_COMPARE_WITH_TIMEOUT(bed->property("hoverProgress").toReal(), 0.0, kWait);
}

// Each dialog's close button is drawn (dark strokes over the light dialog or the dimmed window)
// and closes it; Escape closes the dialogs that allow it, and the share dialog only through its
// button or its owner.
void FeatureViewsDrawn::dialogsShowTheirClose_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("closeButton");
    QTest::addColumn<bool>("escapeCloses");
    QTest::addColumn<bool>("outsideCloses");
    QTest::newRow("share") << "share" << "shareDialogClose" << false << false;
    QTest::newRow("pet profile") << "viewer" << "profileDialogClose" << true << false;
    QTest::newRow("wallpaper preview") << "preview" << "previewClose" << true << true;
}

void FeatureViewsDrawn::dialogsShowTheirClose()
{
    QFETCH(QString, dialog);
    QFETCH(QString, closeButton);
    QFETCH(bool, escapeCloses);
    QFETCH(bool, outsideCloses);
    QQuickItem *host = dialogHost();
    QVERIFY(host);
    QObject *popup = host->findChild<QObject *>(dialog);
    QVERIFY(popup);
    const auto openPopup = [&] {
        QMetaObject::invokeMethod(popup, "open");
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), kWait);
    };
    const auto closed = [&] { return !popup->property("visible").toBool(); };

    openPopup();
    auto *button = host->findChild<QQuickItem *>(closeButton);
    QVERIFY2(button && button->isVisible(), qPrintable(closeButton));
    const QImage image = grab();
    const QRect box = sceneRect(button);
    // Dark strokes on a light disc, whatever lies behind.
    const int strokes = countPixels(image, box, [](QRgb p) { return brightness(p) < 130; });
    const int disc = countPixels(image, box, [](QRgb p) { return brightness(p) > 200; });
    QVERIFY2(strokes > 12 && disc > 12, qPrintable(QStringLiteral("%1: %2 dark and %3 light pixels in %4,%5 %6x%7")
                                                     .arg(closeButton).arg(strokes).arg(disc).arg(box.x()).arg(box.y())
                                                     .arg(box.width()).arg(box.height())));
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, box.center());
    QTRY_VERIFY_WITH_TIMEOUT(closed(), kWait);

    openPopup();
    QTest::keyClick(m_view.get(), Qt::Key_Escape);
    if (escapeCloses) {
        QTRY_VERIFY_WITH_TIMEOUT(closed(), kWait);
        openPopup();
    } else {
        QTest::qWait(300);
        QVERIFY(!closed());
    }
    // A press in the window's corner, outside every dialog.
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 636));
    if (outsideCloses) {
        QTRY_VERIFY_WITH_TIMEOUT(closed(), kWait);
    } else {
        QTest::qWait(300);
        QVERIFY(!closed());
    }
}

// The viewer's five rows all show: the mouse wheel over them scrolls the rows alone (the title and
// "编辑资料" stay where they are), and the last one, "对主人的称呼", is then drawn whole, clear of
// the button. A drag moves the rows only, too.
void FeatureViewsDrawn::profileViewerShowsItsLastRow()
{
    QQuickItem *host = dialogHost();
    QVERIFY(host);
    QObject *viewer = host->findChild<QObject *>(QStringLiteral("viewer"));
    QVERIFY(viewer);
    QMetaObject::invokeMethod(viewer, "openForView");
    QTRY_VERIFY_WITH_TIMEOUT(viewer->property("opened").toBool(), kWait);
    auto *value = host->findChild<QQuickItem *>(QStringLiteral("profileOwnerCallValue"));
    auto *action = host->findChild<QQuickItem *>(QStringLiteral("profileActionButton"));
    auto *scroll = host->findChild<QQuickItem *>(QStringLiteral("profileScroll"));
    auto *title = host->findChild<QQuickItem *>(QStringLiteral("profileDialogTitle"));
    auto *close = host->findChild<QQuickItem *>(QStringLiteral("profileDialogClose"));
    QVERIFY(value && action && scroll && title && close);
    const QRect titleBox = sceneRect(title);
    const QRect closeBox = sceneRect(close);
    const QRect button = sceneRect(action);
    const QRect view = sceneRect(scroll);
    // The rows scroll in a band below the title and above the button.
    QVERIFY2(view.top() >= titleBox.bottom() && view.bottom() < button.top(),
             qPrintable(QStringLiteral("rows %1..%2, title ends %3, button starts %4")
                            .arg(view.top()).arg(view.bottom()).arg(titleBox.bottom()).arg(button.top())));
    const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
    QVERIFY2(end > 0, "the rows are taller than their band");
    QVERIFY(sceneRect(value).bottom() > view.bottom());

    // Wheel detents over the rows, as a mouse sends them, until the end.
    for (int i = 0; i < 6; ++i) {
        const QPointF at = view.center();
        QWheelEvent wheel(at, m_view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_view.get(), &wheel);
    }
    QTRY_COMPARE_WITH_TIMEOUT(scroll->property("contentY").toReal(), end, kWait);
    QCOMPARE(sceneRect(title), titleBox);
    QCOMPARE(sceneRect(close), closeBox);
    QCOMPARE(sceneRect(action), button);
    const QRect box = sceneRect(value);
    QVERIFY2(box.bottom() <= view.bottom() && box.bottom() < button.top(),
             qPrintable(QStringLiteral("last row ends at %1, rows end at %2, button starts at %3")
                            .arg(box.bottom()).arg(view.bottom()).arg(button.top())));
    QImage image = grab();
    const int text = countPixels(image, box, [](QRgb p) { return brightness(p) < 100; });
    const int orange = countPixels(image, box, [](QRgb p) { return qRed(p) > 220 && qGreen(p) < 160 && qBlue(p) < 130; });
    QVERIFY2(text > 10 && orange == 0, qPrintable(QStringLiteral("text %1, orange %2").arg(text).arg(orange)));
    // The title is drawn where it was: dark text in its box, nothing of a row over it.
    QVERIFY(countPixels(image, titleBox, [](QRgb p) { return brightness(p) < 100; }) > 20);

    // A drag down over the rows brings the first back; the title does not move with them.
    const QPoint from = view.center();
    QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(m_view.get(), from + QPoint(0, step * 12), 10);
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 120));
    QTRY_COMPARE_WITH_TIMEOUT(scroll->property("contentY").toReal(), 0.0, kWait);
    QCOMPARE(sceneRect(title), titleBox);
    QVERIFY(viewer->property("visible").toBool());
}

// Texts that must stay on one line: the update check's "no update" line, and the hint above the
// reference photo cards, which must end above them.
void FeatureViewsDrawn::textsKeepOffWhatFollows()
{
    QQuickItem *host = dialogHost();
    QVERIFY(host);
    QObject *about = host->findChild<QObject *>(QStringLiteral("about"));
    QVERIFY(about);
    QObject *result = about->property("dialog").value<QObject *>();
    QVERIFY(result);
    QMetaObject::invokeMethod(result, "open");
    QTRY_VERIFY_WITH_TIMEOUT(result->property("opened").toBool(), kWait);
    auto *detail = host->findChild<QQuickItem *>(QStringLiteral("updateResultDetail"));
    QVERIFY(detail);
    QCOMPARE(detail->property("text").toString(), QStringLiteral("你的悬宠小伴已经是最新版本，无需更新。"));
    QCOMPARE(detail->property("lineCount").toInt(), 1);
    QMetaObject::invokeMethod(result, "close");

    auto *hint = host->findChild<QQuickItem *>(QStringLiteral("referenceHint"));
    QVERIFY(hint);
    // A repeater's cards are in the visual tree only.
    QQuickItem *card = nullptr;
    QList<QQuickItem *> pending{host};
    while (!pending.isEmpty() && !card) {
        QQuickItem *item = pending.takeFirst();
        card = item->objectName() == QLatin1String("referenceSlot0") ? item : nullptr;
        pending.append(item->childItems());
    }
    QVERIFY(card);
    QCOMPARE(hint->property("lineCount").toInt(), 1);
    const QRectF text = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->property("contentHeight").toReal()));
    const QRectF cardBox = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    QVERIFY2(text.bottom() <= cardBox.top(), qPrintable(QStringLiteral("hint ends at %1, cards start at %2").arg(text.bottom()).arg(cardBox.top())));
}

QTEST_MAIN(FeatureViewsDrawn)

#include "tst_feature_views_drawn.moc"
