/*
 * Builds a stream's name from a template by replacing placeholders step by step in one string, and
 * logs the metadata it draws on. Since the replacements run one after another, text put in by an
 * early step is still open to later ones: a filter name holding "{{type}}" gets the letter filled
 * in.
 */
#include "source/stream_naming.h"

#include <regex>

#include <boost/algorithm/string/replace.hpp>

extern "C" {
#include <libavutil/dict.h>
}

#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avdemuxer");

namespace {

// Replaces every "{{<prefix>.KEY}}" by the dictionary's value of KEY (FFmpeg
// looks keys up without regard to case), or by nothing.
std::string fill_metadata(const std::string& text, const std::regex& placeholder, const AVDictionary* metadata) {
    std::string out;
    // Marks the end of the text already copied. The matches run over the unchanged input, so an
    // inserted value is not searched again in this pass: with language=eng,
    // "a{{stream.language}}b" gives "aengb".
    auto position = text.cbegin();
    for (std::sregex_iterator match(text.cbegin(), text.cend(), placeholder), end; match != end; ++match) {
        out.append(position, (*match)[0].first);
        const std::string key = (*match)[1].str();
        if (const AVDictionaryEntry* entry = av_dict_get(metadata, key.c_str(), nullptr, 0)) out += entry->value;
        position = (*match)[0].second;
    }
    out.append(position, text.cend());
    return out;
}

void log_metadata(const AVDictionary* metadata, std::int32_t stream_id, const char* what) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        ULOG_INFO(log_group) << "Stream#" << stream_id << what << entry->key << "=" << entry->value;
    }
}

}  // namespace

std::string expand_stream_name(const std::string& name_template, const StreamNameValues& values) {
    // The non-greedy group stops at the first "}}", so two placeholders in one template match
    // separately.
    static const std::regex program_placeholder(R"(\{\{program\.(.*?)\}\})");
    static const std::regex stream_placeholder(R"(\{\{stream\.(.*?)\}\})");

    std::string name = name_template;
    boost::algorithm::replace_all(name, "{{channel}}", values.channel);
    boost::algorithm::replace_all(name, "{{name}}", values.filter_name);
    boost::algorithm::replace_all(name, "{{type}}", values.type_letter);
    boost::algorithm::replace_all(name, "{{#}}", std::to_string(values.number));
    // For a stream outside a program, the program placeholders are not filled in.
    if (values.in_program) {
        name = fill_metadata(name, program_placeholder, values.program_metadata);
        log_metadata(values.program_metadata, values.stream_id, " Program metadata: ");
        boost::algorithm::replace_all(name, "{{program_id}}", std::to_string(values.program_id));
    }
    boost::algorithm::replace_all(name, "{{stream_id}}", std::to_string(values.stream_id));
    name = fill_metadata(name, stream_placeholder, values.stream_metadata);
    log_metadata(values.stream_metadata, values.stream_id, " Metadata: ");
    // Comes last because it replaces the whole name, whatever the template gave; the stream's
    // metadata has still been logged.
    if (values.input_has_programs && !values.in_program) name = kUnusedStreamName;
    return name;
}

}  // namespace zq::vornik::lumora
