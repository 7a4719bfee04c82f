// The recording block source: reads and writes in memory, each write and
// flush logged.
#include "recording_source.h"

#include <string.h>

namespace crash_test {

// bytes_ is set up before block_, which takes its size, so the source never grows; block_ passes
// this object as the context of each static function.
RecordingSource::RecordingSource(std::string bytes)
    : bytes_(std::move(bytes)), block_{this, bytes_.size(), read, write, flush}
{
}

int RecordingSource::read(void* context, uint64_t offset, void* buffer, uint32_t count)
{
    const std::string& bytes = static_cast<RecordingSource*>(context)->bytes_;
    // Checking count against the bytes left after offset, rather than adding them, avoids
    // overflow; an out-of-range read copies nothing and returns 0.
    if (offset > bytes.size() || count > bytes.size() - offset)
        return 0;
    memcpy(buffer, bytes.data() + offset, count);
    return 1;
}

int RecordingSource::write(void* context, uint64_t offset, const void* buffer, uint32_t count)
{
    RecordingSource* source = static_cast<RecordingSource*>(context);
    if (offset > source->bytes_.size() || count > source->bytes_.size() - offset)
        return 0;
    source->bytes_.replace(offset, count, static_cast<const char*>(buffer), count);
    // The write is applied first and then logged with its own copy of the bytes; a write that is
    // out of range is neither applied nor logged.
    source->log_.push_back({false, offset, std::string(static_cast<const char*>(buffer), count)});
    return 1;
}

int RecordingSource::flush(void* context)
{
    // A flush only marks an epoch's end in the log, because every write is already in bytes_.
    static_cast<RecordingSource*>(context)->log_.push_back({true, 0, std::string()});
    return 1;
}

}  // namespace crash_test
