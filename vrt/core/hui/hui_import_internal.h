// What the profile imports and the initial entropy import share: the
// private folder of an import's temporary files, the profile's JSON and
// the bag's values.
#pragma once

#include "hui/hui.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace UserInterface {

// The member exists and is neither null nor an empty object or array.
bool profileMemberPresent(const nlohmann::json &object, const char *member);
// Standard Base64 up to the first '=' or other character outside the
// alphabet.
std::string base64Prefix(const std::string &text);
// The last entry of that id, or "" / null.
std::string lastText(const HUI::ParameterBag &bag, int id);
const DigitalParameter *lastNumber(const HUI::ParameterBag &bag, int id);

// The private folder of one profile import's temporary files: made with
// mkdtemp (mode 0700) under the temporary folder, and removed with all it
// holds when the import ends, whichever way it ends. Another user can
// neither read the files nor plant one of the names beforehand.
class ImportFolder {
public:
    // Makes a folder and points `current` at it, unless `current` already
    // names the folder of an import in progress.
    explicit ImportFolder(std::string &current);
    ~ImportFolder();
    ImportFolder(const ImportFolder &) = delete;
    ImportFolder &operator=(const ImportFolder &) = delete;

    bool ready() const { return !current.empty(); }
    std::string file(const std::string &name) const { return current + "/" + name; }

private:
    std::string &current;
    bool owner = false;
};

} // namespace UserInterface
