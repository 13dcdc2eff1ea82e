/*
 * Provides test doubles for the gesture layer. FakeLayerState holds the answers tests configure
 * and records every call, and the window server fake and every lambda from MakeFakeLayer share it
 * through a shared_ptr so it outlives the host and its server. Tests set answer fields before
 * driving the code, then read the recorded vectors. The gesture machine is emulated by
 * machineExists: only a successful createTouchManager lets setTouchOutput and enableTouchManager
 * succeed, so these must be called in that order.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/facade/GestureLayerBindings.h"

namespace KX_MT_Service::facade_testing {

// Everything the fakes were asked, kept apart from them so that tests can read
// it after the host (and its server) is gone.
struct FakeLayerState {
    // Server
    std::atomic<int> serverCreations{0};
    // Every text passed to LoadConfiguration, in call order.
    std::vector<std::string> loadedSources;
    // The text the tests pass as the built-in configuration.
    std::string builtInText = "<multitouch/>";
    int builtInResult = 0;  // LoadConfiguration of builtInText
    int fileResult = 0;     // LoadConfiguration of anything else: a file's text
    // Holds the address of each record, not a copy, so entries are usable only while those records
    // live.
    std::vector<const GestureRecord*> gestures;
    // Each OnTouch call's six arguments, in parameter order: id, kind, x, y, width, height.
    std::vector<std::vector<int>> touches;
    bool touchAnswer = true;
    std::string targetApplication;
    // The (x, y) of each QueryTargetApplication call.
    std::vector<std::pair<int, int>> targetQueries;
    struct DeviceInfo {
        std::uint16_t width;
        std::uint16_t height;
        std::string serial;
    };
    std::vector<DeviceInfo> deviceInfos;
    bool listening = true;
    // Each SendToClient call as (client, text), in order.
    std::vector<std::pair<ClientSocket, std::string>> clientMessages;
    std::vector<std::string> uiMessages;
    // Counts Stop calls; a test can check the host stopped its server exactly once.
    int stopCount = 0;

    // Gesture machine
    bool createTouchManagerResult = true;
    int createTouchManagerCalls = 0;
    // Set by each createTouchManager call to that call's result, so a later failing call clears
    // it.
    bool machineExists = false;
    // The last output accepted by setTouchOutput; tests can call it to feed touches into the host.
    TouchPointFunction touchOutput;
    int enableCalls = 0;
    bool enableResult = true;
    // touchEntry's arguments, in the same order as touches.
    std::vector<std::vector<int>> gateCalls;
    bool gateAnswer = true;
    std::uint16_t configuredWidth = 0;  // 0: keep the given size
    std::uint16_t configuredHeight = 0;
    // The serial passed to each selectPhysicalSize call.
    std::vector<std::string> sizeSerials;
};

class FakeGestureWindowServer : public IGestureWindowServer {
public:
    // Several servers from repeated createServer calls all write into this one shared state.
    explicit FakeGestureWindowServer(std::shared_ptr<FakeLayerState> state) : state_(std::move(state)) {}

    // Stores the record's address, not a copy.
    void OnGesture(const GestureRecord& gesture) override { state_->gestures.push_back(&gesture); }
    bool OnTouch(int id, int kind, int x, int y, int width, int height) override {
        state_->touches.push_back({id, kind, x, y, width, height});
        return state_->touchAnswer;
    }
    int LoadConfiguration(const std::string& source) override {
        state_->loadedSources.push_back(source);
        // With the default builtInText, loading "<multitouch/>" returns builtInResult, and any
        // other text returns fileResult.
        return source == state_->builtInText ? state_->builtInResult : state_->fileResult;
    }
    std::string QueryTargetApplication(int x, int y) override {
        state_->targetQueries.emplace_back(x, y);
        return state_->targetApplication;
    }
    void SetDeviceInfo(std::uint16_t widthMm, std::uint16_t heightMm, const std::string& serial) override {
        state_->deviceInfos.push_back({widthMm, heightMm, serial});
    }
    // These two calls are not recorded.
    void ClearDeviceInfo() override {}
    void SetGlobalGesture(bool) override {}
    bool IsListening() const override { return state_->listening; }
    void SendToClient(ClientSocket client, const std::string& text) override {
        state_->clientMessages.emplace_back(client, text);
    }
    void SendToUiClients(const std::string& text) override { state_->uiMessages.push_back(text); }
    void Stop() override { ++state_->stopCount; }

private:
    std::shared_ptr<FakeLayerState> state_;
};

class FakeInputExecutor : public ISendInputExecutor {
public:
    // Enabled starts true and lives in the executor, not in FakeLayerState, so each created
    // executor has its own flag.
    bool IsEnabled() const override { return enabled_.load(); }
    void SetEnabled(bool enabled) override { enabled_.store(enabled); }

private:
    std::atomic<bool> enabled_{true};
};

// Bindings whose entries all report into `state`.
inline GestureLayerBindings MakeFakeLayer(const std::shared_ptr<FakeLayerState>& state) {
    GestureLayerBindings layer;
    // Counts every creation and returns a new server each time.
    layer.createServer = [state] {
        ++state->serverCreations;
        return std::make_unique<FakeGestureWindowServer>(state);
    };
    layer.createInputExecutor = [] { return std::make_unique<FakeInputExecutor>(); };
    layer.touchEntry = [state](int id, int kind, int x, int y, int width, int height) {
        state->gateCalls.push_back({id, kind, x, y, width, height});
        return state->gateAnswer;
    };
    layer.createTouchManager = [state] {
        ++state->createTouchManagerCalls;
        // A failing call after a successful one leaves machineExists false.
        state->machineExists = state->createTouchManagerResult;
        return state->createTouchManagerResult;
    };
    layer.setTouchOutput = [state](TouchPointFunction output) {
        // Before a successful creation the output is rejected and any earlier one is kept.
        if (!state->machineExists) {
            return false;
        }
        state->touchOutput = std::move(output);
        return true;
    };
    layer.enableTouchManager = [state] {
        ++state->enableCalls;
        // Counted even when it fails, so tests can see attempts on a missing machine.
        return state->machineExists && state->enableResult;
    };
    layer.selectPhysicalSize = [state](const std::string& serial, std::uint16_t& width, std::uint16_t& height) {
        state->sizeSerials.push_back(serial);
        // Both values must be nonzero to override: with 300 and 0, the caller's width and height
        // stay as given.
        if (state->configuredWidth != 0 && state->configuredHeight != 0) {
            width = state->configuredWidth;
            height = state->configuredHeight;
        }
    };
    return layer;
}

}  // namespace KX_MT_Service::facade_testing
