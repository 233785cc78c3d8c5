/*
 * Tests the store's restore of a window: which window operations it issues, in which order, and
 * which record it keeps afterwards. A saved record is applied as decorations, an optional move,
 * size, an optional maximize and fullscreen, then show and focus for visible records, stopping at
 * the first failure. Without a usable record the store takes the window's current state instead.
 * Settings can exclude labels, skip restoring, filter windows, map labels to other keys or limit
 * which kinds of state are handled.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/components/window_state/monitors.hpp"
#include "tests/components/window_state/store_fixture.hpp"

namespace velmor::window_state {
namespace {

using fixture::StoreTest;
using Ops = std::vector<std::string>;
namespace fw = velmor::framework;

using fixture::left_monitor;
using fixture::primary;

struct SavedCase {
  std::string name;
  WindowRecord saved;
  std::vector<fw::Monitor> monitors;
  Ops operations;
};

class RestoreSaved : public StoreTest, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(RestoreSaved, AppliesInOrder) {
  const SavedCase& c = GetParam();
  windows.engine->monitors = c.monitors;
  start(RecordTable{{"main", c.saved}}).restore(window);
  EXPECT_EQ(state.operations, c.operations);
  // Restoring must leave the saved record unchanged, whichever operations were skipped.
  EXPECT_EQ(store->records().at("main"), c.saved);
}

// A maximized record moves to prev_x, prev_y instead of x, y, e.g. 200,150 rather than 0,0. The
// move is dropped when the position lies on no connected monitor or none is connected, while size,
// maximize and the rest still apply. With only the bottom-right corner on screen the window still
// moves, since -300+400 and -200+300 give 100,100 on the primary. A hidden record gets neither
// show nor focus.
INSTANTIATE_TEST_SUITE_P(
    Restore, RestoreSaved,
    ::testing::Values(
        SavedCase{"Normal",
                  {1000, 700, 50, 60, 1, 2, false, true, true, false},
                  {primary},
                  {"set_decorations true", "set_outer_position 50,60", "set_inner_size 1000x700",
                   "set_fullscreen false", "show", "set_focus"}},
        SavedCase{"MaximizedReturnsToPreviousPlace",
                  {1000, 700, 0, 0, 200, 150, true, true, true, false},
                  {primary},
                  {"set_decorations true", "set_outer_position 200,150", "set_inner_size 1000x700", "maximize",
                   "set_fullscreen false", "show", "set_focus"}},
        SavedCase{"OffEveryMonitorKeepsBuiltPosition",
                  {1000, 700, 5000, 60, 0, 0, false, true, true, false},
                  {primary},
                  {"set_decorations true", "set_inner_size 1000x700", "set_fullscreen false", "show", "set_focus"}},
        SavedCase{"NoMonitors",
                  {1000, 700, 50, 60, 0, 0, false, true, true, false},
                  {},
                  {"set_decorations true", "set_inner_size 1000x700", "set_fullscreen false", "show", "set_focus"}},
        SavedCase{"LeftMonitorConnected",
                  {1000, 700, -1500, 60, 0, 0, false, true, true, false},
                  {primary, left_monitor},
                  {"set_decorations true", "set_outer_position -1500,60", "set_inner_size 1000x700",
                   "set_fullscreen false", "show", "set_focus"}},
        SavedCase{"LeftMonitorGoneStillSizedAndMaximized",
                  {1000, 700, -1500, 60, -1600, 70, true, true, false, false},
                  {primary},
                  {"set_decorations false", "set_inner_size 1000x700", "maximize", "set_fullscreen false", "show",
                   "set_focus"}},
        SavedCase{"OnlyBottomRightCornerOnScreen",
                  {400, 300, -300, -200, 0, 0, false, true, true, false},
                  {primary},
                  {"set_decorations true", "set_outer_position -300,-200", "set_inner_size 400x300",
                   "set_fullscreen false", "show", "set_focus"}},
        SavedCase{
            "HiddenIsNotShown",
            {1000, 700, 50, 60, 0, 0, false, false, true, false},
            {primary},
            {"set_decorations true", "set_outer_position 50,60", "set_inner_size 1000x700", "set_fullscreen false"}},
        SavedCase{"UndecoratedFullscreen",
                  {1000, 700, 50, 60, 0, 0, false, true, false, true},
                  {primary},
                  {"set_decorations false", "set_outer_position 50,60", "set_inner_size 1000x700",
                   "set_fullscreen true", "show", "set_focus"}}),
    [](const auto& p) { return p.param.name; });

TEST_F(StoreTest, MonitorsAskedBeforeMoving) {
  start(RecordTable{{"main", {1000, 700, 50, 60, 0, 0, false, true, true, false}}}).restore(window);
  const Ops expected{"set_decorations", "available_monitors", "set_outer_position"};
  // Guards the iterator arithmetic below, which needs at least three recorded calls.
  ASSERT_GE(main.calls.size(), expected.size());
  EXPECT_EQ(Ops(main.calls.begin(), main.calls.begin() + 3), expected);
}

struct CurrentCase {
  std::string name;
  std::optional<RecordTable> file;
};

class RestoreWithoutRecord : public StoreTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(RestoreWithoutRecord, TakesWindowStateAndShows) {
  // The current state differs from the defaults, so the stored record shows it was taken from the
  // window.
  state.inner = {1920, 1260};
  state.position = {-10, 33};
  state.decorated = false;
  state.fullscreen = true;
  start(GetParam().file).restore(window);
  EXPECT_EQ(state.operations, (Ops{"show", "set_focus"}));
  // The record holds the window's size, position and flags with prev 0,0 and maximized false;
  // visible is false, as read before show runs.
  EXPECT_EQ(store->records().at("main"), (WindowRecord{1920, 1260, -10, 33, 0, 0, false, false, false, true}));
}

// A default record under the label counts as no record, as do a missing file, an empty table and a
// table with other labels only.
INSTANTIATE_TEST_SUITE_P(
    Restore, RestoreWithoutRecord,
    ::testing::Values(CurrentCase{"NoFile", std::nullopt}, CurrentCase{"EmptyTable", RecordTable{}},
                      CurrentCase{"OtherLabelOnly", RecordTable{{"other", {1, 2, 3, 4, 5, 6}}}},
                      CurrentCase{"DefaultRecordCountsAsNone", RecordTable{{"main", default_record}}}),
    [](const auto& p) { return p.param.name; });

TEST_F(StoreTest, OtherLabelsStayUntouched) {
  const WindowRecord other{1, 2, 3, 4, 5, 6, true, false, false, true};
  start(RecordTable{{"other", other}}).restore(window);
  // A record under a label that no window uses is kept in the table as read.
  EXPECT_EQ(store->records().at("other"), other);
}

struct FailCase {
  std::string name;
  std::optional<WindowRecord> saved;
  std::string failing;
  Ops operations;
  WindowRecord stored;
};

class RestoreFailure : public StoreTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(RestoreFailure, StopsAtFirstFailure) {
  const FailCase& c = GetParam();
  state.failing = {c.failing};
  // Passes a table only when the case has a saved record; otherwise the store starts as with no
  // file at all.
  start(c.saved ? std::optional(RecordTable{{"main", *c.saved}}) : std::nullopt).restore(window);
  EXPECT_EQ(state.operations, c.operations);
  // A failed operation never changes the stored record: it stays the saved one, or default_record
  // when a capture query fails.
  EXPECT_EQ(store->records().at("main"), c.stored);
}

constexpr WindowRecord saved_normal{1000, 700, 50, 60, 0, 0, false, true, true, false};
constexpr WindowRecord saved_maximized{1000, 700, 0, 0, 200, 150, true, true, true, false};
constexpr WindowRecord current{1280, 840, 320, 120, 0, 0, false, false, true, false};

// The failing call is still logged as the last operation, and nothing after it runs. A failing
// monitor list skips the move and stops there. Without a record, a failing query, first or last,
// stops before show and leaves default_record, while a failing show or focus comes after the
// current state was already stored.
INSTANTIATE_TEST_SUITE_P(
    Restore, RestoreFailure,
    ::testing::Values(
        FailCase{"Decorations", saved_normal, "set_decorations", {"set_decorations true"}, saved_normal},
        FailCase{"MonitorList", saved_normal, "available_monitors", {"set_decorations true"}, saved_normal},
        FailCase{"Position",
                 saved_normal,
                 "set_outer_position",
                 {"set_decorations true", "set_outer_position 50,60"},
                 saved_normal},
        FailCase{"Size",
                 saved_normal,
                 "set_inner_size",
                 {"set_decorations true", "set_outer_position 50,60", "set_inner_size 1000x700"},
                 saved_normal},
        FailCase{"Maximize",
                 saved_maximized,
                 "maximize",
                 {"set_decorations true", "set_outer_position 200,150", "set_inner_size 1000x700", "maximize"},
                 saved_maximized},
        FailCase{
            "Fullscreen",
            saved_normal,
            "set_fullscreen",
            {"set_decorations true", "set_outer_position 50,60", "set_inner_size 1000x700", "set_fullscreen false"},
            saved_normal},
        FailCase{"Show",
                 saved_normal,
                 "show",
                 {"set_decorations true", "set_outer_position 50,60", "set_inner_size 1000x700", "set_fullscreen false",
                  "show"},
                 saved_normal},
        FailCase{"QueryStoresNothing", std::nullopt, "outer_position", {}, default_record},
        FailCase{"LastQueryStoresNothing", std::nullopt, "is_fullscreen", {}, default_record},
        FailCase{"ShowAfterStoring", std::nullopt, "show", {"show"}, current},
        FailCase{"FocusAfterStoring", std::nullopt, "set_focus", {"show", "set_focus"}, current}),
    [](const auto& p) { return p.param.name; });

TEST_F(StoreTest, ExcludedLabelIsLeftAlone) {
  Settings s;
  s.excluded_labels = {"main"};
  start(RecordTable{{"main", saved_normal}}, s).restore(window);
  store->on_moved(window, {1, 2});
  store->on_resized(window, {3, 4});
  store->on_close_requested(window);
  // An excluded label gets no window calls at all, and its events leave the saved record as read.
  EXPECT_TRUE(main.calls.empty());
  EXPECT_TRUE(state.operations.empty());
  EXPECT_EQ(store->records().at("main"), saved_normal);
}

TEST_F(StoreTest, FilteredWindowGetsNoRecord) {
  Settings s;
  s.window_filter = [](std::string_view label) { return label != "popup"; };
  auto popup = windows.open("popup");
  start(std::nullopt, s).restore(popup.window);
  // The filter refuses popup, so the window is never touched and the table gains no entry for it.
  EXPECT_TRUE(popup.calls.empty());
  EXPECT_TRUE(popup.state.operations.empty());
  EXPECT_FALSE(store->records().contains("popup"));
}

TEST_F(StoreTest, RestoreExcludedLabelIsFollowedFromDefault) {
  Settings s;
  s.restore_excluded_labels = {"main"};
  start(std::nullopt, s).restore(window);
  // The restore runs no window call, yet the label gets default_record and later events are still
  // followed.
  EXPECT_TRUE(main.calls.empty());
  EXPECT_EQ(store->records().at("main"), default_record);
  store->on_resized(window, {900, 600});
  EXPECT_EQ(store->records().at("main").width, 900U);
}

TEST_F(StoreTest, LabelMappingKeysTheRecord) {
  Settings s;
  s.label_mapping = [](std::string_view label) { return "k-" + std::string(label); };
  start(RecordTable{{"k-main", saved_normal}}, s).restore(window);
  // The record under the mapped key k-main is applied, and no entry appears under the plain label.
  EXPECT_EQ(state.inner, (fw::PhysicalSize{1000, 700}));
  EXPECT_FALSE(store->records().contains("main"));
}

TEST_F(StoreTest, OnlyEnabledKinds) {
  Settings s;
  s.kinds = {StateKind::Size};
  // Only Size is enabled, so a maximized, fullscreen, undecorated record yields just the resize.
  start(RecordTable{{"main", {1000, 700, 50, 60, 0, 0, true, true, false, true}}}, s).restore(window);
  EXPECT_EQ(state.operations, (Ops{"set_inner_size 1000x700"}));

  auto second = windows.open("second");
  store->restore(second.window);
  EXPECT_TRUE(second.state.operations.empty());
  // With no record, only the size is taken from the window and every other field keeps
  // default_record's value.
  EXPECT_EQ(store->records().at("second"), (WindowRecord{1280, 840, 0, 0, 0, 0, false, true, true, false}));
}

}  // namespace
}  // namespace velmor::window_state
