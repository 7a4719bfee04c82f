// The key decoder on a long stream of mixed keys: plain characters, Enter,
// cursor and function keys in the xterm, Linux console and SS3 forms, keys
// with modifiers, Alt with a key, UTF-8 characters and unknown sequences.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/posix/key_decoder.h"

namespace {

// One pass of typing: each entry is the bytes a terminal sends for one key.
const char* const KEYS[] = {
    "c",         "\r",          "A",          "\x1b[A",      "\x1b[1;5C",  "\x1b[H",
    "\x1b[4~",   "\x1b[15~",    "\x1b[24;2~", "\x1bOP",      "\x1bOq",     "\x1b[[C",
    "\x1bx",     "\xc3\xa9",    "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x1b[?1;2c", "\x1b[200~",
    "\x7f",      "\t",          "\x1b[Z",     "\x1b\t",      "z",          "\x1b[6;3~",
};
const int PASSES = 256;

struct Stream {
    std::string bytes;
    int keys = 0;
};

Stream mixed_stream()
{
    Stream stream;
    for (int pass = 0; pass < PASSES; pass++) {
        for (const char* key : KEYS) {
            stream.bytes += key;
            stream.keys++;
        }
    }
    return stream;
}

// Decodes the stream as the terminal layer does: from a window of at most
// 64 pending bytes, key after key.
void BM_DecodeMixedKeys(benchmark::State& state)
{
    const Stream stream = mixed_stream();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(stream.bytes.data());
    const int length = static_cast<int>(stream.bytes.size());
    const int window = 64;
    int decoded = 0;
    for (auto _ : state) {
        decoded = 0;
        for (int at = 0; at < length;) {
            int count = length - at < window ? length - at : window;
            KeyCode key = 0;
            int used = decode_key(bytes + at, count, count == length - at, &key);
            benchmark::DoNotOptimize(key);
            at += used > 0 ? used : count;
            decoded++;
        }
    }
    if (decoded != stream.keys)
        state.SkipWithError("the stream did not decode into its keys one by one");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * stream.keys);
}
BENCHMARK(BM_DecodeMixedKeys);

} // namespace
