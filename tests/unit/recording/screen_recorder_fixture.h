// A recorder with a fake source and a record of what its handlers were told.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording/screen_recorder.h"
#include "rig/child_process.h"
#include "rig/expect_message.h"
#include "rig/fake_audio_source.h"
#include "rig/fake_frame_source.h"
#include "rig/temporary_folder.h"

class ScreenRecorderTest : public testing::Test {
  protected:
    void SetUp() override {
        recorder_->setStartedHandler([this](int64_t) { note("started"); });
        recorder_->setCompleteHandler(
            [this](const std::string& path) { note("complete " + path); });
        recorder_->setFailedHandler(
            [this](const std::string& message) { note("failed " + message); });
        giveSource();
    }

    void giveSource() {
        source_ = std::make_shared<rig::FakeSourceControl>();
        recorder_->setFrameSource(std::make_unique<rig::FakeFrameSource>(source_));
    }

    void note(const std::string& report) {
        const std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(report);
    }

    std::vector<std::string> reports() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

    bool waitForReports(size_t count) {
        return rig::waitUntil([&] { return reports().size() >= count; });
    }

    bool waitForGrabs(int count) {
        return rig::waitUntil([&] { return source_->grabs >= count; });
    }

    using Reports = std::vector<std::string>;

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
    std::mutex mutex_;
    std::vector<std::string> reports_;
    std::shared_ptr<rig::FakeSourceControl> source_;
    const std::shared_ptr<rig::FakeAudioControl> audio_ = std::make_shared<rig::FakeAudioControl>();
    std::unique_ptr<pelora::ScreenRecorder> recorder_ =
        std::make_unique<pelora::ScreenRecorder>([audio = audio_](const std::string& devicePath) {
            return std::make_unique<rig::FakeAudioSource>(audio, devicePath);
        });
};
