// The skill page in the program's own panel, in-process with the real controller and root scene
// under Xvfb, signed in with the demo pet, an update offered: at the panel's default size, at its
// minimum and at the two in between, the page's pet, its panel and what the panel shows (title,
// close button, cards; a skill's preview, instruction and train button) lie inside the window and
// below the title bar with its caption buttons, the pet left of the panel; a click through the
// window on the panel's close button closes the page. At the default and the minimum size the
// panel's arrow points at the entry button, the training guide lies on no other control and shows
// the skill's name whole also for the longest pet name, the close button is the panel's own, with
// the update reminder back once the page has closed; the command menu opened by a right click on
// the pet lies on none of the page's controls, and a card's spinner is seen to turn.
#include "PanelPageTour.h"

#include <features/SkillController.h>
#include <features/SkillTrainingSession.h>
#include <features/UpdateFacade.h>

#include <QApplication>
#include <QDate>
#include <QImage>
#include <QLineF>
#include <QScopeGuard>
#include <QSettings>
#include <QtMath>
#include <QtQml>

#include <algorithm>
#include <optional>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

using petfixture::visualDescendants;

namespace {

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 × %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A short pet name, and the longest that naming a pet takes (20 characters, each a wide one).
const QString ShortName = QStringLiteral("Momo");
const QString LongestName = QStringLiteral("团团圆圆毛毛球球小小胖胖乖乖甜甜豆豆宝宝");

// The pet's names and the panel's sizes that the page's placements are seen at.
void namesAndSizes()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("default") << QSize(960, 640) << ShortName;
    QTest::newRow("minimum") << QSize(768, 512) << ShortName;
    QTest::newRow("default, longest name") << QSize(960, 640) << LongestName;
    QTest::newRow("minimum, longest name") << QSize(768, 512) << LongestName;
}

// The pixels of `area` whose colour differs between two pictures by more than a faint shade.
int changedPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int step = std::max({qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q))});
            changed += step > 40 ? 1 : 0;
        }
    }
    return changed;
}

} // namespace

class ProgramSkillPageTest : public QObject
{
    Q_OBJECT

    paneltour::Tour m_tour;

    QQuickWindow *panel() { return m_tour.panel(); }
    QObject *skills() { return m_tour.controller().skills(); }

    // The shown item called `name` under `root` (the whole window when null).
    QQuickItem *shown(const QString &name, QQuickItem *root = nullptr)
    {
        if (!root)
            root = panel()->contentItem();
        for (QQuickItem *item : visualDescendants(root)) {
            if (item->objectName() == name && item->isVisible())
                return item;
        }
        return nullptr;
    }

    // The controls of the pet page and the skill page that `box` (in the window) lies on, of
    // those and the `more` named.
    QStringList controlsUnder(const QRectF &box, const QStringList &more = {})
    {
        QStringList found;
        QStringList names{QStringLiteral("petCapsule"), QStringLiteral("petSwitcherTray"), QStringLiteral("petShareButton"),
                          QStringLiteral("updateReminderButton"), QStringLiteral("sceneNavigation"),
                          QStringLiteral("panelFrisbeeDock"), QStringLiteral("skillEntryButton"), QStringLiteral("skillPanel"),
                          QStringLiteral("skillPanelArrow")};
        for (const QString &name : names + more) {
            QQuickItem *item = shown(name);
            if (item && sceneRect(item).intersects(box))
                found << name + u' ' + describe(sceneRect(item));
        }
        return found;
    }

    // The pet's name as the backend's record has it, shown in the pet page's capsule (the list
    // asked for again now and then until it shows).
    bool rename(const QString &name)
    {
        m_tour.s.pet.name = name;
        for (int attempt = 0; attempt < 12; ++attempt) {
            m_tour.controller().requestPetReconciliation();
            if (QTest::qWaitFor(
                    [&] {
                        QQuickItem *text = shown(QStringLiteral("petNameText"));
                        return text && text->property("text").toString() == name;
                    },
                    5000))
                return true;
        }
        return false;
    }

