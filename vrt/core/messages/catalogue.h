// The fixed user texts of every program: one function per text, looked up in
// the gettext domain "vrt" with the English text as the message id. A C
// string returned here belongs to the catalogue and lives as long as the
// process. No function keeps state; any thread may call them.
#pragma once

#include "vrtcore_export.h"

#include <string>

namespace vrt::messages {

// The gettext text domain of every user text.
inline constexpr char kTextDomain[] = "vrt";

#define VRT_MESSAGE(name, text) VRTCORE_API const char *name();
#include "messages/catalogue_list.h"
#undef VRT_MESSAGE

// Two catalogue texts joined by ". ".
VRTCORE_API std::string multi_login_disconnect();
VRTCORE_API std::string multi_login_cannot_connect();
VRTCORE_API std::string user_changed_disconnect();
VRTCORE_API std::string user_changed_cannot_connect();

// Program information.
VRTCORE_API const char *product_name();
// "major.minor.patch.build (class)", not translated.
VRTCORE_API std::string version();
VRTCORE_API std::string titled_version();
VRTCORE_API const char *copyrights();
VRTCORE_API const char *website();
VRTCORE_API const char *support_email();
// Five lines: the program's purpose, the version, copyright, web address
// and support address.
VRTCORE_API std::string about();

} // namespace vrt::messages
