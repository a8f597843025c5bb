#include "utility/http/response.h"

namespace utility::http {

Response::~Response() {
    // Link2 has a virtual destructor, so a callback is deleted whole through
    // its link.
    while (!callbacks.empty()) {
        utility::utils::Link2<WriteCallback>* item = callbacks.next;
        item->unlink();
        delete item;
    }
}

}  // namespace utility::http
