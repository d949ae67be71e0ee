// PPMd variant H as 7z uses it: an order-N context model with its own sub-allocator, driven by
// the 7z range decoder. The model must evolve exactly as the encoder's did, memory restarts
// included, so the allocator follows the same unit sizes and free-list rules.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kits/sevenz/coders.h"
#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

// Bounds the model order accepted from the properties and sizes the state stack in
// create_successors.
constexpr unsigned kMaxOrder = 64;
constexpr uint32_t kMinMemory = 1 << 11;
constexpr unsigned kUnitSize = 12;
constexpr unsigned kIndexCount = 38;
// A state whose freq rises above this value triggers rescale.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
// The total of the binary-context probability, 1 << 14 = 16384; probabilities stay below it, so
// prob >> 10 indexes kExpEscape's 16 entries.
constexpr unsigned kBinScale = 1 << (kIntBits + kPeriodBits);
constexpr uint32_t kTopValue = 1 << 24;
constexpr size_t kInputBufferSize = 64 << 10;

const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// An adaptive escape estimator: summ >> shift is the escape frequency handed out, and count paces
// the increases of shift.
struct See {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
};

// The successor is stored as two 16-bit halves, so State stays 6 bytes with 2-byte alignment and
// two states fill one 12-byte unit.
struct State {
  uint8_t symbol;
  uint8_t freq;
  uint16_t successor_low;
  uint16_t successor_high;
};

// Every reference is a 32-bit offset from base_, and 0 means none; a context with a single state
// keeps that State inside the 6 bytes of summ_freq and stats (see one_state).
struct Context {
  uint16_t num_stats;
  uint16_t summ_freq;
  uint32_t stats;
  uint32_t suffix;
};

// A free block while blocks are glued; `stamp` overlays a context's num_stats.
struct Node {
  uint16_t stamp;
  uint16_t nu;
  uint32_t next;
  uint32_t prev;
};

static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize && sizeof(Node) == kUnitSize);

// Joins the halves: low 0x1234 and high 0x0001 give 0x11234.
uint32_t successor(const State* s) { return s->successor_low | (uint32_t{s->successor_high} << 16); }
void set_successor(State* s, uint32_t v) {
  s->successor_low = static_cast<uint16_t>(v);
  s->successor_high = static_cast<uint16_t>(v >> 16);
}

class RangeDecoder {
 public:
  // The first byte of the stream must be 0, and the next four bytes load code_ most significant
  // first.
  explicit RangeDecoder(SourcePtr input) : input_(std::move(input), kInputBufferSize) {
    if (byte() != 0) throw Error(ErrorKind::Corrupt, "PPMd data is damaged");
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | byte();
  }
  // Scales range_ down by the total and returns where code_ falls within it, a value that decode
  // then narrows to one symbol's interval.
  uint32_t threshold(uint32_t total) { return code_ / (range_ /= total); }
  void decode(uint32_t start, uint32_t size) {
    code_ -= start * range_;
    range_ *= size;
    normalize();
  }
  // Splits the range at size0/total: below the bound the bit is 0 and the range shrinks to the
  // bound; otherwise both code and range lose the bound.
  unsigned bit(uint32_t size0, uint32_t total) {
    const uint32_t bound = (range_ / total) * size0;
    unsigned symbol;
    if (code_ < bound) {
      symbol = 0;
      range_ = bound;
    } else {
      symbol = 1;
      code_ -= bound;
      range_ -= bound;
    }
    normalize();
    return symbol;
  }

 private:
  uint32_t byte() {
    uint8_t b = 0;
    input_.next(b);  // past the end: zeros; damage shows up in the checksum
    return b;
  }
  // Shifts in up to two bytes while the range is below 2^24.
  void normalize() {
    for (int i = 0; i < 2 && range_ < kTopValue; ++i) {
      code_ = (code_ << 8) | byte();
      range_ <<= 8;
    }
  }
  BufferedReader input_;
  uint32_t range_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
};

