// StatusLineReporter: the whole run at a glance on standard error (percent done, bytes, speed, time left, which
// clip), redrawn a few times a second; every event also goes on to the reporter it wraps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "verify/run_reporter.h"

// How the line reads for the figures it shows; apart so that its wording can be checked without a clock.
struct StatusFigures {
    uint64_t doneBytes;
    uint64_t totalBytes;
    double bytesPerSecond;  // 0 while unknown
    uint32_t clip;          // 1-based
    uint32_t clips;
    const char* clipName;
    double secondsWithoutData = 0;  // since a byte was last verified, or the run began
};
std::string statusLineText(const StatusFigures& figures);

class StatusLineReporter : public ForwardingReporter {
public:
    explicit StatusLineReporter(RunReporter* inner) : ForwardingReporter(inner) {}
    ~StatusLineReporter() override { stop(); }

    void runFailed(RunFailure failure, const std::string& detail) override;
    void verificationStarted(const std::vector<ClipFile>& clips, const UnitDigest& digest) override;
    void clipStarted(const ClipFile& clip) override;
    void unitVerified(const ClipFile& clip, const UnitOutcome& outcome) override;
    void clipFinished(const ClipFile& clip, const ClipResult& result) override;
    void runFinished(const RunTotals& totals, uint32_t elapsedMilliseconds) override;

private:
    void tick();
    void stop();

    uint64_t totalBytes = 0;
    uint32_t clipCount = 0;
    // Written by the run as it verifies, read by the ticker.
    std::atomic<uint64_t> finishedBytes{0};  // of the clips done
    std::atomic<uint64_t> clipBytes{0};      // of the clip under way
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    uint32_t clipNumber = 0;
    std::string clipName;
    std::thread ticker;
};
