#pragma once

#include <cstdint>
#include <vector>

#include "messages/message_base.h"

namespace zq::vornik::lumora {

// The receiving side of double dispatch: a table of handler functions
// indexed by message type id, filled the first time each type arrives.
class HandlerBase {
public:
    HandlerBase() = default;
    virtual ~HandlerBase();

    // Messages of types the filter has no Handler<T> for.
    virtual void default_handler(const MessageBase* message);

    void call(const MessageBase* message, std::uint32_t type_id);

    std::size_t table_size() const { return handlers_.size(); }
    bool has_entry(std::uint32_t type_id) const {
        return type_id < handlers_.size() && !handlers_[type_id].empty();
    }

private:
    std::vector<HandlerFunction> handlers_;
};

// A filter derives one Handler<T> for each message type it takes.
template <typename T>
class Handler {
public:
    virtual void handler(const T* message) = 0;

protected:
    ~Handler() = default;
};

// The table entry for a type the filter takes: one pointer, so it fits the
// function object's small buffer and costs no allocation.
template <typename T>
class RealHandler {
public:
    explicit RealHandler(Handler<T>* target) : target_(target) {}
    void operator()(const MessageBase* message) const {
        target_->handler(static_cast<const T*>(message));
    }

private:
    Handler<T>* target_;
};

}  // namespace zq::vornik::lumora
