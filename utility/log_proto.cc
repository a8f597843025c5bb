/*
 * Serves a line-based text protocol for reading and setting log levels and for reopen requests.
 * The factory accepts Unix socket peers and IPv4 loopback peers, and on_attach then checks the
 * user behind a Unix socket. on_data cuts the byte stream into lines, holding an unfinished one in
 * pending_, and answer parses one line, runs it and ends the reply with OK or ERROR.
 */
#include "utility/log_proto.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "utility/logger.h"

namespace utility::logger {

static Group log_group("logger");

namespace {

// sizeof counts the closing NUL, so senders pass sizeof - 1.
const char kOk[] = "OK\n";
const char kError[] = "ERROR\n";

// Just word is upper-cased, so keyword must be given in capitals. Both must end together: "get"
// matches GET, "GE" and "GETALL" do not. The cast is needed because toupper is undefined for
// negative char values other than EOF.
bool same_keyword(const std::string& word, const char* keyword) {
  size_t i = 0;
  for (; i < word.size() && keyword[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  }
  return i == word.size() && keyword[i] == '\0';
}

bool is_name(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  });
}

// One digit from 0 to 5 and nothing else, so answer can turn it into a level by subtracting '0';
// "6" and "03" are refused.
bool is_digit(const std::string& text) { return text.size() == 1 && text[0] >= '0' && text[0] <= '5'; }

bool is_path(const std::string& text) {
  return !text.empty() && text.find_first_of(" \r\n") == std::string::npos;
}

// Splits on single blanks; an empty part means two blanks in a row or a
// blank at either end, which the syntax forbids.
bool split_words(const std::string& line, std::vector<std::string>& words) {
  // A word is pushed even for an empty line, so answer can take words.front() without a check.
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    words.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (words.back().empty()) return false;
    if (blank == std::string::npos) return true;
    start = blank + 1;
  }
}

// An IPv4 address whose first byte is 127 passes; an IPv6 peer does not, even on loopback.
bool is_loopback(const sockaddr* peer) {
  if (peer->sa_family != AF_INET) return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(peer);
  return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

LogProtoFactory::LogProtoFactory() { unix_socket_mode = 0600; }

boost::shared_ptr<Protocol> LogProtoFactory::create(const sockaddr* peer, socklen_t) {
  if (peer->sa_family == AF_UNIX) return boost::make_shared<LogProto>();
  if (is_loopback(peer)) return boost::make_shared<LogProto>();
  ULOG_WARNING(log_group) << "control connection refused: not a loopback peer";
  return nullptr;
}

void LogProto::on_attach() {
  // TCP peers were checked by address when they were accepted.
  int domain = 0;
  socklen_t domain_length = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domain_length) != 0 || domain != AF_UNIX) return;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    kill();
    return;
  }
  if (credentials.uid == geteuid() || credentials.uid == 0) return;
  ULOG_WARNING(log_group) << "control connection refused" << Key("uid") << credentials.uid;
  kill();
}

void LogProto::on_data(const char* data, size_t size) {
  // Closing after an over-long request: nothing more is answered.
  if (flags.close_scheduled || flags.shut_down) return;
  const char* end = data + size;
  while (data < end && fd >= 0) {
    const char* newline = static_cast<const char*>(memchr(data, '\n', static_cast<size_t>(end - data)));
    const size_t piece = static_cast<size_t>((newline != nullptr ? newline : end) - data);
    // Checked before appending, so this append keeps pending_ within kMaxPending; a line of
    // exactly that length, its newline not counted, still passes.
    if (pending_.size() + piece > kMaxPending) {
      // Nothing of the over-long request, nor what follows it, is acted on.
      pending_.clear();
      append(kError, sizeof kError - 1);
      close();
      return;
    }
    pending_.append(data, piece);
    // The piece waits for its newline: "GET a" and then "b\n" make the request "GET ab".
    if (newline == nullptr) return;
    data = newline + 1;
    std::string line;
    line.swap(pending_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    answer(line);
  }
}

// A read request sends its data before the closing OK: "get net" with level 3 gives "net 3" and
// then "OK".
void LogProto::answer(const std::string& line) {
  std::vector<std::string> words;
  const bool well_formed = split_words(line, words);
  const std::string& keyword = words.front();
  if (well_formed && words.size() == 2 && same_keyword(keyword, "GET") && is_name(words[1])) {
    std::ostringstream reply;
    reply << words[1] << ' ' << get_level(words[1].c_str()) << '\n';
    const std::string text = reply.str();
    write(text.data(), text.size());
  } else if (well_formed && words.size() == 1 && same_keyword(keyword, "GETALL")) {
    std::vector<std::pair<std::string, int>> levels = list_levels();
    // Sorted by name, so the listing does not depend on the order list_levels returns.
    std::sort(levels.begin(), levels.end());
    std::ostringstream reply;
    for (const auto& [name, level] : levels) reply << name << ' ' << level << '\n';
    const std::string text = reply.str();
    write(text.data(), text.size());
  } else if (well_formed && words.size() == 1 && same_keyword(keyword, "GETDEFAULT")) {
    const std::string text = std::to_string(get_default_level()) + "\n";
    write(text.data(), text.size());
  } else if (well_formed && words.size() == 3 && same_keyword(keyword, "SET") && is_name(words[1]) &&
             is_digit(words[2])) {
    set_level(words[1].c_str(), words[2][0] - '0');
  } else if (well_formed && words.size() == 2 && same_keyword(keyword, "SETDEFAULT") && is_digit(words[1])) {
    set_default_level(words[1][0] - '0');
  } else if (well_formed && words.size() == 2 && same_keyword(keyword, "REOPEN") && is_path(words[1])) {
    reopen(words[1].c_str());
  } else {
    // Unlike an over-long line, a bad request does not close the connection here, and on_data goes
    // on with the next line.
    append(kError, sizeof kError - 1);
    return;
  }
  append(kOk, sizeof kOk - 1);
}

}  // namespace utility::logger
