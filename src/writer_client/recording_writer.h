// One recorded file, written by a process of its own: the host's end of the recording writer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "writer_client/writer_answers.h"
#include "writer_client/writer_process.h"
#include "writer_wire/camera_format.h"
#include "writer_wire/encoder_options.h"
#include "writer_wire/message_socket.h"
#include "writer_wire/shared_memory.h"

namespace pelora {

// FFmpeg runs in the writer, never here: a host may bring an FFmpeg of its own, whose functions
// ours would call, and a host that is killed leaves a writer that finishes the file. It has the
// muxer's operations and texts; writing a picture converts it into shared memory and returns while
// the writer encodes. A picture waits for a slot of that memory, which is what an encoder that is
// slower than life keeps occupied; sound doesn't wait before ten seconds of it are behind. What
// fails there is thrown by the next operation.
//
// Used on one thread at a time: made on the JS thread, then its owner's capture thread has it.
// Besides the muxer's texts every operation throws "recording writer ..." when the process ended,
// or said nothing for kSilenceTimeoutMs; at the end it has four times as long, because it drains
// encoders.
class RecordingWriter {
  public:
    static constexpr int kSilenceTimeoutMs = 15000;

    // Starts the program, which takes its time to load: early is good. A failure is kept for open()
    // or prepareCamera().
    explicit RecordingWriter(ProgramImages programs = writerPrograms(),
                             int silenceTimeoutMs = kSilenceTimeoutMs);
    // Closes the file if it is open; a failure is logged, never thrown. No process is left.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // For a camera's file, before openForCamera(): makes the decoder. Throws "camera pixel format
    // is not decodable: <code>" and what the decoders' constructors throw.
    void prepareCamera(const CameraFormat& format);
    // As Mp4Muxer::open(), without sound, for frames in buffers of at most so many bytes.
    void openForCamera(const std::string& outputPath, int fps, size_t largestFrameBytes);
    // Decodes a camera's frame and writes its picture at that number. False when this frame can't
    // be decoded though others may. Returns once it is decoded.
    bool writeCameraFrame(const CameraFrame& frame, int64_t frameNumber);

    // For the file that is opened next; a preset of libx264's.
    void setEncoderOptions(const EncoderOptions& options) { encoderOptions_ = options; }

    // As Mp4Muxer has them.
    void open(const std::string& outputPath,
              int width,
              int height,
              int fps,
              int audioSampleRate,
              int audioChannelCount);
    bool isOpen() const { return open_; }
    // For an owner that has nothing to write for a while: readable when the writer has said
    // something or is gone, and taking that in, which sends sound that waited for it. Waits for
    // nothing.
    int eventDescriptor() const { return socket_.descriptor(); }
    void pump();
    // Whether the next picture can be written without waiting.
    bool hasPictureSlot();
    void writeVideoFrameRgb24(const uint8_t* data, int strideBytes);
    void writeVideoFrameRgb24(const uint8_t* data, int strideBytes, int64_t frameNumber);
    // The last picture once more, at that number. There must be one.
    void repeatPicture(int64_t frameNumber);
    void writeAudioFrameInterleavedS16(const int16_t* samples,
                                       int sampleCountPerChannel,
                                       int channelCount,
                                       int sampleRate);
    void close();

    // The process, or 0.
    pid_t processId() const { return process_.id(); }

  private:
    struct OpenParameters {
        int width = 0;
        int height = 0;
        int fps = 0;
        int audioSampleRate = 0;
        int audioChannelCount = 0;

        size_t channels() const { return static_cast<size_t>(audioChannelCount); }
    };

    void start();
    void requireProcess();
    void openFile(const std::string& outputPath,
                  const OpenParameters& parameters,
                  uint32_t pictureSlots,
                  uint64_t pictureSlotBytes);
    void finish();
    template <typename Order>
    void order(Order& order, int passed = -1);
    bool listen(int timeoutMs);
    void listenWithoutWaiting();
    template <typename Condition>
    void listenUntil(Condition condition, int timeoutMs);
    wire::AnswerKind awaitReply(int timeoutMs);
    void throwIfWritingFailed() const;
    [[noreturn]] void loseWriter(const std::string& reason);
    uint32_t awaitPictureSlot();
    void writePicture(uint32_t slot, int64_t frameNumber);
    size_t sendSound(const int16_t* samples, size_t count);
    void sendWaitingSound(size_t mostLeft);

    ProgramImages programs_;
    int silenceTimeoutMs_;
    std::string lost_;  // why the open file has no writer any more, or why none could be started
    MessageSocket socket_;
    WriterProcess process_;
    WriterAnswers answers_;
    SharedMemory memory_;
    wire::MemoryLayout layout_{};
    CameraFormat camera_;
    EncoderOptions encoderOptions_;
    OpenParameters parameters_;
    int64_t nextFrameNumber_ = 0;
    uint32_t lastPictureSlot_ = 0;
    std::vector<int16_t> waitingSound_;  // for which there was no slot yet
    int64_t silentMs_ = 0;               // the writer, while hasPictureSlot() asked in vain
    int64_t askedAtMs_ = 0;
    bool open_ = false;
};

}  // namespace pelora
