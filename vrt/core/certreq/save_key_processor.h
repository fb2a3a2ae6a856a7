// The base of everything that stores a new or converted private key for a
// user: it keeps the user's context for opening key storages and reports
// each outcome once through result, which the GUI overrides to show it in
// its window.
#pragma once

#include "entropy/hardware_hooks.h"
#include "keystorage/context.h"
#include "utils/user_rights.h"
#include "vrtcore_export.h"

class VRTCORE_API SaveKeyProcessor : public iButtonUi {
public:
    SaveKeyProcessor() = default;
    SaveKeyProcessor(const SaveKeyProcessor &) = default;
    SaveKeyProcessor &operator=(const SaveKeyProcessor &) = default;
    virtual ~SaveKeyProcessor();
    // The console's report: 0 the request is made, 1 its printable form is
    // made, any other code its titled error text; a newline, then a flush.
    virtual void result(int code);
    virtual void setPContext(Context *context);

protected:
    // The rights of the context's user, with which the files the user
    // names (the request, its printable form) are written; the process's
    // own without a context.
    vrt::AccountRights userRights() const;

    Context *pContext = nullptr;
};
