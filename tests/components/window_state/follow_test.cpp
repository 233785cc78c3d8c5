#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/components/window_state/store_fixture.hpp"

namespace velmor::window_state {
namespace {

using fakes::StoreTest;

constexpr WindowRecord start_record{1000, 700, 50, 60, 5, 6, false, true, true, false};

class Follow : public StoreTest {
 protected:
  void SetUp() override {
    window.visible = true;
    start(RecordTable{{"main", start_record}}).restore(window, "main");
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
  window.maximized = GetParam().maximized;
  window.minimized = GetParam().minimized;
  window.failing = GetParam().failing;
  store->on_resized(window, "main", {1111, 0});
  WindowRecord expected = start_record;
  if (GetParam().recorded) {
    expected.width = 1111;
    expected.height = 0;
  }
  EXPECT_EQ(record(), expected);
}

INSTANTIATE_TEST_SUITE_P(Follow, FollowResize,
                         ::testing::Values(StateCase{"Normal", false, false, {}, true},
                                           StateCase{"Maximized", true, false, {}, false},
                                           StateCase{"Minimized", false, true, {}, false},
                                           StateCase{"FailingQueriesCountAsNo", true, true,
                                                     {"is_maximized", "is_minimized"}, true}),
                         [](const auto& p) { return p.param.name; });

class FollowMove : public Follow, public ::testing::WithParamInterface<StateCase> {};

TEST_P(FollowMove, KeepsPreviousCorner) {
  window.maximized = GetParam().maximized;
  window.minimized = GetParam().minimized;
  window.failing = GetParam().failing;
  store->on_moved(window, "main", {-7, 8});
  WindowRecord expected = start_record;
  if (GetParam().recorded) {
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
  window.on_geometry_change = [this](fakes::FakeWindow& w) {
    store->on_moved(w, "main", w.position);
    store->on_resized(w, "main", {900, 600});
  };
  store->restore(window, "main");
  EXPECT_EQ(store->records().at("main"), saved);

  window.maximized = false;
  store->on_moved(window, "main", {30, 40});
  EXPECT_EQ(store->records().at("main").x, 30);
}

TEST_F(Follow, KindsOffAreIgnored) {
  Settings s;
  s.kinds = {StateKind::Visible};
  fakes::FakeWindow other;
  start(RecordTable{{"main", start_record}}, s).restore(other, "main");
  store->on_resized(other, "main", {1, 1});
  store->on_moved(other, "main", {1, 1});
  EXPECT_EQ(store->records().at("main"), start_record);
}

struct CaptureCase {
  std::string name;
  bool maximized;
  bool minimized;
  PhysicalSize size;
  std::set<std::string> failing;
  WindowRecord expected;
};

class CloseCapture : public Follow, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CloseCapture, Rules) {
  const CaptureCase& c = GetParam();
  window.maximized = c.maximized;
  window.minimized = c.minimized;
  window.size = c.size;
  window.position = {-20, 30};
  window.fullscreen = true;
  window.decorated = false;
  window.visible = false;
  window.failing = c.failing;
  store->on_close_requested(window, "main");
  EXPECT_EQ(record(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Follow, CloseCapture,
    ::testing::Values(
        CaptureCase{"Normal", false, false, {1200, 800}, {}, {1200, 800, -20, 30, 5, 6, false, false, false, true}},
        CaptureCase{"MaximizedKeepsNormalGeometry", true, false, {1920, 1050}, {},
                    {1000, 700, 50, 60, 5, 6, true, false, false, true}},
        CaptureCase{"MinimizedKeepsNormalGeometry", false, true, {0, 0}, {},
                    {1000, 700, 50, 60, 5, 6, false, false, false, true}},
        CaptureCase{"ZeroWidthKeepsSize", false, false, {0, 800}, {},
                    {1000, 700, -20, 30, 5, 6, false, false, false, true}},
        CaptureCase{"FailureKeepsEarlierFields", false, false, {1200, 800}, {"is_decorated"},
                    {1000, 700, 50, 60, 5, 6, false, true, true, true}},
        CaptureCase{"MinimizedQueryFails", true, false, {1200, 800}, {"is_minimized"}, start_record}),
    [](const auto& p) { return p.param.name; });

TEST_F(Follow, MaximizeThenCloseComesBackToPriorPlace) {
  // The user maximizes: the platform moves the window to 0, 0 and resizes it.
  window.maximized = true;
  store->on_moved(window, "main", {0, 0});
  store->on_resized(window, "main", {1920, 1050});
  store->on_close_requested(window, "main");
  const WindowRecord closed = record();
  EXPECT_EQ(closed, (WindowRecord{1000, 700, 0, 0, 50, 60, true, true, true, false}));

  fakes::FakeWindow next;
  start(RecordTable{{"main", closed}}).restore(next, "main");
  EXPECT_EQ(next.operations(), (std::vector<std::string>{"set_decorations true", "set_outer_position 50,60",
                                                         "set_inner_size 1000x700", "maximize", "set_fullscreen false",
                                                         "show", "set_focus"}));
}

TEST_F(Follow, MinimizedMovesAreNeverRecorded) {
  window.minimized = true;
  store->on_moved(window, "main", {-32000, -32000});
  store->on_resized(window, "main", {0, 0});
  store->on_close_requested(window, "main");
  EXPECT_EQ(record(), start_record);
}

}  // namespace
}  // namespace velmor::window_state
