// Generates the built-in demo pet package "pet_dovoro" (side-by-side colour and alpha clips,
// the gaze atlas, the still photo and "videos.json") and the small clips the media tests use.
//
//   pawsel_demopet --package <dir>    the demo pet package
//   pawsel_demopet --fixtures <dir>   test clips
//   pawsel_demopet --preview <file>   one sheet with a frame of every clip, for a quick look
//   pawsel_demopet --program-media <dir> <splash last frame>
//                                     the program's own media: the welcome clip (ending on the
//                                     welcome page's still picture), the generation loading clip
//                                     and the window icon
//   pawsel_demopet --artwork <dir>    the still pictures of the pet in the source tree <dir>
//                                     (with the generating orb's still, the loading clip's
//                                     first frame)
//
// Frames are drawn with QPainter and piped as raw RGB to the ffmpeg command-line tool, which
// encodes H.264 in YUV 4:2:0. Several clips are encoded at once, each ffmpeg on one thread.

#include "Artwork.h"
#include "PetPainter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainterPath>
#include <QProcess>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int Side = 256; // each half of a pet clip
constexpr int Fps = 25;

using FrameFunction = std::function<PetPose(int frame, int count)>;

double smooth(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A periodic wave over a looping clip: whole periods, so the last frame runs into the first.
double wave(int frame, int count, double periods = 1, double phase = 0)
{
    return std::sin(2 * Pi * periods * frame / count + phase);
}

void breathe(PetPose &p, int i, int n, double amount = 1.2)
{
    const double w = wave(i, n);
    p.bodyRy += amount * w;
    p.headY += amount * 0.6 * w;
}

// Eyes close briefly around the given fraction of the clip.
void blink(PetPose &p, int i, int n, double at = 0.6)
{
    const double d = std::abs(double(i) / n - at) * n;
    if (d < 2.5)
        p.eyeOpen = std::max(0.1, d / 2.5);
}

PetPose transition(const PetPose &a, const PetPose &b, int i, int n)
{
    return lerp(a, b, smooth(double(i) / std::max(1, n - 1)));
}

void walkLegs(PetPose &p, double phase, double stride = 1)
{
    const double s = 14 * stride;
    auto foot = [&](double &x, double &y, double offset) {
        const double a = phase + offset;
        x += s * std::sin(a);
        y -= 9 * stride * std::max(0.0, std::cos(a));
    };
    foot(p.frontNearX, p.frontNearY, 0);
    foot(p.backFarX, p.backFarY, 0.3);
    foot(p.frontFarX, p.frontFarY, Pi);
    foot(p.backNearX, p.backNearY, Pi + 0.3);
    p.bodyY += 2.0 * std::sin(2 * phase) * stride;
    p.headY += 2.0 * std::sin(2 * phase + 0.5) * stride;
    p.tailAngle = 25 * std::sin(phase);
}

PetPose sleepingPose()
{
    PetPose p = poses::lying();
    p.eyeOpen = 0;
    p.headY += 8;
    p.headX -= 4;
    return p;
}

struct ClipPlan
{
    QString key;
    int frames;
    FrameFunction pose;
};

std::vector<ClipPlan> clipPlans()
{
    using namespace poses;
    std::vector<ClipPlan> c;
    // Idle loops.
    c.push_back({"Standby_1", 50, [](int i, int n) {
                     PetPose p = sitting();
                     breathe(p, i, n);
                     blink(p, i, n);
                     p.tailAngle = 20 * wave(i, n);
                     return p;
                 }});
    c.push_back({"Standby_2", 50, [](int i, int n) {
                     PetPose p = standing();
                     breathe(p, i, n);
                     blink(p, i, n, 0.3);
                     p.tailAngle = 35 * wave(i, n, 2);
                     return p;
                 }});
    c.push_back({"Standby_3", 50, [](int i, int n) {
                     PetPose p = lying();
                     breathe(p, i, n, 1.6);
                     blink(p, i, n, 0.5);
                     p.tailAngle = 10 * wave(i, n);
                     return p;
                 }});
    c.push_back({"Base_1", 40, [](int i, int n) { // greeting: stands and waves a front paw
                     PetPose p = standing();
                     // Starts and ends in the standing pose exactly: the standing loop follows.
                     const double lift = smooth(std::min(1.0, 3.0 * std::sin(Pi * i / (n - 1))));
                     p.frontNearX += lift * (24 + 10 * wave(i, n - 1, 3));
                     p.frontNearY -= lift * 100;
                     p.headY -= 4 * lift;
                     p.mouthOpen = lift;
                     p.tailAngle = 40 * wave(i, n - 1, 3);
                     return p;
                 }});
    c.push_back({"Base_3", 60, [](int i, int n) { // sleeping
                     PetPose p = sleepingPose();
                     breathe(p, i, n, 2.0);
                     p.zzz = 1;
                     p.zPhase = double(i) / n;
                     return p;
                 }});
    c.push_back({"Base_4", 40, [](int i, int n) { // shaking
                     PetPose p = sitting();
                     const double s = std::sin(Pi * i / n);
                     p.roll = 9 * s * wave(i, n, 6);
                     p.headX += 8 * s * wave(i, n, 6, 0.8);
                     p.eyeOpen = 1 - 0.85 * s;
                     return p;
                 }});
    c.push_back({"Base_5", 50, [](int i, int n) { // rolling over
                     // Curls up and hops clear of the ground while it turns, so that the head
                     // and tail stay inside the frame at every angle.
                     PetPose p = lying();
                     const double up = std::sin(Pi * i / (n - 1));
                     p.roll = -360.0 * smooth(double(i) / (n - 1));
                     p.scale = 1 - 0.28 * up;
                     p.shiftX = 6 * up;
                     p.shiftY = -58 * up;
                     p.mouthOpen = std::sin(Pi * i / n);
                     return p;
                 }});
    c.push_back({"Connect_1", 30, [](int i, int n) { return transition(standing(), sitting(), i, n); }});
    c.push_back({"Connect_2", 30, [](int i, int n) { return transition(sitting(), lying(), i, n); }});
    c.push_back({"Connect_3", 30, [](int i, int n) { return transition(lying(), standing(), i, n); }});
    c.push_back({"Connect_6", 30, [](int i, int n) { return transition(sitting(), standing(), i, n); }});
    c.push_back({"Connect_7", 36, [](int i, int n) { // waking up: eyes open, a stretch of the head
                     PetPose p = transition(sleepingPose(), lying(), i, n);
                     p.mouthOpen = std::sin(Pi * i / n) * 0.9;
                     return p;
                 }});
    c.push_back({"Connect_8", 36, [](int i, int n) { // falling asleep
                     PetPose p = transition(lying(), sleepingPose(), i, n);
                     p.zzz = smooth(double(i) / n - 0.5);
                     p.zPhase = 0.5 * i / n;
                     return p;
                 }});
    // Walking to the right: the walk loop, its start (turning to the side) and its end.
    c.push_back({"Base_2_R", 24, [](int i, int n) {
                     PetPose p = standing();
                     p.yaw = 1;
                     walkLegs(p, 2 * Pi * i / n);
                     return p;
                 }});
    c.push_back({"Connect_5_R", 24, [](int i, int n) {
                     PetPose p = standing();
                     const double t = smooth(double(i) / (n - 1));
                     p.yaw = t;
                     walkLegs(p, 2 * Pi * i / n, t);
                     return p;
                 }});
    c.push_back({"Connect_4_R", 24, [](int i, int n) {
                     PetPose p = standing();
                     const double t = 1 - smooth(double(i) / (n - 1));
                     p.yaw = t;
                     walkLegs(p, 2 * Pi * i / n, t);
                     return p;
                 }});
    c.push_back({"Pick_up_2", 40, [](int i, int n) { // carried: legs dangle, sways
                     // The body sways; the dangling paws swing after it like pendulums.
                     PetPose p = carried();
                     p.roll = 5 * wave(i, n);
                     p.frontNearX += 7 * wave(i, n, 1, -0.9);
                     p.frontFarX += 6 * wave(i, n, 1, -1.3);
                     p.backNearX += 8 * wave(i, n, 1, -1.1);
                     p.backFarX += 7 * wave(i, n, 1, -1.5);
                     p.frontNearY -= 2 * std::abs(wave(i, n, 1, -0.9));
                     p.backNearY -= 2 * std::abs(wave(i, n, 1, -1.1));
                     p.tailAngle = 30 * wave(i, n);
                     return p;
                 }});
    c.push_back({"Pick_up_3", 30, [](int i, int n) { // landing with a small squash
                     PetPose p = transition(carried(), standing(), i * 2, n);
                     const double t = double(i) / n;
                     if (t > 0.5)
                         p.bodyRy -= 6 * std::sin(Pi * (t - 0.5) * 2);
                     return p;
                 }});
    c.push_back({"Interaction_1_catch_frisbee", 40, [](int i, int n) {
                     const double t = double(i) / (n - 1);
                     PetPose p = lerp(standing(), reaching(), std::sin(Pi * t));
                     p.mouthOpen = 1;
                     p.frisbee = 1;
                     // The frisbee sails in from the top right corner, inside the frame.
                     const double f = std::min(1.0, t * 2);
                     p.frisbeeX = 222 + (p.headX + 30 - 222) * f;
                     p.frisbeeY = 38 + (p.headY + 20 - 38) * f;
                     return p;
                 }});
    c.push_back({"Interaction_1_wave_paw", 40, [](int i, int n) { // swats at the cat wand
                     PetPose p = sitting();
                     const double s = std::abs(wave(i, n, 2));
                     p.frontNearX += 30 * s;
                     p.frontNearY -= 70 * s;
                     p.lookY = -0.8;
                     p.lookX = 0.6;
                     return p;
                 }});
    c.push_back({"Interaction_2_handshake", 50, [](int i, int n) { // offers a paw to the viewer
                     PetPose p = sitting();
                     const double s = smooth(std::min(1.0, 2.5 * std::sin(Pi * i / n)));
                     p.frontNearX += 40 * s;
                     p.frontNearY -= 45 * s;
                     p.mouthOpen = 0.6 * s;
                     p.tailAngle = 30 * wave(i, n, 2);
                     return p;
                 }});
    c.push_back({"Interaction_3_approach", 50, [](int i, int n) {
                     // Walks up to the glass, breathes on it and steps back to where it stood.
                     const double t = double(i) / (n - 1);
                     const double near = t < 0.35 ? smooth(t / 0.35) : t < 0.7 ? 1.0 : 1 - smooth((t - 0.7) / 0.3);
                     const double breath = t >= 0.35 && t < 0.7 ? std::sin(Pi * (t - 0.35) / 0.35) : 0.0;
                     PetPose p = standing();
                     // Grows as it comes near; ears, paws and tail stay inside the frame.
                     p.scale = 1 + 0.15 * near;
                     p.shiftX = 5 * near;
                     p.lookY = 0.2 * near;
                     p.mouthOpen = 0.3 * near + 0.6 * breath;
                     p.eyeOpen = 1 - 0.7 * breath;
                     return p;
                 }});
    c.push_back({"Interaction_4_window_look", 40, [](int i, int n) {
                     PetPose p = standing();
                     p.headY -= 10;
                     p.lookY = -1;
                     p.lookX = 0.3 * wave(i, n);
                     p.tailAngle = 20 * wave(i, n, 2);
                     return p;
                 }});
    c.push_back({"Interaction_5_window_reach", 40, [](int i, int n) {
                     return lerp(standing(), reaching(), std::sin(Pi * i / n));
                 }});
    // Leaving and re-entering the desktop, the stretch session.
    // Leaving turns to the side from the standing pose; entering ends standing again.
    c.push_back({"Health_1_exit", 36, [](int i, int n) {
                     const double t = double(i) / (n - 1);
                     const double walk = smooth(4 * t);
                     PetPose p = standing();
                     p.yaw = walk;
                     walkLegs(p, 4 * Pi * i / n, walk);
                     p.shiftX = 22 * t; // fades out before it would leave the frame
                     p.opacity = 1 - smooth(t);
                     return p;
                 }});
    c.push_back({"Health_2_enter", 36, [](int i, int n) {
                     const double t = double(i) / (n - 1);
                     const double walk = 1 - smooth(4 * (t - 0.75));
                     PetPose p = standing();
                     p.yaw = walk;
                     walkLegs(p, 4 * Pi * i / n, walk);
                     p.shiftX = -16 * (1 - t);
                     p.opacity = smooth(t);
                     return p;
                 }});
    c.push_back({"Health_3_bend", 30, [](int i, int n) { return transition(standing(), bowing(), i, n); }});
    c.push_back({"Health_4_stretch_loop", 50, [](int i, int n) {
                     PetPose p = bowing();
                     p.bodyAngle += 4 * wave(i, n);
                     p.headY += 4 * wave(i, n);
                     p.eyeOpen = 0.15;
                     p.tailAngle = 60 + 15 * wave(i, n, 2);
                     return p;
                 }});
    c.push_back({"Health_5_stand_up", 30, [](int i, int n) { return transition(bowing(), standing(), i, n); }});
    // Eating and sleeping at home.
    for (const char *key : {"Feed_1_eat_back", "Daily_1_eat_back"}) {
        c.push_back({key, 40, [](int i, int n) {
                         PetPose p = standing();
                         p.headX += 14;
                         p.headY += 62;
                         p.bodyAngle = 12;
                         p.mouthOpen = 0.5 + 0.5 * wave(i, n, 4);
                         p.eyeOpen = 0.15;
                         p.bowl = 1;
                         p.tailAngle = 25 * wave(i, n, 2);
                         return p;
                     }});
    }
    c.push_back({"Daily_2_sleep_in_bed", 60, [](int i, int n) {
                     PetPose p = sleepingPose();
                     breathe(p, i, n, 2.0);
                     // Curled up on the cushion of the room's bed, which fills the frame.
                     p.bed = 1;
                     p.scale = 0.8;
                     p.shiftY = -70;
                     p.zzz = 1;
                     p.zPhase = double(i) / n;
                     return p;
                 }});
    return c;
}

QImage renderPet(const PetPose &pose)
{
    QImage image(Side, Side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PetPose opaque = pose;
    opaque.opacity = 1;
    paintPet(painter, opaque);
    painter.end();
    if (pose.opacity < 1) {
        // Fade the whole figure at once, so overlapping parts do not show through each other.
        QImage faded(Side, Side, QImage::Format_ARGB32_Premultiplied);
        faded.fill(Qt::transparent);
        QPainter fade(&faded);
        fade.setOpacity(std::clamp(pose.opacity, 0.0, 1.0));
        fade.drawImage(0, 0, image);
        fade.end();
        image = faded;
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

enum class Track { Mixed, Rgb, Alpha };

// One RGB24 frame of a track from an un-premultiplied ARGB picture.
QByteArray trackFrame(const QImage &picture, Track track)
{
    const int w = picture.width(), h = picture.height();
    const int outW = track == Track::Mixed ? 2 * w : w;
    QByteArray out(qsizetype(outW) * h * 3, '\0');
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        uchar *dst = reinterpret_cast<uchar *>(out.data()) + qsizetype(y) * outW * 3;
        for (int x = 0; x < w; ++x) {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            if (track != Track::Alpha) {
                dst[3 * x] = a ? qRed(px) : 0;
                dst[3 * x + 1] = a ? qGreen(px) : 0;
                dst[3 * x + 2] = a ? qBlue(px) : 0;
            }
            if (track != Track::Rgb) {
                uchar *m = track == Track::Mixed ? dst + 3 * (w + x) : dst + 3 * x;
                m[0] = m[1] = m[2] = uchar(a);
            }
        }
    }
    return out;
}

bool encode(const QString &path, int width, int height, int frames,
            const std::function<QByteArray(int)> &frameBytes, bool lossless)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt",
                  "rgb24", "-s", QStringLiteral("%1x%2").arg(width).arg(height), "-r", QString::number(Fps),
                  "-i", "pipe:0", "-an", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "animation",
                  lossless ? "-qp" : "-crf", lossless ? "0" : "18", "-pix_fmt", "yuv420p", "-threads", "1", "-movflags", "+faststart", path});
    if (!ffmpeg.waitForStarted(10000)) {
        std::fprintf(stderr, "pawsel_demopet: cannot start ffmpeg\n");
        return false;
    }
    for (int i = 0; i < frames; ++i) {
        const QByteArray bytes = frameBytes(i);
        ffmpeg.write(bytes);
        while (ffmpeg.bytesToWrite() > 0) {
            if (!ffmpeg.waitForBytesWritten(30000))
                return false;
        }
    }
    ffmpeg.closeWriteChannel();
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "pawsel_demopet: ffmpeg failed for %s\n", qPrintable(path));
        return false;
    }
    return true;
}

