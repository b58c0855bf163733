// The sweep's two decisions on their own: when a leftover directory's start is over, and when
// a process may still be a child of that start.
#include "launcher/cleanup/leftovers.h"

#include <gtest/gtest.h>

namespace {

const unsigned long long named = 1000, made = 1010;

process_facts absent() {
  return {process_absent, 0};
}
process_facts unknown() {
  return {process_unknown, 0};
}
process_facts running(unsigned long long created) {
  return {process_running, created};
}

TEST(Leftovers, OwnerIsGone) {
  const struct {
    const char *what;
    process_facts owner;
    bool gone;
  } cases[] = {
      {"no process has the id", absent(), true},
      {"the system would not say", unknown(), false},
      {"the start itself: created before its time", running(named - 5), false},
      {"created at the very time", running(named), false},
      {"created after the time, before the directory", running(named + 5), false},
      {"created with the directory", running(made), false},
      {"created after both: the id was given again", running(made + 1), true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(owner_is_gone(c.owner, named, made), c.gone) << c.what;
  // A directory older than its name's time (copied, or a clock set back) counts by the name.
  EXPECT_FALSE(owner_is_gone(running(named), named, 1));
  EXPECT_TRUE(owner_is_gone(running(named + 1), named, 1));
}

TEST(Leftovers, MayBeChildOfStart) {
  const struct {
    const char *what;
    process_facts process, owner;
    bool child;
  } cases[] = {
      {"ended since", absent(), absent(), false},
      {"the system would not say", unknown(), absent(), true},
      {"created before the start's time", running(named - 1), absent(), false},
      {"created after it, the owner gone", running(named + 1), absent(), true},
      {"created at it", running(named), absent(), true},
      {"owner unknown", running(named + 1), unknown(), true},
      {"older than the id's new holder", running(named + 1), running(named + 2), true},
      {"the new holder's own child", running(named + 3), running(named + 2), false},
      {"born with the new holder", running(named + 2), running(named + 2), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(may_be_child_of_start(c.process, c.owner, named), c.child) << c.what;
}

} // namespace
