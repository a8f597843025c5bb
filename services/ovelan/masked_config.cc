#include "masked_config.h"

#include <string>

#include "utility/mask_secrets.h"

namespace zq::vornik::lumora::ovelan {

namespace {

void mask_value(const std::string& key, std::string& value) {
  if (value.empty()) return;
  if (utility::is_secret_name(key)) {
    value = utility::masked_secret;
  } else if (key == "dsn") {
    value = utility::mask_conninfo(value);
  } else if (value.find("://") != std::string::npos) {
    value = utility::mask_url(value);
  }
}

void mask_children(boost::property_tree::ptree& node) {
  for (auto& [key, child] : node) {
    mask_value(key, child.data());
    mask_children(child);
  }
}

}  // namespace

boost::property_tree::ptree masked_config(const boost::property_tree::ptree& tree) {
  boost::property_tree::ptree copy = tree;
  mask_children(copy);
  return copy;
}

}  // namespace zq::vornik::lumora::ovelan
