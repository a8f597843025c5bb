/*
 * Answers HTTP requests on the monitor's sockets: endless text or record streams of module output,
 * requests that a module handles itself, and a chain of handlers for the rest. A stream connects
 * slots to the modules' output signals. The slots run wherever a module sends, so they prepare the
 * message and post it, and the writing happens on the reactor thread. After each stream write the
 * unsent output is measured and a client over the limit is closed. Slots refer to their connection
 * weakly, so a module does not keep a departed client alive.
 */
#include "monitor/monitor.h"

#include <sys/socket.h>

#include <atomic>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "builder/owner_ids.h"
#include "filter/filter.h"
#include "messages/control.h"
#include "monitor/stale_unix_socket.h"
#include "support/file_helpers.h"
#include "transport/pb_writer.h"
#include "utility/address.h"
#include "utility/http/response.h"
#include "utility/http/server.h"
#include "utility/logger.h"
#include "utility/reactor.h"
#include "utility/stream_factory.h"
#include "utility/write_callback.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("ovelan");

namespace {

using OutputSignal = std::remove_reference_t<decltype(std::declval<FilterBase&>().output_signal())>;
using ConnectionPtr = boost::shared_ptr<utility::http::Server>;

// Neither stream head gives a Content-Length, so a client reads the body until the connection
// closes.
constexpr char kLogHead[] = "HTTP/1.0 200 Ok\r\nContent-Type: text/plain\r\n\r\n";
constexpr char kPbHead[] = "HTTP/1.0 200 Ok\r\n\r\n";

// Atomic because the setter may run on another thread than the reactor's, where the limit is read.
// Starts at 64 MiB, 67108864 bytes.
std::atomic<size_t> write_queue_limit{64 * 1024 * 1024};

// Shared ownership lets start_monitor hold a weak pointer, so a late request finds an expired
// signal instead of a destroyed one.
boost::shared_ptr<MonitorHttpSignal>& http_signal() {
  static auto signal = boost::make_shared<MonitorHttpSignal>();
  return signal;
}

// Service handlers first, then the fallback.
MonitorHttpSignal& request_signal() {
  static MonitorHttpSignal signal;
  return signal;
}

// Sends one encoded record straight from the message that holds it.
class DumbDataWrapper : public utility::WriteBuffer {
 public:
  explicit DumbDataWrapper(command::DumbDataPtr record) : record_(std::move(record)) {
    // Reads through record_, as the parameter has been moved from by now. The pointer refers to
    // bytes inside the record, so record_ must stay set for as long as this buffer is in use.
    const command::Bytes bytes = record_->data();
    data = reinterpret_cast<const char*>(bytes.data());
    length = bytes.size();
  }

 private:
  command::DumbDataPtr record_;
};

class Monitor : public utility::http::Server {
 public:
  // Disconnecting releases the writer at once, since the module slots hold it; with tracking alone
  // an expired slot could stay until the signal is next used.
  ~Monitor() override {
    for (boost::signals2::connection& connection : pb_connections) connection.disconnect();
  }

  void on_request() override;
  void on_data(const char* data, size_t length) override;
  void on_log_message(const MessageBase* message, const std::string& name);
  void on_pb_message(const MessageBase* message);

  std::vector<boost::signals2::connection> pb_connections;

 private:
  boost::shared_ptr<Monitor> self() { return boost::static_pointer_cast<Monitor>(shared_from_this()); }
  // The modules of the "module" query parameters; none (and a 404 sent)
  // when one of them is unknown.
  bool modules_of_query(std::vector<std::pair<std::string, boost::shared_ptr<FilterBase>>>& modules);
  void start_log_stream(const std::vector<std::pair<std::string, boost::shared_ptr<FilterBase>>>& modules);
  void start_pb_stream(const std::vector<std::pair<std::string, boost::shared_ptr<FilterBase>>>& modules);
  void pass_to_handlers() { request_signal()(self()); }
  void not_found(const std::string* module);
  // A stream answer never ends; reading goes on only to notice the client
  // leaving, so that its taps are released at once rather than at the next
  // failed write.
  void begin_stream(const char* head, size_t length);

