/*
 * Drives one HTTP connection as a state machine that goes from idle through head, body and answer,
 * then back to idle or on to closing. Bytes enter through on_data; read_head collects them until
 * the head is whole, parse_head takes it apart, and read_body passes the body on through
 * on_body_data. complete stops reading before the handler runs, and input that came early waits in
 * pending_input_ until finish_response feeds it back. What is thrown inside guarded becomes an
 * error answer and a closed connection.
 */
#include "utility/http/server.h"

#include <exception>
#include <ostream>
#include <string_view>

#include "utility/http/http_logger.h"
#include "utility/http/secret_headers.h"
#include "utility/http/socket_cork.h"
#include "utility/logger.h"
#include "utility/mask_secrets.h"
#include "utility/reactor.h"
#include "utility/stream_buffer.h"
#include "utility/write_callback.h"

namespace utility::http {

static utility::logger::Group log_group("http");

namespace {

// CR LF shown as the four characters \r\n, so a request fits one log line.
std::string show_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\\r\\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Tells whether a header name can be written as it is: "X-Foo" passes, while "X Foo", "X:Foo" and
// an empty name do not.
bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(char(c)) != std::string_view::npos) return false;
    }
    return true;
}

// A header value or reason phrase without the bytes that would end the line
// early and let a caller-supplied text forge headers of its own.
std::string without_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

}  // namespace

// One shared object, built on the first call; a change made through the reference counts for
// servers constructed afterwards.
Server::Limits& Server::default_limits() {
    static Limits limits;
    return limits;
}

Server::Server() : limits(default_limits()) {}

Server::~Server() = default;

bool Server::peer_ended() const { return flags.eof != 0; }

void Server::enable_reading() {
    if (fd < 0) return;  // already killed
    utility::Reactor::instance()->enable_r(shared_from_this());
}

void Server::disable_reading() {
    utility::Reactor::instance()->disable_r(shared_from_this());
}

// Runs a step of the connection and turns what it throws into an answer. The handler runs inside
// such a step too, so a standard exception from on_request ends as a 500, and an error keeps its
// own code.
template <typename Action>
void Server::guarded(Action action) {
    try {
        action();
    } catch (const error& e) {
        respond_error(e.code, e.reason);
    } catch (const std::exception& e) {
        ULOG_ERROR(log_group) << e.what();
        respond_error(500, "General error");
    }
}

void Server::on_data(const char* data, std::size_t length) {
    guarded([&] { receive(data, length); });
}

void Server::receive(const char* data, std::size_t length) {
    switch (state_) {
        case idle:
            // The first bytes of a request start its clock and clear what the previous head left
            // behind, then go on to the head case.
            state_ = reading_head;
            head_end_.reset();
            head_buffer_.clear();
            request_start_ = std::chrono::steady_clock::now();
            [[fallthrough]];
        case reading_head:
            read_head(data, length);
            break;
        case reading_body:
            read_body(data, length);
            break;
        case answering:
            if (length + pending_input_.size() > max_pending_) throw error(413, "Too long");
            pending_input_.insert(pending_input_.end(), data, data + length);
            break;
        case closing:
            break;
    }
}

void Server::read_head(const char* data, std::size_t length) {
    const char* end = data + length;
    const char* head_end = head_end_.scan(data, end);
    // Checked before the bytes are stored, so head_buffer_ stays within limits.head. Just the part
    // up to the end of the head counts, not a body in the same chunk.
    if (head_buffer_.size() + std::size_t(head_end - data) > limits.head) {
        throw error(431, "Request Header Fields Too Large");
    }
    head_buffer_.insert(head_buffer_.end(), data, head_end);
    if (!head_end_.complete()) return;

    parse_head();

    const char* rest = head_end;
    const std::size_t rest_length = std::size_t(end - head_end);
    const int method = request_line->method_id;
    if (method != RequestParser::POST && method != RequestParser::PUT) {
        body_remaining_ = 0;
        complete(nullptr, 0, rest, rest_length);
        return;
    }
    // Without a Content-Length the body runs until the peer ends the stream. The huge count keeps
    // read_body from finishing it, and on_eof does that instead.
    body_until_eof_ = !headers->has(HeadersParser::has_content_length);
    body_remaining_ = body_until_eof_ ? UINT64_MAX : headers->content_length;
    body_offset_ = 0;
    if (body_remaining_ == 0) {
        complete(nullptr, 0, rest, rest_length);
        return;
    }
    state_ = reading_body;
    if (rest_length != 0) read_body(rest, rest_length);
}

