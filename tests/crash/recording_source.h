// A block source for the crash-state tests: the image's bytes in memory,
// and a log, in order, of every write and flush the engine makes on them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fat/block_source.h"

namespace crash_test {

// One call of the engine on the source: a write of bytes at offset, or a
// flush (bytes empty).
struct Event {
    bool flush;
    uint64_t offset;
    std::string bytes;
};

class RecordingSource {
public:
    explicit RecordingSource(std::string bytes);
    RecordingSource(const RecordingSource&) = delete;
    RecordingSource& operator=(const RecordingSource&) = delete;

    const BlockSource* block() const { return &block_; }
    // The bytes as every write so far left them.
    const std::string& bytes() const { return bytes_; }
    const std::vector<Event>& log() const { return log_; }

private:
    static int read(void* context, uint64_t offset, void* buffer, uint32_t count);
    static int write(void* context, uint64_t offset, const void* buffer, uint32_t count);
    static int flush(void* context);

    std::string bytes_;
    std::vector<Event> log_;
    BlockSource block_;
};

}  // namespace crash_test
