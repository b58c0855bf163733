// copy_bounded and append_bounded: exact fits, one unit over, overlap, and no write on failure.
#include "paths/bounded.h"
#include "tests/windows/paths/guarded_buffer.h"

#include <gtest/gtest.h>

namespace {

// Runs the two bounded string functions over tables of cases and a few single ones. Each case
// fills a guarded_buffer with `before`, makes the call and compares the result and the text. After
// a refusal the whole buffer is compared with a snapshot, so a changed unit behind the terminator
// shows too. The capacity counts the terminator: "abc" fits in 4 and not in 3.
struct bounded_case {
  const wchar_t *before;
  const wchar_t *source;
  size_t capacity;
  bool completes;
  const wchar_t *after;
};

TEST(Bounded, CopiesWhenSourceAndTerminatorFit) {
  const bounded_case cases[] = {
      {L"old", L"abc", 4, true, L"abc"}, {L"old", L"abc", 3, false, L"old"},
      {L"", L"", 1, true, L""},          {L"", L"a", 1, false, L""},
      {L"xyz", L"", 4, true, L""},
  };
  for (const bounded_case &c : cases) {
    // One unit more than the function is told of, so that a terminator written one too far lands
    // where the last check sees it.
    guarded_buffer buffer(c.capacity + 1, c.before);
    std::wstring units = buffer.units();
    EXPECT_EQ(copy_bounded(buffer.data(), c.source, c.capacity), c.completes) << c.source;
    EXPECT_EQ(buffer.text(), c.after) << c.source;
    if (!c.completes) {
      EXPECT_EQ(buffer.units(), units) << "a copy that cannot complete writes nothing";
    }
    EXPECT_EQ(buffer.units()[c.capacity], units[c.capacity]) << "written past capacity";
  }
}

TEST(Bounded, CopyWithCapacityZeroWritesNothing) {
  guarded_buffer buffer(0);
  EXPECT_FALSE(copy_bounded(buffer.data(), L"", 0));
  EXPECT_TRUE(buffer.guard_intact());
}

TEST(Bounded, CopyMovesALaterPartOfTheSameBufferToTheFront) {
  // Source and destination overlap, so the copy must not overwrite units that it has yet to read.
  wchar_t path[] = L"\\\\?\\C:\\Apps\\tool.exe";
  ASSERT_TRUE(copy_bounded(path, path + 4, sizeof path / sizeof path[0]));
  EXPECT_STREQ(path, L"C:\\Apps\\tool.exe");
}

TEST(Bounded, AppendsWhenTheWholeStringFits) {
  // "ab" and "cd" need 5 units with the terminator. In the last case the terminator lies just
  // outside the capacity, so even an empty source is refused.
  const bounded_case cases[] = {
      {L"ab", L"cd", 5, true, L"abcd"}, {L"ab", L"cd", 4, false, L"ab"},
      {L"ab", L"", 3, true, L"ab"},     {L"", L"abc", 4, true, L"abc"},
      {L"abc", L"", 3, false, L"abc"},
  };
  for (const bounded_case &c : cases) {
    guarded_buffer buffer(c.capacity + 1, c.before);
    std::wstring units = buffer.units();
    EXPECT_EQ(append_bounded(buffer.data(), c.source, c.capacity), c.completes)
        << c.before << "+" << c.source;
    EXPECT_EQ(buffer.text(), c.after) << c.before << "+" << c.source;
    if (!c.completes) {
      EXPECT_EQ(buffer.units(), units) << "an append that cannot complete writes nothing";
    }
  }
}

TEST(Bounded, AppendRefusesADestinationWithoutTerminatorInCapacity) {
  guarded_buffer buffer(3, L"abc");
  std::wstring units = buffer.units();
  EXPECT_FALSE(append_bounded(buffer.data(), L"", 3));
  EXPECT_EQ(buffer.units(), units);
}

} // namespace
