#pragma once
// What a multi-step write tells after each of its steps, so that a crash
// test can end the writer there. The default tells nobody.

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace mendrel {

template <class Step>
class StepHook {
public:
    StepHook() = default;
    // Any function of a step (a plain function converts).
    template <class F>
        requires(!std::same_as<std::decay_t<F>, StepHook> && std::is_invocable_v<F&, Step>)
    StepHook(F told) : told_(std::move(told)) {}  // NOLINT(google-explicit-constructor)
    void operator()(Step step) const {
        if (told_) told_(step);
    }

private:
    std::function<void(Step)> told_;
};

}  // namespace mendrel