    // The panel at `size`, the pet called `name`, the skill page open afresh on its list.
    bool openSkillsAt(const QSize &size, const QString &name)
    {
        auto *skillController = qobject_cast<SkillController *>(skills());
        skillController->close();
        if (!QTest::qWaitFor([skillController] { return !skillController->opened(); }, 20000) || !rename(name))
            return (qWarning("the pet was not renamed %s", qPrintable(name)), false);
        panel()->resize(size);
        if (!QTest::qWaitFor([&] { return panel()->contentItem()->size().toSize() == size; }, 20000)
            || !m_tour.open(QStringLiteral("skills")))
            return false;
        return QTest::qWaitFor(
            [&] {
                QQuickItem *body = shown(QStringLiteral("skillPanel"));
                return body && body->opacity() == 1;
            },
            20000);
    }

    // `names` lie inside the window and below the title bar, which holds the caption buttons.
    void verifyPlaced(const QStringList &names, const QRectF &window, qreal titleBottom)
    {
        for (const QString &name : names) {
            QQuickItem *item = shown(name);
            QVERIFY2(item, qPrintable(name));
            const QRectF r = sceneRect(item);
            QVERIFY2(window.contains(r), qPrintable(name + u' ' + describe(r) + QStringLiteral(" outside ") + describe(window)));
            QVERIFY2(r.top() >= titleBottom, qPrintable(name + u' ' + describe(r) + QStringLiteral(" under the title bar")));
        }
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(QDir(demoPetDirectory()).filePath(QStringLiteral("videos.json"))))
            QSKIP("the demo pet's package is not built");
        // An earlier update that did not complete, its reminder dismissed today: the reminder's
        // button is offered on the pet page, its bubble closed.
        m_tour.prepareData = [](const QString &root) {
            QSettings state(QDir(root).filePath(QStringLiteral("updates/state.ini")), QSettings::IniFormat);
            state.setValue(QStringLiteral("build"), 300);
            state.setValue(QStringLiteral("installing"), true);
            state.setValue(QStringLiteral("dismissedDate"), QDate::currentDate());
        };
        QVERIFY(m_tour.start());
        QVERIFY(m_tour.open(QStringLiteral("pet")));
    }

    void cleanupTestCase() { m_tour.finish(); }

    void fitsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize();
        QTest::newRow("minimum") << QSize(0, 0);
        QTest::newRow("minimum width") << QSize(0, -1);
        QTest::newRow("minimum height") << QSize(-1, 0);
    }

    // A 0 in `size` stands for the panel's minimum, -1 and an empty size for its default.
    void fitsTheWindow()
    {
        QFETCH(QSize, size);
        const QSize minimum = panel()->minimumSize();
        const QSize standard(960, 640);
        const QSize target(size.width() == 0 ? minimum.width() : standard.width(),
                           size.height() == 0 ? minimum.height() : standard.height());
        QCOMPARE(minimum, QSize(768, 512));
        panel()->resize(target);
        QTRY_COMPARE_WITH_TIMEOUT(panel()->contentItem()->size().toSize(), target, 20000);
        const QRectF window(QPointF(0, 0), QSizeF(target));

        QVERIFY(m_tour.open(QStringLiteral("skills")));
        QQuickItem *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = shown(QStringLiteral("skillPanel"))) && page->opacity() == 1, 20000);
        QQuickItem *titleBar = shown(QStringLiteral("panelTitleBar"));
        QVERIFY(titleBar);
        const qreal titleBottom = sceneRect(titleBar).bottom();
        QVERIFY(shown(QStringLiteral("closeButton"), titleBar));

        // The list.
        verifyPlaced({QStringLiteral("skillPanel"), QStringLiteral("skillPanelTitle"), QStringLiteral("skillPanelClose"),
                      QStringLiteral("skillPanelList"), QStringLiteral("skillPagePet")},
                     window, titleBottom);
        const QRectF pet = sceneRect(shown(QStringLiteral("skillPagePet")));
        const QRectF body = sceneRect(shown(QStringLiteral("skillPanel")));
        QVERIFY2(pet.right() <= body.left(), qPrintable(describe(pet) + QStringLiteral(" reaches under ") + describe(body)));
        if (target == standard) {
            // A default window shows the page at its own size.
            QCOMPARE(pet.size(), QSizeF(390, 390));
            QCOMPARE(body.size(), QSizeF(420, 560));
        }

        // A skill's detail.
        QVERIFY(m_tour.open(QStringLiteral("skill-belly")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("skillPanelDetail")), 20000);
        verifyPlaced({QStringLiteral("skillPanelBack"), QStringLiteral("skillPanelInstruction"),
                      QStringLiteral("skillPanelClickFeedback"), QStringLiteral("skillPanelTrain"), QStringLiteral("skillPanelClose")},
                     window, titleBottom);
        const QRectF instruction = sceneRect(shown(QStringLiteral("skillPanelInstruction")));
        const QRectF train = sceneRect(shown(QStringLiteral("skillPanelTrain")));
        QVERIFY2(body.contains(train) && instruction.bottom() <= train.top(), qPrintable(describe(instruction) + u' ' + describe(train)));

        // The close button takes a click sent through the window.
        const QPoint close = sceneRect(shown(QStringLiteral("skillPanelClose"))).center().toPoint();
        QTest::mouseMove(panel(), close);
        QTest::mouseClick(panel(), Qt::LeftButton, {}, close);
        QTRY_VERIFY_WITH_TIMEOUT(!skills()->property("opened").toBool(), 20000);
    }

    void pointsGuidesAndCloses_data() { namesAndSizes(); }

    void pointsGuidesAndCloses()
    {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        UpdateFacade &update = m_tour.controller().update();
        auto *skillController = qobject_cast<SkillController *>(skills());
        QVERIFY(skillController);
        QVERIFY(update.updateReminderAvailable());
        QVERIFY(openSkillsAt(size, name));
        const QRectF window(QPointF(0, 0), QSizeF(size));
        QQuickItem *body = shown(QStringLiteral("skillPanel"));
        const QRectF panelBox = sceneRect(body);

        // The arrow stands on the panel's side that faces the entry button, level with the
        // button's centre, its tip out of the panel towards it.
        QQuickItem *entry = shown(QStringLiteral("skillEntryButton"));
        QQuickItem *arrow = shown(QStringLiteral("skillPanelArrow"));
        QVERIFY(entry && arrow);
        const QPointF target = sceneRect(entry).center();
        const QRectF tip = sceneRect(arrow);
        QVERIFY2(qAbs(tip.center().y() - target.y()) <= 1 && target.x() < tip.left() && tip.left() < panelBox.left(),
                 qPrintable(describe(tip) + QStringLiteral(" for the button's centre (%1, %2), the panel ").arg(target.x()).arg(target.y())
                            + describe(panelBox)));

        // The pet's species beside the list's summary.
        QQuickItem *experience = shown(QStringLiteral("skillExperienceLoader"))->property("item").value<QQuickItem *>();
        const QString species = experience->property("petSpecies").toString().trimmed().toLower();
        QQuickItem *icon = shown(QStringLiteral("skillPanelSpeciesIcon"));
        QVERIFY(icon);
        QVERIFY2(icon->property("source").toUrl().toString().endsWith(species == QLatin1String("dog") ? QLatin1String("wellness-dog.png")
                                                                                                    : QLatin1String("wellness-cat.png")),
                 qPrintable(species + u' ' + icon->property("source").toUrl().toString()));

        // Each skill's round waits for its gesture: the guide shows it and lies on no control.
        for (const QString &skill : {QStringLiteral("belly"), QStringLiteral("hands"), QStringLiteral("away"),
                                     QStringLiteral("sit"), QStringLiteral("stand")}) {
            QVERIFY(skillController->select(skill));
            QVERIFY2(skillController->train(), qPrintable(skill));
            QQuickItem *guide = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((guide = shown(QStringLiteral("skillTrainingGuide"))) != nullptr, 20000);
            const bool scrolls = skill == QLatin1String("sit") || skill == QLatin1String("stand");
            QQuickItem *click = shown(QStringLiteral("skillTrainingGuideClickFeedback"), guide);
            QQuickItem *scroll = shown(QStringLiteral("skillTrainingGuideScrollArrow"), guide);
            QCOMPARE(click != nullptr, !scrolls);
            QCOMPARE(scroll != nullptr, scrolls);
            QCOMPARE(shown(QStringLiteral("skillTrainingGuideTouchpad"), guide) != nullptr, scrolls);
            if (scrolls)
                QCOMPARE(scroll->property("pointDown").toBool(), skill == QLatin1String("sit"));
            else
                QCOMPARE(click->property("leftClick").toBool(), skill == QLatin1String("belly"));
            QVERIFY2(window.contains(sceneRect(guide)), qPrintable(skill + u' ' + describe(sceneRect(guide))));
            // The title names the skill whole; a name too long for it is shortened instead.
            QQuickItem *title = shown(QStringLiteral("skillTrainingGuideTitle"), guide);
            QVERIFY(title);
            const QString titleText = title->property("text").toString();
            const QString shownName = titleText.mid(3, titleText.size() - 3 - SkillTrainingSession::name(skill).size());
            QVERIFY2(titleText.endsWith(SkillTrainingSession::name(skill)) && !title->property("truncated").toBool()
                         && title->property("contentWidth").toReal() <= title->width() + 0.5
                         && (shownName == name || (shownName.endsWith(QChar(0x2026)) && name.startsWith(shownName.chopped(1)))),
                     qPrintable(skill + QStringLiteral(": \"%1\" (%2 px of %3, %4)")
                                            .arg(titleText)
                                            .arg(title->property("contentWidth").toReal())
                                            .arg(title->width())
                                            .arg(title->property("truncated").toBool() ? QStringLiteral("cut off at its end")
                                                                                       : QStringLiteral("whole"))));
            QTRY_VERIFY2_WITH_TIMEOUT(controlsUnder(sceneRect(guide)).isEmpty(),
                                      qPrintable(skill + u' ' + describe(sceneRect(guide)) + QStringLiteral(" lies on ")
                                                 + controlsUnder(sceneRect(guide)).join(QStringLiteral(", "))),
                                      5000);
            skillController->back();
        }

        // With a round waiting, the panel's close button takes a click sent through the window
        // and ends the round as closed by it.
        QStringList reasons;
        QObject listener;
        connect(skillController, &SkillController::eventRecorded, &listener,
                [&reasons](const QString &event, const QJsonObject &fields) {
                    if (event == QLatin1String("skill_training_result"))
                        reasons << fields.value(QStringLiteral("end_reason")).toString();
                });
        QVERIFY(skillController->select(QStringLiteral("belly")) && skillController->train());
        const QPoint close = sceneRect(shown(QStringLiteral("skillPanelClose"))).center().toPoint();
        QTest::mouseMove(panel(), close);
        QTest::mouseClick(panel(), Qt::LeftButton, {}, close);
        QTRY_VERIFY_WITH_TIMEOUT(!skills()->property("opened").toBool(), 20000);
        QCOMPARE(reasons, QStringList{QStringLiteral("close")});
        QVERIFY(!update.reminderVisible());

        // The reminder is back once the page has closed, and opens its bubble.
        QQuickItem *reminder = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((reminder = shown(QStringLiteral("updateReminderButton"))) && reminder->opacity() == 1, 20000);
        const QPoint remind = sceneRect(reminder).center().toPoint();
        QTest::mouseMove(panel(), remind);
        QTest::mouseClick(panel(), Qt::LeftButton, {}, remind);
        QTRY_VERIFY_WITH_TIMEOUT(update.reminderVisible(), 20000);
        update.dismissUpdateReminder();
    }

    void commandMenuLeavesControlsUncovered_data() { namesAndSizes(); }

    // A skill's round started from its detail's train button, then a right click through the
    // window on the pet: the command menu's bubbles, at rest and each grown under the pointer, lie
    // inside the window and on none of the page's controls (the name capsule with its buttons, the
    // entry button, the panel, the training guide).
    void commandMenuLeavesControlsUncovered()
    {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        const QRectF window(QPointF(0, 0), QSizeF(size));
        QVERIFY(openSkillsAt(size, name));
        QVERIFY(m_tour.open(QStringLiteral("skill-hands")));
        QQuickItem *train = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((train = shown(QStringLiteral("skillPanelTrain"))) && train->isEnabled(), 20000);
        const QPoint trainAt = sceneRect(train).center().toPoint();
        QTest::mouseMove(panel(), trainAt);
        QTest::mouseClick(panel(), Qt::LeftButton, {}, trainAt);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("skillTrainingGuide")), 20000);

        // A point where the pet is drawn takes the right click (the pet takes presses on its
        // opaque pixels only): of those on a grid over it, the one nearest its middle.
        auto *menu = panel()->findChild<QObject *>(QStringLiteral("skillCommandMenu"));
        QQuickItem *petInput = shown(QStringLiteral("skillPagePetInput"));
        QVERIFY(menu && petInput);
        const auto opaquePoint = [petInput]() -> std::optional<QPointF> {
            const QPointF middle(petInput->width() / 2, petInput->height() * 0.6);
            std::optional<QPointF> best;
            for (qreal y = 0; y < petInput->height(); y += 6) {
                for (qreal x = 0; x < petInput->width(); x += 6) {
                    const QPointF p(x, y);
                    if (petInput->contains(p) && (!best || QLineF(p, middle).length() < QLineF(*best, middle).length()))
                        best = p;
                }
            }
            return best;
        };
        const auto openMenu = [&] {
            const auto at = opaquePoint();
            if (!at)
                return false;
            const QPoint point = petInput->mapToScene(*at).toPoint();
            QTest::mouseMove(panel(), point);
            QTest::mouseClick(panel(), Qt::RightButton, {}, point);
            return QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }, 2000);
        };
        bool opened = false;
        for (int attempt = 0; attempt < 10 && !(opened = openMenu()); ++attempt)
            QTest::qWait(300);
        QVERIFY2(opened, "a right click on the pet opened no menu");
        QTRY_COMPARE_WITH_TIMEOUT(menu->property("entranceProgress").toReal(), 1.0, 10000);

        auto *menuContent = menu->property("contentItem").value<QQuickItem *>();
        QVERIFY(menuContent);
        const QStringList more{QStringLiteral("skillTrainingGuide")};
        QStringList bubbles;
        for (const QString &skill : {QStringLiteral("sit"), QStringLiteral("stand"), QStringLiteral("hands"), QStringLiteral("away")}) {
            QQuickItem *bubble = shown(QStringLiteral("skillMenuItem_") + skill, menuContent);
            QVERIFY2(bubble, qPrintable(skill));
            const QRectF box = sceneRect(bubble);
            QVERIFY2(window.contains(box), qPrintable(skill + u' ' + describe(box)));
            QVERIFY2(controlsUnder(box, more).isEmpty(), qPrintable(skill + u' ' + describe(box) + QStringLiteral(" lies on ")
                                                                    + controlsUnder(box, more).join(QStringLiteral(", "))));
            bubbles << skill;
        }
        // Each bubble grown under the pointer, once it has grown and the menu has kept it in the window.
        for (const QString &skill : std::as_const(bubbles)) {
            QQuickItem *bubble = shown(QStringLiteral("skillMenuItem_") + skill, menuContent);
            QTest::mouseMove(panel(), sceneRect(bubble).center().toPoint());
            QTRY_VERIFY2_WITH_TIMEOUT(bubble->property("expanded").toBool(), qPrintable(skill), 5000);
            QTest::qWait(400);
            const QRectF box = sceneRect(bubble);
            QVERIFY2(window.contains(box), qPrintable(skill + QStringLiteral(" grown ") + describe(box)));
            QVERIFY2(controlsUnder(box, more).isEmpty(), qPrintable(skill + QStringLiteral(" grown ") + describe(box) + QStringLiteral(" lies on ")
                                                                    + controlsUnder(box, more).join(QStringLiteral(", "))));
        }
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!menu->property("visible").toBool(), 5000);
        qobject_cast<SkillController *>(skills())->close();
        QTRY_VERIFY_WITH_TIMEOUT(!skills()->property("opened").toBool(), 20000);
    }

    void cardSpinnerTurns_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(960, 640);
        QTest::newRow("minimum") << QSize(768, 512);
    }

    // A skill whose clip is still being made: its card on the list shows the spinner, and two
    // pictures of the window a quarter of a turn apart differ there.
    void cardSpinnerTurns()
    {
        QFETCH(QSize, size);
        ApplicationController &controller = m_tour.controller();
        auto *skillController = qobject_cast<SkillController *>(skills());
        QVERIFY(skillController);
        QVERIFY(openSkillsAt(size, ShortName));
        // The pet as it is while its handshake is being made: the clip's file not yet in the
        // package, the record without it, and the generation report calling it generating.
        const QString clip = SkillTrainingSession::chain(QStringLiteral("hands")).value(1);
        QString file;
        for (const QVariant &item : skillController->skills()) {
            if (item.toMap().value(QStringLiteral("id")) == QLatin1String("hands"))
                file = item.toMap().value(QStringLiteral("source")).toUrl().toLocalFile();
        }
        const QString aside = file + QStringLiteral(".aside");
        QVERIFY2(!file.isEmpty() && QFile::rename(file, aside), qPrintable(file));
        const PetInfo complete = controller.petApi().petById(QStringLiteral("p1"));
        PetInfo making = complete;
        making.videos.remove(clip);
        skillController->activate(petfixture::User, making, controller.petPackageDirectory());
        skillController->setGenerationStates(petfixture::User, QStringLiteral("p1"), {{clip, 2}});
        const auto restore = qScopeGuard([&] {
            QFile::rename(aside, file);
            skillController->setGenerationStates(petfixture::User, QStringLiteral("p1"), {});
            skillController->activate(petfixture::User, complete, controller.petPackageDirectory());
            skillController->close();
        });
        QCOMPARE(skillController->resourceState(QStringLiteral("hands")), QStringLiteral("generating"));

        QQuickItem *spinner = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((spinner = shown(QStringLiteral("skillCardSpinner"))) != nullptr, 20000);
        const QRect box = sceneRect(spinner).toAlignedRect();
        QVERIFY2(QRect(QPoint(0, 0), size).contains(box) && sceneRect(shown(QStringLiteral("skillPanelList"))).contains(box),
                 qPrintable(describe(box)));
        QTest::qWait(500); // the card's first pictures drawn
        const QImage first = panel()->grabWindow();
        QTest::qWait(275);
        const QImage second = panel()->grabWindow();
        const qreal ratio = first.width() / qreal(size.width());
        const QRect pixels(QPoint(qFloor(box.left() * ratio), qFloor(box.top() * ratio)),
                           QPoint(qCeil(box.right() * ratio), qCeil(box.bottom() * ratio)));
        const int changed = changedPixels(first, second, pixels);
        if (qEnvironmentVariableIsSet("HOVERKIN_KEEP_GRABS")) {
            first.copy(pixels).save(QDir::temp().filePath(QStringLiteral("spinner-1.png")));
            second.copy(pixels).save(QDir::temp().filePath(QStringLiteral("spinner-2.png")));
        }
        qInfo("spinner %s: %d of %d pixels changed", qPrintable(describe(box)), changed, pixels.width() * pixels.height());
        QVERIFY2(changed >= 40, qPrintable(QStringLiteral("%1 pixels changed").arg(changed)));
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ProgramSkillPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_skill_page.moc"
