// A size query that runs out of memory fails with the reason in words. The
// program's allocator fails one allocation of the calling thread on demand,
// as a machine short of memory would, so its own binary.
#include <sys/stat.h>

#include <cstdlib>
#include <new>
#include <string>

#include "burner_fixture.h"

namespace {

// Counts the calling thread's allocations; the one numbered `fail_at`
// (from 1, when non-zero) fails.
thread_local long t_allocations = 0;
thread_local long t_fail_at = 0;

void* allocate(std::size_t n) {
  ++t_allocations;
  if (t_fail_at != 0 && t_allocations == t_fail_at) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace viz::test {
namespace {

class OutOfMemory : public BurnerTest {};

// Whichever allocation of the scan fails, the query answers no size and
// says "out of memory"; the same query without the failure answers again.
TEST_F(OutOfMemory, TheSizeQueryThatRunsOutSaysSo) {
  TempDir src;
  for (int d = 0; d < 8; ++d) {
    const std::string dir = "folder" + std::to_string(d);
    ASSERT_EQ(::mkdir(src.file(dir).c_str(), 0755), 0);
    for (int f = 0; f < 40; ++f) src.write(dir + "/file" + std::to_string(f) + ".txt", pattern(10));
  }
  ASSERT_EQ(obj()->put_InputPath(bstr(src.path().c_str()).get()), S_OK);
  LONG sectors = 0;
  t_allocations = 0;
  ASSERT_EQ(obj()->get_ImageSize(&sectors), S_OK);
  const long all = t_allocations;
  ASSERT_GT(sectors, 0);
  ASSERT_GT(all, 400);
  // Allocations of the scan: after the first folder's names, before the
  // sizing of what was found.
  for (const long at : {all / 8, all / 4, all / 3}) {
    t_allocations = 0;
    t_fail_at = at;
    LONG none = -1;
    EXPECT_EQ(obj()->get_ImageSize(&none), S_OK) << at;
    t_fail_at = 0;
    EXPECT_EQ(none, 0) << at;
    EXPECT_EQ(native()->last_error_reason(), "out of memory") << at << " of " << all;
    LONG again = 0;
    EXPECT_EQ(obj()->get_ImageSize(&again), S_OK);
    EXPECT_EQ(again, sectors);
  }
}

}  // namespace
}  // namespace viz::test
