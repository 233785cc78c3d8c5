/*
 * Stands in for a platform window in tests. Each query returns one of the public fields and each
 * operation writes one, so a test arranges state by setting fields and checks results by reading
 * them or the log. Every call first appends its name to log, with operations adding their
 * formatted arguments. A call whose bare name is in failing then fails without touching any field.
 * on_geometry_change lets a test react from inside a move or resize, and operations() narrows the
 * log to the calls that change the window.
 */
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/window_state/window_ops.hpp"

namespace velmor::window_state::fakes {

// A window that keeps its state in fields, logs every call by name (with its
// arguments for operations), and fails the calls named in `failing`.
class FakeWindow : public WindowOps {
 public:
  PhysicalSize size{1280, 840};
  PhysicalPosition position{320, 120};
  std::vector<MonitorRect> screens{{0, 0, 1920, 1080}};
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = false;

  // Holds bare call names such as set_inner_size, without the arguments that appear in the
  // matching log entries.
  std::set<std::string> failing;
  std::vector<std::string> log;
  // Called after a set_inner_size or set_outer_position took effect, the way a
  // platform may report the resize or move from inside the call.
  std::function<void(FakeWindow&)> on_geometry_change;

  Result<PhysicalSize> inner_size() override { return query("inner_size", size); }
  Result<PhysicalPosition> outer_position() override { return query("outer_position", position); }
  Result<std::vector<MonitorRect>> monitors() override { return query("monitors", screens); }
  Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  Result<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_decorated() override { return query("is_decorated", decorated); }
  Result<bool> is_visible() override { return query("is_visible", visible); }

  Result<void> set_decorations(bool on) override {
    return act("set_decorations", fmt::format("{}", on), [&] { decorated = on; });
  }
  Result<void> set_outer_position(PhysicalPosition where) override {
    return act("set_outer_position", fmt::format("{},{}", where.x, where.y), [&] {
      position = where;
      // Runs after the new position is stored, so the callback sees the moved window; a failing
      // call never reaches it.
      if (on_geometry_change) on_geometry_change(*this);
    });
  }
  Result<void> set_inner_size(PhysicalSize s) override {
    return act("set_inner_size", fmt::format("{}x{}", s.width, s.height), [&] {
      size = s;
      if (on_geometry_change) on_geometry_change(*this);
    });
  }
  Result<void> maximize() override { return act("maximize", "", [&] { maximized = true; }); }
  Result<void> set_fullscreen(bool on) override {
    return act("set_fullscreen", fmt::format("{}", on), [&] { fullscreen = on; });
  }
  Result<void> show() override { return act("show", "", [&] { visible = true; }); }
  Result<void> set_focus() override { return act("set_focus", "", [] {}); }

  // The operations only, queries left out.
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& entry : log) {
      // No query name begins with these prefixes, while set_focus is kept because it starts with
      // set_.
      if (entry.starts_with("set_") || entry.starts_with("maximize") || entry.starts_with("show")) out.push_back(entry);
    }
    return out;
  }

 private:
  template <class T>
  Result<T> query(const std::string& name, const T& value) {
    log.push_back(name);
    if (failing.contains(name)) return fail(name + " failed");
    return value;
  }

  template <class F>
  Result<void> act(const std::string& name, const std::string& args, F&& effect) {
    // Operations without arguments are logged as the bare name, e.g. maximize with no trailing
    // space.
    log.push_back(args.empty() ? name : name + " " + args);
    // The entry is logged before this check, so a failed call still appears in log and in
    // operations().
    if (failing.contains(name)) return fail(name + " failed");
    effect();
    return {};
  }
};

}  // namespace velmor::window_state::fakes