class Ppmd7Model {
 public:
  // The block holds 1 to 4 bytes of alignment, the model memory and one spare unit; the spare unit
  // at align_offset_ + size_ is the list head used by glue_free_blocks, and offset 0 is never a
  // block, so 0 can mean none.
  Ppmd7Model(uint32_t memory_size, unsigned max_order) : size_(memory_size), max_order_(max_order) {
    align_offset_ = 4 - (size_ & 3);
    base_ = static_cast<uint8_t*>(std::malloc(align_offset_ + size_ + kUnitSize));
    if (base_ == nullptr) throw Error(ErrorKind::TooLarge, "not enough memory for the PPMd model");
    // Index i covers 1 unit for i 0..3, then steps of 2, 3 and finally 4 units: 1, 2, 3, 4, 6, 8,
    // 10, 12, 15 … up to 128 units at index 37; units_to_index_[nu - 1] is the smallest index
    // whose size holds nu units (5 units map to index 4, which is 6 units).
    for (unsigned i = 0, k = 0; i < kIndexCount; ++i) {
      unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
      do {
        units_to_index_[k++] = static_cast<uint8_t>(i);
      } while (--step);
      index_to_units_[i] = static_cast<uint8_t>(k);
    }
    ns_to_bs_index_[0] = 0 << 1;
    ns_to_bs_index_[1] = 1 << 1;
    std::memset(ns_to_bs_index_ + 2, 2 << 1, 9);
    std::memset(ns_to_bs_index_ + 11, 3 << 1, 256 - 11);
    unsigned i = 0;
    for (; i < 3; ++i) ns_to_index_[i] = static_cast<uint8_t>(i);
    // After 0, 1 and 2, each value repeats one more time than the one before: 3 once, 4 twice, 5
    // three times, and so on.
    for (unsigned m = i, k = 1; i < 256; ++i) {
      ns_to_index_[i] = static_cast<uint8_t>(m);
      if (--k == 0) k = (++m) - 2;
    }
    // Symbols below 0x40 flag 0 and the rest flag 8; the flag is added into bin_summ and See
    // column indices.
    std::memset(hb_to_flag_, 0, 0x40);
    std::memset(hb_to_flag_ + 0x40, 8, 0x100 - 0x40);
    restart();
    // Set after restart, since restart does not touch it; it serves 256-state contexts, and a
    // shift of kPeriodBits keeps decode_symbol from ever adjusting its count.
    dummy_see_.shift = kPeriodBits;
    dummy_see_.summ = 0;
    dummy_see_.count = 64;
  }
  ~Ppmd7Model() { std::free(base_); }
  Ppmd7Model(const Ppmd7Model&) = delete;
  Ppmd7Model& operator=(const Ppmd7Model&) = delete;

  // The next symbol, -1 at the end mark, -2 on damaged data.
  int decode_symbol(RangeDecoder& rc);

 private:
  uint32_t ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
  Context* ctx(uint32_t r) const { return reinterpret_cast<Context*>(base_ + r); }
  State* stats(const Context* c) const { return reinterpret_cast<State*>(base_ + c->stats); }
  // The one state overlays summ_freq and stats, which together make exactly 6 bytes.
  static State* one_state(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }
  Context* suffix(const Context* c) const { return ctx(c->suffix); }
  Node* node(uint32_t r) const { return reinterpret_cast<Node*>(base_ + r); }
  unsigned u2i(unsigned nu) const { return units_to_index_[nu - 1]; }
  unsigned i2u(unsigned index) const { return index_to_units_[index]; }

