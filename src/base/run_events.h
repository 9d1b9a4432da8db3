// The library's side of the run events (vardelmotrix_events.h): each call
// goes to the program's observer when it set one, and costs a test of one
// pointer when it did not.
#pragma once

#include "vardelmotrix_events.h"

#include <exception>

namespace vdx::events {

template <class F>
inline void tell(F &&f) noexcept {
    if (run_observer *o = installed_run_observer()) f(*o);
}

// A heading of the run log, right after the log line.
inline void heading(run_heading h, std::int32_t count = 0) noexcept {
    tell([&](run_observer &o) { o.heading_written(heading_event{h, count}); });
}

// A step from its start to its end. A step left by a failure has not ended:
// no step_ended is told for it.
class step_scope {
public:
    explicit step_scope(run_step s) noexcept : step_(s), exceptions_(std::uncaught_exceptions()) {
        tell([this](run_observer &o) { o.step_began(step_); });
    }
    ~step_scope() {
        if (std::uncaught_exceptions() > exceptions_) return;
        tell([this](run_observer &o) { o.step_ended(step_); });
    }
    step_scope(const step_scope &) = delete;
    step_scope &operator=(const step_scope &) = delete;

private:
    run_step step_;
    int exceptions_;
};

// A decomposition from its request to the solver's return (or the copy of
// a kept result).
class decomposition_scope {
public:
    decomposition_scope() noexcept = default;
    explicit decomposition_scope(const decomposition_event &e) noexcept
        : event_(e), told_(installed_run_observer() != nullptr), exceptions_(std::uncaught_exceptions()) {
        if (told_) tell([this](run_observer &o) { o.decomposition_began(event_); });
    }
    decomposition_scope(decomposition_scope &&other) noexcept
        : event_(other.event_), told_(other.told_), exceptions_(other.exceptions_) {
        other.told_ = false;
    }
    // The decomposition held ends (a partial spectrum the dense solver
    // answers after all), and the other one is held from here on.
    decomposition_scope &operator=(decomposition_scope &&other) noexcept {
        if (this == &other) return *this;
        end();
        event_ = other.event_;
        told_ = other.told_;
        exceptions_ = other.exceptions_;
        other.told_ = false;
        return *this;
    }
    ~decomposition_scope() { end(); }

private:
    void end() noexcept {
        if (!told_ || std::uncaught_exceptions() > exceptions_) return;
        told_ = false;
        tell([this](run_observer &o) { o.decomposition_ended(event_); });
    }

    decomposition_event event_{};
    bool told_ = false;
    int exceptions_ = 0;
};

}  // namespace vdx::events
