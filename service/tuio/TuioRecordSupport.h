/*
 * A test helper that turns the TouchPointData records a TUIO input delivers into short texts. A
 * mutex lets the input's thread add records while the test reads them.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "commonlib/point/TouchPointData.h"

namespace KX_MT_Service::tuio_test {

// Collects the records a TUIO input delivers, as "type:id@x,y" texts (frame
// markers as "begin:n" and "end:n").
class RecordLog {
public:
    // A plain function for an input's callback slot; `user` must point to a RecordLog.
    static void Callback(const TouchPointData* record, void* user) {
        static_cast<RecordLog*>(user)->Add(*record);
    }
    void Add(const TouchPointData& record) {
        std::lock_guard<std::mutex> guard(lock_);
        if (record.type == kFrameBegin) {
            texts_.push_back("begin:" + std::to_string(record.id));
        } else if (record.type == kFrameEnd) {
            texts_.push_back("end:" + std::to_string(record.id));
        } else {
            // Types other than the frame markers index this table by value, in the order down,
            // move, up.
            static const char* kNames[] = {"down", "move", "up"};
            texts_.push_back(std::string(kNames[record.type]) + ":" + std::to_string(record.id) + "@" +
                             std::to_string(record.x) + "," + std::to_string(record.y));
        }
    }
    // Swapping under the lock hands back everything recorded so far and leaves the log empty for
    // later records.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> taken;
        taken.swap(texts_);
        return taken;
    }
    // Locked like Add, so a test can poll it while the input's thread is still adding records.
    std::size_t Size() {
        std::lock_guard<std::mutex> guard(lock_);
        return texts_.size();
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

}  // namespace KX_MT_Service::tuio_test
