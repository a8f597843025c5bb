#include "masked_config.h"

#include <gtest/gtest.h>

#include <sstream>

#include <boost/property_tree/info_parser.hpp>

namespace zq::vornik::lumora::ovelan {
namespace {

TEST(MaskedConfig, SecretsAreMaskedEverythingElseKept) {
  std::istringstream in(R"(
database { dsn "host=db1 dbname=dvr password=s3cret" }
stream {
  input { class Demuxer
          uri "rtmp://pub:pass@ingest.example/live?token=abc&x=1"
          keyint 50 }
  drm { drmkey 00112233445566778899aabbccddeeff
        key_server "https://keys.example/k"
        token "" }
  out { class HlsWriter
        password { nested "http://user:pw@host/" } }
}
monitor_address 127.0.0.1:9000
)");
  boost::property_tree::ptree tree;
  boost::property_tree::read_info(in, tree);
  boost::property_tree::ptree masked = masked_config(tree);

  struct Case {
    const char* path;
    const char* shown;
  } cases[] = {
      {"database.dsn", "host=db1 dbname=dvr password=***"},
      {"stream.input.class", "Demuxer"},
      {"stream.input.uri", "rtmp://pub:***@ingest.example/live?token=***&x=1"},
      // One rule for what looks secret: "keyint" contains "key".
      {"stream.input.keyint", "***"},
      {"stream.drm.drmkey", "***"},
      {"stream.drm.key_server", "***"},
      {"stream.drm.token", ""},
      {"stream.out.password.nested", "http://user:***@host/"},
      {"monitor_address", "127.0.0.1:9000"},
  };
  for (const Case& c : cases) EXPECT_EQ(masked.get<std::string>(c.path), c.shown) << c.path;
  // The original stays as it was.
  EXPECT_EQ(tree.get<std::string>("database.dsn"), "host=db1 dbname=dvr password=s3cret");
  EXPECT_EQ(masked.size(), tree.size());
  EXPECT_EQ(masked.get_child("stream").size(), 3u);
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
