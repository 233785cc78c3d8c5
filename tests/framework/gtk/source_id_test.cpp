/*
 * Tests SourceId, a holder for a GLib main-loop source id that removes its source when dropped,
 * reset or moved over.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <utility>

#include "platform/linux/glib_holders.hpp"

namespace velmor::platform::glib {
namespace {

// Counts each run and removes itself, so a source runs at most once.
gboolean count_run(gpointer runs) {
  ++*static_cast<int*>(runs);
  return G_SOURCE_REMOVE;
}

// Runs what is due on the default main context, then a little while longer
// so that a source still attached would have come up.
void run_due() {
  bool waited = false;
  // The 20 ms timer gives zero-delay sources time to fire; the second loop then drains whatever
  // else is ready without blocking.
  guint until = g_timeout_add(
      20,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &waited);
  (void)until;
  while (!waited) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(SourceId, ASourceLetGoOrReplacedNeverRunsAndAHeldOneRunsOnce) {
  int let_go = 0, replaced = 0, replacement = 0, moved = 0;
  {
    SourceId held(g_timeout_add(0, count_run, &let_go));
    EXPECT_TRUE(held);
  }
  SourceId timer(g_timeout_add(0, count_run, &replaced));
  timer.reset(g_timeout_add(0, count_run, &replacement));
  SourceId from(g_timeout_add(0, count_run, &moved));
  SourceId to = std::move(from);
  run_due();

  EXPECT_EQ(let_go, 0);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(replacement, 1);
  EXPECT_EQ(moved, 1);
  // Both remaining sources have run and removed themselves, and the holders are told so with ended
  // before they go out of scope.
  timer.ended();
  to.ended();
}

TEST(SourceId, ASourceMovedOverAnotherRemovesTheOther) {
  int first = 0, second = 0;
  SourceId kept(g_timeout_add(0, count_run, &first));
  SourceId other(g_timeout_add(0, count_run, &second));
  // Move assignment removes the source kept held before taking the other's id, so first never
  // runs.
  kept = std::move(other);
  run_due();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  kept.ended();
}

}  // namespace
}  // namespace velmor::platform::glib
