#include "utility/mask_secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* name;
  bool secret;
};

TEST(IsSecretName, JudgesNamesByTheirSecretLookingParts) {
  const NameCase cases[] = {
      {"password", true}, {"Password", true},    {"db_PASSWORD", true},
      {"key", true},      {"api_key", true},     {"aes-key-id", true},
      {"token", true},    {"AccessToken", true}, {"client_secret", true},
      {"user", false},    {"channel", false},    {"passwd", false},
      {"", false},        {"ke y", false},       {"tokn", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utility::is_secret_name(c.name), c.secret) << c.name;
  }
}

struct MaskCase {
  const char* input;
  const char* masked;
};

TEST(MaskFormFields, MasksOnlyTheValuesOfSecretFields) {
  const MaskCase cases[] = {
      {"", ""},
      {"user=bob", "user=bob"},
      {"user=bob&password=hunter2", "user=bob&password=***"},
      {"token=abc&channel=news&key=0011", "token=***&channel=news&key=***"},
      // Names are judged decoded; the name itself is kept as it was sent.
      {"api%5Fkey=xyz", "api%5Fkey=***"},
      {"my+secret=a+b", "my+secret=***"},
      // An empty value is shown, a field without "=" has no value to hide.
      {"password=&user=x", "password=&user=x"},
      {"password&user=x", "password&user=x"},
      // Empty fields and a value holding "=" keep their shape.
      {"&&key=a=b&", "&&key=***&"},
      {"name=key", "name=key"},
      // A broken escape does not stop the judgement.
      {"key%zz=1&k%=2", "key%zz=***&k%=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utility::mask_form_fields(c.input), c.masked) << c.input;
  }
}

TEST(MaskUrl, MasksUserInformationAndSecretQueryFields) {
  const MaskCase userinfo_cases[] = {
      {"https://user:pw@keys.example/k?x=1", "https://user:***@keys.example/k?x=1"},
      {"https://tok3n@keys.example/", "https://***@keys.example/"},
      {"http://a:b@c@host:8080", "http://a:***@host:8080"},
      {"http://host/path@x", "http://host/path@x"},
      {"http://host:80", "http://host:80"},
      {"not a url user:pw@host", "not a url user:pw@host"},
      {"", ""},
  };
  for (const auto& c : userinfo_cases) {
    EXPECT_EQ(utility::mask_url_userinfo(c.input), c.masked) << c.input;
  }

  const MaskCase url_cases[] = {
      {"https://u:p@h/key?channel=one&token=t#top",
       "https://u:***@h/key?channel=one&token=***#top"},
      {"http://h/p?password=x", "http://h/p?password=***"},
      {"http://h/p#frag?key=x", "http://h/p#frag?key=x"},
      {"http://h?secret=s", "http://h?secret=***"},
      {"/relative?key=k&a=b", "/relative?key=***&a=b"},
      {"/r?next=http://u:p@h/&key=k", "/r?next=http://u:p@h/&key=***"},
      {"http://h/p", "http://h/p"},
  };
  for (const auto& c : url_cases) {
    EXPECT_EQ(utility::mask_url(c.input), c.masked) << c.input;
  }
}

}  // namespace

namespace {

TEST(MaskConninfo, MasksThePasswordInBothForms) {
  struct Case {
    const char* conninfo;
    const char* shown;
  } cases[] = {
      {"dbname=dvr", "dbname=dvr"},
      {"host=db1 dbname=dvr user=hls password=s3cret", "host=db1 dbname=dvr user=hls password=***"},
      {"password = 's3 cr\\'et' host=db1", "password = *** host=db1"},
      {"host=db1  password=x\\ y  port=5432", "host=db1  password=***  port=5432"},
      // libpq skips the blanks after "=", so the password here is "host=db1".
      {"password= host=db1", "password= ***"},
      {"password=''", "password=***"},
      {"postgresql://hls:s3cret@db1:5432/dvr", "postgresql://hls:***@db1:5432/dvr"},
      {"postgres://db1/dvr?user=hls&password=s3cret", "postgres://db1/dvr?user=hls&password=***"},
      {"", ""},
      {"garbage without equals", "garbage without equals"},
  };
  for (const Case& c : cases) EXPECT_EQ(utility::mask_conninfo(c.conninfo), c.shown) << c.conninfo;
}

}  // namespace
