// The pet pages in the program's own panel, in-process with the real controller and root scene
// under Xvfb against the local fake backend: the page after a sign-in (generation page for an
// account without pets, pet page otherwise, the error page after a failed pet-list fetch and its
// retry), the pet page and the generation page asking for each other, the photo slots' file
// dialog (in Chinese, starting in the Pictures folder, then where the last photo came from), the
// profile viewer's rows under the mouse wheel, and the share dialog that the controller opens,
// refreshes and closes.
#include "ProgramRootScene.h"

#include <X11Desktop.h>

#include <features/AuthFacade.h>

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

using namespace petfixture;
using Route = NavigationModel::Route;

namespace {

// A copy of the import folder `from` (links to its entries) without the module at `missing`
// ("Qt/labs/folderlistmodel"), made under `into`: what an installation lacking that module offers.
bool linkImportsWithout(const QString &from, const QString &into, const QString &missing)
{
    const int slash = missing.indexOf(u'/');
    const QString first = slash < 0 ? missing : missing.left(slash);
    if (!QDir().mkpath(into))
        return false;
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = QDir(into).filePath(entry.fileName());
        if (entry.fileName() != first) {
            if (!QFile::link(entry.absoluteFilePath(), target))
                return false;
        } else if (slash >= 0 && !linkImportsWithout(entry.absoluteFilePath(), target, missing.mid(slash + 1))) {
            return false;
        }
    }
    return true;
}

// The texts of the visible items in a window (its popups included).
QStringList shownTexts(QQuickWindow *window)
{
    QStringList texts;
    QQuickItem *root = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
    for (QQuickItem *item : visualDescendants(root)) {
        const QVariant text = item->property("text");
        if (item->isVisible() && text.typeId() == QMetaType::QString)
            texts.append(text.toString());
    }
    return texts;
}

// How the row of `file` in the file dialog Qt Quick draws in `window` lays out its name, size and
// date: the size and the date on their own line under the name, apart, the size at the left and
// the date at the right end of the row. Empty when it does; else what is wrong. The program
// widens each row's detail line itself (Qt's own width for it is the name filter box's, which put
// the date over the size where that box is narrow), through names internal to Qt's dialog: this
// fails when a Qt version no longer has them.
QString fileRowFault(QQuickWindow *window, const QFileInfo &file)
{
    QQuickItem *root = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
    QQuickItem *list = nullptr;
    for (QQuickItem *item : visualDescendants(root))
        list = item->objectName() == QLatin1String("fileDialogListView") && item->isVisible() ? item : list;
    auto *rows = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!rows)
        return QStringLiteral("no file list shown");
    QQuickItem *row = nullptr;
    QQuickItem *name = nullptr;
    for (QQuickItem *item : visualDescendants(rows)) {
        if (item->isVisible() && item->inherits("QQuickText") && item->property("text").toString() == file.fileName())
            name = item;
    }
    for (row = name; row && row->parentItem() != rows;)
        row = row->parentItem();
    if (!row)
        return QStringLiteral("no row for %1").arg(file.fileName());
    QQuickItem *size = nullptr;
    QQuickItem *date = nullptr;
    const QString year = QString::number(file.lastModified().date().year());
    for (QQuickItem *item : visualDescendants(row)) {
        const QString text = item->property("text").toString();
        if (item == name || !item->isVisible() || !item->inherits("QQuickText") || text.isEmpty())
            continue;
        (text.contains(year) ? date : size) = item;
    }
    if (!size || !date)
        return QStringLiteral("the row shows no size or no date");
    const auto box = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF listBox = box(list);
    const QRectF nameBox = box(name);
    const QRectF sizeBox = box(size);
    const QRectF dateBox = box(date);
    const auto shown = [](const QRectF &r) {
        return QStringLiteral("%1..%2 x %3..%4").arg(r.left()).arg(r.right()).arg(r.top()).arg(r.bottom());
    };
    const QString layout = QStringLiteral("list %1, name %2, size \"%3\" %4, date \"%5\" %6")
                               .arg(shown(listBox), shown(nameBox), size->property("text").toString(), shown(sizeBox),
                                    date->property("text").toString(), shown(dateBox));
    if (sizeBox.isEmpty() || dateBox.isEmpty() || nameBox.isEmpty())
        return QStringLiteral("empty boxes: ") + layout;
    if (nameBox.intersects(sizeBox) || nameBox.intersects(dateBox))
        return QStringLiteral("size or date over the name: ") + layout;
    if (sizeBox.right() >= dateBox.left())
        return QStringLiteral("size and date overlap: ") + layout;
    if (sizeBox.left() < listBox.left() || dateBox.right() > listBox.right())
        return QStringLiteral("size or date outside the list: ") + layout;
    // The date reaches the row's content end, at its right padding (a date text a little wider
    // than its column may run into the padding, never past the list).
    const qreal end = box(row).right() - row->property("rightPadding").toReal();
    if (dateBox.right() < end - 1.5)
        return QStringLiteral("the date ends at %1, short of the row's end %2: ").arg(dateBox.right()).arg(end) + layout;
    return {};
}

} // namespace

class ProgramPetPagesTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    ProgramRootScene m_scene;
    // The pet list answer: empty, the pet, or a server failure.
    enum class Catalog { Empty, Pet, Failure } m_catalog = Catalog::Empty;
    QJsonObject m_share;

    ApplicationController &controller() { return *m_s.controller; }
    NavigationModel &navigation() { return *controller().navigation(); }

    std::optional<FakeBackend::Reply> endpoints(const FakeBackend::Request &request)
    {
        if (request.apiPath == QLatin1String("/api/v1/pets") && request.method == "GET") {
            switch (m_catalog) {
            case Catalog::Empty:
                // The single-pet list of an account without pets.
                return FakeBackend::Reply::envelope(QJsonValue(), 44001, QStringLiteral("宠物不存在"));
            case Catalog::Failure:
                return serverError();
            case Catalog::Pet:
                break;
            }
        }
        if (request.apiPath == QLatin1String("/api/v1/pets/p1/shares") || request.apiPath.startsWith(QLatin1String("/api/v1/shares/")))
            return FakeBackend::Reply::envelope(m_share);
        return std::nullopt;
    }

    QObject *panel() const { return m_scene.panel(); }

    QObject *named(const char *name) const
    {
        QObject *window = panel();
        return window ? window->findChild<QObject *>(QLatin1String(name)) : nullptr;
    }

    QObject *loadedPage(const char *loaderName) const
    {
        QObject *loader = named(loaderName);
        return loader ? loader->property("item").value<QObject *>() : nullptr;
    }

    // The program's controller and root scene, signed out, onboarding done; the next sign-in was
    // asked for to create a pet.
    void startProgram()
    {
        ApplicationRuntimeConfig config = onlineConfig();
        config.skipOnboarding = true;
        QVERIFY(m_scene.start(m_s, config));
    }

    // A sign-in that was started to create a pet (the onboarding's "try now").
    void signInToCreate()
    {
        controller().completeOnboarding(true);
        QCOMPARE(navigation().currentRoute(), Route::Account);
        controller().session().restore(QJsonObject{{QStringLiteral("user_id"), User},
                                                   {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                                                   {QStringLiteral("refresh_token"), QStringLiteral("r-u1")}});
        QVERIFY(controller().session().signedIn());
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init()
    {
        m_s.reset();
        m_s.extra = [this](const FakeBackend::Request &request) { return endpoints(request); };
        m_s.serve(petRecord(QStringLiteral("p1")));
        m_catalog = Catalog::Empty;
        m_share = QJsonObject{{QStringLiteral("share_id"), QStringLiteral("s1")},
                              {QStringLiteral("share_url"), QStringLiteral("https://share.example/s1")},
                              {QStringLiteral("cover_file_name"), QStringLiteral("cover.png")},
                              {QStringLiteral("status"), QStringLiteral("generating")}};
    }
    void cleanup()
    {
        m_scene.finish(m_s);
    }

    // An account without pets goes to the generation page; its close request leads to the pet
    // page, whose creation request opens the generation page again with its back button.
    void signInWithoutPetsOpensGeneration()
    {
        startProgram();
        signInToCreate();
        QTRY_COMPARE_WITH_TIMEOUT(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Generation, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QWindow *>(panel())->isVisible(), 20000);
        QObject *generation = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((generation = loadedPage("generationPageLoader")) != nullptr, 20000);

        QVERIFY(QMetaObject::invokeMethod(generation, "requestClose"));
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Pet, 20000);
        QObject *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = loadedPage("petPageLoader")) != nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("panelActive").toBool(), 20000);
        QCOMPARE(page->property("petSceneState").toString(), QStringLiteral("empty"));
        QVERIFY(QMetaObject::invokeMethod(page, "requestCreation"));
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Generation, 20000);
        QVERIFY(controller().petGenerationBackVisible());
    }

    // A click on a "+" slot of the generation page opens the file dialog, whose rows show each
    // photo's size and date apart under its name (at the panel's default and minimum size). Where
    // a QML module the dialog is drawn with is missing (shadowed here by a module whose plug-in
    // does not exist), the click is refused with a message naming it, and the program stays up.
    void photoSlotOpensTheFileDialog_data()
    {
        QTest::addColumn<bool>("modulesPresent");
        // First: once the real module's plug-in is loaded, the process knows its types for good.
        QTest::newRow("folder list module missing") << false;
        QTest::newRow("dialog modules present") << true;
    }
    void photoSlotOpensTheFileDialog()
    {
        QFETCH(bool, modulesPresent);
        const QString installed = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
        const QString lacking = m_s.data->filePath(QStringLiteral("qml-without-folderlistmodel"));
        QVERIFY(QFileInfo::exists(installed + QStringLiteral("/Qt/labs/folderlistmodel/qmldir")));
        if (!modulesPresent)
            QVERIFY(linkImportsWithout(installed, lacking, QStringLiteral("Qt/labs/folderlistmodel")));
        ApplicationRuntimeConfig config = onlineConfig();
        config.skipOnboarding = true;
        QVERIFY(m_scene.start(m_s, config, [&](QQmlEngine &engine) {
            if (!modulesPresent)
                engine.setImportPathList(engine.importPathList().replaceInStrings(installed, lacking));
        }));
        signInToCreate();
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Generation, 20000);
        auto *window = qobject_cast<QQuickWindow *>(panel());
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 20000);
        QQuickItem *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = qobject_cast<QQuickItem *>(loadedPage("generationPageLoader"))) != nullptr, 20000);

        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(QDir().mkpath(pictures));
        // A photo the dialogs list, with its size and date.
        QImage kitten(320, 240, QImage::Format_RGB32);
        kitten.fill(QColor(90, 160, 210));
        const QFileInfo listed(QDir(pictures).filePath(QStringLiteral("小猫.png")));
        QVERIFY(kitten.save(listed.filePath()));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        for (const char *slot : {"mainSlot", "referenceSlot1"}) {
            // The reference photo is picked with the panel at its minimum size.
            if (qstrcmp(slot, "referenceSlot1") == 0) {
                window->resize(window->minimumSize());
                QTRY_COMPARE_WITH_TIMEOUT(window->size(), window->minimumSize(), 20000);
                QTRY_COMPARE_WITH_TIMEOUT(page->size(), QSizeF(window->size()), 20000);
            }
            QQuickItem *card = nullptr;
            for (QQuickItem *item : visualDescendants(page))
                card = item->objectName() == QLatin1String(slot) ? item : card;
            QVERIFY2(card && card->isVisible(), slot);
            const bool main = qstrcmp(slot, "mainSlot") == 0;
            QObject *dialog = page->findChild<QObject *>(main ? QStringLiteral("mainPhotoDialog") : QStringLiteral("referencePhotoDialog"));
            QVERIFY(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(card->isVisible() && card->width() > 0, 20000);
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                              card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
            if (modulesPresent) {
                QTRY_VERIFY_WITH_TIMEOUT(dialog->property("visible").toBool(), 20000);
                // In the user's Pictures folder, with Qt's own buttons in Chinese.
                QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(pictures));
                QTRY_VERIFY_WITH_TIMEOUT(shownTexts(window).contains(QStringLiteral("取消")), 20000);
                QVERIFY(shownTexts(window).contains(QStringLiteral("打开")));
                QVERIFY(!shownTexts(window).contains(QStringLiteral("Cancel")));
                QString fault;
                const bool apart = QTest::qWaitFor([&] { return (fault = fileRowFault(window, listed)).isEmpty(); }, 20000);
                QVERIFY2(apart, qPrintable(QStringLiteral("%1 at %2x%3").arg(fault).arg(window->width()).arg(window->height())));
                if (!main)
                    QCOMPARE(page->property("pendingReferenceSlotIndex").toInt(), 1);
                QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
                QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);
            } else {
                auto *toast = page->findChild<QObject *>(QStringLiteral("fileDialogToast"));
                QVERIFY(toast);
                QTRY_VERIFY_WITH_TIMEOUT(toast->property("shown").toBool(), 20000);
                const QString text = toast->property("text").toString();
                QVERIFY2(text.startsWith(QStringLiteral("无法打开文件选择窗口：")) && text.contains(QStringLiteral("Qt.labs.folderlistmodel")),
                         qPrintable(text));
                QVERIFY(!dialog->property("visible").toBool());
                QCOMPARE(page->property("pendingReferenceSlotIndex").toInt(), -1);
            }
        }
        QVERIFY(window->isVisible());
        if (!modulesPresent)
            return;

        // A photo taken from another folder: the next photo dialog starts there.
        const QString album = m_s.data->filePath(QStringLiteral("相册"));
        QVERIFY(QDir().mkpath(album));
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(QColor(200, 120, 80));
        QVERIFY(photo.save(album + QStringLiteral("/cat.png")));
        QObject *reference = page->findChild<QObject *>(QStringLiteral("referencePhotoDialog"));
        QObject *mainDialog = page->findChild<QObject *>(QStringLiteral("mainPhotoDialog"));
        page->setProperty("pendingReferenceSlotIndex", 1);
        QVariant opened;
        QVERIFY(QMetaObject::invokeMethod(reference, "openInStartFolder", Q_RETURN_ARG(QVariant, opened)));
        QVERIFY(opened.toBool());
        QTRY_VERIFY_WITH_TIMEOUT(reference->property("visible").toBool(), 20000);
        // The user goes to the album and selects its picture in the dialog Qt Quick draws, then
        // takes it.
        const QUrl cat = QUrl::fromLocalFile(album + QStringLiteral("/cat.png"));
        QObject *drawn = nullptr;
        for (QObject *object : window->findChildren<QObject *>()) {
            if (object->inherits("QQuickFileDialogImpl") && object->property("visible").toBool())
                drawn = object;
        }
        QVERIFY(drawn);
        drawn->setProperty("currentFolder", QUrl::fromLocalFile(album));
        drawn->setProperty("selectedFile", cat);
        QVERIFY(QMetaObject::invokeMethod(reference, "accept"));
        QTRY_VERIFY_WITH_TIMEOUT(!reference->property("visible").toBool(), 20000);
        QCOMPARE(reference->property("selectedFile").toUrl(), cat);
        QVERIFY(QMetaObject::invokeMethod(mainDialog, "openInStartFolder", Q_RETURN_ARG(QVariant, opened)));
        QTRY_VERIFY_WITH_TIMEOUT(mainDialog->property("visible").toBool(), 20000);
        QCOMPARE(mainDialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(album));
        QVERIFY(QMetaObject::invokeMethod(mainDialog, "reject"));
    }

    // Signed out, the panel is back on the welcome page and the pet window hides; "开始体验" shows
    // the built-in pet again, drawn (opaque pixels in a grab of its window) without any click.
    void petIsDrawnAgainAfterSignOut()
    {
        QVERIFY(m_scene.start(m_s, onlineConfig()));
        QTRY_VERIFY_WITH_TIMEOUT(controller().onboardingPending(), 20000);
        signInToCreate();
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Generation, 20000);
        auto *pet = qobject_cast<QQuickWindow *>(controller().petWindow());
        QVERIFY(pet);
        const auto petDrawn = [pet] {
            if (!pet->isExposed())
                return false;
            const QImage image = pet->grabWindow();
            for (int y = 0; y < image.height(); y += 2) {
                for (int x = 0; x < image.width(); x += 2) {
                    if (qAlpha(image.pixel(x, y)) >= 240)
                        return true;
                }
            }
            return false;
        };
        QVERIFY(QTest::qWaitFor(petDrawn, 60000));

        auto *auth = m_scene.engine->singletonInstance<AuthFacade *>(qmlTypeId("Pawsel.Application", 1, 0, "Auth"));
        QVERIFY(auth);
        auth->signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!controller().session().signedIn(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(controller().onboardingPending(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!pet->isVisible(), 20000);

        controller().completeOnboarding(true);
        QTRY_VERIFY_WITH_TIMEOUT(pet->isVisible(), 20000);
        QVERIFY(QTest::qWaitFor(petDrawn, 20000));
    }

    // The About dialog shows a close button (dark strokes on a light disc) that closes it, and
    // Escape closes it as well.
    void aboutDialogShowsItsClose()
    {
        startProgram();
        controller().showPanel();
        auto *window = qobject_cast<QQuickWindow *>(panel());
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 20000);
        QVERIFY(QMetaObject::invokeMethod(panel(), "openAbout"));
        QObject *about = named("globalAboutDialog");
        QVERIFY(about);
        QTRY_VERIFY_WITH_TIMEOUT(about->property("opened").toBool(), 20000);
        auto *close = qobject_cast<QQuickItem *>(named("aboutDialogClose"));
        QVERIFY(close && close->isVisible());
        const QRect box = close->mapRectToScene(QRectF(0, 0, close->width(), close->height())).toAlignedRect();
        const auto drawn = [&] {
            const QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
            int dark = 0;
            int light = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) {
                    const int level = qGray(image.pixel(x, y));
                    dark += level < 130 ? 1 : 0;
                    light += level > 200 ? 1 : 0;
                }
            }
            return dark > 12 && light > 12;
        };
        QVERIFY(QTest::qWaitFor(drawn, 20000));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, box.center());
        QTRY_VERIFY_WITH_TIMEOUT(!about->property("visible").toBool(), 20000);

        // Escape closes it too: the dialog has the focus once open.
        window->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(window->isActive(), 20000);
        QVERIFY(QMetaObject::invokeMethod(panel(), "openAbout"));
        QTRY_VERIFY_WITH_TIMEOUT(about->property("opened").toBool(), 20000);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!about->property("visible").toBool(), 20000);
    }

    void signInWithAPetOpensThePetPage()
    {
        m_catalog = Catalog::Pet;
        startProgram();
        signInToCreate();
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Pet, 20000);
        QCOMPARE(m_s.backend.requests("GET", QStringLiteral("/api/v1/pets")).size(), 1);

        // The page offers the skill page: its entry shows, drawn inside the page.
        QObject *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = loadedPage("petPageLoader")) != nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("panelActive").toBool(), 20000);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = page->findChild<QQuickItem *>(QStringLiteral("skillEntryButton"))) != nullptr
                                     && entry->isVisible(),
                                 20000);
        auto *pageItem = qobject_cast<QQuickItem *>(page);
        const QRectF placed = entry->mapRectToItem(pageItem, entry->boundingRect());
        QVERIFY(!placed.isEmpty());
        QVERIFY(QRectF(QPointF(0, 0), pageItem->size()).contains(placed));
        // The skill page it opens and the update reminder beside the share button are there too.
        for (const char *loader : {"skillExperienceLoader", "updateReminderLoader"}) {
            QObject *found = page->findChild<QObject *>(QLatin1String(loader));
            QVERIFY2(found && found->property("item").value<QObject *>(), loader);
        }
    }

    // The profile viewer's rows scroll under the mouse wheel as the window system delivers it
    // (X buttons 5 down and 4 up, pressed through XTest over the rows), at the panel's default and
    // its minimum size, while the title and the button stay where they are.
    void profileViewerScrollsUnderTheWheel()
    {
        X11Desktop desktop;
        QVERIFY2(desktop.isOpen(), "no X display");
        m_catalog = Catalog::Pet;
        startProgram();
        signInToCreate();
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Pet, 20000);
        QObject *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = loadedPage("petPageLoader")) != nullptr, 20000);
        // Nothing of the program lies over the panel where the pointer goes.
        controller().settings().setPetVisible(false);
        auto *window = qobject_cast<QQuickWindow *>(panel());
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 20000);
        // Once its resources are in, the signed-in pet is selected for the desktop in place of the
        // built-in one, and a change of the selected pet closes the profile dialogs: the viewer is
        // opened after that, as a user who opens it then would meet it.
        QTRY_COMPARE_WITH_TIMEOUT(controller().settings().selectedPetId().trimmed(), QStringLiteral("p1"), 120000);
        QObject *viewer = page->findChild<QObject *>(QStringLiteral("petProfileViewer"));
        QVERIFY(viewer);
        const auto box = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        };

        for (const QSize size : {window->size(), window->minimumSize()}) {
            window->resize(size);
            QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 20000);
            window->raise();
            QVERIFY(QMetaObject::invokeMethod(viewer, "openForView"));
            QTRY_VERIFY_WITH_TIMEOUT(viewer->property("opened").toBool(), 20000);
            auto *scroll = viewer->findChild<QQuickItem *>(QStringLiteral("profileScroll"));
            auto *title = viewer->findChild<QQuickItem *>(QStringLiteral("profileDialogTitle"));
            auto *action = viewer->findChild<QQuickItem *>(QStringLiteral("profileActionButton"));
            QVERIFY(scroll && title && action);
            const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
            QVERIFY2(end > 0, qPrintable(QStringLiteral("rows %1 high in a band of %2 at %3x%4")
                                             .arg(scroll->property("contentHeight").toReal()).arg(scroll->height())
                                             .arg(size.width()).arg(size.height())));
            const QRect titleBox = box(title);
            const QRect actionBox = box(action);
            desktop.movePointer(window->mapToGlobal(box(scroll).center()));
            QTRY_COMPARE_WITH_TIMEOUT(desktop.pointer(), window->mapToGlobal(box(scroll).center()), 20000);

            int notches = 0;
            const auto turnUntil = [&](int button, qreal contentY) {
                const auto there = [&] { return qFuzzyCompare(1 + scroll->property("contentY").toReal(), 1 + contentY); };
                for (notches = 0; notches < 25 && !there(); ++notches) {
                    desktop.pressButton(button);
                    desktop.releaseButton(button);
                    QTest::qWait(150);
                }
                return QTest::qWaitFor(there, 20000);
            };
            QVERIFY2(turnUntil(5, end), qPrintable(QStringLiteral("down at %1x%2: contentY %3 of %4 after %5 notches, viewer open %6")
                                                       .arg(size.width()).arg(size.height())
                                                       .arg(scroll->property("contentY").toReal()).arg(end)
                                                       .arg(notches)
                                                       .arg(viewer->property("opened").toBool())));
            QCOMPARE(box(title), titleBox);
            QCOMPARE(box(action), actionBox);

            // Closed by its ✕ while scrolled to the end and opened again: the first row ("昵称")
            // shows whole at the top of the rows' band.
            auto *close = viewer->findChild<QQuickItem *>(QStringLiteral("profileDialogClose"));
            QVERIFY(close);
            desktop.click(window->mapToGlobal(box(close).center()));
            QTRY_VERIFY_WITH_TIMEOUT(!viewer->property("visible").toBool(), 20000);
            QVERIFY(QMetaObject::invokeMethod(viewer, "openForView"));
            QTRY_VERIFY_WITH_TIMEOUT(viewer->property("opened").toBool(), 20000);
            auto *name = viewer->findChild<QQuickItem *>(QStringLiteral("profileNameValue"));
            QQuickItem *firstRow = name ? name->parentItem() : nullptr;
            QVERIFY(firstRow && firstRow->isVisible() && firstRow->property("labelText").toString() == QStringLiteral("昵称"));
            QVERIFY2(box(scroll).contains(box(firstRow)),
                     qPrintable(QStringLiteral("first row at %1..%2, rows' band %3..%4, contentY %5 at %6x%7")
                                    .arg(box(firstRow).top()).arg(box(firstRow).bottom())
                                    .arg(box(scroll).top()).arg(box(scroll).bottom())
                                    .arg(scroll->property("contentY").toReal())
                                    .arg(size.width()).arg(size.height())));
            QCOMPARE(scroll->property("contentY").toReal(), 0.0);

            // Down once more under the wheel, then back up.
            desktop.movePointer(window->mapToGlobal(box(scroll).center()));
            QTRY_COMPARE_WITH_TIMEOUT(desktop.pointer(), window->mapToGlobal(box(scroll).center()), 20000);
            QVERIFY2(turnUntil(5, end), qPrintable(QStringLiteral("down again at %1x%2: contentY %3 of %4")
                                                       .arg(size.width()).arg(size.height())
                                                       .arg(scroll->property("contentY").toReal()).arg(end)));
            QVERIFY2(turnUntil(4, 0), qPrintable(QStringLiteral("up at %1x%2: contentY %3 after %4 notches, viewer open %5")
                                                     .arg(size.width()).arg(size.height())
                                                     .arg(scroll->property("contentY").toReal())
                                                     .arg(notches)
                                                     .arg(viewer->property("opened").toBool())));
            QVERIFY(QMetaObject::invokeMethod(viewer, "close"));
            QTRY_VERIFY_WITH_TIMEOUT(!viewer->property("visible").toBool(), 20000);
        }
    }

    // A failed post-login fetch shows the error page; its retry fetches again and goes on.
    void failedPostLoginFetchShowsTheErrorPage()
    {
        m_catalog = Catalog::Failure;
        startProgram();
        signInToCreate();
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Error, 20000);
        m_catalog = Catalog::Empty;
        QTRY_VERIFY_WITH_TIMEOUT(!controller().petApi().catalogBusy(), 20000);
        QVERIFY(controller().retryPostLoginPetFetch());
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Generation, 20000);
        QVERIFY(!controller().retryPostLoginPetFetch());
    }

    // The controller opens the panel's share dialog for a created share, the dialog follows the
    // share, and a share that turns "disabled" closes it.
    void shareDialogFollowsTheShare()
    {
        m_catalog = Catalog::Pet;
        startProgram();
        signInToCreate();
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Pet, 20000);
        QObject *dialog = named("petShareDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->property("visible").toBool());

        controller().createPetShare(QStringLiteral("p1"), QStringLiteral("Mimi"), QStringLiteral("pet_home_top_right"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("visible").toBool(), 20000);
        QCOMPARE(dialog->property("shareStatus").toString(), QStringLiteral("generating"));
        QCOMPARE(dialog->property("shareUrl").toString(), QStringLiteral("https://share.example/s1"));
        QVERIFY(!dialog->property("sendEnabled").toBool());

        // The next refetch, 10 s later, finds the share disabled. The status line is read from the
        // messages recorded as they changed: on a loaded machine a later reply of the signed-in
        // program may replace it before the test looks.
        m_share.insert(QStringLiteral("status"), QStringLiteral("disabled"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 40000);
        QCOMPARE(m_s.backend.requests("GET", QStringLiteral("/api/v1/shares/s1")).size(), 1);
        QVERIFY2(m_s.messages.contains(QStringLiteral("该分享已失效，请重新生成")), qPrintable(m_s.messages.join(u'|')));
    }
};

QTEST_MAIN(ProgramPetPagesTest)
#include "test_program_pet_pages.moc"
