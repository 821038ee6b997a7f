/*
 * Turns the compiled-in feature definitions into Feature records by plain text search, not with an
 * XML parser. parseFeature cuts a definition into blocks between tags and copies the identifiers
 * and declared errors out of them; features() does this once for the whole list, and the lookups
 * walk that list. The methods that build identifiers only append to the feature's own, without
 * checking that the named part exists.
 */
#include "sila/features.h"

#include <stdexcept>
#include <utility>

namespace kvlsila {

namespace {

const char* const kTexts[] = {
#include "feature_texts.inc"
};

// The text between open and close from pos on; pos moves past close. Empty view when absent.
std::string_view between(std::string_view text, std::string_view open, std::string_view close, std::size_t& pos)
{
    // On failure pos stays where it was. An element with nothing in it reads like an absent one,
    // so the loops of parseFeature end at either.
    const std::size_t a = text.find(open, pos);
    if (a == std::string_view::npos)
        return {};
    const std::size_t b = text.find(close, a + open.size());
    if (b == std::string_view::npos)
        return {};
    pos = b + close.size();
    return text.substr(a + open.size(), b - a - open.size());
}

std::string_view first(std::string_view text, std::string_view open, std::string_view close)
{
    std::size_t pos = 0;
    return between(text, open, close, pos);
}

std::string attribute(std::string_view tag, std::string_view name)
{
    // The leading space keeps a longer name from matching: Category is not found inside
    // SubCategory. It also means that a space must stand directly before the attribute.
    std::string key(" ");
    key.append(name).append("=\"");
    const std::size_t a = tag.find(key);
    if (a == std::string_view::npos)
        throw std::runtime_error("the feature lacks the attribute " + std::string(name));
    const std::size_t b = tag.find('"', a + key.size());
    return std::string(tag.substr(a + key.size(), b - a - key.size()));
}

}  // namespace

Feature parseFeature(std::string definition)
{
    Feature f;
    std::string_view text = definition;
    const std::size_t tagStart = text.find("<Feature");
    const std::size_t tagEnd = text.find('>', tagStart);
    if (tagStart == std::string_view::npos || tagEnd == std::string_view::npos)
        throw std::runtime_error("not a feature definition");
    const std::string_view tag = text.substr(tagStart, tagEnd - tagStart);
    // The feature's own identifier comes before any command, property or error.
    f.identifier = std::string(first(text.substr(tagEnd), "<Identifier>", "</Identifier>"));
    const std::string version = attribute(tag, "FeatureVersion");
    // Only the major version goes into the identifier: 1.0 gives v1. Without a dot, find returns
    // npos and substr keeps the whole version.
    f.fqi = attribute(tag, "Originator") + "/" + attribute(tag, "Category") + "/" + f.identifier + "/v" +
            version.substr(0, version.find('.'));
    for (const auto& [open, close] : {std::pair{"<Command>", "</Command>"}, std::pair{"<Property>", "</Property>"}})
    for (std::size_t pos = 0;;) {
        // Each round resumes behind the previous closing tag. The first Identifier in a block is
        // taken, so the command's own must come before those of its parameters.
        const std::string_view block = between(text, open, close, pos);
        if (block.empty())
            break;
        CommandDefinition c;
        c.identifier = std::string(first(block, "<Identifier>", "</Identifier>"));
        // open is a plain pointer here, so the view is needed to compare characters instead of
        // addresses.
        c.observable = std::string_view(open) == "<Command>" && first(block, "<Observable>", "</Observable>") == "Yes";
        const std::string_view errors = first(block, "<DefinedExecutionErrors>", "</DefinedExecutionErrors>");
        std::size_t e = 0;
        for (;;) {
            const std::string_view id = between(errors, "<Identifier>", "</Identifier>", e);
            if (id.empty())
                break;
            c.errors.emplace_back(id);
        }
        f.commands.push_back(std::move(c));
    }
    if (f.identifier.empty())
        throw std::runtime_error("the feature has no identifier");
    // Moved only now, because text and tag are views into definition; what f keeps from them has
    // already been copied.
    f.definition = std::move(definition);
    return f;
}

std::string Feature::commandFqi(std::string_view command) const { return fqi + "/Command/" + std::string(command); }

std::string Feature::parameterFqi(std::string_view command, std::string_view parameter) const
{
    return commandFqi(command) + "/Parameter/" + std::string(parameter);
}

std::string Feature::propertyFqi(std::string_view property) const { return fqi + "/Property/" + std::string(property); }

std::string Feature::metadataFqi(std::string_view metadata) const { return fqi + "/Metadata/" + std::string(metadata); }

std::string Feature::errorFqi(std::string_view error) const
{
    return fqi + "/DefinedExecutionError/" + std::string(error);
}

bool Feature::declares(std::string_view command, std::string_view error) const
{
    for (const CommandDefinition& c : commands)
        if (c.identifier == command)
            for (const std::string& e : c.errors)
                if (e == error)
                    return true;
    return false;
}

const std::vector<Feature>& features()
{
    // Built at the first call, once even when several threads arrive together, and not changed
    // afterwards. References and pointers into the list can therefore be kept while the program
    // runs.
    static const std::vector<Feature> all = [] {
        std::vector<Feature> list;
        for (const char* text : kTexts)
            list.push_back(parseFeature(text));
        return list;
    }();
    return all;
}

const Feature& feature(std::string_view identifier)
{
    for (const Feature& f : features())
        if (f.identifier == identifier)
            return f;
    throw std::out_of_range("no feature " + std::string(identifier));
}

const Feature* featureByFqi(std::string_view fqi)
{
    for (const Feature& f : features())
        if (f.fqi == fqi)
            return &f;
    return nullptr;
}

}  // namespace kvlsila