struct EncodeJob
{
    QString path;
    int width;
    int height;
    int frames;
    std::function<QByteArray(int)> frameBytes;
    bool lossless = false; // exact mattes for the tests
};

bool runJobs(std::vector<EncodeJob> &jobs)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    // One single-threaded encoder per core, at most three: the build runs this on small machines.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (size_t j = next++; j < jobs.size(); j = next++) {
                const EncodeJob &job = jobs[j];
                if (!encode(job.path, job.width, job.height, job.frames, job.frameBytes, job.lossless))
                    ok = false;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    return ok;
}

// Gaze cell k (1..119) looks along 90 + (k - 1) * 360 / 118 degrees on the screen (y down):
// cell 1 straight down, 31 left, 60 up, 90 right. The other cells look at the viewer.
// Cells have the clips' size and show the sitting pose of the sitting loop, which the gaze
// starts from and returns to, so only the eyes and a slight turn of the head change.
QImage renderAtlas()
{
    constexpr int Cell = Side, Columns = 16, Rows = 8;
    QImage atlas(Cell * Columns, Cell * Rows, QImage::Format_ARGB32_Premultiplied);
    atlas.fill(Qt::transparent);
    QPainter painter(&atlas);
    for (int k = 0; k < Columns * Rows; ++k) {
        PetPose p = poses::sitting();
        if (k >= 1 && k <= 119) {
            const double angle = (90.0 + (k - 1) * 360.0 / 118.0) * Pi / 180.0;
            p.lookX = std::cos(angle);
            p.lookY = std::sin(angle);
            p.headX += 2 * p.lookX;
            p.headY += 1.5 * p.lookY;
        }
        painter.save();
        painter.translate((k % Columns) * Cell, (k / Columns) * Cell);
        painter.scale(double(Cell) / Side, double(Cell) / Side);
        paintPet(painter, p);
        painter.restore();
    }
    painter.end();
    return atlas;
}

