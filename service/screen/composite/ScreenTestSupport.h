/*
 * Provides test doubles for the composite screen layer: a detection layer that opens fake screen
 * objects and hands out recording digitizers, a fixed frame directory, and a gtest printer for
 * CompositeScreenPoint. A test sets the public fields of FakeScreenServices and
 * FakeFrameDirectory. It then looks up the FakeScreenObject opened for a path, pushes touch
 * records through Emit, and reads back what reached the RecordingDigitizer for an index. What the
 * screen code writes is kept under each fake's own mutex, and the getters return copies, so a test
 * can inspect them while the screen keeps calling in.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/point/TouchPointData.h"
#include "commonlib/text/StringHelpers.h"
#include "service/screen/composite/CompositeScreenPoint.h"
#include "service/screen/composite/TouchFrameDirectory.h"
#include "service/screen/digitizer/IDigitizerDevice.h"
#include "service/screen/single/ScreenObjectServices.h"

namespace KX_MT_Service {

// gtest finds this overload by argument-dependent lookup and uses it to print a point in failure
// messages; the digitizer is printed as its raw pointer, so points bound to different devices
// print differently.
inline void PrintTo(const CompositeScreenPoint& p, std::ostream* os) {
    *os << "{id " << p.id << " type " << p.type << " (" << p.x << "," << p.y << "," << p.width << "," << p.height
        << ") digitizer " << p.digitizer.get() << " (" << p.x2 << "," << p.y2 << "," << p.width2 << "," << p.height2
        << ")}";
}

}  // namespace KX_MT_Service

namespace KX_MT_Service::screen_test {

// A frame's screen object whose records the test emits by hand and which
// keeps what the screen layer asks of it.
class FakeScreenObject final : public IScreenObject {
public:
    // Stored without the lock, and Emit reads it; HasCallback lets a test wait until the screen
    // has registered before emitting.
    void SetPointCallback(ScreenPointCallback callback, void* user) override {
        callback_ = callback;
        user_ = user;
    }
    void SetCalibration(const Matrix4& matrix) override {
        std::lock_guard guard(lock_);
        calibrations_.push_back(matrix);
    }
    void ApplyScreenOptions(const ScreenOptions& options) override {
        std::lock_guard guard(lock_);
        options_.push_back(options);
    }
    // Answers at once with a record carrying `serial`.
    void SetDeviceInfoCallback(DeviceInfoCallback callback, void* user) override {
        // Answers synchronously with a fixed size of 1040 by 585 and trailing values 1, 2, 3;
        // serial is what the services set, the opened path, so each path reports its own serial.
        if (callback) callback(MakeDeviceInfoRecord(1040, 585, serial, 1, 2, 3), user);
    }
    // Counts each call and answers resetAnswer, so a test can make the reset fail.
    bool ResetLightLevels() override {
        std::lock_guard guard(lock_);
        ++resets_;
        return resetAnswer;
    }
    bool QueryOpenCapability() const override { return capable; }
    void ResetDigitizer() override {}

    // Each call is kept in arrival order under the lock, and the getters copy under the same lock
    // so a test can read while the screen thread still calls in.
    std::vector<Matrix4> Calibrations() const {
        std::lock_guard guard(lock_);
        return calibrations_;
    }
    std::vector<ScreenOptions> Options() const {
        std::lock_guard guard(lock_);
        return options_;
    }
    int Resets() const {
        std::lock_guard guard(lock_);
        return resets_;
    }
    std::string serial;
    bool resetAnswer = true;
    bool capable = false;
    bool HasCallback() const { return callback_ != nullptr; }
    // Does nothing until a callback is registered; the record is sent with its last field null.
    void Emit(int id, int type, int x = 0, int y = 0, int w = 0, int h = 0) {
        if (callback_ != nullptr) callback_(TouchPointData{id, type, x, y, w, h, nullptr}, user_);
    }

private:
    mutable std::mutex lock_;
    ScreenPointCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::vector<Matrix4> calibrations_;
    std::vector<ScreenOptions> options_;
    int resets_ = 0;
};

// A plain copy of one OnTouch call; the defaulted equality lets tests compare whole vectors of
// them with EXPECT_EQ.
struct Touch {
    int id;
    int type;
    int x;
    int y;
    int width;
    int height;
    bool operator==(const Touch&) const = default;
};

// Keeps every call a screen makes of its digitizer.
class RecordingDigitizer final : public IDigitizerDevice {
public:
    void SetPhysicalSize(std::int32_t width, std::int32_t height) override {
        std::lock_guard guard(lock_);
        sizes_.emplace_back(width, height);
    }
    void SetOptions(const DigitizerOptions&) override {
        std::lock_guard guard(lock_);
        ++optionCalls_;
    }
    void SetCalibration(const double*, int) override {}
    void SetInject(bool, std::int32_t) override {}
    bool OnTouch(int id, int type, int x, int y, int width, int height) override {
        std::lock_guard guard(lock_);
        // After any Close the device answers false and records nothing more.
        if (closes_ > 0) return false;
        touches_.push_back({id, type, x, y, width, height});
        return true;
    }
    void SetOwner(IDigitizerOwner*) override {}
    void ReleaseOwner() override {}
    void Close() override {
        std::lock_guard guard(lock_);
        ++closes_;
    }

    std::vector<Touch> Touches() const {
        std::lock_guard guard(lock_);
        return touches_;
    }
    std::vector<std::pair<int, int>> Sizes() const {
        std::lock_guard guard(lock_);
        return sizes_;
    }
    int OptionCalls() const {
        std::lock_guard guard(lock_);
        return optionCalls_;
    }
    int Closes() const {
        std::lock_guard guard(lock_);
        return closes_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Touch> touches_;
    std::vector<std::pair<int, int>> sizes_;
    int optionCalls_ = 0;
    int closes_ = 0;
};

// A detection layer that opens every path it is not told to refuse and hands
// out one recording digitizer per virtual digitizer index.
class FakeScreenServices final : public ScreenObjectServices {
public:
    int OpenCvScreenByPath(const std::u16string& path, std::int32_t appStrategy,
                           std::unique_ptr<IScreenObject>& screen) override {
        std::lock_guard guard(lock_);
        // Every attempt is recorded, refused ones included, so opened and strategies stay parallel
        // and in call order.
        opened.push_back(path);
        strategies.push_back(appStrategy);
        // A refused path answers 5 and leaves screen untouched.
        if (refusedPaths.count(path) != 0) return 5;
        auto object = std::make_unique<FakeScreenObject>();
        // The serial is the path, so the device info each object reports tells the screens apart.
        object->serial = WideStringToString(path);
        // Only a raw pointer is kept; the caller owns the object, and reopening the same path
        // overwrites the entry.
        objects[path] = object.get();
        screen = std::move(object);
        return 0;
    }
    int OpenVirtualDigitizerForScreen(std::shared_ptr<IDigitizerDevice>& digitizer, int index) override {
        std::lock_guard guard(lock_);
        if (missingDigitizers.count(index) != 0) return 5;
        // The slot may already hold a digitizer created by Digitizer(index), in which case the
        // test already has the one handed out here.
        auto& held = digitizers[index];
        // A closed one is gone, as when the last user of a device closes it.
        if (!held || held->Closes() > 0) held = std::make_shared<RecordingDigitizer>();
        digitizer = held;
        return 0;
    }
    int AttachDigitizerToScreen(IScreenObject&, const std::shared_ptr<IDigitizerDevice>&) override { return 0; }
    // Always fails, so screens under test only get virtual digitizers.
    int OpenPhysicalDigitizerForScreen(IScreenObject*, std::shared_ptr<IDigitizerDevice>&) override { return 5; }
    int DetachAndCloseDigitizer(std::shared_ptr<IDigitizerDevice>& digitizer) override {
        // Closes the device and drops the caller's reference, but the map keeps it, so
        // Digitizer(index) still shows what it recorded until the next open replaces it.
        if (digitizer) digitizer->Close();
        digitizer.reset();
        return 0;
    }

    // The screen object last opened on the path; valid while its screen is open.
    FakeScreenObject& Object(const std::u16string& path) {
        std::lock_guard guard(lock_);
        // at throws std::out_of_range for a path never opened or one that was refused.
        return *objects.at(path);
    }
    // The digitizer last handed out for the index.
    std::shared_ptr<RecordingDigitizer> Digitizer(int index) {
        std::lock_guard guard(lock_);
        return DigitizerLocked(index);
    }

    // These are not guarded when a test sets or reads them; the open methods read and append them
    // under lock_.
    std::set<std::u16string> refusedPaths;
    std::set<int> missingDigitizers;
    std::vector<std::u16string> opened;
    std::vector<std::int32_t> strategies;  // per open, in order

private:
    std::shared_ptr<RecordingDigitizer> DigitizerLocked(int index) {
        auto& digitizer = digitizers[index];
        // Creates one on demand so a test can take the digitizer for an index before any screen
        // asks for it.
        if (!digitizer) digitizer = std::make_shared<RecordingDigitizer>();
        return digitizer;
    }

    std::mutex lock_;
    std::map<std::u16string, FakeScreenObject*> objects;
    std::map<int, std::shared_ptr<RecordingDigitizer>> digitizers;
};

// A fixed list of frames; a path without serial answers EIO.
class FakeFrameDirectory final : public TouchFrameDirectory {
public:
    std::vector<DeviceListEntry> ListTouchFrames() override {
        std::vector<DeviceListEntry> list;
        // Entries carry only the path; serials come from ReadSerial.
        for (const auto& [path, serial] : frames) list.push_back({path, u""});
        return list;
    }
    int ReadSerial(const std::u16string& path, std::u16string& serial) override {
        // The first entry with the path decides; an empty serial answers 5 and an unknown path
        // answers 2, and neither changes serial.
        for (const auto& [known, value] : frames) {
            if (known != path) continue;
            if (value.empty()) return 5;
            serial = value;
            return 0;
        }
        return 2;
    }
    // (path, serial) in enumeration order.
    std::vector<std::pair<std::u16string, std::u16string>> frames;
};

}  // namespace KX_MT_Service::screen_test
