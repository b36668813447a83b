// Costs of the pet activities on the GUI thread. Every call measured here runs on it, so its real
// time is how long the pet and the views wait:
// - playing a ready user event: the acknowledgement rewrites the user's event file (up to 200
//   recorded events) before it returns, and a change of user or pet saves one file and reads another;
// - the skill page's activation reads the learning store of the user, and the learning sync walks
//   the whole queue of that store to find the record due next;
// - home sleep converts the first frame of every play-through to an image and scans it for the
//   bottom of the sleeping body, and a hit test converts the newest frame again.

#include "ActivityTestSupport.h"

#include <features/ActivityMediaPlayer.h>
#include <features/ActivityTime.h>
#include <features/HomeSleepController.h>
#include <features/SkillController.h>
#include <features/UserEventService.h>

#include <media/DefaultPetDirectory.h>
#include <media/PetInfo.h>
#include <runtime/RuntimeClock.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Epoch = 1760000000000; // a Thursday

QDateTime at(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(Epoch + milliseconds);
}

// ---- User events -------------------------------------------------------------------------------

// A service of user u1 and pet p1 whose file already holds `recorded` events.
void fillEvents(UserEventService &service, int recorded)
{
    service.activateContext(u"u1"_s, u"p1"_s);
    for (int i = 0; i < recorded; ++i)
        service.recordEvent(u"P0_每日问好"_s, u"ShowFullPetBehaviour"_s, u"Base_1"_s, {}, {}, at(i));
}

// One ready event taken and acknowledged: the selection, then the whole file written again.
// range(0): recorded events already in the file (the file keeps at most 200).
void takeReadyEvent(benchmark::State &state)
{
    QTemporaryDir root;
    UserEventService service(root.path());
    fillEvents(service, int(state.range(0)));
    qint64 now = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A lock of half an hour makes "P0_欢迎回来" ready.
        service.handleSystemLockStarted(at(now));
        now += 1800000;
        service.handleSystemLockEnded(at(now));
        state.ResumeTiming();
        benchmark::DoNotOptimize(service.takeHighestPriorityReadyEvent(at(now), true));
    }
}
BENCHMARK(takeReadyEvent)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

// A change of pet: the old context's file is saved, the new one's read. Both hold range(0) events.
void switchEventContext(benchmark::State &state)
{
    QTemporaryDir root;
    UserEventService service(root.path());
    fillEvents(service, int(state.range(0)));
    service.activateContext(u"u1"_s, u"p2"_s);
    for (int i = 0; i < state.range(0); ++i)
        service.recordEvent(u"P0_每日问好"_s, u"ShowFullPetBehaviour"_s, u"Base_1"_s, {}, {}, at(i));
    bool second = false;
    for (auto _ : state) {
        service.activateContext(u"u1"_s, second ? u"p2"_s : u"p1"_s);
        second = !second;
    }
}
BENCHMARK(switchEventContext)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

// ---- Skills ------------------------------------------------------------------------------------

QString sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The learning store of a user with `records` pending records of other pets, none due before
// `retryAt` (epoch milliseconds).
void writeLearningStore(const QString &dataRoot, const QString &userId, int records, double retryAt)
{
    QJsonObject queue;
    static const QStringList actions{u"Base_5"_s, u"Connect_6"_s, u"Connect_7"_s, u"Interaction_2_handshake"_s,
                                     u"Base_2_R"_s};
    for (int i = 0; i < records; ++i) {
        const QString petId = u"pet-%1"_s.arg(i / actions.size());
        const QString action = actions.at(i % actions.size());
        queue.insert(sha256(petId + u'\n' + action),
                     QJsonObject{{u"pet_id"_s, petId}, {u"action_key"_s, action}, {u"source"_s, u"daily"_s},
                                 {u"status"_s, u"pending"_s}, {u"attempts"_s, 3}, {u"retry_at"_s, retryAt}});
    }
    QJsonObject store{{u"entry_seen"_s, true}};
    if (records > 0)
        store.insert(u"learning_sync"_s, queue);
    const QString path = QDir(dataRoot).filePath(u"skills/"_s + sha256(userId) + u".json"_s);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(store).toJson(QJsonDocument::Compact));
}

// The skill page activated for another user and pet: the learning store read and parsed, the
// pet's clips resolved. Two users take turns, each with range(0) queued records.
void activateSkills(benchmark::State &state)
{
    QTemporaryDir root;
    FakeRuntimeClock clock;
    SkillController skills(root.path(), nullptr, ActivityTime{&clock, [&clock] { return Epoch + clock.now(); }});
    const int records = int(state.range(0));
    writeLearningStore(root.path(), u"user-1"_s, records, double(Epoch + 3600000));
    writeLearningStore(root.path(), u"user-2"_s, records, double(Epoch + 3600000));
    const PetInfo first = demoPetRecord(u"pet-a"_s, u"user-1"_s);
    const PetInfo second = demoPetRecord(u"pet-b"_s, u"user-2"_s);
    const QString directory = demoPetDirectory();
    bool other = false;
    for (auto _ : state) {
        if (other)
            skills.activate(u"user-2"_s, second, directory);
        else
            skills.activate(u"user-1"_s, first, directory);
        other = !other;
    }
    if (skills.store().value(u"learning_sync"_s).toObject().size() != records)
        state.SkipWithError("the learning store was not read");
}
BENCHMARK(activateSkills)->Arg(0)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// A learning service that is always ready and is never asked to send (nothing is due).
class IdleLearning final : public SkillLearningPort
{
public:
    bool canSend(const QString &) const override { return true; }
    void learn(const QString &, const QString &, const QString &, const QString &,
               std::function<void(const AppError &)> callback) override
    {
        ++sent;
        callback(AppError{});
    }
    int sent = 0;
};

