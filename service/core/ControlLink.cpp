/*
 * Runs the service's control link. OpenControlPipes picks either the panel's two channels or a
 * framed stdio fallback, then starts the reply writer. StartControlReader runs ReaderLoop on its
 * own thread and hands each message to the dispatcher, while SendControlReply queues replies that
 * only the writer thread writes. Shutdown goes through StopControlReader, which interrupts and
 * joins the reader, then DestroyReplyWriter, which stops the writer before closing the ends.
 * However the reader loop ends, it sets quitRequested.
 */
#include "service/core/ControlLink.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/RefusalLog.h"
#include "service/core/ControlProtocol.h"
#include "service/core/StdioChannel.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

// Shared by every thread of the process; once it is true, ReaderLoop stops at its next turn.
std::atomic<bool> quitRequested{false};

void RequestQuit() {
    quitRequested.store(true);
    // notify_all wakes threads blocked in quitRequested.wait, which the store alone would leave
    // sleeping.
    quitRequested.notify_all();
}

namespace {

bool DescriptorOpen(int fd) {
    // F_GETFD fails with -1 on a descriptor that is not open, so no I/O is needed to test it;
    // negative numbers are turned away first.
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace

ControlLink::~ControlLink() {
    StopControlReader();
    DestroyReplyWriter();
}

bool ControlLink::OpenControlPipes(int inputFd, int outputFd) {
    // A refused channel is logged; an absent one is the normal run without a panel.
    const auto logRefusal = RefusalLogger("control channel");
    std::shared_ptr<platform::LocalChannel> in = platform::ConnectLocalChannel(kControlReadChannel, nullptr, logRefusal);
    std::shared_ptr<platform::LocalChannel> out =
        platform::ConnectLocalChannel(kControlWriteChannel, nullptr, logRefusal);
    bool valid = true;
    // Both panel channels are needed; if only one connects, its pointer is released at the end of
    // this block and the stdio fallback is used instead.
    if (in && out) {
        pipesConnected_ = true;
        readPipe_ = std::move(in);
        writePipe_ = std::move(out);
    } else {
        pipesConnected_ = false;
        valid = DescriptorOpen(inputFd) && DescriptorOpen(outputFd);
        if (valid) {
            // One stdio channel serves both directions, so readPipe_ and writePipe_ share it.
            std::shared_ptr<platform::LocalChannel> stdio = StdioChannel::Create(inputFd, outputFd);
            valid = stdio != nullptr;
            readPipe_ = stdio;
            writePipe_ = stdio;
        }
    }
    // The writer starts even when the link is invalid; a failed Start is only logged and does not
    // change the result.
    auto writer = std::make_unique<PipeMessageWriter>();
    writer->SetThreadName("control-reply");
    if (writer->Start() != 0) {
        GetErrorLog().LogError(" start reply writer fail\n");
    }
    // Published under writerLock_, so a concurrent SendControlReply sees either no writer or this
    // started one.
    std::lock_guard<std::mutex> guard(writerLock_);
    replyWriter_ = std::move(writer);
    return valid;
}

void ControlLink::StartControlReader(Dispatcher dispatch) {
    // A second call, or a call with no read end, does nothing; dispatch_ is replaced only when a
    // thread actually starts.
    if (readerThread_.joinable() || !readPipe_) {
        return;
    }
    dispatch_ = std::move(dispatch);
    readerThread_ = std::thread([this] {
        platform::NameCurrentThread("control-reader");
        ReaderLoop();
    });
}

void ControlLink::StopControlReader() {
    if (readerThread_.joinable()) {
        // Interrupt lets a Read that is waiting return, so the loop exits and join can finish.
        readPipe_->Interrupt();
        readerThread_.join();
    }
    DestroyReplyWriter();
}

void ControlLink::DestroyReplyWriter() {
    std::unique_ptr<PipeMessageWriter> writer;
    {
        std::lock_guard<std::mutex> guard(writerLock_);
        // Taking the writer out under the lock and stopping it outside means senders never wait on
        // Stop, and once the pointer is null they drop their replies.
        writer = std::move(replyWriter_);
    }
    if (writer) {
        writer->Stop();
    }
    // The writer has written its last message: the ends can go.
    if (writePipe_) {
        writePipe_->Close();
    }
    // While a reader thread still runs, its read end stays open; only after the join in
    // StopControlReader is it closed here.
    if (readPipe_ && !readerThread_.joinable()) {
        readPipe_->Close();
    }
}

void ControlLink::SendControlReply(const std::uint8_t* data, std::size_t length) {
    // The reply is copied into message.data, which holds kCapacity bytes, so a length of kCapacity
    // + 1 is logged and dropped.
    if (length > PipeMessage::kCapacity) {
        GetErrorLog().LogError(" reply too long:%zu, dropped\n", length);
        return;
    }
    PipeMessage message;
    message.target = writePipe_;
    std::copy_n(data, length, message.data.begin());
    message.length = static_cast<std::int32_t>(length);
    // The copy is made before the lock is taken, so the lock covers only the writer check and
    // Push.
    std::lock_guard<std::mutex> guard(writerLock_);
    if (replyWriter_) {
        replyWriter_->Push(message);
    }
}

void ControlLink::ReaderLoop() {
    // One byte more than a message may hold, so the name of a full-size message
    // always ends in a NUL.
    std::vector<std::uint8_t> buffer(kControlMessageCapacity + 1);
    while (!quitRequested.load()) {
        complaints_.Flush();
        // Zeroing on every turn keeps bytes of a longer earlier message from following a shorter
        // one.
        std::fill(buffer.begin(), buffer.end(), 0);
        const platform::ReadResult result = readPipe_->Read(buffer.data(), kControlMessageCapacity);
        if (result.status == platform::ReadStatus::Closed) {
            GetErrorLog().LogError(" pipe broken\n");
            break;
        }
        if (result.status == platform::ReadStatus::Stopped) {
            break;
        }
        if (result.status == platform::ReadStatus::Truncated) {
            complaints_.Report("too long", " control message of %zu bytes discarded\n", result.fullLength);
            continue;
        }
        // Any other status is retried after 1 ms, so the loop does not spin.
        if (result.status != platform::ReadStatus::Message) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Only the first four bytes are compared, so any message beginning with quit, such as
        // quitnow, ends the reader without being dispatched.
        if (result.length >= 4 && std::memcmp(buffer.data(), "quit", 4) == 0) {
            break;
        }
        if (dispatch_) {
            dispatch_(std::span<const std::uint8_t>(buffer.data(), result.length));
        }
    }
    // Every exit from the loop, including Stopped after an interrupt, asks the whole service to
    // quit.
    RequestQuit();
}

}  // namespace KX_MT_Service
