#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

// Under AddressSanitizer the owners of pools allocate each object on its own instead, so
// that a use after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define TARNFOLD_SLOTS_BYPASSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNFOLD_SLOTS_BYPASSED 1
#endif
#endif

namespace tarnfold {

// Slots of one size, carved from blocks that grow up to a bound, for objects that a run holds
// by the million: the general allocator would add a header to each and spread them over the
// heap. Released slots are reused first; clear() returns the blocks.
template <std::size_t Bytes, std::size_t Align>
class SlotPool {
  public:
    SlotPool() = default;
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    // Uninitialised room for one object.
    void* take() {
        if (free_ != nullptr) {
            Slot* slot = free_;
            free_ = free_->next;
            // Released slots lie anywhere in the blocks, mostly out of every cache: reading the
            // link of the next one at the next take() waited for memory (a twentieth of
            // soter/sieve_d2's run), so it is loaded now, while the caller fills this one.
            __builtin_prefetch(free_);
            ++live_;
            return slot;
        }
        if (blocks_.empty() || used_ == block_length_) {
            // Small at first, so that a small run does not pay for a large block; then
            // doubling up to a bound.
            const std::size_t length =
                blocks_.empty() ? first_block : std::min(2 * block_length_, longest_block);
            blocks_.push_back(std::unique_ptr<Slot[]>(new Slot[length]));
            block_length_ = length;
            used_ = 0;
        }
        ++live_;
        return &blocks_.back()[used_++];
    }

    // Makes room for `count` more slots in a row without a further allocation, as one block
    // when the current one lacks it.
    void reserve(std::size_t count) {
        if (count == 0 || (!blocks_.empty() && block_length_ - used_ >= count)) return;
        std::unique_ptr<Slot[]> block(new Slot[count]);
        blocks_.push_back(std::move(block));
        block_length_ = count;
        used_ = 0;
    }

    void give_back(void* object) noexcept {
        auto* slot = static_cast<Slot*>(object);
        slot->next = free_;
        free_ = slot;
        --live_;
    }

    // Gives the slot back, and every block once no slot is taken, for pools shared by the whole
    // program: nothing of a run outlives it.
    void give_back_and_trim(void* object) noexcept {
        give_back(object);
        if (live_ == 0) clear();
    }

    // The slots taken and not given back.
    std::size_t live() const { return live_; }

    void swap(SlotPool& other) noexcept {
        blocks_.swap(other.blocks_);
        std::swap(block_length_, other.block_length_);
        std::swap(used_, other.used_);
        std::swap(live_, other.live_);
        std::swap(free_, other.free_);
    }

    // Returns every block, and the list of them; no slot may be in use.
    void clear() noexcept {
        std::vector<std::unique_ptr<Slot[]>>().swap(blocks_);
        block_length_ = first_block;
        used_ = 0;
        live_ = 0;
        free_ = nullptr;
    }

  private:
    union Slot {
        Slot* next;
        alignas(Align) unsigned char bytes[Bytes];
    };
    static constexpr std::size_t first_block = 64;
    static constexpr std::size_t longest_block = 8192;
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::size_t block_length_ = first_block;
    std::size_t used_ = 0;
    std::size_t live_ = 0;
    Slot* free_ = nullptr;
};

}  // namespace tarnfold
