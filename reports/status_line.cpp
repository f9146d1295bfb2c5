// The status line: progress figures kept by the run's events, drawn by a ticker thread a few times a second.
#include "reports/status_line.h"

#include <chrono>
#include <cstdio>

#include "console/console.h"
#include "reports/text_escape.h"

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);
// Weight of the newest speed sample: the figure follows a change within a few seconds without jumping about.
constexpr double kSpeedWeight = 0.2;
// A read that stalls this long (a scratched disc, a drive spinning up) shows how long it has waited: the speed
// falling towards nothing would only make the time left climb without meaning.
constexpr double kNoDataShown = 5;

std::string duration(double seconds) {
    if (seconds < 0 || seconds > 360000) return "--:--";
    const unsigned long total = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    }
    return text;
}

}  // namespace

std::string statusLineText(const StatusFigures& f) {
    const uint64_t done = f.doneBytes < f.totalBytes ? f.doneBytes : f.totalBytes;
    const unsigned percent = f.totalBytes ? static_cast<unsigned>(done * 100 / f.totalBytes) : 100;
    char speed[32] = "-- MB/s";
    std::string time = "--:-- left";
    if (f.secondsWithoutData >= kNoDataShown) {
        time = "no data for " + duration(f.secondsWithoutData);
    } else if (f.bytesPerSecond > 0) {
        std::snprintf(speed, sizeof speed, "%.0f MB/s", f.bytesPerSecond / 1e6);
        time = duration(static_cast<double>(f.totalBytes - done) / f.bytesPerSecond) + " left";
    }
    char head[160];
    std::snprintf(head, sizeof head, "%3u%%  %.1f of %.1f GB  %s  %s  clip %u of %u  ", percent,
                  static_cast<double>(done) / 1e9, static_cast<double>(f.totalBytes) / 1e9, speed, time.c_str(),
                  f.clip, f.clips);
    return head + printableName(f.clipName);
}

void StatusLineReporter::verificationStarted(const std::vector<ClipFile>& clips, const UnitDigest& digest) {
    for (const ClipFile& clip : clips) {
        if (!clip.kept) continue;
        totalBytes += clip.size;
        ++clipCount;
    }
    inner->verificationStarted(clips, digest);
    try {
        ticker = std::thread([this] { tick(); });
    } catch (...) {
        // Without a thread of its own the run goes on without the line.
    }
}

void StatusLineReporter::clipStarted(const ClipFile& clip) {
    {
        std::lock_guard<std::mutex> hold(lock);
        ++clipNumber;
        clipName = clip.name;
    }
    clipBytes = 0;
    inner->clipStarted(clip);
}

void StatusLineReporter::unitVerified(const ClipFile& clip, const UnitOutcome& outcome) {
    clipBytes = outcome.offset + kHashUnitSize;
    inner->unitVerified(clip, outcome);
}

void StatusLineReporter::clipFinished(const ClipFile& clip, const ClipResult& result) {
    // A clip counts whole once it is done, whatever part of it was read. Cleared first, so that a tick in
    // between sees too little rather than too much.
    clipBytes = 0;
    finishedBytes += clip.size;
    inner->clipFinished(clip, result);
}

void StatusLineReporter::runFailed(RunFailure failure, const std::string& detail) {
    stop();
    inner->runFailed(failure, detail);
}

void StatusLineReporter::runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) {
    stop();
    inner->runFinished(totals, elapsedMilliseconds);
}

void StatusLineReporter::stop() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    if (ticker.joinable()) ticker.join();
    clearStatusLine();
}

void StatusLineReporter::tick() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    auto lastData = last;
    uint64_t lastDone = 0;
    double speed = 0;
    std::unique_lock<std::mutex> hold(lock);
    while (!wake.wait_for(hold, kRedraw, [this] { return stopping; })) {
        const auto now = Clock::now();
        // Finished first: a clip that ends between the two loads is then counted short, never twice.
        const uint64_t finished = finishedBytes.load();
        const uint64_t done = finished + clipBytes.load();
        if (done > lastDone) lastData = now;
        const double withoutData = std::chrono::duration<double>(now - lastData).count();
        const double seconds = std::chrono::duration<double>(now - last).count();
        if (withoutData >= kNoDataShown) {
            // The speed after a stall is measured afresh, not averaged with the stall's zeros.
            speed = 0;
        } else if (seconds > 0 && done >= lastDone) {
            const double sample = static_cast<double>(done - lastDone) / seconds;
            speed = speed == 0 ? sample : speed + kSpeedWeight * (sample - speed);
        }
        last = now;
        lastDone = done;
        const std::string text =
            statusLineText({done, totalBytes, speed, clipNumber, clipCount, clipName.c_str(), withoutData});
        showStatusLine(text.c_str());
    }
}
