/*
 * Keeps a user's entropy seed and its time stamp as a JSON record, with the seed raw in memory and
 * Base64 in the JSON. toJson encodes and fromJson decodes, and both overwrite their temporary
 * Base64 text before they finish. The record's destructor does the same for the raw seed.
 */
#include "settings/entropy_seed_settings.h"

#include "messages/constant_tables.h"
#include "settings/personals.h"

#include <hlcrypt/hlc_instance.h>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <nlohmann/json.hpp>

namespace {

void wipeSeedText(std::string &text)
{
    if (!text.empty())
        hlc_memreset_s(text.data(), static_cast<int64_t>(text.size()));
}

std::string toBase64(const std::string &bytes)
{
    using namespace boost::archive::iterators;
    using Encoder = base64_from_binary<transform_width<std::string::const_iterator, 6, 8>>;
    std::string text(Encoder(bytes.begin()), Encoder(bytes.end()));
    // Pads to a multiple of four: 1 byte gives 2 characters and "==", 2 bytes give 3 and "=". The
    // outer % 4 keeps a full group from gaining four more signs.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

// Up to the first padding or foreign character; a final group of two or
// three characters gives one or two bytes, a lone character none.
std::string fromBase64(const std::string &text)
{
    using namespace boost::archive::iterators;
    using Decoder = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;
    size_t length = text.find_first_not_of(vrt::tables::kBase64Alphabet);
    if (length == std::string::npos)
        length = text.size();
    // Rounding down drops the leftover bits: "QUI=" stops at length 3, and its 18 bits make 2
    // bytes.
    const size_t bytes = length * 6 / 8;
    std::string out;
    // With the full size reserved, push_back never reallocates, which would leave part of the seed
    // behind in freed memory.
    out.reserve(bytes);
    for (Decoder it(text.begin()), end(text.begin() + static_cast<std::ptrdiff_t>(length));
         it != end && out.size() < bytes; ++it)
        out.push_back(static_cast<char>(*it));
    return out;
}

} // namespace

EntropySeedSettingsData::~EntropySeedSettingsData()
{
    wipeSeedText(seed);
}

EntropySeedSettings::EntropySeedSettings() : ISettings(Personals::getGUIUsername()) {}

EntropySeedSettings::EntropySeedSettings(const std::string &user) : ISettings(user) {}

std::string EntropySeedSettings::getPath() const
{
    return Personals(user, "").entropySeedPath;
}

int EntropySeedSettings::getAccess() const
{
    return 0600;
}

nlohmann::json EntropySeedSettings::toJson() const
{
    std::string text = toBase64(data.seed);
    nlohmann::json value = {{"seed", text}, {"timestamp", data.timestamp}};
    // The JSON value has its own copy of the text, so wiping this one does not disturb the result.
    wipeSeedText(text);
    return value;
}

bool EntropySeedSettings::fromJson(const nlohmann::json &value)
{
    std::string text;
    int64_t timestamp = 0;
    bool haveSeed = false;
    bool haveTimestamp = false;
    try {
        haveSeed = unjson(value, "seed", text);
        // The time stamp is read only when a seed was found; an object with a time stamp alone
        // ends up with an empty seed and 0.
        haveTimestamp = haveSeed && unjson(value, "timestamp", timestamp);
    } catch (...) {
        // The text may already hold the seed when reading the time stamp throws. `data` is still
        // untouched here, so a failed read keeps the old record.
        wipeSeedText(text);
        throw;
    }
    // Must come before the assignment, which replaces the old seed without overwriting its bytes.
    wipeSeedText(data.seed);
    data.seed = fromBase64(text);
    data.timestamp = timestamp;
    wipeSeedText(text);
    return haveSeed && haveTimestamp;
}
