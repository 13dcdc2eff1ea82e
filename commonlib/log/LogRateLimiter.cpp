/*
 * Rate-limits repeated log lines per key. Allow looks up the key's entry under the mutex and
 * writes a new key at once. For a known key it passes a line only when periodMs_ has passed since
 * the last written one, handing back how many lines were held meanwhile. When the table is full,
 * it first drops entries whose period is over, then sends newcomers to one shared entry.
 * TakeLeftOut returns and clears the held counts, and the leftOut_ flag lets it skip the lock when
 * nothing is held; Reset clears both the table and the flag.
 */
#include "commonlib/log/LogRateLimiter.h"

#include "platform/clock/Clock.h"

namespace KX_MT_Service {

LogRateLimiter::LogRateLimiter(platform::Clock& clock, std::uint64_t periodMs) : clock_(clock), periodMs_(periodMs) {}

bool LogRateLimiter::Allow(const std::string& key, std::uint64_t& skipped) {
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        if (entries_.size() >= kMaxKeys) {
            // Keys whose period is over would be written at once anyway.
            std::erase_if(entries_, [&](const auto& item) { return now - item.second.lastMs >= periodMs_; });
        }
        if (entries_.size() >= kMaxKeys) {
            // Still full: the newcomers share one key, so they stay limited too.
            found = entries_.try_emplace(std::string(), Entry{now - periodMs_, 0}).first;
        } else {
            entries_.emplace(key, Entry{now, 0});
            skipped = 0;
            return true;
        }
    }
    Entry& entry = found->second;
    if (now - entry.lastMs < periodMs_) {
        ++entry.skipped;
        // Set only when a line is held and cleared by TakeLeftOut and Reset, so TakeLeftOut can
        // return early without locking.
        leftOut_ = true;
        return false;
    }
    // The count goes back to the caller with the line that is written, and counting starts again
    // from 0.
    skipped = entry.skipped;
    entry.skipped = 0;
    entry.lastMs = now;
    return true;
}

void LogRateLimiter::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
    leftOut_ = false;
}

std::vector<std::pair<std::string, std::uint64_t>> LogRateLimiter::TakeLeftOut(bool all) {
    std::vector<std::pair<std::string, std::uint64_t>> taken;
    if (!leftOut_) return taken;
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> guard(lock_);
    bool waiting = false;
    for (auto& [key, entry] : entries_) {
        if (entry.skipped == 0) continue;
        if (!all && now - entry.lastMs < periodMs_) {
            waiting = true;
            continue;
        }
        taken.emplace_back(key, entry.skipped);
        entry.skipped = 0;
        entry.lastMs = now;
    }
    leftOut_ = waiting;
    return taken;
}

}  // namespace KX_MT_Service