// One pass of the learning sync over a queue of range(0) records that are all waiting for their
// retry time: every record is read and checked to find the earliest one due.
void scanLearningQueue(benchmark::State &state)
{
    QTemporaryDir root;
    FakeRuntimeClock clock;
    SkillController skills(root.path(), nullptr, ActivityTime{&clock, [&clock] { return Epoch + clock.now(); }});
    writeLearningStore(root.path(), u"user-1"_s, int(state.range(0)), double(Epoch + 3600000));
    skills.activate(u"user-1"_s, demoPetRecord(u"pet-a"_s, u"user-1"_s), demoPetDirectory());
    IdleLearning learning;
    for (auto _ : state) {
        skills.configureLearning(&learning); // schedules a pass at once
        clock.advance(0);
    }
    if (learning.sent != 0)
        state.SkipWithError("a record was sent");
}
BENCHMARK(scanLearningQueue)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// ---- Home sleep --------------------------------------------------------------------------------

// A decoded side-by-side frame as the FFmpeg back end hands it over (YUV 4:2:0): the colour
// picture on the left, on the right the alpha matte of a body filling the middle of the frame.
QVideoFrame sleepFrame(int width, int height, bool alternate)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_YUV420P));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < height; ++y) {
        uchar *line = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < width; ++x) {
            const bool alphaHalf = x >= width / 2;
            const int ax = x - width / 2;
            const bool body = ax > width / 8 && ax < 3 * width / 8 && y > height / 4 && y < 3 * height / 4;
            line[x] = alphaHalf ? (body ? 235 : 16) : uchar(60 + (x + y + (alternate ? 1 : 0)) % 120);
        }
    }
    for (int plane = 1; plane < 3; ++plane)
        std::memset(frame.bits(plane), 128, size_t(frame.bytesPerLine(plane)) * size_t(height / 2));
    frame.unmap();
    return frame;
}

struct SleepingPet
{
    SleepingPet()
    {
        auto owned = std::make_unique<FakeActivityPlayer>();
        player = owned.get();
        home = std::make_unique<HomeSleepController>(nullptr, ActivityTime{&clock, [this] { return Epoch + clock.now(); }},
                                                     std::move(owned));
        home->setDataRoot(root.path());
        home->attachSink(&sink);
        home->refresh(demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
    }
    // Starts the clip of the current phase and shows its first frame.
    void firstFrame(const QVideoFrame &frame)
    {
        clock.advance(HomeSleepController::StartDelay);
        player->report(ActivityMediaPlayer::Loaded);
        player->present(frame);
    }

    QTemporaryDir root;
    FakeRuntimeClock clock;
    QVideoSink sink;
    FakeActivityPlayer *player = nullptr;
    std::unique_ptr<HomeSleepController> home;
};

// One play-through of the sleep clip ends and the next begins: the clip is started again, its
// first frame is converted and scanned for the bottom of the body. range(0) x range(1): the
// side-by-side frame (512 x 256 is the demo pet's).
void sleepReplayFirstFrame(benchmark::State &state)
{
    SleepingPet pet;
    const QVideoFrame frame = sleepFrame(int(state.range(0)), int(state.range(1)), false);
    pet.home->start();
    pet.firstFrame(frame);
    if (!pet.home->presentationReady()) {
        state.SkipWithError("the sleep clip did not start");
        return;
    }
    for (auto _ : state) {
        pet.player->report(ActivityMediaPlayer::EndOfMedia);
        pet.firstFrame(frame);
    }
    if (!pet.home->active() || pet.home->sleepBodyBottom() >= 1.0)
        state.SkipWithError("the body was not found");
}
BENCHMARK(sleepReplayFirstFrame)->Args({512, 256})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// A hit test of the room view after a new frame has arrived: the frame is converted again.
void sleepHitTestOnNewFrame(benchmark::State &state)
{
    SleepingPet pet;
    const QVideoFrame frames[2] = {sleepFrame(int(state.range(0)), int(state.range(1)), false),
                                   sleepFrame(int(state.range(0)), int(state.range(1)), true)};
    pet.home->start();
    pet.firstFrame(frames[0]);
    int next = 1;
    bool hit = false;
    for (auto _ : state) {
        pet.player->present(frames[next]);
        next = 1 - next;
        hit = pet.home->containsSleepBody(QPointF(0.5, 0.5));
    }
    if (!hit)
        state.SkipWithError("the body was not hit");
}
BENCHMARK(sleepHitTestOnNewFrame)->Args({512, 256})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