  // Free lists are singly linked through the first 4 bytes of each free block, headed by
  // free_list_[index].
  void insert_node(void* p, unsigned index) {
    *static_cast<uint32_t*>(p) = free_list_[index];
    free_list_[index] = ref(p);
  }
  void* remove_node(unsigned index) {
    auto* n = reinterpret_cast<uint32_t*>(base_ + free_list_[index]);
    free_list_[index] = *n;
    return n;
  }
  // Returns the tail beyond new_index's size to the free lists; a tail with no exact size goes in
  // as the largest size below it plus the rest, which is always 1 to 3 units.
  void split_block(void* ptr, unsigned old_index, unsigned new_index) {
    const unsigned nu = i2u(old_index) - i2u(new_index);
    uint8_t* p = static_cast<uint8_t*>(ptr) + i2u(new_index) * kUnitSize;
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      const unsigned k = i2u(--i);
      insert_node(p + k * kUnitSize, nu - k - 1);
    }
    insert_node(p, i);
  }
  void glue_free_blocks();
  void* alloc_units_rare(unsigned index);
  void* alloc_units(unsigned index);
  void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu);
  void restart();
  Context* create_successors(bool skip);
  void update_model();
  void rescale();
  See* make_esc_freq(unsigned num_masked, uint32_t& esc_freq);
  void next_context();
  void update1();
  void update1_0();
  void update_bin();
  void update2();
  uint16_t& bin_summ();

  // Memory runs text_ upward from the start, then units_start_ .. lo_unit_ (allocated upward), a
  // gap up to hi_unit_, and contexts allocated downward from hi_unit_ to the end.
  uint8_t* base_ = nullptr;
  uint32_t size_;
  uint32_t align_offset_;
  unsigned max_order_;
  Context* min_context_ = nullptr;
  Context* max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0;
  unsigned init_esc_ = 0;
  unsigned prev_success_ = 0;
  unsigned hi_bits_flag_ = 0;
  int32_t run_length_ = 0;
  int32_t init_rl_ = 0;
  uint32_t glue_count_ = 0;
  uint8_t* text_ = nullptr;
  uint8_t* units_start_ = nullptr;
  uint8_t* lo_unit_ = nullptr;
  uint8_t* hi_unit_ = nullptr;
  uint8_t index_to_units_[kIndexCount];
  uint8_t units_to_index_[128];
  uint32_t free_list_[kIndexCount];
  uint8_t ns_to_index_[256];
  uint8_t ns_to_bs_index_[256];
  uint8_t hb_to_flag_[256];
  See dummy_see_{};
  See see_[25][16];
  uint16_t bin_summ_[128][64];
};

// Free blocks that border each other are merged into larger ones, and the result is put back on
// the size lists.
void Ppmd7Model::glue_free_blocks() {
  const uint32_t head = align_offset_ + size_;
  uint32_t n = head;
  // alloc_units_rare decrements this when it has to take room from the text area and glues only
  // once it reaches 0, so glue runs again only after 255 such allocations.
  glue_count_ = 255;
  // A doubly linked list of every free block.
  for (unsigned i = 0; i < kIndexCount; ++i) {
    const uint16_t nu = i2u(i);
    uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* nd = node(next);
      nd->next = n;
      node(n)->prev = next;
      n = next;
      // The free-list link lies in the same 4 bytes as stamp and nu, so it is read before they are
      // overwritten.
      next = *reinterpret_cast<const uint32_t*>(nd);
      nd->stamp = 0;
      nd->nu = nu;
    }
  }
  // A stamp of 1 on the head and at lo_unit_ stops merging at the end of memory and at the
  // unallocated gap.
  node(head)->stamp = 1;
  node(head)->next = n;
  node(n)->prev = head;
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 1;

  // Merge each free block with the free blocks that follow it in memory.
  while (n != head) {
    Node* nd = node(n);
    uint32_t nu = nd->nu;
    for (;;) {
      Node* nd2 = node(n) + nu;
      nu += nd2->nu;
      // nu is a 16-bit field, so a merge that would reach 0x10000 units is not made.
      if (nd2->stamp != 0 || nu >= 0x10000) break;
      node(nd2->prev)->next = nd2->next;
      node(nd2->next)->prev = nd2->prev;
      nd->nu = static_cast<uint16_t>(nu);
    }
    n = nd->next;
  }

  for (n = node(head)->next; n != head;) {
    Node* nd = node(n);
    const uint32_t next = nd->next;
    unsigned nu = nd->nu;
    // Pieces of 128 units go to the largest list; a 5-unit remainder, which has no exact size,
    // becomes 4 units (index 3) plus 1 unit (index 0) at nd + 4.
    for (; nu > 128; nu -= 128, nd += 128) insert_node(nd, kIndexCount - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      const unsigned k = i2u(--i);
      insert_node(nd + k, nu - k - 1);
    }
    insert_node(nd, i);
    n = next;
  }
}