void Server::parse_head() {
    const char* begin = head_buffer_.data();
    const char* end = begin + head_buffer_.size();
    if (log_group.enabled(utility::logger::DEBUG)) {
        ULOG_DEBUG(log_group) << "request data: "
                              << show_line_ends(mask_secret_header_lines(std::string_view(begin, end - begin)));
    }

    request_line.emplace();
    headers.emplace();
    target.emplace();
    params_ = boost::none;
    const char* header_block = request_line->parse(begin, end);
    headers->parse(header_block, end);
    target->parse(request_line->target_begin, request_line->target_end, request_line->target_end);

    ULOG_VERBOSE(log_group) << request_line->method() << ' ' << utility::mask_url(request_line->target()) << ' '
                            << request_line->version() << " headers=" << *headers;

    host = headers->host.str();
    if (host.empty()) host = target->authority;
    // An empty answer for this request, in place before the checks below can throw and
    // respond_error fills it in.
    response_.emplace();

    // A body whose length is ambiguous or absurd is refused before any of it
    // is read, and the connection closes, so nothing behind it is taken for
    // a request of its own.
    if (headers->get("transfer-encoding")) throw error(501, "Not Implemented");
    if (headers->has(HeadersParser::content_length_conflict)) throw error(400, "Bad Request");
    if (headers->has(HeadersParser::has_content_length) &&
        (headers->has(HeadersParser::content_length_overflow) || headers->content_length > limits.body))
        throw error(413, "Payload Too Large");
}

void Server::read_body(const char* data, std::size_t length) {
    if (body_until_eof_ && body_offset_ + length > limits.body) throw error(413, "Payload Too Large");
    if (length < body_remaining_) {
        body_remaining_ -= length;
        on_body_data(data, length, body_remaining_);
        return;
    }
    // With 5 bytes left, a chunk of 8 gives its first 5 to the body and the other 3 to complete as
    // the start of further input.
    const std::size_t last = std::size_t(body_remaining_);
    body_remaining_ = 0;
    complete(data, last, data + last, length - last);
}

void Server::complete(const char* last, std::size_t last_length, const char* rest, std::size_t rest_length) {
    // Set before the handler runs, because a handler that answers at once ends in finish_response,
    // which chooses the next state.
    state_ = answering;
    // Before the handler runs: a streaming handler may turn reading back on
    // to notice when its client goes away.
    disable_reading();
    // Stored before the handler runs as well, since finish_response looks here for the next
    // request.
    pending_input_.insert(pending_input_.end(), rest, rest + rest_length);
    on_body_data(last, last_length, 0);
}

// For a body of 5 bytes in chunks of 3 and 2, on_body sees offsets 0 and 3, and then on_request
// runs. An empty last part skips on_body but still starts the request.
void Server::on_body_data(const char* data, std::size_t length, uint64_t remaining) {
    if (length != 0) {
        on_body(data, length, body_offset_);
        body_offset_ += length;
    }
    if (remaining == 0) on_request();
}

void Server::on_body(const char* data, std::size_t length, uint64_t) {
    body.append(data, length);
    ULOG_DEBUG(log_group) << "request on_body: " << show_line_ends(std::string_view(data, length));
}

void Server::on_request() {}

void Server::on_eof() {
    // What the end of input means depends on the state: a head or a body of known length cut short
    // gets no answer, a body without a length is complete now, and an answer in progress goes on.
    switch (state_) {
        case idle:
        case closing:
            close();
            break;
        case reading_head:
            kill();
            break;
        case reading_body:
            if (!body_until_eof_) {
                kill();
                break;
            }
            state_ = answering;
            guarded([&] { on_body_data(nullptr, 0, 0); });
            break;
        case answering:
            break;
    }
}

// Gives none before a target has been parsed. The map is built on the first lookup of a request,
// and parse_head drops it for the next one.
boost::optional<std::string> Server::param(const std::string& name) const {
    if (!target) return boost::none;
    if (!params_) {
        params_.emplace();
        for (const auto& [key, value] : target->params) params_->emplace(key, value);
    }
    auto found = params_->find(name);
    if (found == params_->end()) return boost::none;
    return found->second;
}

