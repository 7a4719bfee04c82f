// Buffered writing with DOS's line ends.
#include "platform/text/channel.h"

// An empty buffer makes no write. A failed write still drops the held bytes, so the channel keeps
// taking text while failed remembers the loss.
void open_channel(Channel* channel, Handle handle, int cr_lf)
{
    channel->handle = handle;
    channel->cr_lf = cr_lf;
    channel->failed = 0;
    channel->end = 0;
}

void flush_channel(Channel* channel)
{
    if (channel->end == 0)
        return;
    if (!write_bytes(channel->handle, channel->buffer, channel->end))
        channel->failed = 1;
    channel->end = 0;
}

static void put_byte(Channel* channel, char c)
{
    // The buffer is flushed only when a further byte arrives, so it fills to all
    // CHANNEL_BUFFER_SIZE bytes first. The CR and LF of a line end can therefore land on either
    // side of a flush.
    if (channel->end == CHANNEL_BUFFER_SIZE)
        flush_channel(channel);
    channel->buffer[channel->end++] = c;
}

void channel_write(Channel* channel, const char* text, int length)
{
    for (int i = 0; i < length; i++) {
        if (text[i] == '\n' && channel->cr_lf)
            put_byte(channel, '\r');
        put_byte(channel, text[i]);
    }
}

void channel_put(Channel* channel, char c)
{
    channel_write(channel, &c, 1);
}