// Returns nullptr when no free block is large enough and the text area cannot spare the bytes;
// every caller then restarts the model.
void* Ppmd7Model::alloc_units_rare(unsigned index) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[index] != 0) return remove_node(index);
  }
  unsigned i = index;
  do {
    if (++i == kIndexCount) {
      const uint32_t bytes = i2u(index) * kUnitSize;
      --glue_count_;
      // Takes the block from below units_start_, only when more than the block's size lies between
      // it and the text end.
      if (static_cast<uint32_t>(units_start_ - text_) > bytes) {
        units_start_ -= bytes;
        return units_start_;
      }
      return nullptr;
    }
  } while (free_list_[i] == 0);
  void* block = remove_node(i);
  split_block(block, i, index);
  return block;
}

// Allocation order: an exact free block, then a bump of lo_unit_ into the gap, then
// alloc_units_rare.
void* Ppmd7Model::alloc_units(unsigned index) {
  if (free_list_[index] != 0) return remove_node(index);
  const uint32_t bytes = i2u(index) * kUnitSize;
  if (bytes <= static_cast<uint32_t>(hi_unit_ - lo_unit_)) {
    void* block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  return alloc_units_rare(index);
}

// When both sizes share an index nothing moves; otherwise the states move into a free block of the
// smaller size if one exists, else the tail of the old block is freed in place.
void* Ppmd7Model::shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu) {
  const unsigned i0 = u2i(old_nu);
  const unsigned i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    void* block = remove_node(i1);
    std::memmove(block, old_ptr, new_nu * kUnitSize);
    insert_node(old_ptr, i0);
    return block;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

// Clears all model memory and statistics: with size_ 2048, the units area is 2048/8/12 × 7 × 12 =
// 1764 bytes at the top and the text area gets the 284 bytes below it.
void Ppmd7Model::restart() {
  std::memset(free_list_, 0, sizeof free_list_);
  text_ = base_ + align_offset_;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  // A negative start keeps run_length_'s sign bit set, which bin_summ reads: order 6 gives -7, and
  // orders of 12 and over give -13.
  run_length_ = init_rl_ = -static_cast<int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_);
  min_context_->suffix = 0;
  min_context_->num_stats = 256;
  // Each of the 256 symbols has freq 1, and the extra 1 is the escape share.
  min_context_->summ_freq = 256 + 1;
  found_state_ = reinterpret_cast<State*>(lo_unit_);
  // 256 states × 6 bytes = 1536 bytes = 128 units.
  lo_unit_ += (256 / 2) * kUnitSize;
  min_context_->stats = ref(found_state_);
  for (unsigned i = 0; i < 256; ++i) {
    State* s = &found_state_[i];
    s->symbol = static_cast<uint8_t>(i);
    s->freq = 1;
    set_successor(s, 0);
  }
  for (unsigned i = 0; i < 128; ++i) {
    for (unsigned k = 0; k < 8; ++k) {
      const auto value = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      // The value depends only on the row i and on k; it is repeated across the eight groups of
      // eight columns.
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = value;
    }
  }
  for (unsigned i = 0; i < 25; ++i) {
    for (unsigned k = 0; k < 16; ++k) {
      See& s = see_[i][k];
      s.shift = kPeriodBits - 4;
      // Row i starts at summ (5i + 10) << 3, so row 0 starts at 80 with a shift of 3.
      s.summ = static_cast<uint16_t>((5 * i + 10) << s.shift);
      s.count = 4;
    }
  }
}

