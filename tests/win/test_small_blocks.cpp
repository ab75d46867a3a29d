// The virtual camera's own operator new (linked in here as in the filter):
// blocks of every size class and past the largest come back whole, apart,
// aligned as the heap's, from threads taking and giving them back at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

TEST(SmallBlocks, BlocksOfEverySizeStayWholeAcrossThreads) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 100, 511, 512, 513, 4096, 100000};
  auto work = [&](int seed, bool* ok) {
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, size_t>> held;
    for (int round = 0; round < 2000; ++round) {
      for (size_t size : sizes) {
        const size_t n = size + static_cast<size_t>(round % 3);
        std::unique_ptr<uint8_t[]> p(new uint8_t[n]);
        if (reinterpret_cast<uintptr_t>(p.get()) % (2 * sizeof(void*)) != 0) *ok = false;
        std::memset(p.get(), (seed + round) & 0xFF, n);
        held.emplace_back(std::move(p), n);
      }
      // Every other block back, the rest checked and freed a round later.
      for (size_t i = held.size() % 2; i < held.size(); i += 2) held[i].first.reset();
      for (auto& [p, n] : held) {
        for (size_t k = 0; p && k < n; ++k) {
          if (p[k] != p[0]) *ok = false;
        }
      }
      if (held.size() > 200) held.clear();
    }
  };
  bool ok[4] = {true, true, true, true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t * 37, &ok[t]);
  for (auto& t : threads) t.join();
  for (bool each : ok) EXPECT_TRUE(each);
  std::string grown;  // the growth of a string passes through every class
  for (int i = 0; i < 5000; ++i) grown.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(grown[4999], static_cast<char>('a' + 4999 % 26));
}
