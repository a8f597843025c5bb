/*
 * Stores codec options in arrival order and moves them into and out of FFmpeg dictionaries.
 */
#include "codec/codec_options.h"

#include <new>

#include "utility/logger.h"

namespace zq::vornik::lumora::codec {

bool CodecOptions::set(const std::string& key, const std::string& value) {
    // An existing key makes emplace fail before keys_ is touched, so both containers hold the same
    // keys, once each.
    if (!values_.emplace(key, value).second) return false;
    keys_.push_back(key);
    return true;
}

void dictionary_set(DictionaryPtr& dictionary, const std::string& key, const std::string& value) {
    // av_dict_set may replace the dictionary pointer, so ownership is given up for the call and
    // taken back before any throw.
    AVDictionary* raw = dictionary.release();
    const int result = av_dict_set(&raw, key.c_str(), value.c_str(), 0);
    dictionary.reset(raw);
    if (result < 0) throw std::bad_alloc();
}

void log_unused_options(const AVDictionary* dictionary, const utility::logger::Group& group) {
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous one moves
    // the search on.
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
        ULOG_INFO(group) << "Can't set option: " << entry->key << "=" << entry->value;
}

}  // namespace zq::vornik::lumora::codec
