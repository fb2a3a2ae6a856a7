// The GUI client's debug log target: every record on standard output.
#pragma once

#include "log/log.h"

#include <string>

namespace vrt::log::targets {

class Console final : public Target {
public:
    std::string id() const override;
    // The header, the text and a line end; the priority is not shown.
    void write(int priority, const std::string &text, const std::string &header) override;
};

} // namespace vrt::log::targets
