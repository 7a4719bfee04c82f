// Crash states from a recorded change: epochs, their pieces, and the
// subsets of each epoch's pieces that a cut may leave on the disk.
#include "crash_states.h"

#include <random>
#include <set>

namespace crash_test {

namespace {

using Subset = std::vector<bool>;

// The write cut at disk sector bounds.
void add_pieces(const Event& write, Epoch* epoch)
{
    // at counts the bytes already cut, and each piece runs to the next multiple of DISK_SECTOR or
    // to the write's end. For 600 bytes at 100, room is 412, so the first piece is 100+412; at 512
    // the room is 512, but only 188 bytes remain, so the second piece is 512+188.
    uint64_t at = 0;
    while (at < write.bytes.size()) {
        uint64_t offset = write.offset + at;
        uint64_t room = DISK_SECTOR - offset % DISK_SECTOR;
        uint64_t length = std::min<uint64_t>(room, write.bytes.size() - at);
        epoch->push_back({offset, write.bytes.substr(at, length)});
        at += length;
    }
}

// The subsets of an epoch of n pieces that the budget takes.
std::vector<Subset> subsets(size_t n, const Budget& budget, uint64_t seed)
{
    std::vector<Subset> taken;
    // Each mask from 0 to 2^n-1 is one subset, bit i saying whether piece i landed; mask 0 gives
    // nothing landed and the all-ones mask everything landed. With the crash test's 7, that is at
    // most 128 subsets.
    if (n <= budget.exhaustive_pieces) {
        for (uint64_t mask = 0; mask < (uint64_t{1} << n); mask++) {
            Subset subset(n);
            for (size_t i = 0; i < n; i++)
                subset[i] = (mask >> i & 1) != 0;
            taken.push_back(subset);
        }
        return taken;
    }
    // In-order cuts first, the first and last among them: a disk that keeps
    // to the order of the writes leaves one of these.
    size_t cuts = std::max<size_t>(2, std::min(n + 1, budget.sampled / 2));
    for (size_t i = 0; i < cuts; i++) {
        size_t cut = i * n / (cuts - 1);
        Subset subset(n);
        for (size_t j = 0; j < cut; j++)
            subset[j] = true;
        taken.push_back(subset);
    }
    // The seed fixes the draws, so every run gives the same subsets. Draws may repeat a prefix or
    // one another, and crash_states drops repeats, so an epoch can add fewer than sampled states.
    std::mt19937_64 random(seed);
    while (taken.size() < budget.sampled) {
        Subset subset(n);
        for (size_t i = 0; i < n; i++)
            subset[i] = (random() & 1) != 0;
        taken.push_back(subset);
    }
    return taken;
}

// Pieces that share a sector build on one entry, which starts from before's bytes for that sector,
// so the rest of the sector keeps its old bytes. add_pieces never lets a piece cross a sector
// bound.
void apply(const std::string& before, const Piece& piece, std::map<uint64_t, std::string>* sectors)
{
    uint64_t sector = piece.offset / DISK_SECTOR * DISK_SECTOR;
    auto found = sectors->find(sector);
    if (found == sectors->end())
        found = sectors->emplace(sector, before.substr(sector, DISK_SECTOR)).first;
    found->second.replace(piece.offset - sector, piece.bytes.size(), piece.bytes);
}

// Numbers the epoch and the pieces from 1 and lists only the pieces that landed.
std::string describe(size_t epoch, const Epoch& pieces, const Subset& subset)
{
    std::string how = "a cut in epoch " + std::to_string(epoch + 1) + " (" + std::to_string(pieces.size()) +
                      " pieces) after these landed (piece@offset+bytes):";
    bool any = false;
    for (size_t i = 0; i < subset.size(); i++) {
        if (subset[i]) {
            how += " " + std::to_string(i + 1) + "@" + std::to_string(pieces[i].offset) + "+" +
                   std::to_string(pieces[i].bytes.size());
            any = true;
        }
    }
    return any ? how : how + " none";
}

}  // namespace

// Gives changes in the same form as State.sectors, so the crash test can pick out the state in
// which every write landed.
std::map<uint64_t, std::string> changed_sectors(const std::string& before, const std::string& after)
{
    std::map<uint64_t, std::string> sectors;
    for (uint64_t at = 0; at < after.size(); at += DISK_SECTOR) {
        if (before.compare(at, DISK_SECTOR, after, at, DISK_SECTOR) != 0)
            sectors.emplace(at, after.substr(at, DISK_SECTOR));
    }
    return sectors;
}

// Opens with one epoch; each flush opens the next, so two flushes in a row leave an empty epoch
// between them.
std::vector<Epoch> epochs_of(const std::vector<Event>& log)
{
    std::vector<Epoch> epochs(1);
    for (const Event& event : log) {
        if (event.flush)
            epochs.emplace_back();
        else
            add_pieces(event, &epochs.back());
    }
    // The epoch after the last flush holds what was never flushed, if any.
    if (epochs.size() > 1 && epochs.back().empty())
        epochs.pop_back();
    return epochs;
}

// flushed holds every piece of the earlier epochs, in write order. Each state adds one subset of
// epoch e to it and drops sectors equal to before, so writes that change nothing add no state.
// seen keys on the sectors alone, so an epoch's empty subset, which equals the previous epoch's
// full one, is credited to that earlier epoch.
std::vector<State> crash_states(const std::string& before, const std::vector<Epoch>& epochs, const Budget& budget,
                                std::vector<size_t>* per_epoch)
{
    std::vector<State> states;
    std::set<std::map<uint64_t, std::string>> seen;
    std::map<uint64_t, std::string> flushed;
    for (size_t e = 0; e < epochs.size(); e++) {
        const Epoch& epoch = epochs[e];
        size_t added = 0;
        // Seeding by epoch gives each epoch its own draw sequence.
        for (const Subset& subset : subsets(epoch.size(), budget, budget.seed + e)) {
            State state = {flushed, describe(e, epoch, subset)};
            for (size_t i = 0; i < epoch.size(); i++) {
                if (subset[i])
                    apply(before, epoch[i], &state.sectors);
            }
            std::erase_if(state.sectors, [&](const auto& sector) {
                return before.compare(sector.first, DISK_SECTOR, sector.second) == 0;
            });
            if (seen.insert(state.sectors).second) {
                states.push_back(std::move(state));
                added++;
            }
        }
        // A flush ended this epoch, so all of its pieces join flushed only after its subsets are
        // built, and every later state holds them.
        for (const Piece& piece : epoch)
            apply(before, piece, &flushed);
        if (per_epoch != nullptr)
            per_epoch->push_back(added);
    }
    return states;
}

}  // namespace crash_test