// HTTP/1.1 stays open unless the client asks to close, other versions only if it asks to keep
// alive. Without a parsed head there is nothing to go by, so the connection closes.
bool Server::must_close() const {
    if (close_after_answer_ || !headers || !request_line) return true;
    if (headers->has(HeadersParser::close)) return true;
    return !(request_line->version_id == RequestParser::HTTP_1_1 || headers->has(HeadersParser::keep_alive));
}

Response& Server::response() {
    if (!response_) response_.emplace();
    return *response_;
}

void Server::respond() { respond(response()); }

bool Server::gone() const {
    if (fd >= 0) return false;
    ULOG_VERBOSE(log_group) << "answer dropped: the connection is closed";
    return true;
}

void Server::respond(Response& answer) {
    // A handler that answers later may find the peer gone; the answer then
    // has nowhere to go.
    if (gone()) return;
    // The length goes into the head, so the callbacks are added up before they are sent: two of
    // 100 and 20 bytes give 120.
    uint64_t content_length = answer.body.size();
    if (answer.body.empty()) {
        for (auto* cb = answer.callbacks.front(); cb != nullptr; cb = answer.callbacks.after(cb))
            content_length += cb->size();
    }

    queue(new SocketCork(true));
    auto* head = new utility::StreamBuffer();
    {
        std::ostream out(head);
        out << "HTTP/1.1 " << answer.status << ' ' << without_line_breaks(answer.reason) << "\r\n";
        out << "Content-Length: " << content_length << "\r\n";
        bool has_connection = false;
        for (const auto& [name, value] : answer.headers) {
            if (!is_token(name)) {
                ULOG_ERROR(log_group) << "response header name refused: " << show_line_ends(name);
                continue;
            }
            has_connection |= name == "Connection";
            out << name << ": " << without_line_breaks(value) << "\r\n";
        }
        if (!has_connection && !must_close()) out << "Connection: Keep-Alive\r\n";
        out << "\r\n";
    }
    queue(head);

    // A HEAD answer keeps the Content-Length of the full one but sends no body; callbacks not
    // queued stay with the answer, which deletes them.
    const bool head_request = request_line && request_line->method_id == RequestParser::HEAD;
    if (!head_request) {
        if (answer.body.empty()) {
            while (WriteCallback* callback = answer.callbacks.front()) queue(callback);
        } else {
            ULOG_DEBUG(log_group) << content_length << ", " << answer.body.size() << ", response body: \""
                                  << std::string_view(answer.body.data(), answer.body.size()) << '"';
            write(answer.body.data(), answer.body.size());
        }
    }

    // The texts are copied only when the record will be written.
    const bool logged = log_group.enabled(answer.status == 200 ? utility::logger::INFO : utility::logger::WARNING);
    // A request refused before its line was read has no method or target to name.
    const bool named = logged && request_line;
    queue(new HttpLogger(answer.status, logged ? without_line_breaks(answer.reason) : std::string(),
                         named ? request_line->method() : std::string(),
                         named ? utility::mask_url(request_line->target()) : std::string(), content_length,
                         request_start_));
    finish_response();
}

// Sends text that is already a whole answer, head included. No header is added and no log record
// queued, but keep-alive is decided as in respond.
void Server::respond_raw(const char* text) {
    if (gone()) return;
    queue(new SocketCork(true));
    write(text, std::strlen(text));
    finish_response();
}

void Server::finish_response() {
    queue(new SocketCork(false));
    // Emptied before the next pipelined request is read, so that request's
    // body, which may be answered later, is not lost.
    body.clear();
    if (!must_close()) {
        // Has to come before on_data: in the answering state the input would just be stored again.
        state_ = idle;
        if (!peer_ended()) enable_reading();
        if (!pending_input_.empty()) {
            // Taken out first, because on_data may put new bytes into pending_input_ while it
            // still reads these.
            std::vector<char> input;
            input.swap(pending_input_);
            on_data(input.data(), input.size());
        }
        return;
    }
    close();
    state_ = closing;
    // receive drops what arrives while closing; reading goes on so that the end of the stream can
    // reach on_eof.
    if (!peer_ended()) enable_reading();
}

void Server::respond_error(int code, const char* reason) {
    // Closing is decided before the answer is written, so the answer does
    // not offer keep-alive, and input already buffered behind the refused
    // request is never read as a request of its own.
    close_after_answer_ = true;
    pending_input_.clear();
    Response& own = response();
    own.status = code;
    own.reason = reason;
    respond(own);
    // respond returns early when the connection is gone, so closing is settled here as well.
    close();
    state_ = closing;
}

}  // namespace utility::http
