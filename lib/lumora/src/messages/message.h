#pragma once

#include <cstdint>
#include <type_traits>

#include "messages/handler_base.h"
#include "messages/message_base.h"

namespace zq::vornik::lumora {

// Gives message type T its own dispatch id. Base is MessageBase or another
// message class; a filter without Handler<T> falls back to Base's handler
// (the stream kinds reach Handler<StreamInfo> that way), then to the
// default handler.
template <typename T, typename Base = MessageBase>
class Message : public Base {
public:
    using Base::Base;

    static std::uint32_t type_id() {
        static const std::uint32_t id = next_message_type_id();
        return id;
    }

    void dispatch(HandlerBase* handler) const override { handler->call(this, type_id()); }

    HandlerFunction make_handler(HandlerBase* handler) const override {
        if (auto* typed = dynamic_cast<Handler<T>*>(handler)) return RealHandler<T>(typed);
        return Base::make_handler(handler);
    }
};

}  // namespace zq::vornik::lumora
