/*
 * Checks how the store follows a window after restoring it: which resize and move events update
 * its record, what it captures when a close is requested, and that events raised by the restore
 * itself are ignored. Each test restores the main window from start_record, then sets the fake
 * window's state and feeds events. For on_resized and on_moved, a window query that fails is
 * expected to count as a no.
 */
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/components/window_state/store_fixture.hpp"

namespace velmor::window_state {
namespace {

using fixture::StoreTest;
namespace fw = velmor::framework;

// Fields run width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen,
// matching the reader test's key order.
constexpr WindowRecord start_record{1000, 700, 50, 60, 5, 6, false, true, true, false};

class Follow : public StoreTest {
 protected:
  void SetUp() override {
    state.visible = true;
    start(RecordTable{{"main", start_record}}).restore(window);
  }
  WindowRecord record() const { return store->records().at("main"); }
};

struct StateCase {
  std::string name;
  bool maximized;
  bool minimized;
  std::set<std::string> failing;
  bool recorded;
};

class FollowResize : public Follow, public ::testing::WithParamInterface<StateCase> {};

TEST_P(FollowResize, RecordsOnlyNormalWindows) {
  state.maximized = GetParam().maximized;
  state.minimized = GetParam().minimized;
  state.failing = GetParam().failing;
  // A normal window stores the zero height as given; only the maximized and minimized state
  // decides whether anything is recorded.
  store->on_resized(window, {1111, 0});
  WindowRecord expected = start_record;
  if (GetParam().recorded) {
    expected.width = 1111;
    expected.height = 0;
  }
  EXPECT_EQ(record(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Follow, FollowResize,
    ::testing::Values(StateCase{"Normal", false, false, {}, true}, StateCase{"Maximized", true, false, {}, false},
                      StateCase{"Minimized", false, true, {}, false},
                      StateCase{"FailingQueriesCountAsNo", true, true, {"is_maximized", "is_minimized"}, true}),
    [](const auto& p) { return p.param.name; });

class FollowMove : public Follow, public ::testing::WithParamInterface<StateCase> {};

TEST_P(FollowMove, KeepsPreviousCorner) {
  state.maximized = GetParam().maximized;
  state.minimized = GetParam().minimized;
  state.failing = GetParam().failing;
  store->on_moved(window, {-7, 8});
  WindowRecord expected = start_record;
  if (GetParam().recorded) {
    // A recorded move shifts the old corner into prev_x and prev_y, so 50,60 becomes the previous
    // corner and -7,8 the current one.
    expected.prev_x = start_record.x;
    expected.prev_y = start_record.y;
    expected.x = -7;
    expected.y = 8;
  }
  EXPECT_EQ(record(), expected);
}

INSTANTIATE_TEST_SUITE_P(Follow, FollowMove,
                         ::testing::Values(StateCase{"Normal", false, false, {}, true},
                                           StateCase{"MaximizedIsRecorded", true, false, {}, true},
                                           StateCase{"Minimized", false, true, {}, false},
                                           StateCase{"FailingQueryCountsAsNo", false, true, {"is_minimized"}, true}),
                         [](const auto& p) { return p.param.name; });

TEST_F(StoreTest, EventsDuringRestoreAreNotRecorded) {
  // The platform reports the restore's own moves and a clamped size from
  // inside the calls; none of that may overwrite the record being applied.
  const WindowRecord saved{1000, 700, 0, 0, 200, 150, true, true, true, false};
  start(RecordTable{{"main", saved}});
  // Calls the store's own event handlers from inside the restore's position and size calls, like a
  // platform that reports them synchronously.
  state.on_call = [this](std::string_view call) {
    if (call != "set_outer_position" && call != "set_inner_size") return;
    store->on_moved(window, state.position);
    store->on_resized(window, {900, 600});
  };
  store->restore(window);
  EXPECT_EQ(store->records().at("main"), saved);

  // The saved record is maximized, so the window is still maximized after the restore; clearing
  // the flag makes the next move a normal one that must now be recorded.
  state.maximized = false;
  store->on_moved(window, {30, 40});
  EXPECT_EQ(store->records().at("main").x, 30);
}

TEST_F(Follow, KindsOffAreIgnored) {
  Settings s;
  // Only Visible is enabled, so neither size nor position events may touch the record.
  s.kinds = {StateKind::Visible};
  auto other = windows.open("main");
  start(RecordTable{{"main", start_record}}, s).restore(other.window);
  store->on_resized(other.window, {1, 1});
  store->on_moved(other.window, {1, 1});
  EXPECT_EQ(store->records().at("main"), start_record);
}

struct CaptureCase {
  std::string name;
  bool maximized;
  bool minimized;
  fw::PhysicalSize size;
  std::set<std::string> failing;
  WindowRecord expected;
};

class CloseCapture : public Follow, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CloseCapture, Rules) {
  const CaptureCase& c = GetParam();
  state.maximized = c.maximized;
  state.minimized = c.minimized;
  state.inner = c.size;
  state.position = {-20, 30};
  state.fullscreen = true;
  state.decorated = false;
  state.visible = false;
  state.failing = c.failing;
  // The window differs from start_record in every flag, so each expected record shows which fields
  // the capture took from the window.
  store->on_close_requested(window);
  EXPECT_EQ(record(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Follow, CloseCapture,
    ::testing::Values(
        CaptureCase{"Normal", false, false, {1200, 800}, {}, {1200, 800, -20, 30, 5, 6, false, false, false, true}},
        CaptureCase{"MaximizedKeepsNormalGeometry",
                    true,
                    false,
                    {1920, 1050},
                    {},
                    {1000, 700, 50, 60, 5, 6, true, false, false, true}},
        CaptureCase{"MinimizedKeepsNormalGeometry",
                    false,
                    true,
                    {0, 0},
                    {},
                    {1000, 700, 50, 60, 5, 6, false, false, false, true}},
        CaptureCase{
            "ZeroWidthKeepsSize", false, false, {0, 800}, {}, {1000, 700, -20, 30, 5, 6, false, false, false, true}},
        CaptureCase{"FailureKeepsEarlierFields",
                    false,
                    false,
                    {1200, 800},
                    {"is_decorated"},
                    {1000, 700, 50, 60, 5, 6, false, true, true, true}},
        CaptureCase{"MinimizedQueryFails", true, false, {1200, 800}, {"is_minimized"}, start_record}),
    [](const auto& p) { return p.param.name; });

TEST_F(Follow, MaximizeThenCloseComesBackToPriorPlace) {
  // The user maximizes: the platform moves the window to 0, 0 and resizes it.
  state.maximized = true;
  // Recorded because moves are followed while maximized: x,y become 0,0 and prev becomes 50,60.
  store->on_moved(window, {0, 0});
  // Ignored while maximized, so width and height stay 1000x700.
  store->on_resized(window, {1920, 1050});
  store->on_close_requested(window);
  const WindowRecord closed = record();
  EXPECT_EQ(closed, (WindowRecord{1000, 700, 0, 0, 50, 60, true, true, true, false}));

  auto next = windows.open("main");
  // Restoring the closed record moves to the prev corner 50,60, sizes to 1000x700 and then
  // maximizes, bringing back the place held before maximizing.
  start(RecordTable{{"main", closed}}).restore(next.window);
  EXPECT_EQ(next.state.operations,
            (std::vector<std::string>{"set_decorations true", "set_outer_position 50,60", "set_inner_size 1000x700",
                                      "maximize", "set_fullscreen false", "show", "set_focus"}));
}

TEST_F(Follow, MinimizedMovesAreNeverRecorded) {
  state.minimized = true;
  store->on_moved(window, {-32000, -32000});
  store->on_resized(window, {0, 0});
  // The close is captured while minimized too, so neither geometry nor flags change and the record
  // still equals start_record.
  store->on_close_requested(window);
  EXPECT_EQ(record(), start_record);
}

}  // namespace
}  // namespace velmor::window_state
