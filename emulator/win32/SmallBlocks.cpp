// The filter's own operator new and delete for small blocks. A replay parses
// a JSON line per exchange, with some twenty small allocations each, and
// under Wine the process heap costs about eight times what glibc's does per
// allocation (its lock and its search), which made the replay through
// tessera.exe several times slower than on Linux. Small blocks are kept on
// free lists of this module, one per size, and never go back to the heap:
// what the lists hold is what the module once had in use at most.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kHeader = 2 * sizeof(void*);  // the size class, before the block; the heap's own alignment
constexpr size_t kGrain = 16;
constexpr size_t kClasses = 32;  // blocks of up to 512 bytes
constexpr size_t kSlab = 64 * 1024;
constexpr size_t kLarge = ~size_t{0};

struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  FreeBlock* free = nullptr;
  char* carved = nullptr;  // the rest of the class's newest slab
  char* end = nullptr;
};
SizeClass g_classes[kClasses];

class Held {
 public:
  explicit Held(SizeClass& c) : m_c(c) {
    for (unsigned spins = 0; m_c.busy.test_and_set(std::memory_order_acquire); ++spins) {
      if (spins > 64) SwitchToThread();
    }
  }
  ~Held() { m_c.busy.clear(std::memory_order_release); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  SizeClass& m_c;
};

void* Allocate(size_t size) {
  const size_t index = size == 0 ? 0 : (size - 1) / kGrain;
  char* block = nullptr;
  if (index < kClasses) {
    SizeClass& c = g_classes[index];
    const size_t stride = kHeader + (index + 1) * kGrain;
    Held held(c);
    if (c.free) {
      block = reinterpret_cast<char*>(c.free);
      c.free = c.free->next;
    } else {
      if (static_cast<size_t>(c.end - c.carved) < stride) {
        c.carved = static_cast<char*>(std::malloc(kSlab));
        c.end = c.carved ? c.carved + kSlab : nullptr;
      }
      if (c.carved) {
        block = c.carved;
        c.carved += stride;
      }
    }
    if (block) *reinterpret_cast<size_t*>(block) = index;
  } else {
    block = static_cast<char*>(std::malloc(kHeader + size));
    if (block) *reinterpret_cast<size_t*>(block) = kLarge;
  }
  return block ? block + kHeader : nullptr;
}

void Release(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  const size_t index = *reinterpret_cast<size_t*>(block);
  if (index == kLarge) {
    std::free(block);
    return;
  }
  SizeClass& c = g_classes[index];
  Held held(c);
  FreeBlock* f = reinterpret_cast<FreeBlock*>(block);
  f->next = c.free;
  c.free = f;
}

void* AllocateOrThrow(size_t size) {
  for (;;) {
    if (void* p = Allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
