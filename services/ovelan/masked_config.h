#pragma once

#include <boost/property_tree/ptree.hpp>

namespace zq::vornik::lumora::ovelan {

// A copy of a configuration tree fit to be shown over the monitor: values
// of secret-looking keys become "***", the password of "dsn" connection
// strings and the user information (and secret query fields) of URLs are
// masked; everything else is copied unchanged.
boost::property_tree::ptree masked_config(const boost::property_tree::ptree& tree);

}  // namespace zq::vornik::lumora::ovelan