QImage renderPhoto()
{
    QImage photo(Side, Side, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&photo);
    QLinearGradient sky(0, 0, 0, Side);
    sky.setColorAt(0, QColor(200, 230, 250));
    sky.setColorAt(1, QColor(240, 235, 210));
    painter.fillRect(photo.rect(), sky);
    PetPose p = poses::sitting();
    p.mouthOpen = 0.5;
    paintPet(painter, p);
    painter.end();
    return photo.convertToFormat(QImage::Format_RGB32);
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The save file renames even when its last flush fell short: check the flush first.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool generatePackage(const QString &target)
{
    const QString staging = target + QStringLiteral(".staging");
    QDir(staging).removeRecursively();
    for (const char *sub : {"mixed", "rgb", "alpha", "mouse_follow_atlas", "keyframes"})
        QDir().mkpath(staging + u'/' + QLatin1String(sub));

    std::vector<ClipPlan> plans = clipPlans();
    // Render every frame once; encoding reads them from several threads.
    std::vector<std::vector<QImage>> frames(plans.size());
    for (size_t c = 0; c < plans.size(); ++c)
        for (int i = 0; i < plans[c].frames; ++i)
            frames[c].push_back(renderPet(plans[c].pose(i, plans[c].frames)));

    QJsonObject videos;
    std::vector<EncodeJob> jobs;
    for (size_t c = 0; c < plans.size(); ++c) {
        const ClipPlan &plan = plans[c];
        const QString file = plan.key + QStringLiteral(".mp4");
        const std::vector<QImage> *clipFrames = &frames[c];
        auto job = [&](const QString &folder, Track track) {
            jobs.push_back({staging + u'/' + folder + u'/' + file, track == Track::Mixed ? 2 * Side : Side,
                            Side, plan.frames,
                            [clipFrames, track](int i) { return trackFrame((*clipFrames)[size_t(i)], track); }});
        };
        QJsonObject tracks{{QStringLiteral("mixed"), file}};
        job(QStringLiteral("mixed"), Track::Mixed);
        if (plan.key == QLatin1String("Interaction_2_handshake")) {
            tracks.insert(QStringLiteral("rgb"), file);
            tracks.insert(QStringLiteral("alpha"), file);
            job(QStringLiteral("rgb"), Track::Rgb);
            job(QStringLiteral("alpha"), Track::Alpha);
        }
        videos.insert(plan.key, tracks);
    }
    videos.insert(QStringLiteral("mouse_follow"), QJsonObject{{QStringLiteral("image"), QStringLiteral("mouse_follow_atlas.png")}});

    if (!runJobs(jobs))
        return false;
    if (!renderAtlas().save(staging + QStringLiteral("/mouse_follow_atlas/mouse_follow_atlas.png")))
        return false;
    if (!renderPhoto().save(staging + QStringLiteral("/keyframes/pet_photo.png")))
        return false;
    const QJsonObject metadata{
        {QStringLiteral("pet_id"), QString()},
        {QStringLiteral("pet_name"), QStringLiteral("zu")},
        {QStringLiteral("species"), QStringLiteral("cat")},
        {QStringLiteral("videos"), videos},
        {QStringLiteral("keyframes"), QJsonObject{{QStringLiteral("pet_photo"), QStringLiteral("pet_photo.png")}}},
    };
    if (!writeJson(staging + QStringLiteral("/videos.json"), metadata))
        return false;
    QDir(target).removeRecursively();
    return QDir().rename(staging, target);
}

// One RGB24 frame of an opaque picture.
QByteArray opaqueFrame(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray out(qsizetype(rgb.width()) * rgb.height() * 3, '\0');
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(out.data() + qsizetype(y) * rgb.width() * 3, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    return out;
}

// The generation loading clip: the pet sleeps and breathes in a round, warm glow (the page
// crops it to a circle).
QImage loadingFrame(int side, int i, int n)
{
    QImage frame(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    QRadialGradient glow(side / 2.0, side / 2.0, side * 0.7);
    glow.setColorAt(0, QColor(255, 236, 226));
    glow.setColorAt(1, QColor(255, 176, 160).lighter(100 + int(6 * wave(i, n))));
    painter.fillRect(frame.rect(), glow);
    PetPose pose = sleepingPose();
    breathe(pose, i, n, 2.0);
    pose.zzz = 1;
    pose.zPhase = double(i) / n;
    // The lying pet across the middle of the circle, clear of its rim.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(side * 0.075, -side * 0.06, side * 0.85, side * 0.85), renderPet(pose));
    painter.end();
    return frame;
}

// The window icon: the sitting pet on a rounded, warm tile.
QImage renderIcon()
{
    constexpr int IconSide = 256;
    QImage icon(IconSide, IconSide, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, IconSide);
    tile.setColorAt(0, QColor(255, 175, 162));
    tile.setColorAt(1, QColor(255, 226, 214));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(8, 8, IconSide - 16, IconSide - 16), 52, 52);
    PetPose pose = poses::sitting();
    pose.mouthOpen = 0.4;
    painter.drawImage(QRectF(16, 20, IconSide - 32, IconSide - 32), renderPet(pose));
    painter.end();
    return icon.convertToFormat(QImage::Format_ARGB32);
}

constexpr int LoadingFrames = 50;
constexpr int LoadingSide = 152;

// The generating page's orb when no loading clip plays: the clip's first frame in the circle the
// page crops the clip to, the corners clear.
bool writeOrbStill(const QString &sourceRoot)
{
    const QImage frame = loadingFrame(LoadingSide, 0, LoadingFrames);
    QImage still(frame.size(), QImage::Format_ARGB32_Premultiplied);
    still.fill(Qt::transparent);
    QPainter painter(&still);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(still.rect()));
    painter.setClipPath(circle);
    painter.drawImage(0, 0, frame);
    painter.end();
    const QString path = QDir(sourceRoot).filePath(QStringLiteral("qml/generation/completion-artwork.webp"));
    if (!still.convertToFormat(QImage::Format_ARGB32).save(path, "WEBP", 100)) { // 100: lossless
        std::fprintf(stderr, "pawsel_demopet: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool generateProgramMedia(const QString &dir, const QString &splashLastFrame)
{
    const QImage background(splashLastFrame);
    if (background.isNull() || background.width() % 2 || background.height() % 2) {
        std::fprintf(stderr, "pawsel_demopet: unusable still picture %s\n", qPrintable(splashLastFrame));
        return false;
    }
    QDir().mkpath(dir);
    constexpr int SplashFrames = 75;
    std::vector<EncodeJob> jobs;
    jobs.push_back({dir + QStringLiteral("/splash_video.mp4"), background.width(), background.height(), SplashFrames,
                    [size = background.size()](int i) { return opaqueFrame(welcomeClipFrame(size, i, SplashFrames)); }});
    jobs.push_back({dir + QStringLiteral("/gen_loading.mp4"), LoadingSide, LoadingSide, LoadingFrames,
                    [](int i) { return opaqueFrame(loadingFrame(LoadingSide, i, LoadingFrames)); }});
    return runJobs(jobs) && renderIcon().save(dir + QStringLiteral("/RuntimeIcon.png"));
}

// Test clips: a fixed matte drawn by a function of (x, y, frame) on a half of w x h pixels.
using Matte = std::function<int(int x, int y, int frame)>;

EncodeJob fixtureJob(const QString &path, int w, int h, int frames, Matte matte)
{
    return {path, 2 * w, h, frames, [w, h, matte](int i) {
                QByteArray out(qsizetype(2 * w) * h * 3, '\0');
                for (int y = 0; y < h; ++y) {
                    uchar *row = reinterpret_cast<uchar *>(out.data()) + qsizetype(y) * 2 * w * 3;
                    for (int x = 0; x < w; ++x) {
                        const int a = matte(x, y, i);
                        row[3 * x] = a ? 220 : 0; // red where opaque
                        row[3 * x + 1] = a ? 40 : 0;
                        row[3 * x + 2] = a ? 40 : 0;
                        uchar *m = row + 3 * (w + x);
                        m[0] = m[1] = m[2] = uchar(a);
                    }
                }
                return out;
            },
            true};
}

bool generateFixtures(const QString &dir)
{
    QDir().mkpath(dir);
    std::vector<EncodeJob> jobs;
    // Opaque block in the top-left quarter of a 160 x 160 half: x 16..63, y 24..71.
    auto block = [](int x, int y, int) { return x >= 16 && x < 64 && y >= 24 && y < 72 ? 255 : 0; };
    jobs.push_back(fixtureJob(dir + "/offcentre.mp4", 160, 160, 25, block));
    // A solid band standing on row 70 of a 200 x 100 half, across x 40..159.
    auto standing = [](int x, int y, int) { return x >= 40 && x < 160 && y >= 20 && y < 70 ? 255 : 0; };
    jobs.push_back(fixtureJob(dir + "/support.mp4", 200, 100, 10, standing));
    // A block moving right over one second: union x 20..(20 + 24 + 39), y 30..59.
    auto moving = [](int x, int y, int f) { return x >= 20 + f && x < 44 + f && y >= 30 && y < 60 ? 255 : 0; };
    jobs.push_back(fixtureJob(dir + "/moving.mp4", 160, 80, 25, moving));
    // Three seconds of a block sweeping the frame (the analysis benchmark).
    auto sweep = [](int x, int y, int f) { return std::abs(x - 40 - f) < 20 && std::abs(y - 60) < 30 ? 255 : 0; };
    jobs.push_back(fixtureJob(dir + "/sweep3s.mp4", 200, 120, 75, sweep));
    // Nothing visible at all.
    jobs.push_back(fixtureJob(dir + "/transparent.mp4", 160, 80, 10, [](int, int, int) { return 0; }));
    return runJobs(jobs);
}

bool writePreview(const QString &file)
{
    std::vector<ClipPlan> plans = clipPlans();
    const int columns = 8;
    const int cell = 192;
    const int rows = int((plans.size() + columns - 1) / columns);
    QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(60, 140, 90));
    QPainter painter(&sheet);
    for (size_t c = 0; c < plans.size(); ++c) {
        const QImage frame = renderPet(plans[c].pose(plans[c].frames / 2, plans[c].frames));
        painter.drawImage(QRectF((int(c) % columns) * cell, (int(c) / columns) * cell, cell, cell), frame);
    }
    painter.end();
    return sheet.save(file) && renderAtlas().save(file + QStringLiteral(".atlas.png"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--program-media"))
        return generateProgramMedia(args.at(2), args.at(3)) ? 0 : 1;
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: pawsel_demopet --package|--fixtures|--preview|--artwork <path>\n"
                             "       pawsel_demopet --program-media <dir> <splash last frame>\n");
        return 2;
    }
    bool ok = false;
    if (args.at(1) == QLatin1String("--package"))
        ok = generatePackage(QDir::cleanPath(args.at(2)));
    else if (args.at(1) == QLatin1String("--fixtures"))
        ok = generateFixtures(args.at(2));
    else if (args.at(1) == QLatin1String("--preview"))
        ok = writePreview(args.at(2));
    else if (args.at(1) == QLatin1String("--artwork"))
        ok = writeArtwork(args.at(2)) && writeOrbStill(args.at(2));
    return ok ? 0 : 1;
}
