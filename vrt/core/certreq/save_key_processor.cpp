/*
 * Prints the outcome of a key operation and turns the context's username into the rights for
 * writing files.
 */
#include "certreq/save_key_processor.h"

#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <iostream>

SaveKeyProcessor::~SaveKeyProcessor() = default;

void SaveKeyProcessor::result(int code)
{
    namespace msg = vrt::messages;
    if (code == 0)
        std::cout << msg::request_success();
    else if (code == 1)
        std::cout << msg::request_print_form_success();
    else
        std::cout << msg::titled_error_string(code);
    std::cout << std::endl;
}

// The pointer is borrowed: the destructor does not free it, so the context has to outlive later
// calls of userRights.
void SaveKeyProcessor::setPContext(Context *context) { pContext = context; }

vrt::AccountRights SaveKeyProcessor::userRights() const
{
    return pContext ? vrt::AccountRights::ofName(pContext->username) : vrt::AccountRights();
}
