// The states a power cut may leave on a disk during a change, built from a
// recording of its writes and flushes in the manner of ALICE and
// CrashMonkey: whatever was flushed is on the disk; of the writes since the
// last flush, any may have landed and any not, each disk sector of a write
// whole or not at all.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "recording_source.h"

namespace crash_test {

// What a disk writes whole: a write over several of them may land in some
// and not in others.
const uint64_t DISK_SECTOR = 512;

// The part of one write that lies within one disk sector.
struct Piece {
    uint64_t offset;
    std::string bytes;
};

// The writes between one flush and the next (or the end of the log), in
// pieces, in the order they were written.
using Epoch = std::vector<Piece>;

std::vector<Epoch> epochs_of(const std::vector<Event>& log);

// A state the disk may hold after a cut: the disk sectors that differ from
// the image before the change, by their byte offset, and how it came about.
struct State {
    std::map<uint64_t, std::string> sectors;
    std::string how;
};

// The disk sectors in which after differs from before, by their offset,
// with after's bytes.
std::map<uint64_t, std::string> changed_sectors(const std::string& before, const std::string& after);

// How many of an epoch's subsets of pieces are taken: every one where the
// epoch has at most exhaustive_pieces; else the in-order cuts (as many as
// fit in half of sampled) and random subsets drawn from seed up to sampled.
struct Budget {
    size_t exhaustive_pieces;
    size_t sampled;
    uint64_t seed;
};

// Every state a cut may leave, each once, epoch by epoch: all the pieces of
// the epochs before the one the cut falls in, and a subset of that one's,
// applied in the order they were written. The state after each flush and
// the final state are among them. per_epoch, when given, gets how many new
// states each epoch added.
std::vector<State> crash_states(const std::string& before, const std::vector<Epoch>& epochs, const Budget& budget,
                                std::vector<size_t>* per_epoch = nullptr);

}  // namespace crash_test
