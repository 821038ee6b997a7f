// The features the server implements, from their definitions as compiled in (features/*.sila.xml):
// their fully qualified identifiers, and which defined execution errors each command declares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvlsila {

struct CommandDefinition {
    std::string identifier;
    bool observable = false;
    std::vector<std::string> errors;  // the defined execution errors it declares
};

struct Feature {
    std::string identifier;  // SiLAService
    std::string fqi;         // org.silastandard/core/SiLAService/v1
    std::string definition;  // the FDL, as in the repository
    std::vector<CommandDefinition> commands;  // its commands, then its properties (never observable commands)

    std::string commandFqi(std::string_view command) const;
    std::string parameterFqi(std::string_view command, std::string_view parameter) const;
    std::string propertyFqi(std::string_view property) const;
    std::string metadataFqi(std::string_view metadata) const;
    std::string errorFqi(std::string_view error) const;
    // Whether a command or property declares the defined execution error.
    bool declares(std::string_view command, std::string_view error) const;
};

// Every feature, SiLAService first.
const std::vector<Feature>& features();
// A feature by its identifier (throws std::out_of_range for one the server lacks).
const Feature& feature(std::string_view identifier);
// A feature by its fully qualified identifier, or nullptr.
const Feature* featureByFqi(std::string_view fqi);

// The parts of one definition, for the tests: throws std::runtime_error when a part is missing.
Feature parseFeature(std::string definition);

}  // namespace kvlsila
