#pragma once

#include <map>
#include <string>
#include <vector>

#include "codec/ffmpeg_owners.h"

namespace utility::logger {
class Group;
}

namespace zq::vornik::lumora::codec {

// The "options" of a decoder or encoder: the first value given for a key
// wins, and keys keep the order in which they first arrived, which is the
// order in which they reach FFmpeg.
class CodecOptions {
public:
    // False (and nothing changes) when the key is already there.
    bool set(const std::string& key, const std::string& value);

    const std::vector<std::string>& keys() const { return keys_; }
    const std::map<std::string, std::string>& values() const { return values_; }
    const std::string& value(const std::string& key) const { return values_.at(key); }
    bool contains(const std::string& key) const { return values_.count(key) != 0; }

private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> keys_;
};

// Sets key=value in the dictionary; throws std::bad_alloc when FFmpeg
// cannot.
void dictionary_set(DictionaryPtr& dictionary, const std::string& key, const std::string& value);

// Every entry that the codec left in the dictionary after opening, as
// "Can't set option: key=value" at INFO.
void log_unused_options(const AVDictionary* dictionary, const utility::logger::Group& group);

}  // namespace zq::vornik::lumora::codec
