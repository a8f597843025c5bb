// Request heads parsed per second: head-end scan, request line, header
// block and target, as the server connection runs them for every request.
#include <benchmark/benchmark.h>

#include <string>

#include "utility/http/head_end_scanner.h"
#include "utility/http/headers_parser.h"
#include "utility/http/request_parser.h"
#include "utility/http/url.h"

namespace {

// Times one fixed request head on its way through the scanner, the request line parser, the header
// parser and the target parser. Every iteration uses fresh parser objects on the same read-only
// string, so no state carries over. The steps are chained by pointers into that string, which
// therefore has to outlive them.
const std::string typical_head =
    "GET /live/channel1/index.m3u8?token=abc&session=42 HTTP/1.1\r\n"
    "Host: media.example.com:8080\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
    "Accept: */*\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\n"
    "Cookie: id=a3f9; theme=dark\r\n"
    "Range: bytes=0-1023\r\n"
    "Connection: keep-alive\r\n"
    "Origin: https://player.example.com\r\n"
    "\r\n";

void BM_ParseRequestHead(benchmark::State& state) {
    const char* begin = typical_head.data();
    const char* end = begin + typical_head.size();
    for (auto _ : state) {
        utility::http::HeadEndScanner scanner;
        scanner.reset();
        benchmark::DoNotOptimize(scanner.scan(begin, end));
        utility::http::RequestParser line;
        // The returned pointer is where the header parser starts, and this call also sets the
        // target bounds used further down, so it must come first.
        const char* block = line.parse(begin, end);
        utility::http::HeadersParser headers;
        headers.parse(block, end);
        utility::http::Url target;
        target.parse(line.target_begin, line.target_end, line.target_end);
        // The lookup is timed too. It asks for the last header of the block, in lower case
        // although the head spells it "Origin".
        benchmark::DoNotOptimize(headers.get("origin"));
        benchmark::DoNotOptimize(target.params.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(typical_head.size()));
}
BENCHMARK(BM_ParseRequestHead);

}  // namespace