// Walks up the suffixes from min_context_, stacking each state whose successor is still the same
// text position as found_state_'s; then it builds one single-state context per stacked state and
// links each state to its new context. skip leaves found_state_ itself off the stack. Returns
// nullptr when allocation fails.
Context* Ppmd7Model::create_successors(bool skip) {
  Context* c = min_context_;
  const uint32_t up_branch = successor(found_state_);
  State* ps[kMaxOrder];
  unsigned count = 0;
  if (!skip) ps[count++] = found_state_;
  while (c->suffix != 0) {
    c = suffix(c);
    State* s;
    if (c->num_stats != 1) {
      for (s = stats(c); s->symbol != found_state_->symbol; ++s) {
      }
    } else {
      s = one_state(c);
    }
    const uint32_t succ = successor(s);
    if (succ != up_branch) {
      c = ctx(succ);
      // The first suffix already points at a real context and nothing was stacked, so there is
      // nothing to build.
      if (count == 0) return c;
      break;
    }
    ps[count++] = s;
  }

  State up_state;
  // up_branch points into the text, so the byte there is the symbol that came next, and its
  // successor is the following text position.
  up_state.symbol = base_[up_branch];
  set_successor(&up_state, up_branch + 1);
  if (c->num_stats == 1) {
    up_state.freq = one_state(c)->freq;
  } else {
    State* s;
    for (s = stats(c); s->symbol != up_state.symbol; ++s) {
    }
    const uint32_t cf = s->freq - 1u;
    const uint32_t s0 = c->summ_freq - c->num_stats - cf;
    // The new state's freq comes from the symbol's share of the context: with cf 3 and s0 10, 2·3
    // ≤ 10 and 15 > 10 give a freq of 2.
    up_state.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  do {
    Context* c1;
    if (hi_unit_ != lo_unit_) {
      hi_unit_ -= kUnitSize;
      c1 = reinterpret_cast<Context*>(hi_unit_);
    } else if (free_list_[0] != 0) {
      c1 = static_cast<Context*>(remove_node(0));
    } else {
      c1 = static_cast<Context*>(alloc_units_rare(0));
      if (c1 == nullptr) return nullptr;
    }
    c1->num_stats = 1;
    *one_state(c1) = up_state;
    c1->suffix = ref(c);
    // States pop shortest context first, so each new context becomes the suffix of the next.
    set_successor(ps[--count], ref(c1));
    c = c1;
  } while (count != 0);
  return c;
}

void Ppmd7Model::update_model() {
  uint32_t f_successor = successor(found_state_);
  // A symbol still rare in the parent context gets a boost there: +1 up to 32 in a single-state
  // context, +2 up to 115 in an array, where it also swaps ahead of a neighbour that it now ties
  // or beats.
  if (found_state_->freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    Context* c = suffix(min_context_);
    if (c->num_stats == 1) {
      State* s = one_state(c);
      if (s->freq < 32) ++s->freq;
    } else {
      State* s = stats(c);
      if (s->symbol != found_state_->symbol) {
        do {
          ++s;
        } while (s->symbol != found_state_->symbol);
        if (s[0].freq >= s[-1].freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summ_freq += 2;
      }
    }
  }

  if (order_fall_ == 0) {
    // At the deepest order the successors are built right away, and found_state_ is pointed at the
    // result.
    min_context_ = max_context_ = create_successors(true);
    if (min_context_ == nullptr) {
      restart();
      return;
    }
    set_successor(found_state_, ref(min_context_));
    return;
  }

  *text_++ = found_state_->symbol;
  uint32_t succ = ref(text_);
  // The text area has reached the units area, and the model restarts.
  if (text_ >= units_start_) {
    restart();
    return;
  }

  if (f_successor != 0) {
    // A successor at or below the current text position is still text, not a context, so its
    // contexts are built first.
    if (f_successor <= succ) {  // still a position in the text: make the contexts
      Context* cs = create_successors(false);
      if (cs == nullptr) {
        restart();
        return;
      }
      f_successor = ref(cs);
    }
    if (--order_fall_ == 0) {
      succ = f_successor;
      text_ -= (max_context_ != min_context_);
    }
  } else {
    set_successor(found_state_, succ);
    f_successor = ref(min_context_);
  }

  const unsigned ns = min_context_->num_stats;
  const unsigned s0 = min_context_->summ_freq - ns - (found_state_->freq - 1u);

  // Every context from max_context_ down to min_context_ lacked the symbol, so each gains a state
  // for it.
  for (Context* c = max_context_; c != min_context_; c = suffix(c)) {
    const unsigned ns1 = c->num_stats;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        const unsigned old_nu = ns1 >> 1;
        const unsigned i = u2i(old_nu);
        // The states of an even count fill ns1/2 units exactly, and one more state needs another
        // unit; the block moves only when that changes its size index: ns1 4 moves from 2 to 3
        // units, while ns1 10 already sits in a 6-unit block.
        if (i != u2i(old_nu + 1)) {
          void* block = alloc_units(i + 1);
          if (block == nullptr) {
            restart();
            return;
          }
          void* old_ptr = stats(c);
          std::memcpy(block, old_ptr, old_nu * kUnitSize);
          insert_node(old_ptr, i);
          c->stats = ref(block);
        }
      }
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                           2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
    } else {
      // A single-state context becomes an array of one unit, which has room for two states.
      auto* s = static_cast<State*>(alloc_units(0));
      if (s == nullptr) {
        restart();
        return;
      }
      *s = *one_state(c);
      c->stats = ref(s);
      if (s->freq < kMaxFreq / 4 - 1) {
        s->freq <<= 1;
      } else {
        s->freq = kMaxFreq - 4;
      }
      c->summ_freq = static_cast<uint16_t>(s->freq + init_esc_ + (ns > 3));
    }
    // The new symbol's freq comes from the found state's weight against the escape share s0 plus
    // this context's total: 1 to 3 with +3 added to summ_freq, or 4 to 7 with the same amount
    // added.
    uint32_t cf = 2 * uint32_t{found_state_->freq} * (c->summ_freq + 6u);
    const uint32_t sf = uint32_t{s0} + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + cf);
    }
    State* s = stats(c) + ns1;
    set_successor(s, succ);
    s->symbol = found_state_->symbol;
    s->freq = static_cast<uint8_t>(cf);
    c->num_stats = static_cast<uint16_t>(ns1 + 1);
  }
  max_context_ = min_context_ = ctx(f_successor);
}