  // Set by begin_stream and not cleared again: a connection that has become a stream stays one.
  bool streaming_ = false;
};

// Cuts off a stream client that does not read what it asked for instead of
// letting its output grow without bound.
void enforce_write_limit(Monitor& connection) {
  if (connection.write_queue.empty()) return;
  const size_t queued = connection.write_queue_size();
  // A queue of exactly the limit is still allowed. Relaxed order is enough, as no other data
  // depends on the number.
  if (queued <= write_queue_limit.load(std::memory_order_relaxed)) return;
  utility::Address peer;
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  if (::getpeername(connection.fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    peer.assign(reinterpret_cast<sockaddr*>(&storage), length);
  }
  std::string address = peer.to_string();
  if (address.empty()) {
    // A unix client is usually not bound to a path, so its peer address has no text, and the
    // socket it came in on is named instead. The length is reset because getpeername has
    // overwritten it.
    length = sizeof(storage);
    utility::Address local;
    if (::getsockname(connection.fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
      local.assign(reinterpret_cast<sockaddr*>(&storage), length);
    }
    address = "unix client of " + local.to_string();
  }
  ULOG_WARNING(log_group) << "Monitor client " << address << " is too slow, closing"
                          << utility::logger::Key("queue") << queued;
  connection.kill();
}

// Posted to the reactor thread: one formatted log line.
struct StringStreamHelper {
  // Weak, so that a line waiting in the reactor does not prolong the life of a closed connection.
  boost::weak_ptr<Monitor> connection;
  boost::shared_ptr<std::stringstream> line;

  void operator()() const {
    const boost::shared_ptr<Monitor> monitor = connection.lock();
    if (!monitor || monitor->fd == -1) return;
    const std::string text = line->str();
    monitor->write(text.data(), text.size());
    enforce_write_limit(*monitor);
  }
};

// Posted to the reactor thread: one encoded record.
struct DDHelper {
  boost::weak_ptr<Monitor> connection;
  command::DumbDataPtr record;

  void operator()() const {
    const boost::shared_ptr<Monitor> monitor = connection.lock();
    if (!monitor || monitor->fd == -1) return;
    monitor->queue(new DumbDataWrapper(record));
    enforce_write_limit(*monitor);
  }
};

// Runs inside the module's send, so the message is turned into text here and need not outlive the
// call. Module "src" with a message printed as "note one" yields "src:note one" and a newline.
void Monitor::on_log_message(const MessageBase* message, const std::string& name) {
  auto line = boost::make_shared<std::stringstream>();
  *line << name << ':';
  message->print(*line);
  *line << '\n';
  utility::Reactor::instance()->post(StringStreamHelper{boost::weak_ptr<Monitor>(self()), std::move(line)});
  utility::wakeup_reactor();
}

void Monitor::on_pb_message(const MessageBase* message) {
  const auto* record = dynamic_cast<const command::DumbData*>(message);
  if (record == nullptr) return;
  // The new DumbDataPtr keeps the record alive after this call returns, until the reactor has
  // queued it.
  utility::Reactor::instance()->post(DDHelper{boost::weak_ptr<Monitor>(self()), command::DumbDataPtr(record)});
  utility::wakeup_reactor();
}

void Monitor::begin_stream(const char* head, size_t length) {
  // The head is queued before the callers connect their slots, so no line or record can precede
  // it.
  append(head, length);
  streaming_ = true;
  utility::Reactor::instance()->enable_r(shared_from_this());
}

void Monitor::on_data(const char* data, size_t length) {
  // A stream takes no further request; what its client sends is dropped.
  if (!streaming_) utility::http::Server::on_data(data, length);
}

void Monitor::not_found(const std::string* module) {
  utility::http::Response response;
  response.status = 404;
  response.reason = "Not found";
  if (module != nullptr) response.headers.emplace_back("X-Lumora-Module", *module);
  respond(response);
}

// Takes names in query order and keeps repeats: module=src&module=src gives two entries. Without a
// module parameter the list stays empty and the result is true, which leads to a stream of a head
// and nothing more. An unknown name is answered before a stream has begun, so there is nothing to
// undo.
bool Monitor::modules_of_query(std::vector<std::pair<std::string, boost::shared_ptr<FilterBase>>>& modules) {
  for (const auto& [key, value] : target->params) {
    if (key != "module") continue;
    boost::shared_ptr<FilterBase> module = Filter::find(value);
    if (!module) {
      not_found(&value);
      return false;
    }
    modules.emplace_back(value, std::move(module));
  }
  return true;
}

void Monitor::start_log_stream(const std::vector<std::pair<std::string, boost::shared_ptr<FilterBase>>>& modules) {
  begin_stream(kLogHead, sizeof(kLogHead) - 1);
  const boost::shared_ptr<Monitor> me = self();
  for (const auto& [name, module] : modules) {
    // boost::bind copies the name, but the connection goes in as a raw pointer: a shared one would
    // keep the client alive as long as the module. Tracking makes up for it by holding the
    // connection during a call and dropping the slot once it is gone.
    OutputSignal::slot_type slot(boost::bind(&Monitor::on_log_message, me.get(), boost::placeholders::_1, name));
    slot.track(boost::weak_ptr<Monitor>(me));
    module->output_signal().connect(slot);
  }
}

void Monitor::start_pb_stream(const std::vector<std::pair<std::string, boost::shared_ptr<FilterBase>>>& modules) {
  begin_stream(kPbHead, sizeof(kPbHead) - 1);
  const boost::shared_ptr<Monitor> me = self();
  // One writer serves all modules of the connection. A message goes from the module's slot to the
  // writer, whose output slot passes the encoded record to on_pb_message.
  auto writer = boost::make_shared<PBWriter>();
  {
    OutputSignal::slot_type slot(boost::bind(&Monitor::on_pb_message, me.get(), boost::placeholders::_1));
    slot.track(boost::weak_ptr<Monitor>(me));
    writer->output_signal().connect(slot);
  }
  for (const auto& entry : modules) {
    // The module slots own the writer: it lives while one of them does.
    OutputSignal::slot_type slot([writer](const MessageBase* message) { writer->post(MessagePtr(message)); });
    slot.track(boost::weak_ptr<Monitor>(me));
    pb_connections.push_back(entry.second->output_signal().connect(slot));
  }
}

// Routes by method, then by path. GET and HEAD reach streams and modules, POST reaches modules,
// and other methods go to the handlers. A path of two segments such as /module/src is not a module
// request; a third segment is needed.
void Monitor::on_request() {
  using Method = utility::http::RequestParser;
  if (!request_line || !target) {
    pass_to_handlers();
    return;
  }
  const int method = request_line->method_id;
  const std::vector<std::string>& segments = target->segments;
  const size_t n = segments.size();
  const bool get = method == Method::GET || method == Method::HEAD;

  if (method == Method::POST) {
    if (n >= 3 && segments[0] == "module") {
      if (boost::shared_ptr<FilterBase> module = Filter::find(segments[1])) {
        module->on_http(self());
        return;
      }
    }
    // Every request gets an answer, even one that names nothing here.
    pass_to_handlers();
    return;
  }
  if (!get) {
    pass_to_handlers();
    return;
  }
  if (n == 1 && (segments[0] == "log" || segments[0] == "pb")) {
    std::vector<std::pair<std::string, boost::shared_ptr<FilterBase>>> modules;
    // False means the 404 has already been sent; answering again would put a second response on
    // the connection.
    if (!modules_of_query(modules)) return;
    if (segments[0] == "log") {
      start_log_stream(modules);
    } else {
      start_pb_stream(modules);
    }
    return;
  }
  if (n >= 3 && segments[0] == "module") {
    boost::shared_ptr<FilterBase> module = Filter::find(segments[1]);
    if (!module) {
      // Unlike POST, where an unknown module falls through to the handlers, GET ends here, and the
      // 404 carries no module header.
      not_found(nullptr);
    } else if (n == 3 && segments[2] == "log") {
      start_log_stream({{segments[1], module}});
    } else if (n == 3 && segments[2] == "pb") {
      start_pb_stream({{segments[1], module}});
    } else {
      // Takes longer paths too: /module/src/log/x goes to the module and opens no log stream.
      module->on_http(self());
    }
    return;
  }
  pass_to_handlers();
}

}  // namespace

MonitorHttpSignal& monitor_http_signal() { return *http_signal(); }

bool fallback_handler(const ConnectionPtr& connection) {
  utility::http::Response response;
  response.status = 404;
  response.reason = "Not found";
  response.headers.emplace_back("X-Lumora", "fallback");
  connection->respond(response);
  return true;
}

size_t monitor_write_queue_limit() { return write_queue_limit.load(); }

void set_monitor_write_queue_limit(size_t bytes) { write_queue_limit.store(bytes); }

utility::Address start_monitor(const utility::Address& address) {
  // The handlers are looked up at request time, so services may connect after the monitor has
  // started.
  const boost::weak_ptr<MonitorHttpSignal> handlers = http_signal();
  MonitorHttpSignal::slot_type forward([handlers](const ConnectionPtr& connection) {
    const boost::shared_ptr<MonitorHttpSignal> signal = handlers.lock();
    return signal && (*signal)(connection);
  });
  forward.track(handlers);
  // A second monitor adds another pair, but the first fallback returns true and ends the chain, so
  // the later pair is not reached.
  request_signal().connect(forward);
  request_signal().connect(&fallback_handler);

  if (address.family() == AF_UNIX) remove_stale_unix_socket(address.storage.un.sun_path);
  auto listener = boost::make_shared<utility::SimpleGenericFactory<Monitor>>();
  listener->listen(address, 5);
  utility::Address bound;
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  // Asked from the kernel because port 0 is replaced by a real one on binding. On failure the
  // returned address stays as default-constructed.
  if (::getsockname(listener->fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    bound.assign(reinterpret_cast<sockaddr*>(&storage), length);
  }
  return bound;
}

void start_monitor_unix(const utility::Address& address, const std::string& owner) {
  // Binding creates the socket file, so this has to come before the ownership change. An unknown
  // owner is therefore reported with the monitor already listening.
  start_monitor(address);
  const OwnerIds ids = lookup_owner(owner);
  chown_path(address.storage.un.sun_path, ids.uid, ids.gid);
}

}  // namespace zq::vornik::lumora
