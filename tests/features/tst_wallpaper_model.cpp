/*
 * Tests the wallpaper data layer without a GUI. It covers parsing catalog JSON into Catalog,
 * Theme, Wallpaper and ImageVersion with defaults and range checks, sorting wallpapers into lists,
 * and the state signature used to detect visible changes. It also covers the poll interval,
 * building presentation snapshots of variant-map items, event reporter field rules and screen
 * ratio strings. The helpers build JSON fixtures, and wallpaperJson gives each wallpaper desktop
 * and mobile image blocks whose paths derive from its id.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <features/WallpaperCatalog.h>
#include <features/WallpaperEventReporter.h>
#include <features/WallpaperPresentation.h>

using namespace pawsel::wallpaper;

namespace {

// Invalid JSON, or JSON that is not an object, gives an empty object.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The desktop block has an original and a thumbnail image, the mobile block only an original. The
// mobile status defaults to "not_generated".
QJsonObject wallpaperJson(const QString &id, const QString &theme, const QString &desktopStatus,
                          const QString &mobileStatus = QStringLiteral("not_generated"))
{
    return QJsonObject{
        {QStringLiteral("wallpaper_id"), id},
        {QStringLiteral("theme_id"), theme},
        {QStringLiteral("images"),
         QJsonObject{
             {QStringLiteral("desktop"),
              QJsonObject{{QStringLiteral("status"), desktopStatus},
                          {QStringLiteral("original_image"), QStringLiteral("wp/%1-d.png").arg(id)},
                          {QStringLiteral("thumbnail_image"), QStringLiteral("t/%1").arg(id)}}},
             {QStringLiteral("mobile"),
              QJsonObject{{QStringLiteral("status"), mobileStatus},
                          {QStringLiteral("original_image"), QStringLiteral("wp/%1-m.png").arg(id)}}},
         }},
    };
}

// Keeps list order, so the comparisons also check ordering.
QStringList ids(const QList<Wallpaper> &list)
{
    QStringList out;
    for (const Wallpaper &w : list)
        out << w.wallpaperId;
    return out;
}

} // namespace

class WallpaperModelTest : public QObject
{
    Q_OBJECT

private slots:
    // Empty JSON gives the defaults: desktop 2560x1440 at 16:9, phone 1440x3200 at 9:20, status
    // "not_generated". An empty current_theme gives no theme. A trimmed theme_id alone is enough
    // for a theme, with white text at full opacity.
    void emptyObjectsGiveDefaults()
    {
        const Catalog catalog = Catalog::fromJson({});
        QVERIFY(catalog.petId.isEmpty());
        QVERIFY(!catalog.currentTheme);
        QVERIFY(catalog.stateSignature().isEmpty());
        const ImageVersion desktop = ImageVersion::fromJson({}, false);
        QCOMPARE(desktop.status, QStringLiteral("not_generated"));
        QCOMPARE(desktop.width, 2560);
        QCOMPARE(desktop.height, 1440);
        QCOMPARE(desktop.ratio, QStringLiteral("16:9"));
        const ImageVersion phone = ImageVersion::fromJson({}, true);
        QCOMPARE(phone.width, 1440);
        QCOMPARE(phone.height, 3200);
        QCOMPARE(phone.ratio, QStringLiteral("9:20"));

        QVERIFY(!Catalog::fromJson(json(R"({"current_theme": {}})")).currentTheme);
        const Catalog onlyId = Catalog::fromJson(json(R"({"current_theme": {"theme_id": " t1 "}})"));
        QVERIFY(onlyId.currentTheme);
        QCOMPARE(onlyId.currentTheme->themeId, QStringLiteral("t1"));
        QCOMPARE(onlyId.currentTheme->foregroundTextColor, QStringLiteral("#ffffff"));
        QCOMPARE(onlyId.currentTheme->foregroundTextOpacity, 1.0);
    }

    // Opacity is taken only from a JSON number within [0, 1]. Zero is valid, while 1.5, -0.1 and
    // the string "0.5" keep 1.0.
    void numbersOutsideTheirRangeKeepDefaults_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<double>("opacity");
        QTest::newRow("above") << QByteArray("1.5") << 1.0;
        QTest::newRow("below") << QByteArray("-0.1") << 1.0;
        QTest::newRow("string") << QByteArray("\"0.5\"") << 1.0;
        QTest::newRow("zero") << QByteArray("0") << 0.0;
        QTest::newRow("half") << QByteArray("0.5") << 0.5;
    }
    void numbersOutsideTheirRangeKeepDefaults()
    {
        QFETCH(QByteArray, value);
        QFETCH(double, opacity);
        const Theme theme = Theme::fromJson(
            QJsonDocument::fromJson("{\"foreground_text_opacity\": " + value + "}").object());
        QCOMPARE(theme.foregroundTextOpacity, opacity);

        // Width must be a whole JSON number within range: 1440.5, the string "1440" and 1e12 all
        // fall back to 2560, while 1080 is kept.
        QCOMPARE(ImageVersion::fromJson(json(R"({"width": 1440.5})"), false).width, 2560);
        QCOMPARE(ImageVersion::fromJson(json(R"({"width": "1440"})"), false).width, 2560);
        QCOMPARE(ImageVersion::fromJson(json(R"({"width": 1080})"), false).width, 1080);
        QCOMPARE(ImageVersion::fromJson(json(R"({"width": 1e12})"), false).width, 2560);
    }

    // A wallpaper whose trimmed type is exactly "builtin_scene" is a scene, even with a theme; the
    // type match is case-sensitive. Other wallpapers with a non-empty theme other than "base_ai"
    // are theme wallpapers, generating if either image is generating (b1 has only its mobile image
    // generating). Empty, "base_ai" and non-string themes go to the base list, as does an empty
    // object with id "". Non-object entries are dropped.
    void wallpapersAreSortedIntoFourLists()
    {
        QJsonArray list;
        list << wallpaperJson("a1", "A", "ready") << wallpaperJson("b1", "B", "ready", "generating")
             << wallpaperJson("a2", "A", "ready") << wallpaperJson("c1", "C", "not_generated")
             << wallpaperJson("base1", " base_ai ", "ready") << wallpaperJson("base2", "", "ready")
             << QJsonValue(QStringLiteral("junk")) << QJsonValue(3) << QJsonObject{};
        QJsonObject scene = wallpaperJson("s1", "A", "ready");
        scene.insert(QStringLiteral("wallpaper_type"), QStringLiteral(" builtin_scene "));
        list << scene;
        QJsonObject notScene = wallpaperJson("s2", "", "ready");
        notScene.insert(QStringLiteral("wallpaper_type"), QStringLiteral("Builtin_Scene"));
        list << notScene;
        QJsonObject numericTheme = wallpaperJson("n1", "", "ready");
        numericTheme.insert(QStringLiteral("theme_id"), 7);
        list << numericTheme;

        const Catalog catalog = Catalog::fromJson(QJsonObject{{QStringLiteral("wallpapers"), list}});
        QCOMPARE(ids(catalog.finishedThemeWallpapers), (QStringList{"a1", "a2", "c1"}));
        QCOMPARE(ids(catalog.generatingThemeWallpapers), (QStringList{"b1"}));
        QCOMPARE(ids(catalog.builtinSceneWallpapers), (QStringList{"s1"}));
        // Trimming is used only to classify; the stored type and theme id keep their spaces.
        QCOMPARE(catalog.builtinSceneWallpapers.first().wallpaperType, QStringLiteral(" builtin_scene "));
        QCOMPARE(ids(catalog.baseWallpapers), (QStringList{"base1", "base2", "", "s2", "n1"}));
        QCOMPARE(catalog.baseWallpapers.at(0).themeId, QStringLiteral(" base_ai "));
        QVERIFY(catalog.hasGeneratingAsset());

        // Readiness needs both a "ready" status and a non-empty original image.
        Wallpaper ready = Wallpaper::fromJson(wallpaperJson("x", "", "ready"));
        QVERIFY(ready.desktop.isReady());
        ready.desktop.originalImage.clear();
        QVERIFY(!ready.desktop.isReady());
    }

    // The signature covers what the library shows. A theme name change, a status change or an
    // added wallpaper alter it. The pet id, and a desktop original image or width change on a
    // generating wallpaper, do not.
    void signatureFollowsWhatTheLibraryShows()
    {
        QJsonObject theme = json(R"({"theme_id": "t", "theme_name": "Spring", "foreground_text_opacity": 0.5})");
        theme.insert(QStringLiteral("wallpapers"), QJsonArray{wallpaperJson("w1", "t", "ready")});
        QJsonObject reply{{QStringLiteral("pet_id"), QStringLiteral("p")},
                          {QStringLiteral("current_theme"), theme},
                          {QStringLiteral("wallpapers"), QJsonArray{wallpaperJson("w2", "", "generating")}}};
        const QString base = Catalog::fromJson(reply).stateSignature();
        QVERIFY(base.startsWith(QStringLiteral("theme:t::Spring:::::#ffffff:0.5|w1:ready:not_generated:t/w1:")));

        // Applies one edit to a copy of the reply and reports whether the signature moved away
        // from base.
        auto changed = [&](const std::function<void(QJsonObject &)> &edit) {
            QJsonObject copy = reply;
            edit(copy);
            return Catalog::fromJson(copy).stateSignature() != base;
        };
        QVERIFY(changed([](QJsonObject &r) {
            QJsonObject t = r[QStringLiteral("current_theme")].toObject();
            t[QStringLiteral("theme_name")] = QStringLiteral("Summer");
            r[QStringLiteral("current_theme")] = t;
        }));
        QVERIFY(changed([](QJsonObject &r) {
            r[QStringLiteral("wallpapers")] = QJsonArray{wallpaperJson("w2", "", "ready")};
        }));
        QVERIFY(changed([](QJsonObject &r) {
            r[QStringLiteral("wallpapers")] =
                QJsonArray{wallpaperJson("w2", "", "generating"), wallpaperJson("w3", "", "ready")};
        }));
        QVERIFY(!changed([](QJsonObject &r) { r[QStringLiteral("pet_id")] = QStringLiteral("other"); }));
        QVERIFY(!changed([](QJsonObject &r) {
            QJsonObject w = wallpaperJson("w2", "", "generating");
            QJsonObject images = w[QStringLiteral("images")].toObject();
            QJsonObject d = images[QStringLiteral("desktop")].toObject();
            d[QStringLiteral("original_image")] = QStringLiteral("elsewhere.png");
            d[QStringLiteral("width")] = 100;
            images[QStringLiteral("desktop")] = d;
            w[QStringLiteral("images")] = images;
            r[QStringLiteral("wallpapers")] = QJsonArray{w};
        }));
    }

    // While something is generating, a second argument below 120000, negatives included, gives
    // 5000 ms and 120000 or more gives 30000 ms. With nothing generating the interval is 0,
    // whatever the second argument.
    void pollInterval()
    {
        QCOMPARE(pollIntervalMilliseconds(true, 119999), 5000);
        QCOMPARE(pollIntervalMilliseconds(true, 120000), 30000);
        QCOMPARE(pollIntervalMilliseconds(true, -5), 5000);
        QCOMPARE(pollIntervalMilliseconds(false, 0), 0);
        QCOMPARE(pollIntervalMilliseconds(false, 500000), 0);
    }

    // The first three sources become built-in items with ids from their file names, status "ready"
    // and mobile status "not_generated", each with ten keys. Later sources are non-built-in items
    // with ids "local:<index>", and the preview list equals the ordinary list.
    void builtinAndLocalItems()
    {
        const QStringList builtins{QStringLiteral("qrc:/wallpapers/builtin/cat/builtin_cat_01.png"),
                                   QStringLiteral("qrc:/wallpapers/builtin/cat/builtin_cat_02.png"),
                                   QStringLiteral("qrc:/wallpapers/builtin/cat/builtin_cat_03.png")};
        const auto snapshot = WallpaperPresentation::fromLocalSources(
            builtins + QStringList{QStringLiteral("file:///a.png"), QStringLiteral("file:///b.jpg")}, 3);
        QCOMPARE(snapshot.ordinaryItems.size(), 5);
        QCOMPARE(snapshot.previewItems, snapshot.ordinaryItems);
        const QVariantMap first = snapshot.ordinaryItems.first().toMap();
        QCOMPARE(first.size(), 10);
        QCOMPARE(first.value("id").toString(), QStringLiteral("builtin_cat_01"));
        QCOMPARE(first.value("builtin").toBool(), true);
        QCOMPARE(first.value("status").toString(), QStringLiteral("ready"));
        QCOMPARE(first.value("mobileStatus").toString(), QStringLiteral("not_generated"));
        QCOMPARE(snapshot.ordinaryItems.at(3).toMap().value("id").toString(), QStringLiteral("local:3"));
        QCOMPARE(snapshot.ordinaryItems.at(4).toMap().value("builtin").toBool(), false);
    }

    // The cache callback returns a file for "cached" in both kinds and for s1 only on mobile. A
    // theme wallpaper that is ready but not cached shows as "downloading". Scenes fill the
    // built-in slots in order, so with two scenes the third slot falls back to builtin_cat_03.
    void catalogItemsAndLookups()
    {
        QJsonObject theme{{QStringLiteral("theme_id"), QStringLiteral("t")},
                          {QStringLiteral("wallpapers"),
                           QJsonArray{wallpaperJson("cached", "t", "ready", "ready"),
                                      wallpaperJson("pending", "t", "ready"), wallpaperJson("gen", "t", "generating")}}};
        QJsonObject scene1 = wallpaperJson("s1", "", "ready", "ready");
        scene1.insert(QStringLiteral("wallpaper_type"), QStringLiteral("builtin_scene"));
        QJsonObject scene2 = wallpaperJson("s2", "", "ready", "generating");
        scene2.insert(QStringLiteral("wallpaper_type"), QStringLiteral("builtin_scene"));
        const Catalog catalog = Catalog::fromJson(
            QJsonObject{{QStringLiteral("current_theme"), theme}, {QStringLiteral("wallpapers"), QJsonArray{scene1, scene2}}});
        const auto cached = [](const Wallpaper &w, bool mobile) -> QString {
            if (w.wallpaperId == QLatin1String("cached") || (w.wallpaperId == QLatin1String("s1") && mobile))
                return QStringLiteral("file:///cache/%1_%2.png").arg(w.wallpaperId, mobile ? "m" : "d");
            return QString();
        };
        const QStringList builtins{QStringLiteral("qrc:/b/builtin_cat_01.png"), QStringLiteral("qrc:/b/builtin_cat_02.png"),
                                   QStringLiteral("qrc:/b/builtin_cat_03.png")};
        const auto snapshot = WallpaperPresentation::fromCatalog(catalog, builtins, cached);
        QCOMPARE(snapshot.currentThemeItems.size(), 3);
        QCOMPARE(snapshot.currentThemeItems.at(1).toMap().value("status").toString(), QStringLiteral("downloading"));
        QCOMPARE(snapshot.currentThemeItems.at(2).toMap().value("status").toString(), QStringLiteral("generating"));
        QCOMPARE(snapshot.ordinaryItems.size(), 3);
        const QVariantMap b1 = snapshot.ordinaryItems.at(0).toMap();
        QCOMPARE(b1.value("id").toString(), QStringLiteral("s1"));
        QCOMPARE(b1.value("wallpaperId").toString(), QStringLiteral("s1"));
        QCOMPARE(b1.value("mobileSource").toString(), QStringLiteral("file:///cache/s1_m.png"));
        QCOMPARE(snapshot.ordinaryItems.at(1).toMap().value("mobileStatus").toString(), QStringLiteral("generating"));
        QCOMPARE(snapshot.ordinaryItems.at(2).toMap().value("id").toString(), QStringLiteral("builtin_cat_03"));
        // cached theme item + three built-ins are previewable; downloading and generating are not
        QCOMPARE(snapshot.sources.size(), 4);
        QCOMPARE(snapshot.sources.first(), QStringLiteral("file:///cache/cached_d.png"));

        // itemBySource trims its input and finds mobile sources too, reporting the kind "mobile".
        // A miss returns an empty map with the kind "desktop". itemById also trims, and a scene
        // item counts as built-in.
        QString kind;
        QCOMPARE(WallpaperPresentation::itemBySource(snapshot, QStringLiteral(" file:///cache/cached_m.png "), &kind)
                     .value("id").toString(),
                 QStringLiteral("cached"));
        QCOMPARE(kind, QStringLiteral("mobile"));
        QVERIFY(WallpaperPresentation::itemBySource(snapshot, QStringLiteral("nothing"), &kind).isEmpty());
        QCOMPARE(kind, QStringLiteral("desktop"));
        QCOMPARE(WallpaperPresentation::itemById(snapshot, QStringLiteral(" s2 ")).value("builtin").toBool(), true);
    }

    // Events are dropped while no recorder is set or the user id is blank after trimming. The user
    // lambda is read on each call, so changing user takes effect at once. The frequency is trimmed
    // and lowercased, with "startup" reported as "on_launch". A negative source position becomes 0
    // and a missing templateId an empty string. The phone-generate pet id is kept untrimmed, with
    // fixed size and ratio, and false gives "failure".
    void reporterDropsEventsWithoutUserOrRecorder()
    {
        QString user = QStringLiteral("  ");
        QList<QPair<QString, QJsonObject>> events;
        WallpaperEventReporter reporter([&] { return user; });
        reporter.autoToggle(QStringLiteral("p"), true, QStringLiteral("daily"));
        reporter.setRecorder([&](const QString &name, const QJsonObject &fields) { events.append({name, fields}); });
        reporter.autoToggle(QStringLiteral("p"), true, QStringLiteral("daily"));
        QVERIFY(events.isEmpty());

        user = QStringLiteral(" u1 ");
        reporter.autoToggle(QStringLiteral("p"), true, QStringLiteral(" Startup "));
        reporter.autoToggle(QStringLiteral("p"), false, QStringLiteral("Weekly"));
        reporter.selected(QStringLiteral("p"), {{"wallpaperId", "w"}}, -3);
        reporter.mobileGenerate(QStringLiteral(" p "), {{"wallpaperId", "w"}, {"templateId", 5}}, false);
        reporter.pageView(QStringLiteral("p"), true, 4, QStringLiteral("t"), QStringLiteral(" tray_menu "));
        QCOMPARE(events.size(), 5);
        for (const auto &event : events)
            QCOMPARE(event.second.value("uid").toString(), QStringLiteral("u1"));
        QCOMPARE(events[0].second.value("frequency").toString(), QStringLiteral("on_launch"));
        QCOMPARE(events[0].second.value("platform").toString(), QStringLiteral("win"));
        QCOMPARE(events[1].second.value("frequency").toString(), QStringLiteral("weekly"));
        QCOMPARE(events[2].first, QStringLiteral("wallpaper_select"));
        QCOMPARE(events[2].second.value("source_position").toInt(), 0);
        QCOMPARE(events[2].second.value("template_id").toString(), QString());
        QCOMPARE(events[3].second.value("pet_id").toString(), QStringLiteral(" p "));
        QCOMPARE(events[3].second.value("output_size").toString(), QStringLiteral("1440x3200"));
        QCOMPARE(events[3].second.value("device_ratio").toString(), QStringLiteral("9:20"));
        QCOMPARE(events[3].second.value("result").toString(), QStringLiteral("failure"));
        QCOMPARE(events[4].second.value("source").toString(), QStringLiteral("tray_menu"));
    }

    // Ratios are reduced by their common divisor, so 2560x1080 gives 64:27 and 3440x1440 gives
    // 43:18. Yet 1366x768, whose exact reduction is 683:384, is reported as 16:9. A zero side
    // gives "unknown".
    void screenRatios_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("ratio");
        QTest::newRow("1080p") << 1920 << 1080 << "16:9";
        QTest::newRow("1366") << 1366 << 768 << "16:9";
        QTest::newRow("16:10") << 2560 << 1600 << "16:10";
        QTest::newRow("5:4") << 1280 << 1024 << "5:4";
        QTest::newRow("3:2") << 3000 << 2000 << "3:2";
        QTest::newRow("4:3") << 1024 << 768 << "4:3";
        QTest::newRow("2560x1080") << 2560 << 1080 << "64:27";
        QTest::newRow("3440x1440") << 3440 << 1440 << "43:18";
        QTest::newRow("portrait") << 1080 << 1920 << "9:16";
        QTest::newRow("empty") << 0 << 1080 << "unknown";
    }
    void screenRatios()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, ratio);
        QCOMPARE(WallpaperEventReporter::screenRatio(width, height), ratio);
    }
};

QTEST_GUILESS_MAIN(WallpaperModelTest)
#include "tst_wallpaper_model.moc"