// Halves every freq (rounding up when order_fall_ is nonzero), keeps the states sorted by freq in
// descending order with found_state_ first, and removes states that fall to zero.
void Ppmd7Model::rescale() {
  State* first = stats(min_context_);
  State* s = found_state_;
  {
    const State tmp = *s;
    for (; s != first; --s) s[0] = s[-1];
    *s = tmp;
  }
  unsigned esc_freq = min_context_->summ_freq - s->freq;
  // The found symbol gets +4 before it is halved.
  s->freq += 4;
  const unsigned adder = order_fall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  unsigned sum_freq = s->freq;

  unsigned i = min_context_->num_stats - 1u;
  do {
    esc_freq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sum_freq += s->freq;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      const State tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != first && tmp.freq > s1[-1].freq);
      *s1 = tmp;
    }
  } while (--i);

  // After the sort any zero-freq states sit at the tail; i, which is 0 here, counts them, and each
  // one adds 1 to the escape share.
  if (s->freq == 0) {
    const unsigned num_stats = min_context_->num_stats;
    do {
      ++i;
    } while ((--s)->freq == 0);
    esc_freq += i;
    min_context_->num_stats = static_cast<uint16_t>(min_context_->num_stats - i);
    // Only one state is left: its freq is halved once for each halving of the escape share until
    // that share is 1 or less, the array is freed and the state moves into the context itself.
    if (min_context_->num_stats == 1) {
      State tmp = *first;
      do {
        tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      insert_node(first, u2i((num_stats + 1) >> 1));
      *(found_state_ = one_state(min_context_)) = tmp;
      return;
    }
    const unsigned n0 = (num_stats + 1) >> 1;
    const unsigned n1 = (min_context_->num_stats + 1u) >> 1;
    if (n0 != n1) min_context_->stats = ref(shrink_units(first, n0, n1));
  }
  // The escape share also loses half, rounding down.
  min_context_->summ_freq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = stats(min_context_);
}

// Picks the See row by the number of unmasked states, and the column from four tests plus
// hi_bits_flag_ (at most 1 + 2 + 4 + 8 = 15); it returns summ >> shift, at least 1, and takes that
// amount off summ.
See* Ppmd7Model::make_esc_freq(unsigned num_masked, uint32_t& esc_freq) {
  const unsigned non_masked = min_context_->num_stats - num_masked;
  if (min_context_->num_stats == 256) {
    esc_freq = 1;
    return &dummy_see_;
  }
  See* see = see_[ns_to_index_[non_masked - 1]] +
             (non_masked < static_cast<unsigned>(suffix(min_context_)->num_stats) - min_context_->num_stats) +
             2 * static_cast<unsigned>(min_context_->summ_freq < 11 * min_context_->num_stats) +
             4 * static_cast<unsigned>(num_masked > non_masked) + hi_bits_flag_;
  const unsigned r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  esc_freq = r + (r == 0);
  return see;
}

