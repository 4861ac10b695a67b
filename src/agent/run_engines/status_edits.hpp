#pragma once
// Changes of a published status made from outside the engine that owns it.
// The owner lands them under its status lock each time it takes that lock,
// before it reads or changes the status itself, so they read as made at
// once and in order with the owner's own changes. A running agent has none;
// a test hands one in when it builds the engines, to put the status into a
// state no run produces (available without a browser, or no longer so).

namespace mendrel::agent {

template <class Status>
class StatusEdits {
public:
    virtual ~StatusEdits() = default;
    // Called under the owner's status lock.
    virtual void land(Status& status) = 0;
};

}  // namespace mendrel::agent
