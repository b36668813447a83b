// What a person sees of the account, onboarding and wallpaper views, under Xvfb with the real
// scene graph: the windows are grabbed and their pixels checked. The views read the stand-in
// "Pawsel.Application" singletons of qml/fakes/. The same checks run once more on Qt Quick's
// software renderer, which draws the views' plain forms (no blur, mask or rim: decorations).
#include "FeatureViewFakes.h"

#include <qml/RenderingEnvironment.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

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
    void settingsBackdropIsTheBlurredRoom();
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
    QSignalSpy swapped(m_view.get(), &QQuickWindow::frameSwapped);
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

// The viewer's five rows all show: the rows scroll above "编辑资料", and the last one,
// "对主人的称呼", is drawn clear of it once scrolled to the end.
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
    QVERIFY(value && action && scroll);

    const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
    scroll->setProperty("contentY", qMax<qreal>(0, end));
    const QRect box = sceneRect(value);
    const QRect button = sceneRect(action);
    QVERIFY2(box.bottom() < button.top(),
             qPrintable(QStringLiteral("last row ends at %1, button starts at %2").arg(box.bottom()).arg(button.top())));
    const QImage image = grab();
    const int text = countPixels(image, box, [](QRgb p) { return brightness(p) < 100; });
    const int orange = countPixels(image, box, [](QRgb p) { return qRed(p) > 220 && qGreen(p) < 160 && qBlue(p) < 130; });
    QVERIFY2(text > 10 && orange == 0, qPrintable(QStringLiteral("text %1, orange %2").arg(text).arg(orange)));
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
