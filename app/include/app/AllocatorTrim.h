#pragma once

#include <QObject>
#include <QTimer>

// The program's terms with glibc's allocator. glibc keeps memory that a long-running desktop
// program no longer uses: an arena for every thread that ever allocated (decoders, render threads,
// the rasterizer's workers), a threshold for direct mappings that rises with every large block
// freed (after which large pictures and buffers come from the heap and stay resident once freed),
// and free pages inside its heaps, of which it returns only those at the top. Elsewhere (another
// C library) all of this does nothing.
class AllocatorTrim : public QObject
{
    Q_OBJECT

public:
    static constexpr int SoonMs = 2000;
    static constexpr int PeriodMs = 5 * 60 * 1000;

    // Two arenas and a fixed direct-mapping threshold; MALLOC_ARENA_MAX or MALLOC_MMAP_THRESHOLD_
    // in the environment win. Called first thing in main, before any thread starts.
    static void limitRetention();

    // Trims every periodMs, and soonMs after a request.
    explicit AllocatorTrim(QObject *parent = nullptr, int soonMs = SoonMs, int periodMs = PeriodMs);

    // Something large was let go of (a window's graphics): the free pages go back a moment later,
    // once its owner's threads are done with it. Requests within that moment trim once.
    void request();
    int trims() const { return m_trims; }

private:
    void trim();

    QTimer m_soon;
    QTimer m_periodic;
    int m_trims = 0;
};
