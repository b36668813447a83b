#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Which part of a set of side-by-side pet clips is actually visible, normalised to the alpha
// half (0..1, origin top left). Callers poll: every call returns at once with the best answer
// known so far and queues the analysis when nothing is known. Clips are decoded on one
// low-priority worker thread, one clip set at a time; results are kept per request id (at most
// 8) and in small checksummed cache files named by the clips' identity, so a clip set is analysed
// once per content. An envelope run that drops a frame because the worker fell behind is run
// again, slower, a few times before the job fails. Owner-thread API (the thread that created the
// service).
class AnimationVisibleBounds : public QObject
{
public:
    enum Policy : int {
        SupportLine = 0, // first frame of each clip: its rectangle and the row the pet stands on
        Envelope = 1,    // every frame of every clip, at half speed: the union rectangle
    };

    struct FrameAnalysis
    {
        QRectF rect{0, 0, 1, 1};
        std::optional<double> supportLine;
        double confidence = 0;
        bool analyzed = false;
    };

    struct Analysis
    {
        QRectF rect{0, 0, 1, 1};
        QList<FrameAnalysis> frames;
        bool complete = false;
    };

    static constexpr int MaxJobs = 8;
    static constexpr int MaxPaths = 8;
    static constexpr qint64 MaxClipBytes = 134217728;
    static constexpr qint64 MaxCacheFileBytes = 8192;

    explicit AnimationVisibleBounds(const QString &cacheDirectory, QObject *parent = nullptr);
    ~AnimationVisibleBounds() override;

    Analysis requestAnalysis(const QString &id, const QByteArray &key, const QStringList &paths, Policy policy);
    QRectF request(const QString &id, const QByteArray &key, const QStringList &paths, Policy policy);
    void cancel(const QString &id);

    // The cache file format.
    static QByteArray fileIdentity(const QStringList &paths);
    static QByteArray cacheKey(Policy policy, const QByteArray &key, const QByteArray &identity);
    static QJsonObject rectObject(const QRectF &rect);
    static QJsonObject analysisObject(const Analysis &analysis);
    static QByteArray checksum(const QByteArray &cacheKey, const QRectF &rect);
    static QByteArray analysisChecksum(const QByteArray &cacheKey, const Analysis &analysis);
    static QRectF readRect(const QJsonObject &object);
    static bool validRect(const QRectF &rect);
    // Reads and validates the cache file of a key; nothing when it is missing or fails any rule.
    static std::optional<Analysis> readCacheFile(const QString &directory, const QByteArray &cacheKey,
                                                 Policy policy, int pathCount);
    // Stores a result (not one with a clip that failed); false when nothing was written.
    static bool writeCacheFile(const QString &directory, const QByteArray &cacheKey, Policy policy,
                               const Analysis &analysis);

private:
    friend struct VisibleBoundsTestAccess;
    struct Private;
    void startNext();
    void completed(quint64 serial, const QString &id, const std::optional<Analysis> &result);
    std::unique_ptr<Private> d;
};