void Ppmd7Model::next_context() {
  Context* c = ctx(successor(found_state_));
  // A successor above text_ is a real context, so no update is needed at the deepest order.
  if (order_fall_ == 0 && reinterpret_cast<uint8_t*>(c) > text_) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
  }
}

// Only called for a state after the first, so s[-1] exists; the state moves one place up when it
// now outranks its neighbour.
void Ppmd7Model::update1() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    found_state_ = --s;
    if (s->freq > kMaxFreq) rescale();
  }
  next_context();
}

void Ppmd7Model::update1_0() {
  // Success means the first state holds more than half of the total.
  prev_success_ = 2u * found_state_->freq > min_context_->summ_freq;
  run_length_ += static_cast<int32_t>(prev_success_);
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) rescale();
  next_context();
}

void Ppmd7Model::update_bin() {
  found_state_->freq = static_cast<uint8_t>(found_state_->freq + (found_state_->freq < 128 ? 1 : 0));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Ppmd7Model::update2() {
  found_state_->freq += 4;
  min_context_->summ_freq += 4;
  if (found_state_->freq > kMaxFreq) rescale();
  // An escape resets run_length_, and the model is always updated, never just moved along.
  run_length_ = init_rl_;
  update_model();
}

// Row is the state's freq minus 1 (at most 128, so within 128 rows); the column adds prev_success_
// (0/1), the suffix's size class (0–6), the previous symbol's flag (0/8), twice this state's flag
// (0/16) and 32 when run_length_ is negative, for at most 63.
uint16_t& Ppmd7Model::bin_summ() {
  State* s = one_state(min_context_);
  hi_bits_flag_ = hb_to_flag_[found_state_->symbol];
  return bin_summ_[s->freq - 1u][prev_success_ + ns_to_bs_index_[suffix(min_context_)->num_stats - 1u] +
                                 hi_bits_flag_ + 2 * hb_to_flag_[s->symbol] +
                                 ((static_cast<uint32_t>(run_length_) >> 26) & 0x20)];
}

int Ppmd7Model::decode_symbol(RangeDecoder& rc) {
  // -1 marks a symbol still possible and 0 one already excluded, so freq & mask keeps or drops a
  // freq without a branch.
  int8_t mask[256];
  if (min_context_->num_stats != 1) {
    State* s = stats(min_context_);
    const uint32_t count = rc.threshold(min_context_->summ_freq);
    uint32_t hi = s->freq;
    if (count < hi) {
      rc.decode(0, s->freq);
      found_state_ = s;
      const uint8_t symbol = s->symbol;
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = min_context_->num_stats - 1u;
    do {
      if ((hi += (++s)->freq) > count) {
        rc.decode(hi - s->freq, s->freq);
        found_state_ = s;
        const uint8_t symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    // A count at or beyond the total lies outside every interval, so the data is damaged.
    if (count >= min_context_->summ_freq) return -2;
    hi_bits_flag_ = hb_to_flag_[found_state_->symbol];
    rc.decode(hi, min_context_->summ_freq - hi);
    std::memset(mask, -1, sizeof mask);
    mask[s->symbol] = 0;
    i = min_context_->num_stats - 1u;
    do {
      mask[(--s)->symbol] = 0;
    } while (--i);
  } else {
    uint16_t& prob = bin_summ();
    if (rc.bit(prob, kBinScale) == 0) {
      prob = static_cast<uint16_t>(prob + (1 << kIntBits) - ((prob + (1 << (kPeriodBits - 2))) >> kPeriodBits));
      found_state_ = one_state(min_context_);
      const uint8_t symbol = found_state_->symbol;
      update_bin();
      return symbol;
    }
    prob = static_cast<uint16_t>(prob - ((prob + (1 << (kPeriodBits - 2))) >> kPeriodBits));
    // prob is below 16384, so prob >> 10 stays within kExpEscape's 16 entries.
    init_esc_ = kExpEscape[prob >> 10];
    std::memset(mask, -1, sizeof mask);
    mask[one_state(min_context_)->symbol] = 0;
    prev_success_ = 0;
  }
  // Escape loop: climbs the suffixes and decodes among the symbols not yet excluded until one is
  // found.
  for (;;) {
    State* ps[256];
    const unsigned num_masked = min_context_->num_stats;
    do {
      ++order_fall_;
      // An escape from the root, which has no suffix, is the end mark.
      if (min_context_->suffix == 0) return -1;
      min_context_ = suffix(min_context_);
    } while (min_context_->num_stats == num_masked);
    uint32_t hi = 0;
    State* s = stats(min_context_);
    unsigned i = 0;
    const unsigned num = min_context_->num_stats - num_masked;
    do {
      const int k = mask[s->symbol];
      hi += s->freq & static_cast<unsigned>(k);
      ps[i] = s++;
      // k is -1 for an unmasked symbol, so i counts only unmasked states and the loop stops after
      // num of them.
      i -= static_cast<unsigned>(k);
    } while (i != num);

    uint32_t freq_sum = 0;
    See* see = make_esc_freq(num_masked, freq_sum);
    freq_sum += hi;
    const uint32_t count = rc.threshold(freq_sum);
    if (count < hi) {
      State** pps = ps;
      for (hi = 0; (hi += (*pps)->freq) <= count; ++pps) {
      }
      s = *pps;
      rc.decode(hi - s->freq, s->freq);
      // After count uses, summ doubles, shift grows by one and count restarts at 3 << shift, until
      // shift reaches kPeriodBits.
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
      }
      found_state_ = s;
      const uint8_t symbol = s->symbol;
      update2();
      return symbol;
    }
    if (count >= freq_sum) return -2;
    rc.decode(hi, freq_sum - hi);
    // The escape was taken, so its estimate grows by the whole total, and every symbol seen here
    // is excluded.
    see->summ = static_cast<uint16_t>(see->summ + freq_sum);
    do {
      mask[ps[--i]->symbol] = 0;
    } while (i != 0);
  }
}

class PpmdDecoder : public ByteSource {
 public:
  PpmdDecoder(SourcePtr input, uint32_t memory, unsigned order, uint64_t out_size)
      : model_(memory, order), rc_(std::move(input)), left_(out_size) {}

  size_t read(uint8_t* data, size_t size) override {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
    for (size_t i = 0; i < want; ++i) {
      const int symbol = model_.decode_symbol(rc_);
      // The end mark is rejected too: the output size is known, so any symbol short of it is
      // damage.
      if (symbol < 0) throw Error(ErrorKind::Corrupt, "PPMd data is damaged");
      data[i] = static_cast<uint8_t>(symbol);
    }
    left_ -= want;
    return want;
  }

 private:
  Ppmd7Model model_;
  RangeDecoder rc_;
  uint64_t left_;
};

}  // namespace

SourcePtr make_ppmd_decoder(SourcePtr input, const std::string& properties, uint64_t out_size) {
  if (properties.size() != 5) throw Error(ErrorKind::Corrupt, "bad PPMd properties");
  const auto* p = reinterpret_cast<const uint8_t*>(properties.data());
  const unsigned order = p[0];
  // Byte 0 is the order and bytes 1–4 the memory size in little-endian order: 06 00 00 00 01 gives
  // order 6 and 16 MiB.
  const uint32_t memory = uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 24;
  // Below 2048 bytes the root context's 128 units of states would not fit the units area.
  if (order < 2 || order > kMaxOrder || memory < kMinMemory) throw Error(ErrorKind::Corrupt, "bad PPMd properties");
  if (memory > kMaxDictionarySize) throw Error(ErrorKind::TooLarge, "the PPMd model is larger than 1.5 GiB");
  return std::make_unique<PpmdDecoder>(std::move(input), memory, order, out_size);
}

}  // namespace vortel::sevenz
